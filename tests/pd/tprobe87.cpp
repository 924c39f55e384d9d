// Test-only signal object: the Probe processor on the earlier binding revision.
#include "test_processors.h"
#include "torvik.h"

TORVIK_OBJECT(Probe, "tprobe87~", tprobe87_tilde_setup)
