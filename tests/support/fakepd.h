// A stand-in for the Pd host, enough to drive a signal object through the same entry
// points that Pd calls: class registration, creation with atoms, messages to the
// leftmost inlet, chain builds, ticks and deletion. Console lines and every message
// sent on an outlet are recorded as text.
#pragma once
#include <string>
#include <vector>

#include "m_pd.h"

namespace fakepd {

struct Object;  // one created object with its inlets, outlets and chain entry

void reset();                                  // forget classes, console and messages
void load(void (*setup)());                    // as Pd does when it loads a library
Object* create(const std::string& arguments);  // "48000 left": floats and symbols
Object* create_atoms(int argc, t_atom* argv);  // creation atoms of any type, as given
void destroy(Object* object);
void send(Object* object, const std::string& message);  // "frq 440", "bang", "active 0"
// Without an anything method (a control object) a bang goes to the bang method and
// any other message is refused with Pd's "no method" error line.
void send_atoms(Object* object, t_symbol* selector, int argc, t_atom* argv);

int signal_inlets(Object* object);   // audio inlets besides the leftmost
int signal_outlets(Object* object);  // audio outlets besides the control outlet
bool has_chain_entry(Object* object);
// A float arriving at inlet `index` (0 = the first inlet besides the leftmost) of an
// object whose inlet stores floats (floatinlet_new); false if there is no such inlet.
bool set_float_inlet(Object* object, int index, t_float value);

// Builds the chain: one vector per signal (leftmost inlet, audio inlets, audio
// outlets), each of `block` samples, at host rate `rate`. `shared_io` puts output i in
// the memory of input i + 1 (modulo the inputs), as Pd may do.
void build_chain(Object* object, int block, t_float rate, bool shared_io = false);
std::vector<t_sample>& input(Object* object, int index);
std::vector<t_sample>& output(Object* object, int index);
void tick(Object* object);  // one perform call

// Access to the object record's first member; t_torvik itself is private to the binding.
void* record(Object* object);

extern std::vector<std::string> console;   // post and pd_error lines ("error: " prefix)
extern std::vector<std::string> messages;  // outlet messages: "selector atom atom ..."
// The outlet (0 = leftmost) of each message, in step with `messages` when both are
// cleared together.
extern std::vector<int> message_outlets;

}  // namespace fakepd
