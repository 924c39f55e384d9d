// Torture driver for one signal object: the object's library (its processor, compiled
// with its setup function, and the binding) runs on the stand-in host and is driven
// through the entry points that Pd calls, by a program decoded from a byte string:
// creations with any atoms, chain builds at any rate and block size, ticks with clean
// and hostile input, control messages with random selectors, path tails, empty
// selectors, symbols, no or many arguments, NaN, infinities, huge values, denormals,
// values at and beyond each declared range, "active" in every form, and failing
// allocations.
//
// Every byte string is a valid program, so the same decoder serves libFuzzer
// (TORTURE_LIBFUZZER: LLVMFuzzerTestOneInput) and the deterministic run of ctest,
// which feeds it pseudo-random bytes and walks every rate and block size.
//
// Checked on every tick: nothing allocated or released, nothing printed, no message
// sent; and while every control lies inside its declared range and the input is a
// clean signal (finite, magnitude at most 1), every output sample is finite, except
// where the object's own definition makes the output grow without bound
// (growth_is_defined). Crashes, memory errors and undefined behaviour are left to
// AddressSanitizer and UndefinedBehaviorSanitizer, which this driver is built with.
#include <chrono>
#include <cinttypes>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "alloc.h"
#include "fakepd.h"
#include "m_pd.h"
#include "pdui.h"
#include "torvik_record.h"

extern "C" void TORTURE_SETUP(void);

#include "torture_common.h"

namespace {

// ---------------------------------------------------------------------------------
// Totals

struct Totals {
    unsigned long programs = 0, messages = 0, ticks = 0, builds = 0, creations = 0;
    unsigned long long samples = 0;
    unsigned long checked_ticks = 0;                       // ticks whose outputs had to be finite
    std::set<std::tuple<long, long, int>> configurations;  // (created rate, host rate, block)
} totals;

// A value inside [lo, hi]: the ends, the start value, their neighbours and values in
// between.
float value_inside(Source& in, const control_element& e)
{
    const float lo = std::fmin(e.min, e.max), hi = std::fmax(e.min, e.max);
    float v;
    switch (in.below(16)) {
    case 0: v = lo; break;
    case 1: v = hi; break;
    case 2: v = e.init; break;
    case 3: v = std::nextafter(lo, hi); break;
    case 4: v = std::nextafter(hi, lo); break;
    case 5: v = lo + e.step; break;
    case 6: v = hi - e.step; break;
    case 7:
    case 8:  // spread evenly over the decades of a positive range
        v = lo > 0.0f ? lo * std::pow(hi / lo, in.unit()) : lo + (hi - lo) * in.unit();
        break;
    case 9: {  // crowded towards the lower end
        const float u = in.unit();
        v = lo + (hi - lo) * u * u * u * u;
        break;
    }
    case 10: {  // crowded towards the upper end
        const float u = in.unit();
        v = hi - (hi - lo) * u * u * u * u;
        break;
    }
    case 11:  // on the step grid, as a control surface sends
        v = e.step > 0.0f ? lo + e.step * std::round(in.unit() * (hi - lo) / e.step) : lo;
        break;
    default: v = lo + (hi - lo) * in.unit(); break;
    }
    return std::fmin(std::fmax(v, lo), hi);
}

// A value at or beyond the declared range, or anything at all.
float value_beyond(Source& in, const control_element& e)
{
    const float span = e.max - e.min;
    switch (in.below(10)) {
    case 0: return std::nextafter(e.min, -kInf);
    case 1: return std::nextafter(e.max, kInf);
    case 2: return e.min - (e.step > 0 ? e.step : 1.0f);
    case 3: return e.max + (e.step > 0 ? e.step : 1.0f);
    case 4: return e.max * 2.0f;
    case 5: return -e.max;
    case 6: return e.min - span * 10.0f;
    case 7: return e.max + span * 1000.0f;
    default: return hostile_value(in);
    }
}

bool is_control(const control_element& e)
{
    return e.zone && e.kind >= kButton && e.kind <= kNumEntry;
}

// ---------------------------------------------------------------------------------
// The object under test

t_torvik* record_of(fakepd::Object* o) { return static_cast<t_torvik*>(fakepd::record(o)); }

float* zone_of(t_torvik* x, const char* tail)
{
    if (!x->registry) return nullptr;
    for (int32_t i = 0; i < x->registry->element_count; ++i) {
        const control_element& e = x->registry->elements[i];
        if (e.path && e.zone && path_matches(tail, e.path)) return e.zone;
    }
    return nullptr;
}

// The larger pole radius of the two second-order filters, from their coefficients
// rounded as the filters round them: Sieve~ in single precision, crestel~ with cosine,
// sine and the gain terms in extended precision where it keeps them.
long double pole_radius(bool sieve, float frq, float q_control, const float* gain_db, int32_t rate)
{
    long double p1, p2;
    if (sieve) {
        const int32_t r = rate < 1 ? 1 : (rate > 192000 ? 192000 : rate);
        const float w = std::fmax(frq, 0.0f) * (6.2831855f / static_cast<float>(r));
        float s, c;
        sincosf(w, &s, &c);
        const float alpha = (s / std::fmax(q_control, 0.001f)) * 0.5f;
        const float g = 1.0f / (alpha + 1.0f);
        p1 = static_cast<long double>(c + c) * g;
        p2 = static_cast<long double>(alpha - 1.0f) * g;
    } else {
        if (rate < 1) return 2.0L;  // never meant to run below 1 Hz
        const float w = std::fmax(frq, 0.0f) * (6.2831855f / static_cast<float>(rate));
        const long double c = cosl(w), s = sinl(w);
        const float k = static_cast<float>(c + c);
        const float A = powf(10.0f, 0.025f * (gain_db ? *gain_db : 0.0f));
        const long double alpha_over_a =
            0.5L * (s / (static_cast<long double>(A) * std::fmax(q_control, 0.001f)));
        const float a2 = static_cast<float>(alpha_over_a - 1.0L);
        const long double g = 1.0L / (alpha_over_a + 1.0L);
        p1 = k * g;
        p2 = a2 * g;
    }
    // roots of z^2 - p1 z - p2
    const long double disc = p1 * p1 + 4.0L * p2;
    if (!(disc == disc)) return 2.0L;
    if (disc >= 0.0L) {
        const long double root = sqrtl(disc);
        return std::fmax(fabsl((p1 + root) * 0.5L), fabsl((p1 - root) * 0.5L));
    }
    return sqrtl(-p2);  // complex pair: |z|^2 = -p2
}

// Settings inside the declared ranges for which the object's definition itself makes
// the output grow without bound; outputs are not required to stay finite there, nor
// afterwards until the processor is initialised again.
bool growth_is_defined(t_torvik* x, int32_t processor_rate)
{
    static const bool strict = std::getenv("TORTURE_STRICT") != nullptr;  // no exceptions at all
    if (strict) return false;
    const std::string name = kObject;
    if (name == "grotta~") {
        // comb 2 (gain 0.802 times the scaling) stops decaying above a scaling of 1/0.802
        const float* g = zone_of(x, "fb-scaling");
        return g && *g * 0.802f > 1.0f;
    }
    if (name == "coil1~" || name == "coil2~") {
        // A nested cell whose selector is 0 feeds forward a value one sample younger than
        // the one it feeds back: no longer an allpass, its gain reaches (1 + |g|)/(1 - |g|)
        // and the outer loop around it can exceed unity.
        for (const char* selector : {"brightness2", "br2", "br3"})
            if (const float* b = zone_of(x, selector))
                if (*b < 1.0f) return true;
        // coil1~ takes delay2 > delay1 as negative pre- and post-delays, read with
        // extrapolating weights whose gain exceeds 1.
        const float* d1 = zone_of(x, "coil1/delay1");
        const float* d2 = zone_of(x, "coil1/delay2");
        return d1 && d2 && *d2 > *d1;
    }
    if (name == "Sieve~" || name == "crestel~") {
        // The recursion y = g (... + p1 y[n-1] + p2 y[n-2]) with its coefficients as the
        // filter rounds them: a pole outside the unit circle grows without bound. This
        // happens where frq folds into the upper half of the circle (sin w < 0: frq
        // above half the rate, in range at 1 Hz and 22050 Hz), and for frq of a few hertz
        // at 44100 Hz and above, where cos w rounds to 1 in single precision.
        // A control left out of the registry (its record failed to allocate) keeps the
        // value it starts with.
        const float* frq = zone_of(x, "frq");
        const float* q = zone_of(x, "Q");
        return pole_radius(name == "Sieve~", frq ? *frq : 0.0f, q ? *q : 1.4f,
                           zone_of(x, "gain-dB"), processor_rate) > 1.0L;
    }
    return false;
}

bool controls_in_range(t_torvik* x)
{
    if (!x->registry) return true;
    for (int32_t i = 0; i < x->registry->element_count; ++i) {
        const control_element& e = x->registry->elements[i];
        if (!is_control(e)) continue;
        const float v = *e.zone;
        if (!(v >= std::fmin(e.min, e.max) && v <= std::fmax(e.min, e.max))) return false;
    }
    return true;
}

struct Live {
    fakepd::Object* object = nullptr;
    long created_rate = -1;      // as requested (-1: none)
    int32_t processor_rate = 0;  // the rate the processor was last initialised with
    bool tainted = false;        // state touched by hostile input or settings since init
    bool chained = false;
    int block = 0;
    long host_rate = 0;
    bool shared_io = false;
};

const long kRates[] = {1, 22050, 44100, 48000, 96000, 192000, 384000};
const int kBlocks[] = {1, 64, 1024, 8192};
const int kRateCount = sizeof kRates / sizeof kRates[0];
const int kBlockCount = sizeof kBlocks / sizeof kBlocks[0];
const uint32_t kConfigurations = 2 * kRateCount * kBlockCount;

// Local symbols for texts that Pd would intern: fakepd's symbol table never shrinks,
// and a random selector need not be interned for the binding, which compares texts
// (only the bang selector is recognised by identity).
struct LocalSymbol {
    std::string text;
    t_symbol symbol;
    explicit LocalSymbol(std::string t) : text(std::move(t))
    {
        symbol.s_name = const_cast<char*>(text.c_str());
        symbol.s_thing = nullptr;
        symbol.s_next = nullptr;
    }
};

std::string random_text(Source& in, size_t longest)
{
    static const char alphabet[] = "abcdefqrsxyzQAST019-_/ ./\\~#$;,\t\x80\xff";
    const size_t n = in.below(static_cast<uint32_t>(longest + 1));
    std::string s;
    for (size_t i = 0; i < n; ++i) s += alphabet[in.below(sizeof alphabet - 1)];
    return s;
}

// ---------------------------------------------------------------------------------
// Operations

class Program {
public:
    explicit Program(Source& in) : in_(in) {}
    ~Program()
    {
        for (auto& l : live_)
            if (l.object) destroy(l);
    }

    void run()
    {
        fakepd::console.clear();
        fakepd::messages.clear();
        // the first byte below kConfigurations starts the program at one rate and block
        const uint32_t first = in_.byte();
        const int forced = first < kConfigurations ? static_cast<int>(first) : -1;
        clean_ = in_.percent(65);  // a clean program keeps controls in range and input clean
        note("program: %s", clean_ ? "clean" : "wild");
        if (forced >= 0) {
            // rate k, block b, and the rate given at creation or by the host
            const int k = forced % kRateCount, b = (forced / kRateCount) % kBlockCount;
            const bool as_argument = (forced / (kRateCount * kBlockCount)) % 2 == 0;
            create_with_rate(live_[0], as_argument ? kRates[k] : -1);
            build(live_[0], kBlocks[b], as_argument ? kRates[in_.below(kRateCount)] : kRates[k],
                  false);
        }
        int ops = 0;
        while (!in_.empty() && ops < 600 && samples_ < (8u << 20)) {
            step();
            ++ops;
        }
    }

private:
    Source& in_;
    bool clean_ = true;
    Live live_[2];
    unsigned long samples_ = 0;

    int current_ = 0;  // the object the last operation went to

    Live& pick()
    {
        const int k = in_.below(4) == 0 ? 1 : 0;
        if (k != current_) note("-- now on object %d", k + 1);
        current_ = k;
        return live_[k];
    }

    void step()
    {
        Live& l = pick();
        if (!l.object) {
            create(l);
            return;
        }
        const uint32_t op = in_.below(100);
        if (op < 40)
            message(l);
        else if (op < 52)
            active(l);
        else if (op < 78)
            ticks(l);
        else if (op < 88)
            build(l, choose_block(), choose_host_rate(), in_.percent(20));
        else if (op < 90)
            bang(l);
        else if (op < 91)
            preset(l);
        else if (op < 95) {
            destroy(l);
            create(l);
        } else if (op < 97 && !clean_) {
            failing_allocation(l);
        } else {
            long_run(l);
        }
    }

    // --- creation and destruction

    void create(Live& l)
    {
        const uint32_t form = in_.below(10);
        if (form < 6) {
            create_with_rate(l, form < 2 ? -1 : kRates[in_.below(kRateCount)]);
            return;
        }
        // creation atoms of every type and value
        std::vector<t_atom> atoms(in_.below(5));
        std::string text;
        for (auto& a : atoms) {
            const uint32_t t = in_.below(8);
            if (t < 3) {
                SETFLOAT(&a, t == 0 ? static_cast<float>(kRates[in_.below(kRateCount)])
                                    : hostile_value(in_));
                text += " " + std::to_string(a.a_w.w_float);
            } else if (t < 5) {
                static const char* names[] = {"left", "my/name", "x/",     "/x",    "a",  "b",
                                              "",     "//",      "active", "Sieve", "q-1"};
                SETSYMBOL(&a, gensym(names[in_.below(sizeof names / sizeof names[0])]));
                text += std::string(" '") + a.a_w.w_symbol->s_name + "'";
            } else if (t == 5) {
                a.a_type = A_DEFFLOAT;
                a.a_w.w_float = static_cast<float>(kRates[in_.below(kRateCount)]);
                text += " deffloat " + std::to_string(a.a_w.w_float);
            } else if (t == 6) {
                a.a_type = A_DEFSYM;
                a.a_w.w_symbol = gensym("defsym");
                text += " defsym";
            } else {
                static const t_atomtype others[] = {A_NULL,   A_POINTER, A_SEMI, A_COMMA,
                                                    A_DOLLAR, A_GIMME,   A_CANT};
                a.a_type = others[in_.below(sizeof others / sizeof others[0])];
                a.a_w.w_gpointer = nullptr;
                text += " type" + std::to_string(static_cast<int>(a.a_type));
            }
        }
        note("create atoms:%s", text.c_str());
        l.object = fakepd::create_atoms(static_cast<int>(atoms.size()), atoms.data());
        after_creation(l);
    }

    void create_with_rate(Live& l, long rate)
    {
        if (l.object) destroy(l);
        std::string args = rate > 0 ? std::to_string(rate) : "";
        if (in_.percent(20)) args += " left";
        note("create \"%s\"", args.c_str());
        l.object = fakepd::create(args);
        after_creation(l);
    }

    void after_creation(Live& l)
    {
        ++totals.creations;
        t_torvik* x = record_of(l.object);
        l.created_rate = x->sample_rate;
        l.processor_rate = x->sample_rate >= 1 ? x->sample_rate : 44100;
        l.tainted = false;
        l.chained = false;
        check_chatter(x, "creation", 0);
    }

    void destroy(Live& l)
    {
        note("destroy");
        fakepd::destroy(l.object);
        l.object = nullptr;
        l.chained = false;
    }

    // --- chain builds

    int choose_block()
    {
        const uint32_t k = in_.below(clean_ ? 10 : 12);
        if (k < 8) return kBlocks[k % kBlockCount];
        static const int odd[] = {2, 128, 4096, 3, 100, 0};
        return odd[in_.below(clean_ ? 2 : 6)];
    }

    float choose_host_rate()
    {
        if (clean_ || in_.percent(80)) return static_cast<float>(kRates[in_.below(kRateCount)]);
        static const float odd[] = {0.0f, -44100.0f, kNaN, kInf, 1e30f, 44100.7f, 2.0f};
        return odd[in_.below(sizeof odd / sizeof odd[0])];
    }

    void build(Live& l, int block, float host_rate, bool shared_io)
    {
        t_torvik* x = record_of(l.object);
        note("build_chain block %d, host rate %g%s", block, static_cast<double>(host_rate),
             shared_io ? ", outputs sharing input memory" : "");
        const bool adopts = x->processor && x->sample_rate <= 0;
        fakepd::build_chain(l.object, block, host_rate, shared_io);
        ++totals.builds;
        if (adopts) {  // re-initialised at the host's rate: state cleared
            l.processor_rate = x->sample_rate;
            l.tainted = false;
        }
        l.chained = true;
        l.block = block;
        l.host_rate = std::fabs(host_rate) < 1e9f ? static_cast<long>(host_rate) : -1;
        l.shared_io = shared_io;
        check_chatter(x, "chain build", 0);
    }

    // --- messages

    // A selector: a control's path, that path without its "/", one of its tails, a near
    // miss, the empty selector, Pd's own words, or random text.
    void message(Live& l)
    {
        t_torvik* x = record_of(l.object);
        const int32_t count = x->registry ? x->registry->element_count : 0;
        const control_element* target = nullptr;
        std::string text;
        t_symbol* selector = nullptr;
        const uint32_t kind = in_.below(20);
        if (kind < 12 && count > 0) {
            target = &x->registry->elements[in_.below(count)];
            const std::string path = target->path;
            std::vector<size_t> slashes;
            for (size_t i = 0; i < path.size(); ++i)
                if (path[i] == '/') slashes.push_back(i);
            const uint32_t form = in_.below(10);
            if (form == 0)
                text = path;
            else if (form == 1)
                text = path.substr(1);
            else if (form < 8)
                text = path.substr(slashes[in_.below(static_cast<uint32_t>(slashes.size()))] + 1);
            else {  // a near miss: the tail with a character more or less, or its box path
                target = nullptr;
                const std::string tail = path.substr(slashes.back() + 1);
                switch (in_.below(5)) {
                case 0: text = tail.size() > 1 ? tail.substr(1) : tail + "x"; break;
                case 1: text = "/" + tail; break;
                case 2: text = tail + "/"; break;
                case 3: text = path.substr(0, slashes.back()); break;
                default: text = tail + " "; break;
                }
            }
        } else if (kind < 14) {
            text = "";
        } else if (kind < 16) {
            static const char* words[] = {"float", "list",    "symbol",   "set",
                                          "dsp",   "signal",  "bang",     "Active",
                                          "activ", "active ", "loadbang", "anything"};
            text = words[in_.below(sizeof words / sizeof words[0])];
        } else {
            text = random_text(in_, in_.percent(5) ? 2000 : 24);
        }
        LocalSymbol local(text);
        selector = in_.percent(50) ? gensym_known(text) : &local.symbol;
        if (!selector) selector = &local.symbol;
        std::vector<t_atom> args;
        std::string shown;
        arguments(x, target, args, shown);
        note("message \"%s\"%s",
             text.size() > 60 ? (text.substr(0, 60) + "...").c_str() : text.c_str(), shown.c_str());
        send(l, selector, args);
    }

    // Interned symbols only for texts from a small set (paths and Pd's words).
    t_symbol* gensym_known(const std::string& text)
    {
        if (text.size() > 200) return nullptr;
        for (char c : text)
            if (static_cast<unsigned char>(c) > 127) return nullptr;
        return text.size() < 64 ? gensym(text.c_str()) : nullptr;
    }

    void arguments(t_torvik* x, const control_element* target, std::vector<t_atom>& args,
                   std::string& shown)
    {
        const uint32_t form = in_.below(10);
        char number[64];
        if (clean_ && target) {
            if (form < 8) {  // one value inside the range
                t_atom a;
                SETFLOAT(&a, value_inside(in_, *target));
                args.push_back(a);
            } else if (form == 8) {  // a query
            } else {
                t_atom a;
                SETSYMBOL(&a, gensym("foo"));
                args.push_back(a);
            }
        } else if (form < 2) {
            // no arguments: a query
        } else if (clean_ && form < 6) {
            // a clean program sends single numbers only to the control it aims at
        } else if (form < 6) {
            t_atom a;
            SETFLOAT(&a, target ? value_beyond(in_, *target) : hostile_value(in_));
            if (target && in_.percent(40)) SETFLOAT(&a, value_inside(in_, *target));
            if (in_.percent(5)) a.a_type = A_DEFFLOAT;
            args.push_back(a);
        } else if (form < 7) {
            t_atom a;
            SETSYMBOL(&a, gensym(in_.percent(50) ? "foo" : ""));
            args.push_back(a);
        } else {
            const uint32_t n = in_.percent(10) ? 100 + in_.below(400) : 2 + in_.below(6);
            for (uint32_t i = 0; i < n; ++i) {
                t_atom a;
                if (in_.percent(70))
                    SETFLOAT(&a, hostile_value(in_));
                else
                    SETSYMBOL(&a, gensym("bar"));
                args.push_back(a);
            }
        }
        (void)x;
        for (size_t i = 0; i < args.size() && i < 4; ++i) {
            if (args[i].a_type == A_FLOAT || args[i].a_type == A_DEFFLOAT)
                std::snprintf(number, sizeof number, " %.9g",
                              static_cast<double>(args[i].a_w.w_float));
            else
                std::snprintf(number, sizeof number, " '%s'", args[i].a_w.w_symbol->s_name);
            shown += number;
        }
        if (args.size() > 4) shown += " ... (" + std::to_string(args.size()) + " arguments)";
    }

    void active(Live& l)
    {
        static const float values[] = {0.0f, 1.0f, -1.0f, 0.7f, 2.0f, -0.0f, 0.999f, 1e30f, -1e30f};
        std::vector<t_atom> args;
        std::string shown;
        const uint32_t form = in_.below(14);
        t_atom a;
        if (form < 9) {
            SETFLOAT(&a, values[form]);
            args.push_back(a);
        } else if (form == 9) {
            SETFLOAT(&a, clean_ ? 1.0f : hostile_value(in_));
            args.push_back(a);
        } else if (form == 10) {
            SETSYMBOL(&a, gensym("foo"));
            args.push_back(a);
        } else if (form == 11) {
            SETFLOAT(&a, 1.0f);
            args.push_back(a);
            args.push_back(a);
        } else if (form == 12) {
            a.a_type = A_DEFFLOAT;
            a.a_w.w_float = 0.0f;
            args.push_back(a);
        }  // 13: a query
        for (auto& b : args) {
            char number[32];
            if (b.a_type == A_SYMBOL)
                std::snprintf(number, sizeof number, " '%s'", b.a_w.w_symbol->s_name);
            else
                std::snprintf(number, sizeof number, " %.9g", static_cast<double>(b.a_w.w_float));
            shown += number;
        }
        note("message \"active\"%s", shown.c_str());
        send(l, gensym("active"), args);
    }

    // Every control set by its full path, as a preset would: inside its range in a
    // clean program, anywhere in a wild one.
    void preset(Live& l)
    {
        t_torvik* x = record_of(l.object);
        note("preset");
        for (int32_t i = 0; x->registry && i < x->registry->element_count; ++i) {
            const control_element& e = x->registry->elements[i];
            if (!is_control(e)) continue;
            std::vector<t_atom> args(1);
            SETFLOAT(&args[0],
                     clean_ || in_.percent(50) ? value_inside(in_, e) : value_beyond(in_, e));
            note("  message \"%s\" %.9g", e.path, static_cast<double>(args[0].a_w.w_float));
            send(l, gensym(e.path), args);
        }
    }

    void bang(Live& l)
    {
        note("bang");
        std::vector<t_atom> none;
        send(l, &s_bang, none);
    }

    void send(Live& l, t_symbol* selector, std::vector<t_atom>& args)
    {
        t_torvik* x = record_of(l.object);
        fakepd::console.clear();
        fakepd::messages.clear();
        fakepd::send_atoms(l.object, selector, static_cast<int>(args.size()), args.data());
        ++totals.messages;
        // one reply and one error line per matching control at most, one switch report
        const size_t controls = x->registry ? static_cast<size_t>(x->registry->element_count) : 0;
        if (fakepd::messages.size() > controls + 1 || fakepd::console.size() > controls)
            fault("message \"%s\": %zu replies and %zu console lines for %zu controls",
                  selector->s_name, fakepd::messages.size(), fakepd::console.size(), controls);
        fakepd::console.clear();
        fakepd::messages.clear();
    }

    // --- failing allocations

    void failing_allocation(Live& l)
    {
        const long countdown = 1 + in_.below(12);
        if (in_.percent(50)) {
            note("create with allocation %ld failing", countdown);
            if (l.object) destroy(l);
            torvik_fail_allocation(countdown);
            l.object = fakepd::create(in_.percent(50) ? "" : "48000 left");
            torvik_fail_allocation(0);
            after_creation(l);
        } else {
            note("build_chain with allocation %ld failing", countdown);
            torvik_fail_allocation(countdown);
            build(l, choose_block(), choose_host_rate(), false);
            torvik_fail_allocation(0);
        }
    }

    // --- ticks

    // Fills the inputs with a test signal; returns whether it is a clean one.
    void fill(Live& l, uint32_t family, uint32_t tick)
    {
        const int ins = fakepd::signal_inlets(l.object);
        for (int i = 0; i < ins; ++i) {
            std::vector<t_sample>& v = fakepd::input(l.object, i);
            const size_t n = v.size();
            const float amp = in_.unit();
            const float step = 0.001f + in_.unit() * 0.5f;
            switch (family) {
            case 0: std::fill(v.begin(), v.end(), 0.0f); break;
            case 1: {
                uint32_t s = in_.word() ^ (tick * 2654435761u);
                for (size_t j = 0; j < n; ++j) {
                    s = s * 1664525u + 1013904223u;
                    v[j] = static_cast<float>(static_cast<int32_t>(s)) * 4.656613e-10f * amp;
                }
                break;
            }
            case 2:
                for (size_t j = 0; j < n; ++j)
                    v[j] = amp * std::sin(step * static_cast<float>(tick * n + j));
                break;
            case 3:
                std::fill(v.begin(), v.end(), 0.0f);
                v[in_.below(static_cast<uint32_t>(n))] = in_.percent(50) ? 1.0f : -1.0f;
                break;
            case 4: std::fill(v.begin(), v.end(), in_.percent(50) ? 1.0f : -1.0f); break;
            case 5:
                for (size_t j = 0; j < n; ++j) v[j] = (j & 1) ? 1e-40f : -1.4e-45f;
                break;
            case 6:
                for (size_t j = 0; j < n; ++j) v[j] = ((tick * n + j) / 37) & 1 ? 1.0f : -1.0f;
                break;
            default:  // hostile: NaN, infinities, huge values, random bits
                for (size_t j = 0; j < n; ++j) v[j] = in_.percent(30) ? hostile_value(in_) : 0.5f;
                break;
            }
        }
    }

    bool inputs_clean(Live& l)
    {
        const int ins = fakepd::signal_inlets(l.object);
        for (int i = 0; i < ins; ++i)
            for (t_sample s : fakepd::input(l.object, i))
                if (!(std::fabs(s) <= 1.0f)) return false;
        return true;
    }

    void ticks(Live& l)
    {
        static const uint32_t counts[] = {1, 1, 2, 3, 5, 8, 16, 64};
        const uint32_t n = counts[in_.below(8)];
        const uint32_t family = in_.below(clean_ ? 7 : 9);
        note("tick x%u, input family %u", n, family);
        for (uint32_t t = 0; t < n; ++t) tick(l, family, t);
    }

    // About a second of audio at the object's rate, in one go, with one signal.
    void long_run(Live& l)
    {
        if (!l.chained || l.block <= 0) return;
        const long rate = l.processor_rate > 0 ? l.processor_rate : 44100;
        uint32_t n = static_cast<uint32_t>((rate < 200000 ? rate : 200000) / l.block + 1);
        if (n > 4000) n = 4000;
        const uint32_t family = in_.below(clean_ ? 7 : 9);
        note("tick x%u (a long run), input family %u", n, family);
        for (uint32_t t = 0; t < n; ++t) tick(l, family, t);
    }

    void tick(Live& l, uint32_t family, uint32_t t)
    {
        t_torvik* x = record_of(l.object);
        if (l.chained) fill(l, family, t);
        const bool clean_input = !l.chained || inputs_clean(l);
        const bool in_range = controls_in_range(x) && !growth_is_defined(x, l.processor_rate);
        if (!clean_input || !in_range) l.tainted = true;

        fakepd::console.clear();
        fakepd::messages.clear();
        const unsigned long a0 = allocations, r0 = releases;
        fakepd::tick(l.object);
        const unsigned long a1 = allocations, r1 = releases;
        if (a1 != a0 || r1 != r0)
            fault("a tick allocated %lu and released %lu blocks", a1 - a0, r1 - r0);
        check_chatter(x, "tick", 0);

        ++totals.ticks;
        if (!l.chained) return;
        samples_ += static_cast<unsigned long>(l.block);
        totals.samples += static_cast<unsigned long long>(l.block);
        totals.configurations.insert(std::make_tuple(l.created_rate, l.host_rate, l.block));
        if (l.tainted || !x->processor || !x->fade_buffers || l.block <= 0) return;
        ++totals.checked_ticks;
        const int outs = fakepd::signal_outlets(l.object);
        for (int o = 0; o < outs; ++o) {
            const std::vector<t_sample>& v = fakepd::output(l.object, o);
            for (int j = 0; j < l.block; ++j)
                if (!std::isfinite(v[j])) {
                    describe(x);
                    fault("output %d sample %d is %g with every control in range and a clean input "
                          "(processor rate %d, block %d)",
                          o, j, static_cast<double>(v[j]), l.processor_rate, l.block);
                }
        }
    }

    // The binding's state and every control value, for the report of a fault.
    static void describe(t_torvik* x)
    {
        std::fprintf(stderr, "torture: active %d, fade_count %d, fade_length %d, sample_rate %d\n",
                     x->active, x->fade_count, x->fade_length, x->sample_rate);
        for (int32_t i = 0; x->registry && i < x->registry->element_count; ++i) {
            const control_element& e = x->registry->elements[i];
            if (e.zone)
                std::fprintf(stderr, "torture:   %s = %.9g (range %g ... %g)\n", e.path,
                             static_cast<double>(*e.zone), static_cast<double>(e.min),
                             static_cast<double>(e.max));
        }
    }

    void check_chatter(t_torvik*, const char* what, size_t allowed)
    {
        if (fakepd::console.size() > allowed || fakepd::messages.size() > allowed)
            fault("%s printed %zu console lines and sent %zu messages%s%s", what,
                  fakepd::console.size(), fakepd::messages.size(),
                  fakepd::console.empty() ? "" : ": ",
                  fakepd::console.empty() ? "" : fakepd::console[0].c_str());
        fakepd::console.clear();
        fakepd::messages.clear();
    }
};

#ifdef TORTURE_LIBFUZZER
void print_totals()
{
    std::fprintf(stderr,
                 "torture %s: %lu programs, %lu messages, %lu ticks (%lu with outputs checked), "
                 "%llu samples, "
                 "%lu chain builds, %lu creations, %zu configurations\n",
                 kObject, totals.programs, totals.messages, totals.ticks, totals.checked_ticks,
                 totals.samples, totals.builds, totals.creations, totals.configurations.size());
}
#endif

bool loaded = false;

void load_once()
{
    if (loaded) return;
    loaded = true;
    fakepd::reset();
    fakepd::load(TORTURE_SETUP);
    fakepd::console.clear();
    __sanitizer_install_malloc_and_free_hooks(count_allocation, count_release);
    __sanitizer_set_death_callback(on_death);
    // the count must see an allocation, or the check of the ticks would prove nothing
    const unsigned long before = allocations;
    delete new std::vector<int>(3);
    if (allocations == before) fault("the allocation hooks are not called");
#ifdef TORTURE_LIBFUZZER
    std::atexit(print_totals);
#endif
}

void run_program(const uint8_t* data, size_t size)
{
    load_once();
    program_bytes = data;
    program_size = size;
    Source in(data, size);
    {
        Program p(in);
        p.run();
    }
    torvik_fail_allocation(0);
    ++totals.programs;
}

}  // namespace

#ifdef TORTURE_LIBFUZZER

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    run_program(data, size);
    if (totals.programs % 20000 == 0) print_totals();
    return 0;
}

#else

// ---------------------------------------------------------------------------------
// Deterministic run: torture_NAME [--messages N] [--seed S] [--trace FILE] [FILE ...]
// Replays every FILE given (the regression programs) and then runs pseudo-random
// programs, walking every rate and block size, until N messages have been sent.

int main(int argc, char** argv)
{
    const RunOptions options = parse_run_options(argc, argv);
    const auto start = std::chrono::steady_clock::now();
    for (const char* path : options.replays) {
        std::vector<uint8_t> bytes = read_file(path);
        if (tracing) std::fprintf(stderr, "torture %s: program %s\n", kObject, path);
        run_program(bytes.data(), bytes.size());
    }
    const unsigned long replayed = totals.programs;
    uint64_t state = options.seed * 0x2545f4914f6cdd1dull;
    std::vector<uint8_t> bytes;
    for (uint32_t p = 0;
         options.target > 0 && (totals.messages < options.target || p < kConfigurations); ++p) {
        bytes.resize(64 + splitmix(state) % 1500);
        for (auto& b : bytes) b = static_cast<uint8_t>(splitmix(state));
        bytes[0] = static_cast<uint8_t>(p % kConfigurations);  // every rate and block in turn
        run_program(bytes.data(), bytes.size());
    }
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::printf("torture %s: %lu programs (%lu replayed), %lu messages, %lu ticks (%lu with "
                "outputs checked), "
                "%llu samples, %lu chain builds, %lu creations, %zu configurations (created rate, "
                "host rate, "
                "block), %.1f s: no fault\n",
                kObject, totals.programs, replayed, totals.messages, totals.ticks,
                totals.checked_ticks, totals.samples, totals.builds, totals.creations,
                totals.configurations.size(), seconds);
    return 0;
}

#endif
