// Sieve: the band-pass filter's controls, worked coefficients and edge cases.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <vector>

#include "recording_ui.h"

#include "Sieve.cpp"

namespace {

// The filter has one channel, so the address of a single pointer serves as the channel array. An
// empty input becomes a call with count 0.
std::vector<float> run(Sieve& s, const std::vector<float>& in)
{
    std::vector<float> out(in.size());
    float* i = const_cast<float*>(in.data());
    float* o = out.data();
    s.compute(static_cast<int>(in.size()), &i, &o);
    return out;
}

// A repeatable generator: the unsigned arithmetic wraps modulo 2^32, and the top 24 bits are
// scaled to -1 up to just below 1. A shifted value of 0 gives -1 and 2^23 gives 0, and each result
// is exact in a float.
std::vector<float> noise(int n, unsigned seed)
{
    std::vector<float> x(n);
    for (int i = 0; i < n; ++i) {
        seed = seed * 1664525u + 1013904223u;
        x[i] = static_cast<float>(static_cast<int>(seed >> 8) - (1 << 23)) /
               static_cast<float>(1 << 23);
    }
    return x;
}

// Comparing bytes is stricter than ==, as it tells -0 from +0.
bool sameBits(const std::vector<float>& a, const std::vector<float>& b)
{
    return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size() * sizeof(float)) == 0;
}

std::unique_ptr<Sieve> made(int rate)
{
    std::unique_ptr<Sieve> s(new Sieve);
    s->init(rate);
    return s;
}

// The filter written out plainly, one sample at a time, for comparison.
struct Reference {
    float x1 = 0, x2 = 0, y1 = 0, y2 = 0;
    float step(float x, float frq, float q, int rate)
    {
        // The limits are written out again here, so that the comparison also covers rates of 0 and
        // 500000. The next lines hold a negative frequency at 0 and Q at no less than 0.001.
        const float r = static_cast<float>(rate < 1 ? 1 : rate > 192000 ? 192000 : rate);
        const float w = (frq > 0.0f ? frq : 0.0f) * (6.2831855f / r);
        const float s = sinf(w), c = cosf(w);
        const float alpha = (s / (q > 0.001f ? q : 0.001f)) * 0.5f;
        // The grouping matters: float addition is not associative, so reordering the terms can
        // change the last bit and fail the bitwise comparison. x1 is missing from the sum because
        // the band-pass has no one-sample input term; it only feeds x2.
        const float y = ((((x * alpha) + ((c + c) * y1)) + (-alpha * x2)) + ((alpha - 1.0f) * y2)) *
                        (1.0f / (alpha + 1.0f));
        x2 = x1;
        x1 = x;
        y2 = y1;
        y1 = y;
        return y;
    }
};

}  // namespace

TEST(Sieve, DescribesTwoSlidersInItsRootBox)
{
    auto s = made(44100);
    RecordingUI ui;
    s->buildUserInterface(&ui);
    ASSERT_EQ(ui.controls.size(), 2u);
    const RecordedControl& q = ui.controls[0];
    const RecordedControl& f = ui.controls[1];
    EXPECT_EQ(q.label, "Q");
    EXPECT_EQ(q.kind, "hslider");
    EXPECT_EQ(q.boxes, "Sieve");
    EXPECT_EQ(q.init, 1.4f);
    EXPECT_EQ(q.min, 0.0f);
    EXPECT_EQ(q.max, 18.0f);
    EXPECT_EQ(q.step, 0.01f);
    EXPECT_EQ(f.label, "frq");
    EXPECT_EQ(f.kind, "hslider");
    EXPECT_EQ(f.init, 0.0f);
    EXPECT_EQ(f.max, 20000.0f);
    EXPECT_EQ(f.step, 1.0f);
    EXPECT_EQ(*q.zone, 1.4f);
    EXPECT_EQ(*f.zone, 0.0f);
    EXPECT_EQ(ui.calls.front(), "vbox:Sieve");
    EXPECT_EQ(ui.calls.back(), "close");
    EXPECT_TRUE(ui.declares.empty());
}

TEST(Sieve, WorkedCoefficientsAt1000HzAndUnityGainAtTheCentre)
{
    auto s = made(44100);
    RecordingUI ui;
    s->buildUserInterface(&ui);
    *ui.find("frq")->zone = 1000.0f;
    // the impulse response starts alpha g, then (2c) alpha g^2
    const float alpha = 0.050712f, g = 0.951735f, b1 = 1.979735f;
    // At 1000 Hz w is 0.142476, so alpha = 0.141994 / 1.4 / 2 = 0.050712, g = 1 / 1.050712 and b1
    // = 2 cos w. That makes h[0] about 0.04826 and h[1] about 0.09094.
    std::vector<float> x(3, 0.0f);
    x[0] = 1.0f;
    const auto h = run(*s, x);
    EXPECT_NEAR(h[0], alpha * g, 1e-6);
    EXPECT_NEAR(h[1], b1 * h[0] * g, 1e-6);

    // a sine at frq comes out at its own level, one a decade below it much weaker
    for (const auto& probe : {std::pair<float, float>{1000.0f, 1.0f}, {100.0f, 0.0707f}}) {
        auto f = made(44100);
        // The recorder already holds the controls of an earlier filter, so the last one recorded
        // is taken: frq, which is built after Q.
        f->buildUserInterface(&ui);
        *ui.controls.back().zone = 1000.0f;
        std::vector<float> sine(44100);
        for (int i = 0; i < 44100; ++i) sine[i] = sinf(6.2831855f * probe.first * i / 44100.0f);
        const auto y = run(*f, sine);
        float peak = 0;
        // Only the second half is measured, once the start-up transient has died away.
        for (int i = 22050; i < 44100; ++i) peak = std::fmax(peak, std::fabs(y[i]));
        EXPECT_NEAR(peak, probe.second, 2e-3) << probe.first << " Hz";
    }
}

TEST(Sieve, MatchesThePlainFilterBitForBitAcrossControlChanges)
{
    for (int rate : {44100, 48000, 0, 500000}) {
        auto s = made(rate);
        RecordingUI ui;
        s->buildUserInterface(&ui);
        float* q = ui.find("Q")->zone;
        float* frq = ui.find("frq")->zone;
        Reference ref;
        const auto x = noise(64 * 40, 7);
        const float settings[][2] = {{1000, 1.4f},     {50, 0.3f}, {-20, 18},
                                     {19000, 0.0005f}, {30000, 5}, {440, -1}};
        // One filter and one reference run through all 40 blocks, so the history must survive
        // every change of setting. The settings include a negative frequency, one above half of
        // 44100 and Q values under the floor.
        for (int block = 0; block < 40; ++block) {
            *frq = settings[block % 6][0];
            *q = settings[block % 6][1];
            std::vector<float> in(x.begin() + 64 * block, x.begin() + 64 * (block + 1));
            const auto y = run(*s, in);
            for (int i = 0; i < 64; ++i) {
                const float expected = ref.step(in[i], *frq, *q, rate);
                ASSERT_EQ(std::memcmp(&y[i], &expected, 4), 0)
                    << "rate " << rate << " block " << block;
            }
        }
    }
}

TEST(Sieve, FrequencyZeroGivesExactZerosFromAFreshFilterAndAStraightLineAfterwards)
{
    auto s = made(44100);
    // With frq at its initial 0, alpha is 0 and no input gets in, so an empty history yields +0
    // throughout.
    EXPECT_TRUE(sameBits(run(*s, noise(512, 3)), std::vector<float>(512, 0.0f)));

    RecordingUI ui;
    s->buildUserInterface(&ui);
    *ui.find("frq")->zone = 3000.0f;
    const auto before = run(*s, noise(64, 4));
    *ui.find("frq")->zone = 0.0f;
    const auto after = run(*s, noise(64, 5));
    // The last two outputs before the change fix the line: 1 then 3 would continue with 5, 7, 9.
    float y2 = before[62], y1 = before[63];
    for (float y : after) {
        EXPECT_EQ(y, 2.0f * y1 - y2);  // 2 y[n-1] - y[n-2], whatever the input
        y2 = y1;
        y1 = y;
    }
}

TEST(Sieve, OutOfRangeControlsAndRatesActAsTheirLimits)
{
    const auto x = noise(1024, 11);
    // Each call builds a new filter, so two responses can differ only through rate, frequency and
    // Q.
    auto response = [&](int rate, float frq, float q) {
        auto s = made(rate);
        RecordingUI ui;
        s->buildUserInterface(&ui);
        *ui.find("frq")->zone = frq;
        *ui.find("Q")->zone = q;
        return run(*s, x);
    };
    EXPECT_TRUE(sameBits(response(44100, -300, 1.4f), response(44100, 0, 1.4f)));
    EXPECT_TRUE(sameBits(response(44100, 800, 0), response(44100, 800, 0.001f)));
    EXPECT_TRUE(sameBits(response(44100, 800, -4), response(44100, 800, 0.001f)));
    // The counter-check: just above the floor Q must still matter, or the equalities before it
    // would prove little.
    EXPECT_FALSE(sameBits(response(44100, 800, 0.002f), response(44100, 800, 0.001f)));
    // At a rate of 1 Hz a frequency of 0.1 gives w = 0.628, so the filter really passes signal
    // while the lower rate limit is tested.
    EXPECT_TRUE(sameBits(response(0, 0.1f, 2), response(1, 0.1f, 2)));
    EXPECT_TRUE(sameBits(response(-5, 0.1f, 2), response(1, 0.1f, 2)));
    EXPECT_TRUE(sameBits(response(384000, 800, 2), response(192000, 800, 2)));
    EXPECT_FALSE(sameBits(response(96000, 800, 2), response(192000, 800, 2)));
}

TEST(Sieve, AnEmptyBlockChangesNoState)
{
    auto a = made(44100), b = made(44100);
    RecordingUI ua, ub;
    a->buildUserInterface(&ua);
    b->buildUserInterface(&ub);
    *ua.find("frq")->zone = *ub.find("frq")->zone = 700.0f;
    // Both filters get the same signal at 700 Hz first, so there is a history to disturb. Only one
    // then gets the empty block, and any change it made would show in the next 64 samples.
    run(*a, noise(100, 1));
    run(*b, noise(100, 1));
    run(*a, {});
    EXPECT_TRUE(sameBits(run(*a, noise(64, 2)), run(*b, noise(64, 2))));
}
