// Test-only signal object for the torture run: two controls under one path.
#include "test_processors.h"
#include "torvik.h"

TORVIK_OBJECT(Swap, "tswap~", tswap_tilde_setup)
