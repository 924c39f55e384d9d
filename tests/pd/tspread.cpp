// Test-only signal object: one input, four outputs.
#include "test_processors.h"
#include "torvik.h"

TORVIK_OBJECT(Spread, "tspread~", tspread_tilde_setup)
