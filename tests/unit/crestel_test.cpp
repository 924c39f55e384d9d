// crestel: the peaking equaliser, its extended-precision arithmetic and its response.
#include "crestel.cpp"

#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <cstring>
#include <memory>
#include <random>

#include "fpmode.h"
#include <vector>

#include "recording_ui.h"
#include <limits>
#include <string>

namespace {

// The arithmetic of the build: the x87 unit on x86, the software format elsewhere.
typedef common::ExtendedReal Real;

// An extended value to the nearest double (for comparisons with worked decimals).
double toDouble(Real v)
{
    const common::Extended x = common::extendedBits(v);
    const double magnitude = std::ldexp(double(x.sig), x.exponent() - 16383 - 63);
    return x.negative() ? -magnitude : magnitude;
}

// For one scope, the flushing modes a host may have set: flush-to-zero and
// denormals-are-zero on x86, the FZ bit on ARM.
class Flushing {
public:
    Flushing() : saved(torvik_fp_control()) { torvik_set_fp_control(saved | TORVIK_FP_FLUSH); }
    ~Flushing() { torvik_set_fp_control(saved); }

private:
    unsigned saved;
};

// Exposes the controls and the history for the tests.
struct Crestel : crestel {
    using crestel::frq;
    using crestel::gainDb;
    using crestel::inHistory;
    using crestel::outHistory;
    using crestel::Q;
};

std::unique_ptr<Crestel> make(int rate, float frq = 0.0f, float Q = 1.4f, float gain = 0.0f)
{
    std::unique_ptr<Crestel> p(new Crestel);
    p->init(rate);
    p->frq = frq;
    p->Q = Q;
    p->gainDb = gain;
    return p;
}

// Runs the input through in blocks of `block` samples.
std::vector<float> run(dsp& p, const std::vector<float>& in, int block = 64)
{
    std::vector<float> out(in.size());
    for (size_t at = 0; at < in.size(); at += block) {
        const int n = static_cast<int>(std::min<size_t>(block, in.size() - at));
        float* i = const_cast<float*>(in.data() + at);
        float* o = out.data() + at;
        p.compute(n, &i, &o);
    }
    return out;
}

std::vector<float> noise(size_t n, unsigned seed)
{
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> u(-1.0f, 1.0f);
    std::vector<float> v(n);
    for (auto& s : v) s = u(rng);
    return v;
}

std::vector<float> sine(size_t n, double hz, int rate)
{
    std::vector<float> v(n);
    for (size_t i = 0; i < n; ++i) v[i] = static_cast<float>(std::sin(2.0 * M_PI * hz * i / rate));
    return v;
}

double rms(const std::vector<float>& v, size_t from, size_t to)
{
    double sum = 0.0;
    for (size_t i = from; i < to; ++i) sum += double(v[i]) * v[i];
    return std::sqrt(sum / double(to - from));
}

bool sameBits(const std::vector<float>& a, const std::vector<float>& b)
{
    return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size() * sizeof(float)) == 0;
}

// Bit equality of two designs, field by field (the struct has padding).
bool sameDesign(const crestel::Design& a, const crestel::Design& b)
{
    auto eq = [](Real u, Real v) {
        const common::Extended x = common::extendedBits(u), y = common::extendedBits(v);
        return x.se == y.se && x.sig == y.sig;
    };
    auto eqf = [](float u, float v) { return std::memcmp(&u, &v, 4) == 0; };
    return eqf(a.w, b.w) && eq(a.c, b.c) && eq(a.s, b.s) && eqf(a.k, b.k) && eqf(a.A, b.A) &&
           eq(a.alphaOverA, b.alphaOverA) && eqf(a.a2, b.a2) && eq(a.alphaTimesA, b.alphaTimesA) &&
           eq(a.b0, b.b0) && eq(a.b1, b.b1) && eq(a.b2, b.b2) && eq(a.g, b.g);
}

// True when v is not a double, i.e. it carries more than 53 significant bits.
bool beyondDouble(Real v) { return (common::extendedBits(v).sig & 0x7FF) != 0; }

}  // namespace

TEST(Crestel, DescribesThreeSlidersInItsRootBox)
{
    std::unique_ptr<Crestel> p(new Crestel);
    p->init(44100);
    RecordingUI ui;
    p->buildUserInterface(&ui);

    const std::vector<std::string> calls = {"vbox:crestel", "hslider:Q", "hslider:frq",
                                            "hslider:gain_dB", "close"};
    EXPECT_EQ(ui.calls, calls);
    EXPECT_TRUE(ui.declares.empty());
    struct Row {
        const char* label;
        float* zone;
        float init, min, max, step;
    } rows[] = {
        {"Q", &p->Q, 1.4f, 0.0f, 18.0f, 0.01f},
        {"frq", &p->frq, 0.0f, 0.0f, 20000.0f, 1.0f},
        {"gain_dB", &p->gainDb, 0.0f, -24.0f, 24.0f, 0.1f},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.label);
        const RecordedControl* c = ui.find(r.label);
        ASSERT_NE(c, nullptr);
        EXPECT_EQ(c->boxes, "crestel");
        EXPECT_EQ(c->zone, r.zone);
        EXPECT_EQ(c->init, r.init);
        EXPECT_EQ(c->min, r.min);
        EXPECT_EQ(c->max, r.max);
        EXPECT_EQ(c->step, r.step);
        EXPECT_EQ(*c->zone, r.init);  // init leaves every control at its reported init
    }
    EXPECT_EQ(p->getNumInputs(), 1);
    EXPECT_EQ(p->getNumOutputs(), 1);
}

TEST(Crestel, InitIsACompleteReset)
{
    const std::vector<float> in = noise(3000, 1);
    auto fresh = make(48000, 700.0f, 2.0f, -9.0f);
    const std::vector<float> expected = run(*fresh, in);

    auto used = make(48000, 3000.0f, 0.3f, 12.0f);
    run(*used, noise(500, 2));
    used->init(48000);
    EXPECT_EQ(used->frq, 0.0f);
    EXPECT_EQ(used->Q, 1.4f);
    EXPECT_EQ(used->gainDb, 0.0f);
    used->frq = 700.0f;
    used->Q = 2.0f;
    used->gainDb = -9.0f;
    EXPECT_TRUE(sameBits(run(*used, in), expected));
}

TEST(Crestel, WorkedCoefficientsAt44100)
{
    auto p = make(44100, 1000.0f, 1.4f, 6.0f);
    const crestel::Design f = p->design();
    const double tol = 5.01e-7;  // the worked values are given to six decimals
    EXPECT_NEAR(f.w, 0.142476, tol);
    EXPECT_NEAR(toDouble(f.c), 0.989867, tol);
    EXPECT_NEAR(toDouble(f.s), 0.141994, tol);
    EXPECT_NEAR(f.A, 1.412538, tol);
    EXPECT_NEAR(toDouble(f.alphaOverA), 0.035902, tol);
    EXPECT_NEAR(toDouble(f.alphaTimesA), 0.071633, tol);
    EXPECT_NEAR(f.a2, -0.964098, tol);
    EXPECT_NEAR(toDouble(f.b0), 1.071633, tol);
    EXPECT_NEAR(toDouble(f.b1), -1.979735, tol);
    EXPECT_NEAR(toDouble(f.b2), 0.928367, tol);
    EXPECT_NEAR(toDouble(f.g), 0.965343, tol);
    EXPECT_NEAR(f.k, 1.979735, tol);

    // The rounded steps are floats by type; the others must not have been squeezed
    // through float or double on the way.
    EXPECT_EQ(toDouble(f.b1), -double(f.k));
    for (Real v : {f.c, f.s, f.alphaOverA, f.alphaTimesA, f.b0, f.b2, f.g})
        EXPECT_TRUE(beyondDouble(v)) << toDouble(v);
    EXPECT_LT(std::fabs(toDouble(f.s * f.s + f.c * f.c - Real(1.0f))), 1e-18);
}

TEST(Crestel, TheGainExponentIsRoundedOnce)
{
    // A = 10^e with e the float nearest to gain_dB / 40: the constant 1/40 = 0.025 takes
    // part exactly, not as its float approximation (which moves e on 66 of the 481
    // slider steps and A with it).
    int moved = 0;
    for (int step = -240; step <= 240; ++step) {
        const float gain = static_cast<float>(step / 10.0);
        const float e = static_cast<float>(double(gain) / 40.0);
        const float A = make(48000, 1000.0f, 1.4f, gain)->design().A;
        EXPECT_EQ(A, powf(10.0f, e)) << "gain_dB " << gain;
        moved += powf(10.0f, static_cast<float>(0.025f * double(gain))) != A;
    }
    EXPECT_GT(moved, 0);  // the two readings do part on this grid
}

TEST(Crestel, ControlsOutsideTheirUsefulRangeAreFolded)
{
    struct Case {
        const char* what;
        float frq, Q, gain;     // these controls ...
        float frq2, Q2, gain2;  // ... design the same filter as these
    } cases[] = {
        {"negative frq acts as 0 Hz", -500.0f, 1.4f, 6.0f, 0.0f, 1.4f, 6.0f},
        {"Q 0 acts as 0.001", 1000.0f, 0.0f, 6.0f, 1000.0f, 0.0009f, 6.0f},
        {"negative Q acts as 0.001", 1000.0f, -3.0f, -6.0f, 1000.0f, 1e-30f, -6.0f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const crestel::Design a = make(44100, c.frq, c.Q, c.gain)->design();
        const crestel::Design b = make(44100, c.frq2, c.Q2, c.gain2)->design();
        EXPECT_TRUE(sameDesign(a, b));
    }

    // The rate is taken as it is, without the 192 kHz limit of other processors.
    const crestel::Design high = make(384000, 2000.0f)->design();
    const crestel::Design half = make(192000, 1000.0f)->design();
    EXPECT_EQ(high.w, half.w);
}

TEST(Crestel, RecursionStaysExtendedAndRoundsOncePerSample)
{
    const std::vector<float> in = noise(4096, 3);
    auto p = make(44100, 1000.0f, 1.4f, 6.0f);
    const crestel::Design f = p->design();

    // The difference equation, grouped as the filter defines it.
    std::vector<float> expected(in.size()), single(in.size());
    {
        float x1 = 0, x2 = 0, y1 = 0, y2 = 0;
        const Real a2(f.a2), k(f.k);
        for (size_t i = 0; i < in.size(); ++i) {
            const float x = in[i];
            const float y =
                static_cast<float>(((((Real(x) * f.b0) + (Real(x1) * f.b1)) + (Real(x2) * f.b2)) +
                                    ((a2 * Real(y2)) + (Real(y1) * k))) *
                                   f.g);
            expected[i] = y;
            y2 = y1, y1 = y, x2 = x1, x1 = x;
        }
    }
    {
        // The same filter evaluated in single precision throughout.
        const float b0 = float(f.b0), b1 = float(f.b1), b2 = float(f.b2), g = float(f.g);
        float x1 = 0, x2 = 0, y1 = 0, y2 = 0;
        for (size_t i = 0; i < in.size(); ++i) {
            const float x = in[i];
            const float y = ((((x * b0) + (x1 * b1)) + (x2 * b2)) + ((f.a2 * y2) + (y1 * f.k))) * g;
            single[i] = y;
            y2 = y1, y1 = y, x2 = x1, x1 = x;
        }
    }
    ASSERT_FALSE(sameBits(expected, single));  // the comparison below can tell them apart

    for (int block : {1, 7, 64, 4096}) {
        SCOPED_TRACE(block);
        auto q = make(44100, 1000.0f, 1.4f, 6.0f);
        EXPECT_TRUE(sameBits(run(*q, in, block), expected));
    }
}

TEST(Crestel, ControlChangesTakeEffectAtTheNextBlock)
{
    // Each block filtered with the design of its own controls, histories carried over.
    struct Setting {
        float frq, Q, gain;
    } settings[] = {{1000.0f, 1.4f, 6.0f},  {1000.0f, 1.4f, -6.0f}, {1000.0f, 1.4f, -6.0f},
                    {2000.0f, 1.4f, -6.0f}, {2000.0f, 3.0f, -6.0f}, {-0.0f, 3.0f, -6.0f},
                    {0.0f, 3.0f, -6.0f},    {1000.0f, 1.4f, 6.0f}};
    const std::vector<float> in = noise(64 * 8, 5);
    auto p = make(48000);
    auto designer = make(48000);
    std::vector<float> out(in.size()), expected(in.size());
    float x1 = 0, x2 = 0, y1 = 0, y2 = 0;
    for (int b = 0; b < 8; ++b) {
        const Setting& s = settings[b];
        p->frq = designer->frq = s.frq;
        p->Q = designer->Q = s.Q;
        p->gainDb = designer->gainDb = s.gain;
        float* i = const_cast<float*>(in.data() + 64 * b);
        float* o = out.data() + 64 * b;
        p->compute(64, &i, &o);

        const crestel::Design f = designer->design();
        const Real a2(f.a2), k(f.k);
        for (int n = 64 * b; n < 64 * (b + 1); ++n) {
            const float x = in[n];
            const float y =
                static_cast<float>(((((Real(x) * f.b0) + (Real(x1) * f.b1)) + (Real(x2) * f.b2)) +
                                    ((a2 * Real(y2)) + (Real(y1) * k))) *
                                   f.g);
            expected[n] = y;
            y2 = y1, y1 = y, x2 = x1, x1 = x;
        }
    }
    EXPECT_TRUE(sameBits(out, expected));

    // A new rate with the same controls is a new filter.
    p->init(44100);
    p->frq = 1000.0f;
    p->gainDb = 6.0f;
    auto fresh = make(44100, 1000.0f, 1.4f, 6.0f);
    EXPECT_TRUE(sameBits(run(*p, in), run(*fresh, in)));
}

TEST(Crestel, GainAtTheCentreFrequencyOnASine)
{
    struct Case {
        int rate;
        float frq, Q, gain;
    } cases[] = {
        {44100, 1000.0f, 1.4f, 24.0f}, {44100, 1000.0f, 1.4f, -24.0f},
        {44100, 1000.0f, 1.4f, 6.0f},  {48000, 3000.0f, 8.0f, -24.0f},
        {48000, 300.0f, 0.5f, 24.0f},  {48000, 1000.0f, 1.4f, 40.0f},  // beyond the slider
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message()
                     << c.rate << " Hz, frq " << c.frq << ", Q " << c.Q << ", gain_dB " << c.gain);
        auto p = make(c.rate, c.frq, c.Q, c.gain);
        const size_t n = 4 * c.rate;
        const std::vector<float> in = sine(n, c.frq, c.rate);
        const std::vector<float> out = run(*p, in);
        const size_t from = n / 2;  // well after the filter has settled
        const double db = 20.0 * std::log10(rms(out, from, n) / rms(in, from, n));
        EXPECT_NEAR(db, c.gain, 0.01);
    }

    // Far from the centre frequency the gain goes back to 1.
    auto p = make(44100, 1000.0f, 1.4f, 24.0f);
    const std::vector<float> low = sine(44100, 10.0, 44100);
    const std::vector<float> out = run(*p, low);
    EXPECT_NEAR(20.0 * std::log10(rms(out, 22050, 44100) / rms(low, 22050, 44100)), 0.0, 0.05);
}

TEST(Crestel, ZeroDecibelsIsFlat)
{
    const std::vector<float> in = noise(20000, 4);
    struct Case {
        float frq, Q;
    } cases[] = {
        {0.0f, 1.4f}, {100.0f, 1.4f}, {1000.0f, 18.0f}, {10000.0f, 0.0f}, {21000.0f, 0.7f}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "frq " << c.frq << ", Q " << c.Q);
        auto p = make(44100, c.frq, c.Q, 0.0f);
        const std::vector<float> out = run(*p, in);
        // The poles and zeros cancel up to the float rounding of 2c and alpha - 1.
        float worst = 0.0f;
        for (size_t i = 0; i < in.size(); ++i) worst = std::max(worst, std::fabs(out[i] - in[i]));
        EXPECT_LT(worst, 1e-4f);
    }
}

TEST(Crestel, ComputesDenormalsWhateverTheFlushingModes)
{
    // The host or another object may have switched the unit to flush-to-zero (and
    // denormals-are-zero); the filter must still carry its tail through the denormals.
    std::vector<float> impulse(4000, 0.0f);
    impulse[0] = 1e-36f;
    std::vector<float> tiny(256);
    for (size_t i = 0; i < tiny.size(); ++i) tiny[i] = FLT_TRUE_MIN * float(int(i % 17) - 8);
    auto p = make(44100, 1000.0f, 1.4f, 6.0f);
    auto flat = make(44100);

    std::vector<float> out, passed;
    {
        Flushing modes;
        out = run(*p, impulse);
        // Flat defaults: denormal input samples come out unchanged.
        passed = run(*flat, tiny);
    }

    int denormals = 0;
    for (float y : out) denormals += (y != 0.0f && std::fabs(y) < FLT_MIN);
    EXPECT_GT(denormals, 100);
    EXPECT_TRUE(sameBits(passed, tiny));
}

// ---------------------------------------------------------------------------------
// The software extended format against the x87 unit, as a whole filter (x86 only).
#if defined(__i386__) || defined(__x86_64__)

namespace {

template <typename Real> struct Exposed : crestelIn<Real> {
    using crestelIn<Real>::frq;
    using crestelIn<Real>::gainDb;
    using crestelIn<Real>::Q;
};

typedef Exposed<long double> X87Crestel;
typedef Exposed<common::Extended> SoftwareCrestel;

bool sameExtended(common::Extended a, common::Extended b) { return a.se == b.se && a.sig == b.sig; }

bool sameDesigns(const X87Crestel::Design& a, const SoftwareCrestel::Design& b)
{
    using common::extendedBits;
    auto eq = [](long double u, common::Extended v) { return sameExtended(extendedBits(u), v); };
    auto eqf = [](float u, float v) { return std::memcmp(&u, &v, 4) == 0; };
    return eqf(a.w, b.w) && eq(a.c, b.c) && eq(a.s, b.s) && eqf(a.k, b.k) && eqf(a.A, b.A) &&
           eq(a.alphaOverA, b.alphaOverA) && eqf(a.a2, b.a2) && eq(a.alphaTimesA, b.alphaTimesA) &&
           eq(a.b0, b.b0) && eq(a.b1, b.b1) && eq(a.b2, b.b2) && eq(a.g, b.g);
}

struct Setting {
    float frq, Q, gain;
};

// Both filters through the same input, block by block, with the controls of each block;
// true when every design and every output sample agree in every bit.
bool sameFilters(int rate, const std::vector<Setting>& settings, const std::vector<float>& in,
                 int block, std::string& where)
{
    X87Crestel hardware;
    SoftwareCrestel software;
    hardware.init(rate);
    software.init(rate);
    for (size_t b = 0, at = 0; at < in.size(); ++b, at += block) {
        const Setting& s = settings[b % settings.size()];
        hardware.frq = software.frq = s.frq;
        hardware.Q = software.Q = s.Q;
        hardware.gainDb = software.gainDb = s.gain;
        if (!sameDesigns(hardware.design(), software.design())) {
            where = testing::PrintToString(b) + ": design";
            return false;
        }
        const int n = static_cast<int>(std::min<size_t>(block, in.size() - at));
        std::vector<float> h(n), w(n);
        float* i = const_cast<float*>(in.data() + at);
        float* o = h.data();
        hardware.compute(n, &i, &o);
        o = w.data();
        software.compute(n, &i, &o);
        if (std::memcmp(h.data(), w.data(), n * sizeof(float)) != 0) {
            where = "block " + testing::PrintToString(b);
            return false;
        }
    }
    return true;
}

}  // namespace

TEST(Crestel, SoftwareArithmeticFiltersAsTheX87UnitDoes)
{
    const float inf = std::numeric_limits<float>::infinity();
    const float nan = std::numeric_limits<float>::quiet_NaN();
    // Fixed settings, inside the sliders and far beyond them.
    const Setting fixed[] = {
        {1000.0f, 1.4f, 6.0f},   {0.0f, 1.4f, 0.0f},       {20000.0f, 18.0f, -24.0f},
        {22050.0f, 0.7f, 24.0f}, {21999.5f, 0.001f, 3.3f}, {5.0f, 0.0f, -12.0f},
        {-300.0f, -1.0f, 9.0f},  {3e5f, 4.0f, 100.0f},     {1e30f, 2.0f, -300.0f},
        {inf, 1.4f, 6.0f},       {nan, 1.4f, 6.0f},        {1000.0f, nan, 6.0f},
        {1000.0f, 1.4f, nan},    {1000.0f, inf, inf},      {1e-40f, 1e-30f, -inf},
    };
    const std::vector<float> in = noise(2048, 7);
    for (int rate : {44100, 48000, 96000}) {
        for (const Setting& s : fixed) {
            SCOPED_TRACE(testing::Message() << rate << " Hz, frq " << s.frq << ", Q " << s.Q
                                            << ", gain_dB " << s.gain);
            std::string where;
            EXPECT_TRUE(sameFilters(rate, {s}, in, 64, where)) << where;
        }
    }

    // Every control swept, a new setting each block (random values over and beyond
    // the sliders, and steps of the frequency through the audio band).
    std::mt19937 rng(11);
    std::uniform_real_distribution<float> hz(-100.0f, 30000.0f), q(-1.0f, 20.0f), db(-40.0f, 40.0f);
    std::vector<Setting> sweep;
    for (int b = 0; b < 800; ++b) sweep.push_back({hz(rng), q(rng), db(rng)});
    for (int b = 0; b <= 400; ++b) sweep.push_back({50.0f * b, 1.4f, b % 2 ? 12.0f : -12.0f});
    const std::vector<float> long_noise = noise(64 * sweep.size(), 8);
    std::string where;
    EXPECT_TRUE(sameFilters(48000, sweep, long_noise, 64, where)) << where;
    EXPECT_TRUE(sameFilters(44100, sweep, long_noise, 7, where)) << where;
}

TEST(Crestel, SoftwareArithmeticCarriesTheDenormalTailOfTheX87Unit)
{
    // An impulse that rings down through the float denormals to zero, and input samples
    // that are themselves denormal, with the SSE unit flushing (the software format
    // must not be affected, as the x87 unit is not).
    std::vector<float> in(60000, 0.0f);
    in[0] = 1e-30f;
    for (size_t i = 30000; i < 30256; ++i) in[i] = FLT_TRUE_MIN * float(int(i % 23) - 11);
    std::string where;
    bool same;
    std::vector<float> out;
    {
        Flushing modes;
        same = sameFilters(44100, {{1000.0f, 18.0f, 24.0f}}, in, 64, where);
        SoftwareCrestel software;
        software.init(44100);
        software.frq = 1000.0f;
        software.Q = 18.0f;
        software.gainDb = 24.0f;
        out = run(software, in);
    }
    EXPECT_TRUE(same) << where;
    int denormals = 0;
    for (float y : out) denormals += (y != 0.0f && std::fabs(y) < FLT_MIN);
    EXPECT_GT(denormals, 1000);
}
#endif

// The same outputs on every architecture: a fingerprint (FNV-1a) of the cosine and sine
// over a stride of every float and of crestel~ rendering noise under controls that move
// every block, beyond their ranges too, and a denormal tail, all under the flushing
// modes. The value was recorded from the x87 build, and the tests above hold the
// software format to the x87 unit on x86; on ARM this holds the build to the x87 one.
TEST(Crestel, TheSameBitsOnEveryArchitecture)
{
    uint64_t sinCosPrint = 1469598103934665603ull, filterPrint = sinCosPrint;
    auto mix = [](uint64_t& h, const void* data, size_t n) {
        const unsigned char* c = static_cast<const unsigned char*>(data);
        for (size_t i = 0; i < n; ++i) h = (h ^ c[i]) * 1099511628211ull;
    };
    Flushing modes;
    for (uint32_t u = 0; u < 0x7F800000u; u += 7919) {
        float w;
        std::memcpy(&w, &u, 4);
        common::Extended s, c;
        common::sinCosExtended(w, s, c);
        mix(sinCosPrint, &s.sig, 8), mix(sinCosPrint, &s.se, 2);
        mix(sinCosPrint, &c.sig, 8), mix(sinCosPrint, &c.se, 2);
    }
    uint32_t r = 1;
    std::vector<float> in(64 * 3000), out(in.size());
    for (float& x : in) {
        r = r * 1664525u + 1013904223u;
        x = static_cast<float>(static_cast<int32_t>(r)) * 4.656613e-10f;
    }
    for (int rate : {44100, 48000}) {
        auto p = make(rate);
        uint32_t q = 7;
        for (int b = 0; b < 3000; ++b) {
            q = q * 1664525u + 1013904223u;
            p->frq = static_cast<float>(q >> 8) * (30000.0f / 16777216.0f) - 100.0f;
            q = q * 1664525u + 1013904223u;
            p->Q = static_cast<float>(q >> 8) * (20.0f / 16777216.0f) - 1.0f;
            q = q * 1664525u + 1013904223u;
            p->gainDb = static_cast<float>(q >> 8) * (80.0f / 16777216.0f) - 40.0f;
            float* i = in.data() + 64 * b;
            float* o = out.data() + 64 * b;
            p->compute(64, &i, &o);
        }
        mix(filterPrint, out.data(), out.size() * 4);
        std::vector<float> impulse(60032, 0.0f);
        impulse[0] = 1e-30f;
        auto ringing = make(rate, 1000.0f, 18.0f, 24.0f);
        const std::vector<float> tail = run(*ringing, impulse);
        mix(filterPrint, tail.data(), tail.size() * 4);
    }
    EXPECT_EQ(sinCosPrint, 0x416644b0d3dc5613ull);
    EXPECT_EQ(filterPrint, 0x4d7a2ad767dd35ceull);
}
