// Test-only signal object: the Probe processor in its own library.
#include "test_processors.h"
#include "torvik.h"

TORVIK_OBJECT(Probe, "tprobe~", tprobe_tilde_setup)
