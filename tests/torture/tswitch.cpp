// Test-only signal object for the torture run: a control that takes the "active" message.
#include "test_processors.h"
#include "torvik.h"

TORVIK_OBJECT(Switch, "tswitch~", tswitch_tilde_setup)
