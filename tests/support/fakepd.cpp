/*
 * Plays the Pd host for tests: the C functions an object library links against, and the driver
 * calls that a test makes in Pd's place. Registration records method pointers in a class, and
 * creation runs the newest class's constructor while a global points at the new object, so inlets
 * and outlets made inside attach to it. A chain build calls the dsp method, whose dsp_add stores a
 * perform routine for each tick to call. Outlet messages and console lines collect in global
 * vectors until cleared. The working order is load, create, build, then tick.
 */
#include "fakepd.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <sstream>

t_symbol s_pointer = {const_cast<char*>("pointer"), nullptr, nullptr};
t_symbol s_float = {const_cast<char*>("float"), nullptr, nullptr};
t_symbol s_symbol = {const_cast<char*>("symbol"), nullptr, nullptr};
t_symbol s_bang = {const_cast<char*>("bang"), nullptr, nullptr};
t_symbol s_list = {const_cast<char*>("list"), nullptr, nullptr};
t_symbol s_anything = {const_cast<char*>("anything"), nullptr, nullptr};
t_symbol s_signal = {const_cast<char*>("signal"), nullptr, nullptr};
t_symbol s__N = {const_cast<char*>("#N"), nullptr, nullptr};
t_symbol s__X = {const_cast<char*>("#X"), nullptr, nullptr};
t_symbol s_x = {const_cast<char*>("x"), nullptr, nullptr};
t_symbol s_y = {const_cast<char*>("y"), nullptr, nullptr};
t_symbol s_ = {const_cast<char*>(""), nullptr, nullptr};

// Methods are held with their signatures erased and cast back at each call, so the casts below
// must match what the object registered.
struct _class {
    t_symbol* name;
    t_newmethod creator;
    t_method destructor;
    size_t size;
    t_method dsp_method = nullptr;
    t_method any_method = nullptr;
    t_method bang_method = nullptr;
    bool signal_main_inlet = false;
};

struct _outlet {
    bool signal;
    int index;  // position among the object's outlets, left to right
};

struct _inlet {
    bool signal;
    // Stays null for an inlet made by inlet_new, which is how set_float_inlet knows to refuse it.
    t_float* value = nullptr;  // the field a float inlet stores into
};

namespace fakepd {

std::vector<std::string> console;
std::vector<std::string> messages;
std::vector<int> message_outlets;

struct Object {
    // Set once the constructor has returned. The record begins with its class pointer, so *pd is
    // the class.
    t_pd* pd;
    // Held through pointers because the object keeps the raw handles, which must not move when the
    // vector grows.
    std::vector<std::unique_ptr<_inlet>> inlets;
    std::vector<std::unique_ptr<_outlet>> outlets;
    t_perfroutine perform = nullptr;
    // Slot 0 is a filler: a perform routine reads its arguments from w[1] on.
    std::vector<t_int> perform_args;
    std::vector<std::vector<t_sample>> vectors;  // leftmost inlet, inlets, outlets
    std::vector<int> vector_of;                  // signal index -> vector index
    std::vector<t_signal> signals;
    int block = 0;
};

namespace {
// Symbols and classes live as long as the process, as in Pd; the tables are never
// destroyed, so what they hold stays reachable.
std::map<std::string, t_symbol*>& symbols()
{
    static auto* table = new std::map<std::string, t_symbol*>;
    return *table;
}
std::vector<t_class*>& classes()
{
    static auto* all = new std::vector<t_class*>;
    return *all;
}
// The class that create instantiates; of several registered, the last one wins.
t_class* last_class = nullptr;
// Set only while a constructor runs; the inlet and outlet functions rely on it and must not be
// called at other times.
Object* constructing = nullptr;
// Finds the object from its record's address, the only identity dsp_add receives.
std::map<const void*, Object*> objects;

std::string format_float(t_float f)
{
    char text[64];
    // Six significant digits: 440 is recorded as "440", 1234567 as "1.23457e+06", so tests must
    // compare against the rounded text.
    std::snprintf(text, sizeof text, "%g", static_cast<double>(f));
    return text;
}
}  // namespace

void reset()
{
    console.clear();
    messages.clear();
    message_outlets.clear();
    // A new load must come before the next create. Interned symbols and existing objects are left
    // alone.
    last_class = nullptr;
}

void load(void (*setup)()) { setup(); }

Object* create(const std::string& arguments)
{
    std::vector<t_atom> atoms;
    std::istringstream in(arguments);
    std::string word;
    while (in >> word) {
        t_atom a;
        char* end = nullptr;
        const double value = std::strtod(word.c_str(), &end);
        // A word is a number only if strtod consumes all of it: "48000" becomes a float, "48000x"
        // a symbol, and "nan" or "inf" also become floats.
        if (end && *end == '\0' && end != word.c_str())
            SETFLOAT(&a, static_cast<t_float>(value));
        else
            SETSYMBOL(&a, gensym(word.c_str()));
        atoms.push_back(a);
    }
    return create_atoms(static_cast<int>(atoms.size()), atoms.data());
}

Object* create_atoms(int argc, t_atom* argv)
{
    Object* object = new Object();
    constructing = object;
    typedef void* (*gimme)(t_symbol*, int, t_atom*);
    void* made = reinterpret_cast<gimme>(reinterpret_cast<void (*)()>(last_class->creator))(
        last_class->name, argc, argv);
    constructing = nullptr;
    object->pd = static_cast<t_pd*>(made);
    objects[made] = object;
    return object;
}

void destroy(Object* object)
{
    // Fetched first, since the record holding the pointer is freed below.
    t_class* c = *object->pd;
    if (c->destructor)
        reinterpret_cast<void (*)(void*)>(reinterpret_cast<void (*)()>(c->destructor))(object->pd);
    objects.erase(object->pd);
    // Pairs with the calloc in pd_new.
    std::free(object->pd);
    delete object;
}

void send_atoms(Object* object, t_symbol* selector, int argc, t_atom* argv)
{
    t_class* c = *object->pd;
    if (!c->any_method) {  // as Pd: a bang method takes "bang", anything else is refused
        // Compared by address, so the selector must come from gensym or be &s_bang itself; a
        // separate symbol spelling "bang" is refused.
        if (selector == &s_bang && c->bang_method)
            reinterpret_cast<void (*)(void*)>(c->bang_method)(object->pd);
        else
            console.push_back(std::string("error: ") + c->name->s_name + ": no method for '" +
                              selector->s_name + "'");
        return;
    }
    reinterpret_cast<void (*)(void*, t_symbol*, int, t_atom*)>(c->any_method)(object->pd, selector,
                                                                              argc, argv);
}

void send(Object* object, const std::string& message)
{
    std::istringstream in(message);
    std::string selector, word;
    in >> selector;
    std::vector<t_atom> atoms;
    while (in >> word) {
        t_atom a;
        char* end = nullptr;
        const double value = std::strtod(word.c_str(), &end);
        if (end && *end == '\0' && end != word.c_str())
            SETFLOAT(&a, static_cast<t_float>(value));
        else
            SETSYMBOL(&a, gensym(word.c_str()));
        atoms.push_back(a);
    }
    send_atoms(object, gensym(selector.c_str()), static_cast<int>(atoms.size()), atoms.data());
}

int signal_inlets(Object* object)
{
    int n = 0;
    for (auto& i : object->inlets) n += i->signal;
    return n;
}

int signal_outlets(Object* object)
{
    int n = 0;
    for (auto& o : object->outlets) n += o->signal;
    return n;
}

bool has_chain_entry(Object* object) { return object->perform != nullptr; }

bool set_float_inlet(Object* object, int index, t_float value)
{
    if (index < 0 || index >= static_cast<int>(object->inlets.size())) return false;
    _inlet& in = *object->inlets[index];
    if (!in.value) return false;
    *in.value = value;
    return true;
}

void build_chain(Object* object, int block, t_float rate, bool shared_io)
{
    const int ins = signal_inlets(object), outs = signal_outlets(object);
    const int count = 1 + ins + outs;
    object->block = block;
    // Cleared so that a dsp method that adds nothing leaves no chain entry, and ticks then do
    // nothing.
    object->perform = nullptr;
    // One sample at least, so every signal has a valid address even for block 0, while s_n still
    // reports 0.
    object->vectors.assign(1 + ins + outs, std::vector<t_sample>(block > 0 ? block : 1, 0.0f));
    object->vector_of.resize(count);
    for (int i = 0; i < count; ++i) object->vector_of[i] = i;
    if (shared_io)  // output i in the memory of input i + 1 (mod the inputs), as Pd may do
        for (int i = 0; i < outs && ins > 0; ++i)
            object->vector_of[1 + ins + i] = 1 + (i + 1) % ins;
    object->signals.assign(count, t_signal());
    // This pointer array dies on return; the signals and their vectors last until the next build,
    // so the dsp method may keep sample addresses but not sp.
    std::vector<t_signal*> sp(count);
    for (int i = 0; i < count; ++i) {
        object->signals[i].s_n = block;
        object->signals[i].s_sr = rate;
        object->signals[i].s_vec = object->vectors[object->vector_of[i]].data();
        sp[i] = &object->signals[i];
    }
    t_class* c = *object->pd;
    if (c->dsp_method)
        reinterpret_cast<void (*)(void*, t_signal**)>(c->dsp_method)(object->pd, sp.data());
}

// Index 0 is the first audio inlet after the leftmost. Inputs map to their own vectors, whereas
// output must look its vector up because it may be shared.
std::vector<t_sample>& input(Object* object, int index) { return object->vectors[1 + index]; }

std::vector<t_sample>& output(Object* object, int index)
{
    return object->vectors[object->vector_of[1 + signal_inlets(object) + index]];
}

void tick(Object* object)
{
    // There is a single entry per object, so the next-entry pointer that the routine returns is
    // ignored.
    if (object->perform) object->perform(object->perform_args.data());
}

void* record(Object* object) { return object->pd; }

}  // namespace fakepd

using namespace fakepd;

extern "C" {

t_symbol* gensym(const char* s)
{
    static bool seeded = false;
    auto& table = symbols();
    if (!seeded) {
        seeded = true;
        // Seeding the table with the predefined symbols makes gensym("bang") return &s_bang, which
        // the comparisons by address depend on.
        for (t_symbol* known :
             {&s_pointer, &s_float, &s_symbol, &s_bang, &s_list, &s_anything, &s_signal, &s_})
            table[known->s_name] = known;
    }
    auto found = table.find(s);
    if (found != table.end()) return found->second;
    // The text is copied because the caller's string may be temporary.
    t_symbol* made = new t_symbol{strdup(s), nullptr, nullptr};
    table[s] = made;
    return made;
}

// Flags and declared argument types are ignored, so a constructor is handed its atoms unfiltered.
t_class* class_new(t_symbol* name, t_newmethod creator, t_method destructor, size_t size, int,
                   t_atomtype, ...)
{
    last_class = new _class{name, creator, destructor, size};
    classes().push_back(last_class);
    return last_class;
}

void class_addmethod(t_class* c, t_method fn, t_symbol* selector, t_atomtype, ...)
{
    // Only "dsp" and the signal selector have an effect; other registrations are dropped.
    if (std::strcmp(selector->s_name, "dsp") == 0) c->dsp_method = fn;
    if (selector == &s_signal) c->signal_main_inlet = true;
}

// The parentheses keep the function-like macros of the same names in m_pd.h from expanding here.
void(class_addanything)(t_class* c, t_method fn) { c->any_method = fn; }
void(class_addbang)(t_class* c, t_method fn) { c->bang_method = fn; }

t_pd* pd_new(t_class* c)
{
    // Zeroed as in Pd, so fields the constructor does not set start at 0.
    t_pd* made = static_cast<t_pd*>(std::calloc(1, c->size));
    *made = c;
    return made;
}

t_inlet* inlet_new(t_object*, t_pd*, t_symbol* s1, t_symbol*)
{
    constructing->inlets.push_back(std::unique_ptr<_inlet>(new _inlet{s1 == &s_signal}));
    return constructing->inlets.back().get();
}

t_inlet* floatinlet_new(t_object*, t_float* value)
{
    constructing->inlets.push_back(std::unique_ptr<_inlet>(new _inlet{false, value}));
    return constructing->inlets.back().get();
}

t_outlet* outlet_new(t_object*, t_symbol* s)
{
    // The size before the push, so outlets number 0, 1, 2 in creation order.
    const int index = static_cast<int>(constructing->outlets.size());
    constructing->outlets.push_back(std::unique_ptr<_outlet>(new _outlet{s == &s_signal, index}));
    return constructing->outlets.back().get();
}

void outlet_anything(t_outlet* o, t_symbol* s, int argc, t_atom* argv)
{
    std::string text = s->s_name;
    for (int i = 0; i < argc; ++i) {
        text += ' ';
        if (argv[i].a_type == A_FLOAT)
            text += format_float(argv[i].a_w.w_float);
        else if (argv[i].a_type == A_SYMBOL)
            text += argv[i].a_w.w_symbol->s_name;
    }
    messages.push_back(text);
    // A null outlet is logged as -1, which keeps both vectors the same length.
    message_outlets.push_back(o ? o->index : -1);
}

void outlet_float(t_outlet* o, t_float f)
{
    messages.push_back("float " + format_float(f));
    message_outlets.push_back(o->index);
}

t_float atom_getfloat(const t_atom* a) { return a->a_type == A_FLOAT ? a->a_w.w_float : 0; }

void nullfn(void) {}

void dsp_add(t_perfroutine f, int n, ...)
{
    // the chain entry belongs to the object whose dsp method is running
    Object* owner = nullptr;
    va_list args;
    va_start(args, n);
    std::vector<t_int> w(1 + n);
    // Each argument is read as a t_int, so callers must pass pointer-sized values.
    for (int i = 0; i < n; ++i) w[1 + i] = va_arg(args, t_int);
    va_end(args);
    // The first argument must be the object's record, so n is at least 1. An unknown address adds
    // nothing, and a second call for the same object replaces the first.
    auto found = objects.find(reinterpret_cast<void*>(w[1]));
    if (found != objects.end()) owner = found->second;
    if (!owner) return;
    owner->perform = f;
    owner->perform_args = w;
}

void post(const char* format, ...)
{
    char line[1024];
    va_list args;
    va_start(args, format);
    // Longer text is cut to 1023 characters; each call makes one console line.
    std::vsnprintf(line, sizeof line, format, args);
    va_end(args);
    console.push_back(line);
}

void pd_error(const void*, const char* format, ...)
{
    char line[1024];
    va_list args;
    va_start(args, format);
    std::vsnprintf(line, sizeof line, format, args);
    va_end(args);
    console.push_back(std::string("error: ") + line);
}

}  // extern "C"
