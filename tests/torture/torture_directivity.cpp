// Torture driver for the control object "directivity": its library runs on the
// stand-in host and is driven, by a program decoded from a byte string, through what Pd
// calls: creation with atoms of every type (band index: whole, fractional, negative,
// beyond the band list, NaN, infinite, huge, a symbol), floats of every kind into the
// source, azimuth and polar-angle inlets, bangs, and messages the class has no method
// for.
//
// Checked on every bang, under AddressSanitizer and UndefinedBehaviorSanitizer: exactly
// two floats, the right outlet first; the frequency is the band list's entry, or 0, or
// at least an entry of the selected source's list; the level is 0 or a value of the
// selected source's table, of the selected band where the source has that band, and
// exactly the value the data set holds at the requested grid point wherever source,
// band and both angles lie inside the data set. Nothing printed but the creation line.
#include <chrono>
#include <cmath>
#include <string>

#include "fakepd.h"
#include "hall_data.h"
#include "m_pd.h"

// extern "C" keeps the name unmangled so that it links to the library's setup function, which
// run_program hands to fakepd::load before the first program.
extern "C" void TORTURE_SETUP(void);

#include "torture_common.h"

namespace {

// Counts for the whole process. A bang counts as a message too, a creation does not, and main's
// random loop stops on the message count.
struct Totals {
    unsigned long programs = 0, messages = 0, bangs = 0, exact = 0, creations = 0;
} totals;

// %g keeps six significant digits, so every comparison made through this text is that coarse:
// 0.12345678 becomes "0.123457".
std::string shown(float v)
{
    char text[64];
    std::snprintf(text, sizeof text, "%g", static_cast<double>(v));
    return text;
}

// The range is tested before the cast because converting an out-of-range float to an integer is
// undefined. NaN fails both comparisons and becomes INT32_MIN, which the index checks in bang()
// reject; -0.5 becomes 0 and so selects entry 0.
int32_t truncated(float v)
{
    return v >= -2147483648.0f && v < 2147483648.0f ? static_cast<int32_t>(v) : INT32_MIN;
}

// The value reported as "float X" in fakepd's record.
bool reported(const std::string& message, float expected)
{
    return message == "float " + shown(expected);
}

// Bands lie one after another, kBandSize floats each: first_band 2 with bands 1 scans from 2 *
// kBandSize up to 3 * kBandSize. The indices are not checked here, so callers must have validated
// source and band.
bool in_table(const std::string& message, int32_t source, int32_t first_band, int32_t bands)
{
    const float* table = hall::kTable[source];
    for (int32_t i = first_band * hall::kBandSize; i < (first_band + bands) * hall::kBandSize; ++i)
        if (reported(message, table[i])) return true;
    return false;
}

float angle(Source& in, bool azimuth)
{
    switch (in.below(6)) {
    case 0:
        return static_cast<float>(static_cast<int>(in.below(azimuth ? 369 : 199)) -
                                  14);  // inside the grid
    case 1: return (in.unit() * (azimuth ? 368.9f : 198.9f)) - 14.0f;
    case 2: return static_cast<float>(static_cast<int>(in.below(2000)) - 1000);
    // Values that truncate onto the last accepted degree: 354.9 to 354, -14.9 to -14, 184.9 to
    // 184. Either inlet can draw each of them, so the polar angle also gets 354.9, which is off
    // its grid.
    case 3: return in.percent(50) ? 354.9f : (in.percent(50) ? -14.9f : 184.9f);
    default: return hostile_value(in);
    }
}

float source_number(Source& in)
{
    switch (in.below(5)) {
    case 0:
    case 1: return static_cast<float>(in.below(14));
    case 2: return static_cast<float>(in.below(14)) + in.unit() * 0.999f;
    // -0.5 truncates to 0 and still selects the first source, while -1 selects none.
    case 3: return in.percent(50) ? -0.5f : (in.percent(50) ? 14.0f : -1.0f);
    default: return hostile_value(in);
    }
}

// Runs one decoded program against at most one live object, and mirrors the values that object
// should hold so that bang() can work out the expected answer.
class Program {
public:
    explicit Program(Source& in) : in_(in) {}
    ~Program()
    {
        if (object_) fakepd::destroy(object_);
    }

    void run()
    {
        int ops = 0;
        // The cap ends a program even when bytes are left. Creating an object uses up one
        // operation as well.
        while (!in_.empty() && ops < 2000) {
            if (!object_)
                create();
            else {
                // Of 100 draws, 0-49 set an inlet, 50-87 bang, 88-94 send a message without a
                // method and 95-99 destroy the object.
                const uint32_t op = in_.below(100);
                if (op < 50)
                    set_inlet();
                else if (op < 88)
                    bang();
                else if (op < 95)
                    refused();
                else {
                    note("destroy");
                    fakepd::destroy(object_);
                    // Null makes the next operation create a new object and keeps the destructor
                    // from destroying this one again.
                    object_ = nullptr;
                }
            }
            ++ops;
        }
    }

private:
    Source& in_;
    fakepd::Object* object_ = nullptr;
    // The band is fixed at creation; the other three follow the inlets. They are kept as raw
    // floats and truncated only in bang().
    float band_ = 0, source_ = 0, azimuth_ = 0, polar_ = 0;

    void create()
    {
        std::vector<t_atom> atoms(in_.below(4));
        std::string text;
        for (auto& a : atoms) {
            const uint32_t t = in_.below(6);
            if (t < 3) {
                SETFLOAT(&a, t == 0 ? static_cast<float>(in_.below(8)) - 1.0f
                                    : (t == 1 ? static_cast<float>(in_.below(6)) + in_.unit()
                                              : hostile_value(in_)));
                text += " " + shown(a.a_w.w_float);
            } else if (t == 3) {
                SETSYMBOL(&a, gensym(in_.percent(50) ? "left" : ""));
                text += " symbol";
            } else if (t == 4) {
                // This atom carries a number but its type is not A_FLOAT, so the expected band
                // stays 0 whatever the number is.
                a.a_type = A_DEFFLOAT;
                a.a_w.w_float = static_cast<float>(in_.below(6));
                text += " deffloat " + shown(a.a_w.w_float);
            } else {
                a.a_type = A_POINTER;
                a.a_w.w_gpointer = nullptr;
                text += " pointer";
            }
        }
        note("create%s", text.c_str());
        // Only the first atom counts: a symbol followed by 3 gives band 0, as does an empty list.
        band_ = !atoms.empty() && atoms[0].a_type == A_FLOAT ? atoms[0].a_w.w_float : 0.0f;
        // A new object must start from zero on all three inlets, so nothing may carry over from
        // the one destroyed before it.
        source_ = azimuth_ = polar_ = 0.0f;
        fakepd::console.clear();
        object_ = fakepd::create_atoms(static_cast<int>(atoms.size()), atoms.data());
        ++totals.creations;
        if (fakepd::console.size() != 1 ||
            fakepd::console[0] != "[meridel] directivity: data set for ondral ambience hall")
            fault("creation printed %zu lines, not the one creation line", fakepd::console.size());
        // set_inlet() demands an empty console without clearing it first, so the creation line has
        // to go now.
        fakepd::console.clear();
    }

    void set_inlet()
    {
        const int inlet = static_cast<int>(in_.below(3));
        const float v = inlet == 0 ? source_number(in_) : angle(in_, inlet == 1);
        // Nine significant digits are enough to restore the exact float from the trace.
        note("inlet %d: %.9g", inlet + 2, static_cast<double>(v));
        fakepd::messages.clear();
        fakepd::message_outlets.clear();
        if (!fakepd::set_float_inlet(object_, inlet, v))
            fault("inlet %d stores no float", inlet + 2);
        (inlet == 0 ? source_ : inlet == 1 ? azimuth_ : polar_) = v;
        ++totals.messages;
        if (!fakepd::messages.empty() || !fakepd::console.empty())
            fault("a float into inlet %d was answered", inlet + 2);
    }

    // The mirrored values are left alone, so a later bang also shows whether the refused message
    // changed the object's state. Console output is accepted here and cleared; only a message from
    // an outlet is a fault.
    void refused()
    {
        static const char* words[] = {"float", "list", "symbol", "set", "foo", ""};
        const char* word = words[in_.below(6)];
        note("message \"%s\"", word);
        t_atom a;
        SETFLOAT(&a, hostile_value(in_));
        fakepd::console.clear();
        fakepd::messages.clear();
        fakepd::message_outlets.clear();
        fakepd::send_atoms(object_, gensym(word), 1, &a);
        ++totals.messages;
        if (!fakepd::messages.empty()) fault("message \"%s\" was answered", word);
        fakepd::console.clear();
    }

    void bang()
    {
        note("bang");
        fakepd::console.clear();
        fakepd::messages.clear();
        fakepd::message_outlets.clear();
        fakepd::send(object_, "bang");
        ++totals.messages;
        ++totals.bangs;
        if (!fakepd::console.empty()) fault("a bang printed: %s", fakepd::console[0].c_str());
        // The size is tested first, so the two entries are read only when they exist.
        if (fakepd::messages.size() != 2 || fakepd::message_outlets[0] != 1 ||
            fakepd::message_outlets[1] != 0)
            fault("a bang sent %zu messages, not the frequency on the right and then the level on "
                  "the left",
                  fakepd::messages.size());
        const std::string& frequency = fakepd::messages[0];
        const std::string& level = fakepd::messages[1];
        const int32_t s = truncated(source_), b = truncated(band_);
        const bool source_ok = s >= 0 && s < hall::kSources;
        // A band can be listed and still have no table: band_listed is bounded by the width of the
        // list, band_ok by the number of bands this source has. Testing source_ok first keeps s
        // from indexing out of range.
        const bool band_listed = source_ok && b >= 0 && b < hall::kMaxBands;
        const bool band_ok = source_ok && b >= 0 && b < hall::kBandCount[s];
        // frequency: the list's entry; outside the list 0 or an entry of the source's row
        bool f_ok = band_listed ? reported(frequency, static_cast<float>(hall::kBandList[s][b]))
                                : reported(frequency, 0.0f);
        if (!band_listed && source_ok)
            for (int k = 0; k < hall::kMaxBands && !f_ok; ++k)
                f_ok = reported(frequency, static_cast<float>(hall::kBandList[s][k]));
        if (!f_ok)
            fault("source %g band %g: frequency reported as \"%s\"", static_cast<double>(source_),
                  static_cast<double>(band_), frequency.c_str());
        // level: the grid point where everything lies inside the data set
        const int32_t A = truncated(azimuth_), E = truncated(polar_);
        // Adding 5 and dividing by 10 picks the nearest ten-degree step: 27 gives 32 / 10 = 3. At
        // the limits -14 gives -9 / 10 = 0, since integer division drops the fraction, 354 gives
        // 35 and 184 gives 18, so no index is negative.
        if (band_ok && A >= -14 && A <= 354 && E >= -14 && E <= 184) {
            const float expected = hall::kTable[s][b * hall::kBandSize +
                                                   (A + 5) / 10 * hall::kPolarSteps + (E + 5) / 10];
            ++totals.exact;
            if (!reported(level, expected))
                fault("source %d band %d azimuth %g polar %g: level \"%s\", the data set holds %g",
                      s, b, static_cast<double>(azimuth_), static_cast<double>(polar_),
                      level.c_str(), static_cast<double>(expected));
            return;
        }
        // Off the grid the exact point is not predicted. A valid band narrows the level to that
        // band's values, a valid source without the band allows its whole table, and an invalid
        // source allows only 0.
        const bool l_ok = reported(level, 0.0f) || (band_ok && in_table(level, s, b, 1)) ||
                          (source_ok && !band_ok && in_table(level, s, 0, hall::kBandCount[s]));
        if (!l_ok)
            fault("source %g band %g azimuth %g polar %g: level \"%s\" is from outside the "
                  "selected table",
                  static_cast<double>(source_), static_cast<double>(band_),
                  static_cast<double>(azimuth_), static_cast<double>(polar_), level.c_str());
    }
};

bool loaded = false;

void run_program(const uint8_t* data, size_t size)
{
    if (!loaded) {
        loaded = true;
        fakepd::reset();
        fakepd::load(TORTURE_SETUP);
        fakepd::console.clear();
        // The hooks go in after the library is loaded, so its set-up allocations are not counted.
        __sanitizer_install_malloc_and_free_hooks(count_allocation, count_release);
        __sanitizer_set_death_callback(on_death);
        // A throwaway allocation proves that the hooks run; otherwise a dead counter would go
        // unnoticed.
        const unsigned long before = allocations;
        delete new std::vector<int>(3);
        if (allocations == before) fault("the allocation hooks are not called");
    }
    // Only the pointer is kept, so the caller's bytes must stay alive until the program has ended.
    program_bytes = data;
    program_size = size;
    Source in(data, size);
    {
        // The inner scope destroys the program's object before the program is counted as done.
        Program p(in);
        p.run();
    }
    ++totals.programs;
}

void print_totals()
{
    std::fprintf(
        stderr,
        "torture %s: %lu programs, %lu messages, %lu ticks (%lu bangs, %lu against the data set), "
        "%lu creations, 0 configurations\n",
        kObject, totals.programs, totals.messages, 0ul, totals.bangs, totals.exact,
        totals.creations);
}

}  // namespace

#ifdef TORTURE_LIBFUZZER

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // libFuzzer supplies main, so the totals are printed at exit, registered once on the first
    // input.
    static bool registered = false;
    if (!registered) {
        registered = true;
        std::atexit(print_totals);
    }
    run_program(data, size);
    return 0;
}

#else

// torture_directivity [--messages N] [--seed S] [--trace FILE] [FILE ...]
int main(int argc, char** argv)
{
    const RunOptions options = parse_run_options(argc, argv);
    for (const char* path : options.replays) {
        std::vector<uint8_t> bytes = read_file(path);
        run_program(bytes.data(), bytes.size());
    }
    // Multiplying by an odd constant modulo 2^64 keeps different seeds different.
    uint64_t state = options.seed * 0x2545f4914f6cdd1dull;
    std::vector<uint8_t> bytes;
    // Messages from replayed files count towards the target, and the last program may overshoot
    // it. Each random program has 64 to 3063 bytes.
    while (options.target > 0 && totals.messages < options.target) {
        bytes.resize(64 + splitmix(state) % 3000);
        for (auto& b : bytes) b = static_cast<uint8_t>(splitmix(state));
        run_program(bytes.data(), bytes.size());
    }
    print_totals();
    std::printf("torture %s: no fault\n", kObject);
    return 0;
}

#endif
