// shimmer: the random modulator, the interpolated read and the feedback of the chorus.
#include "shimmer.cpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <random>
#include <vector>

#include "recording_ui.h"

namespace {

// Exposes the controls and the modulator state for the tests.
struct Shimmer : shimmer {
    using shimmer::candidate;
    using shimmer::chorusDepth;
    using shimmer::delayTimeMs;
    using shimmer::fb;
    using shimmer::frequencyHz;
    using shimmer::generator;
    using shimmer::glide;
    using shimmer::holdCount;
    using shimmer::samplesPerMs;
    using shimmer::smoothed;
    using shimmer::smoothLop;
};

std::unique_ptr<Shimmer> make(int rate)
{
    std::unique_ptr<Shimmer> p(new Shimmer);
    p->init(rate);
    return p;
}

std::vector<float> run(shimmer& p, const std::vector<float>& in, int block = 64)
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

// Runs `n` samples of silence one sample at a time, calling `each(sample index)` after
// every sample.
template <typename F> void step(shimmer& p, long n, F each)
{
    float x = 0.0f, y;
    float* i = &x;
    float* o = &y;
    for (long k = 0; k < n; ++k) {
        p.compute(1, &i, &o);
        each(k);
    }
}

std::vector<float> noise(size_t n, unsigned seed)
{
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> u(-1.0f, 1.0f);
    std::vector<float> v(n);
    for (auto& s : v) s = u(rng);
    return v;
}

bool sameBits(const std::vector<float>& a, const std::vector<float>& b)
{
    return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size() * sizeof(float)) == 0;
}

// Cubic Lagrange weights through nodes 0, 1, 2, 3, evaluated at t.
void lagrange(double t, double w[4])
{
    w[0] = -(t - 1) * (t - 2) * (t - 3) / 6;
    w[1] = t * (t - 2) * (t - 3) / 2;
    w[2] = -t * (t - 1) * (t - 3) / 2;
    w[3] = t * (t - 1) * (t - 2) / 6;
}

}  // namespace

TEST(Shimmer, DescribesFiveSlidersInItsRootBox)
{
    auto p = make(48000);
    RecordingUI ui;
    p->buildUserInterface(&ui);
    const std::vector<std::string> calls = {
        "vbox:shimmer", "hslider:ChorusDepth",  "hslider:DelayTime_ms",
        "hslider:fb",   "hslider:frequency_Hz", "hslider:smooth_lop",
        "close"};
    EXPECT_EQ(ui.calls, calls);
    EXPECT_TRUE(ui.declares.empty());
    struct Row {
        const char* label;
        float* zone;
        float init, min, max, step;
    } rows[] = {
        {"ChorusDepth", &p->chorusDepth, 0.3f, 0.0f, 0.5f, 0.001f},
        {"DelayTime_ms", &p->delayTimeMs, 7.0f, 0.0f, 100.0f, 0.1f},
        {"fb", &p->fb, 0.24f, 0.0f, 0.99f, 0.01f},
        {"frequency_Hz", &p->frequencyHz, 8.0f, 1.0f, 1000.0f, 1.0f},
        {"smooth_lop", &p->smoothLop, 500.0f, 0.0f, 1000.0f, 1.0f},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.label);
        const RecordedControl* c = ui.find(r.label);
        ASSERT_NE(c, nullptr);
        EXPECT_EQ(c->boxes, "shimmer");
        EXPECT_EQ(c->zone, r.zone);
        EXPECT_EQ(c->init, r.init);
        EXPECT_EQ(c->min, r.min);
        EXPECT_EQ(c->max, r.max);
        EXPECT_EQ(c->step, r.step);
        EXPECT_EQ(*c->zone, r.init);
    }
    EXPECT_EQ(p->getNumInputs(), 1);
    EXPECT_EQ(p->getNumOutputs(), 1);
}

TEST(Shimmer, InitIsACompleteReset)
{
    const std::vector<float> in = noise(20000, 1);
    auto fresh = make(48000);
    const std::vector<float> expected = run(*fresh, in);

    auto used = make(48000);
    used->fb = 0.9f;
    used->chorusDepth = 0.5f;
    used->frequencyHz = 300.0f;
    run(*used, noise(9000, 2));
    used->init(48000);
    EXPECT_TRUE(sameBits(run(*used, in), expected));
}

TEST(Shimmer, FirstLatchAt48000)
{
    auto p = make(48000);
    EXPECT_EQ(p->samplesPerMs, 48.0000038f);
    EXPECT_EQ(p->delayTimeMs * p->samplesPerMs, 336.00003f);

    // N = 6000: the target stays 0 for samples 0 ... 5999 and is latched at sample 6000
    // from the generator value drawn at sample 5999, its 6000th.
    float held = 1.0f;
    int32_t drawn = 0;
    float scaled = 0.0f;
    step(*p, 6001, [&](long k) {
        if (k == 5999) {
            held = p->glide.target;
            drawn = static_cast<int32_t>(p->generator.state);
            scaled = p->candidate;
            EXPECT_EQ(p->holdCount, 6000);
        }
    });
    EXPECT_EQ(held, 0.0f);
    EXPECT_EQ(drawn, -2109779632);
    EXPECT_EQ(scaled, -0.98244268f);
    EXPECT_EQ(p->glide.target, -0.98244268f);
    EXPECT_EQ(p->glide.count, 6000.0f);  // the ramp runs 6000 samples
    EXPECT_EQ(p->holdCount, 1);
    EXPECT_EQ(p->candidate, 0.0f);
}

TEST(Shimmer, LatchesEveryCeilingOfThePeriod)
{
    struct Case {
        int rate;
        float hz;
        long period;  // ceil(rate / hz)
    } cases[] = {
        {48000, 8.0f, 6000}, {48000, 7.0f, 6858},   {44100, 1000.0f, 45}, {48000, 1.0f, 48000},
        {1, 1.0f, 1},        {300000, 1000.0f, 192}};  // a rate above 192 kHz counts as 192 kHz
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.rate << " Hz, frequency_Hz " << c.hz);
        auto p = make(c.rate);
        p->frequencyHz = c.hz;
        std::vector<long> latches;
        step(*p, 3 * c.period + 1, [&](long k) {
            if (p->holdCount == 1 && p->candidate == 0.0f) latches.push_back(k);
        });
        const std::vector<long> expected = {c.period, 2 * c.period, 3 * c.period};
        EXPECT_EQ(latches, expected);
    }
}

TEST(Shimmer, GlideReachesTheTargetOrPassesItWithAFractionalPeriod)
{
    // With the lowpass open (pole 0) the delay follows the glide.
    auto whole = make(48000);
    whole->smoothLop = 1e30f;
    float at11999 = 0.0f, target = 0.0f;
    step(*whole, 12000, [&](long k) {
        if (k == 11999) at11999 = whole->glide.value, target = whole->glide.target;
        if (k >= 6000) {
            EXPECT_EQ(whole->smoothed, whole->glide.value);
        }
    });
    EXPECT_EQ(target, -0.98244268f);
    EXPECT_EQ(at11999, target);  // lands exactly on the sample before the next latch

    // N = 6857.143: the last step, at a ramp count below 1, goes past the target by
    // (1 - frac N) / N of the distance.
    auto frac = make(48000);
    frac->frequencyHz = 7.0f;
    const double n = 48000.0 / 7.0;
    float last = 0.0f, held = 0.0f;
    step(*frac, 2 * 6858, [&](long k) {
        if (k == 6858) held = frac->glide.target;
        if (k == 2 * 6858 - 1) last = frac->glide.value;
    });
    // The glide started from rest at 0.
    const double overshoot = (double(last) - held) / held;
    EXPECT_NEAR(overshoot, (1.0 - (n - std::floor(n))) / n, 1e-6);
}

TEST(Shimmer, ReadsTheLineAtTheBaseDelayWhileTheTargetIsZero)
{
    // Before the first latch (and for ever without one) the read position is D; with
    // feedback 0 an impulse comes out as the four Lagrange weights around D.
    auto p = make(48000);
    p->fb = 0.0f;
    std::vector<float> impulse(6000, 0.0f);
    impulse[0] = 1.0f;
    const std::vector<float> out = run(*p, impulse);
    double w[4];
    lagrange(336.00003 - 335.0, w);
    for (int n = 0; n < 6000; ++n) {
        SCOPED_TRACE(n);
        if (n >= 335 && n <= 338)
            EXPECT_NEAR(out[n], w[n - 335], 2e-6);
        else
            EXPECT_EQ(out[n], 0.0f);
    }

    // With feedback each pass adds D + 1 samples: the echo after the first is at 673.
    auto q = make(48000);
    const std::vector<float> echoes = run(*q, impulse);
    EXPECT_NEAR(echoes[336], 1.0, 1e-4);
    EXPECT_NEAR(echoes[673], 0.24, 1e-4);
}

TEST(Shimmer, InterpolatesWithTheFourTapsOfTheDelay)
{
    // At 1000 Hz a millisecond is exactly one sample, so DelayTime_ms is the delay d.
    // The taps sit at delays j ... j + 3 with j = trunc(d - 1): for d below 1 that is
    // 0 ... 3 and the read comes out one sample later than d.
    struct Case {
        float d;
        int first;  // delay of the first tap
        double t;   // position of d among the taps
    } cases[] = {
        {0.0f, -1, 1.0}, {0.5f, 0, 1.5}, {1.5f, 0, 1.5}, {2.25f, 1, 1.25}, {100.75f, 99, 1.75}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.d);
        auto p = make(1000);
        ASSERT_EQ(p->samplesPerMs, 1.0f);
        p->fb = 0.0f;
        p->frequencyHz = 0.0f;
        p->delayTimeMs = c.d;
        std::vector<float> impulse(128, 0.0f);
        impulse[0] = 1.0f;
        const std::vector<float> out = run(*p, impulse);
        double w[4];
        lagrange(c.t, w);
        for (int n = 0; n < 128; ++n) {
            const int m = n - c.first;
            const double expected = (m >= 0 && m < 4) ? w[m] : 0.0;
            EXPECT_NEAR(out[n], expected, 1e-6) << "at " << n;
        }
    }
}

TEST(Shimmer, NoDelayIsAOnePoleRecursion)
{
    const std::vector<float> in = noise(5000, 5);
    for (float g : {0.0f, 0.24f, 0.99f, -0.7f}) {
        SCOPED_TRACE(g);
        auto p = make(48000);
        p->delayTimeMs = 0.0f;
        p->fb = g;
        const std::vector<float> out = run(*p, in);
        std::vector<float> expected(in.size());
        float y = 0.0f;
        for (size_t i = 0; i < in.size(); ++i) expected[i] = y = g * y + in[i];
        EXPECT_TRUE(sameBits(out, expected));
    }
}

TEST(Shimmer, WithoutSmoothingOrWithoutLatchesTheDelayStaysAtTheBase)
{
    const std::vector<float> in = noise(60000, 6);
    auto moving = make(48000);
    const std::vector<float> modulated = run(*moving, in);

    auto frozen = make(48000);
    frozen->smoothLop = 0.0f;  // pole 1: the smoothed modulator never leaves 0
    const std::vector<float> a = run(*frozen, in);
    EXPECT_EQ(frozen->smoothed, 0.0f);

    auto unlatched = make(48000);
    unlatched->frequencyHz = 0.0f;  // an infinite period: never a latch
    const std::vector<float> b = run(*unlatched, in);
    EXPECT_EQ(unlatched->glide.target, 0.0f);
    EXPECT_EQ(unlatched->holdCount, 60000);

    EXPECT_TRUE(sameBits(a, b));
    // The modulated chorus follows the fixed one until its first latch at sample 6000,
    // where the delay starts to move.
    size_t first = 0;
    while (first < in.size() && modulated[first] == a[first]) ++first;
    EXPECT_EQ(first, 6000u);
}

TEST(Shimmer, ModulationSweepsTheDelayAroundItsBase)
{
    // A ramp input turns the read position into the output: y = (n - d) for a delay d,
    // so the swing of the delay can be read off the output.
    auto p = make(48000);
    p->fb = 0.0f;
    p->chorusDepth = 0.5f;
    p->frequencyHz = 20.0f;
    const int n = 96000;
    std::vector<float> ramp(n);
    for (int i = 0; i < n; ++i) ramp[i] = float(i);
    const std::vector<float> out = run(*p, ramp);
    const double base = 336.00003;
    double lo = 1e9, hi = -1e9;
    for (int i = 2000; i < n; ++i) {
        const double d = ramp[i] - double(out[i]);
        lo = std::min(lo, d), hi = std::max(hi, d);
    }
    // The smoothed modulator stays within [-1, 1), so the delay within D (1 +- depth).
    EXPECT_GE(lo, base * 0.5 - 0.1);
    EXPECT_LE(hi, base * 1.5 + 0.1);
    EXPECT_LT(lo, base * 0.9);  // and it really wanders
    EXPECT_GT(hi, base * 1.1);
}

TEST(Shimmer, EmptyBlockChangesNothing)
{
    const std::vector<float> in = noise(8000, 7);
    auto a = make(44100);
    auto b = make(44100);
    float* none = nullptr;
    b->compute(0, &none, &none);
    b->compute(-3, &none, &none);
    EXPECT_TRUE(sameBits(run(*a, in), run(*b, in)));
}
