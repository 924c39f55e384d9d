// coil2: allpass with two nested allpasses and three limited segments.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <map>
#include <string>
#include <vector>

#include "coil2.cpp"
#include "diffuser_fixture.h"

namespace {

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();
using Coil2 = Rig<coil2>;

// The diffuser written out step by step with plain arrays, explicit index arithmetic
// and the x86 conversion instruction: the model the processor must match bit for bit.
struct Model : ReferenceTaps {
    // Unset controls rely on these matching the processor's initial values. With them delay1 -
    // delay2 - delay3 is -1 ms, so the three outer segments begin at their lower limit.
    float fb1 = 0, fb2 = 0, fb3 = 0, delay1 = 1, delay2 = 1, delay3 = 1;
    float spacing1 = 37.8f, spacing2 = 37.8f, br1 = 1, br2 = 1, br3 = 1;
    int32_t clampedRate;
    float centiRate, milliRate;
    // Declared in signal order: pre feeds the first nested allpass around inner1, mid feeds the
    // second around inner2, and post closes the outer loop. Lengths are powers of two to suit the
    // masks 4095 and 16383.
    std::vector<float> pre = std::vector<float>(4096), inner1 = std::vector<float>(16384),
                       mid = std::vector<float>(4096), inner2 = std::vector<float>(16384),
                       post = std::vector<float>(4096);
    // Each pair holds the current tap at 0 and the previous sample's at 1. With the selectors at 1
    // the signal passes through all three index 1 slots, which accounts for the 3 samples beyond
    // the segment delays.
    float innerTap1[2] = {0, 0}, innerTap2[2] = {0, 0}, outerTap[2] = {0, 0};
    int32_t writeIndex = 0;

    explicit Model(int rate)
    {
        clampedRate = rate <= 0 ? 1 : (rate > 192000 ? 192000 : rate);
        centiRate = float(clampedRate) * 0.01f;
        milliRate = float(clampedRate) * 0.001f;
    }

    // The shape of the comparisons decides what NaN does: 2 < NaN is false, so r stays 2. Infinity
    // passes the first test and is caught by the second, giving 4096. Ordinary values are clamped,
    // so -16.7 becomes 2 and 5000 becomes 4096.
    static float limit(float v)
    {
        float r = 2.0f;
        if (2.0f < v) r = v;
        if (!(r < 4096.0f)) r = 4096.0f;
        return r;
    }
    // The ends are tested before converting, so only values strictly between 0 and 1 reach the
    // truncation, which makes 0.999 a 0. NaN fails both tests and gives 0.
    static int selector(float b) { return b >= 1.0f ? 1 : (b > 0.0f ? x86_truncate(b) : 0); }

    void block(const float* x, float* y, int n)
    {
        // The time left for the outer segments, delay1 - delay2 - delay3, in seconds. The order of
        // the additions must stay as it is, since float sums depend on it.
        const float diff = ((-0.001f * delay2) + (0.001f * delay1)) + (-0.001f * delay3);
        // The shares left over after each spacing: r1 is what the first segment leaves and r2 what
        // the second leaves of that. With 100 samples to share and both spacings at 50, the
        // segments are 50, 25 and 25 before limiting.
        const float r1 = (-0.01f * spacing1) + 1.0f, r2 = (-0.01f * spacing2) + 1.0f;
        const Tap a = tap(limit((centiRate * spacing1) * diff));
        // The inner delays are not limited. One longer than 16384 samples wraps in the buffer, so
        // 16387 reads as 3.
        const Tap d2 = tap(milliRate * delay2), d3 = tap(milliRate * delay3);
        const Tap c = tap(limit(((centiRate * spacing2) * r1) * diff));
        const Tap e = tap(limit(((r2 * r1) * float(clampedRate)) * diff));
        // Read once per block, like the taps above, so a selector cannot change in the middle of a
        // block.
        const int b1 = selector(br1), b2 = selector(br2), b3 = selector(br3);
        for (int k = 0; k < n; ++k) {
            const int32_t t = writeIndex;
            const uint32_t ut = uint32_t(t);
            // Uses the previous sample's outer tap, because the current one is read from post only
            // at the end of this chain.
            const float m1 = (fb1 * outerTap[1]) + x[k];
            pre[ut & 4095] = m1;
            const float m2 = ((a.w0 * pre[nearAt(t, a, 4096)]) + (fb2 * innerTap1[1])) +
                             (a.w1 * pre[farAt(t, a, 4096)]);
            inner1[ut & 16383] = m2;
            // The read follows the write to inner1, so a delay below one sample can blend in the
            // value just stored.
            innerTap1[0] =
                (d2.w1 * inner1[farAt(t, d2, 16384)]) + (d2.w0 * inner1[nearAt(t, d2, 16384)]);
            // The first nested allpass ends here and its output goes straight into mid, where the
            // second picks it up within the same sample. Swapping the two stages would delay the
            // signal by a further sample or more.
            mid[ut & 4095] = (-fb2 * m2) + innerTap1[b2];
            const float m3 = ((c.w0 * mid[nearAt(t, c, 4096)]) + (fb3 * innerTap2[1])) +
                             (c.w1 * mid[farAt(t, c, 4096)]);
            inner2[ut & 16383] = m3;
            innerTap2[0] =
                (d3.w1 * inner2[farAt(t, d3, 16384)]) + (d3.w0 * inner2[nearAt(t, d3, 16384)]);
            post[ut & 4095] = (-fb3 * m3) + innerTap2[b3];
            // A segment at exactly 4096 has weight 1 on a position that masks to the current one,
            // so the limit acts as no delay at all.
            outerTap[0] = (e.w1 * post[farAt(t, e, 4096)]) + (e.w0 * post[nearAt(t, e, 4096)]);
            y[k] = (-fb1 * m1) + outerTap[b1];
            writeIndex = int32_t(ut + 1u);
            // All three pairs move on after the output is formed, since y and the mid and post
            // writes may still need the previous values at index 1.
            outerTap[1] = outerTap[0];
            innerTap2[1] = innerTap2[0];
            innerTap1[1] = innerTap1[0];
        }
    }
};

TEST(Coil2, DescribesItsControls)
{
    Coil2 rig(44100);
    expectControls(rig.ui, "coil2",
                   {{"nentry", "br1", 1, 0, 1, 1},
                    {"nentry", "br2", 1, 0, 1, 1},
                    {"nentry", "br3", 1, 0, 1, 1},
                    {"nentry", "delay1", 1, 1, 1000, 1},
                    {"nentry", "delay2", 1, 1, 999, 1},
                    {"nentry", "delay3", 1, 1, 999, 1},
                    {"nentry", "fb1", 0, -1, 1, 0.01f},
                    {"nentry", "fb2", 0, -1, 1, 0.01f},
                    {"nentry", "fb3", 0, -1, 1, 0.01f},
                    {"nentry", "spacing1", 37.8f, 1, 99, 1},
                    {"nentry", "spacing2", 37.8f, 1, 99, 1}});
    EXPECT_EQ(rig.p->getNumInputs(), 1);
    EXPECT_EQ(rig.p->getNumOutputs(), 1);
}

// With zero gains and the selectors at 1 the diffuser is the pure delay
// A + D2 + C + D3 + E + 3 samples, each segment held to 2 ... 4096 samples.
TEST(Coil2, ZeroGainsGiveThePureDelayOfItsLimitedSegments)
{
    // Each inner delay of 44.1 samples splits a sample 0.9 to 0.1. Two in a row give 0.9 x 0.9 =
    // 0.81, 2 x 0.9 x 0.1 = 0.18 and 0.1 x 0.1 = 0.01.
    const std::map<size_t, float> lowest = {
        {97, 0.81f}, {98, 0.18f}, {99, 0.01f}};  // 3 x 2 + 2 x 44.1 + 3
    // The same split moved 6 samples earlier, because three segments of 4096 read the current
    // sample where three of 2 added 6: 88 + 3 = 91.
    const std::map<size_t, float> highest = {
        {91, 0.81f}, {92, 0.18f}, {93, 0.01f}};  // segments add nothing
    // In the whole-sample case the segments are 2 each, so the impulse arrives at 6 + 5 + 9 + 3 =
    // 23. With delay2 at 16387 the sum is 6 + 3 + 1 + 3 = 13.
    const struct {
        const char* what;
        int rate;
        std::map<std::string, float> controls;
        std::map<size_t, float> response;
        float tolerance;
    } cases[] = {
        {"init values at 44100 Hz: every segment at its lower limit", 44100, {}, lowest, 1e-5f},
        {"delay1 1000: every segment at 4096, which reads the current sample",
         44100,
         {{"delay1", 1000}},
         highest,
         1e-5f},
        {"delay1 +inf: segments at 4096", 44100, {{"delay1", kInf}}, highest, 1e-5f},
        {"delay1 NaN: segments at 2", 44100, {{"delay1", kNaN}}, lowest, 1e-5f},
        {"delay1 -inf: segments at 2", 44100, {{"delay1", -kInf}}, lowest, 1e-5f},
        {"whole-sample delays", 1000, {{"delay2", 5}, {"delay3", 9}}, {{23, 1.0f}}, 0},
        {"an inner delay of 16384 + 3 samples is heard as 3",
         1000,
         {{"delay2", 16387}},
         {{13, 1.0f}},
         0},
    };
    for (const auto& c : cases) {
        Coil2 rig(c.rate);
        rig.set(c.controls);
        expectSparse(rig.run(impulse(5000)), c.response, c.tolerance, c.what);
    }
}

// A first segment between 4095 and 4096 samples interpolates between the value 4095
// samples old and the one written in the same sample.
TEST(Coil2, SegmentJustBelowItsUpperLimitBlendsTheCurrentSampleIn)
{
    Coil2 rig(1000);
    rig.set({{"delay1", 9000}, {"spacing1", 45.515f}, {"spacing2", 0}});
    // Repeats the model's arithmetic in float and in the same order, with 10 as the 1000 Hz rate
    // times 0.01, so that A can be compared at a tolerance of 1e-6. It comes to about 4095.44.
    const float diff = ((-0.001f * 1.0f) + (0.001f * 9000.0f)) + (-0.001f * 1.0f);
    const float A =
        (10.0f * 45.515f) * diff;  // the middle segment is 0 -> 2, the last one above 4096
    // The blend exists only inside this one-sample window: at 4096 or above the limit takes over,
    // and below 4095 both taps are old samples. These checks stop the test if a changed setting
    // leaves the window.
    ASSERT_GT(A, 4095.0f);
    ASSERT_LT(A, 4096.0f);
    // 1 + 2 + 1 + 3 samples besides the first segment.
    expectSparse(rig.run(impulse(4200)), {{7, A - 4095.0f}, {7 + 4095, 4096.0f - A}}, 1e-6f,
                 "first segment");
}

TEST(Coil2, IsAnAllpassWhenAllSelectorsAreOne)
{
    Coil2 rig(1000);
    // delay1 stays at 1, so the segments are 2 samples each and the inner delays are 5 and 9. With
    // whole samples there is no interpolation loss, and the selectors keep their initial 1.
    rig.set({{"delay2", 5}, {"delay3", 9}, {"fb1", 0.5f}, {"fb2", -0.6f}, {"fb3", 0.7f}});
    // The outer loop is 23 samples long at a gain of 0.5, so 20000 samples leave next to nothing
    // of the tail out of the sum.
    EXPECT_NEAR(energy(rig.run(impulse(20000))), 1.0, 1e-5);
}

// A selector outside 0 ... 1 behaves as the nearer end of the range.
TEST(Coil2, SelectorsOutsideTheirRangeAreLimited)
{
    const std::vector<float> x = noise(3000);
    auto render = [&](const std::string& label, float value) {
        Coil2 rig(44100);
        // These delays leave 30 ms, or 1323 samples, split into about 500, 311 and 512. The
        // segments therefore stay clear of both limits, and the two selectors not under test
        // remain at 1.
        rig.set({{"delay1", 40},
                 {"delay2", 7},
                 {"delay3", 3},
                 {"fb1", 0.6f},
                 {"fb2", -0.5f},
                 {"fb3", 0.4f},
                 {label, value}});
        return rig.run(x);
    };
    const struct {
        float control;
        int acts_as;
    } cases[] = {{0.5f, 0}, {1.7f, 1},   {5, 1},     {1e10f, 1}, {kInf, 1},
                 {-3, 0},   {-1e10f, 0}, {-kInf, 0}, {kNaN, 0}};
    for (const char* label : {"br1", "br2", "br3"}) {
        const std::vector<float> at[2] = {render(label, 0), render(label, 1)};
        // Confirms that this selector is audible before the loop relies on telling its two ends
        // apart.
        EXPECT_FALSE(sameSamples(at[0], at[1])) << label;
        for (const auto& c : cases)
            EXPECT_TRUE(sameSamples(render(label, c.control), at[c.acts_as]))
                << label << " " << c.control;
    }
}

TEST(Coil2, RatesOutsideOneTo192000BehaveAsTheNearestEnd)
{
    const std::vector<float> x = noise(2000);
    auto render = [&](int rate) {
        Coil2 rig(rate);
        // At 192000 Hz the 24 ms to share out give segments of roughly 1742, 1083 and 1783
        // samples, inside the limits. At 1 Hz they all fall to the lower limit of 2.
        rig.set({{"delay1", 30},
                 {"delay2", 4},
                 {"delay3", 2},
                 {"fb1", 0.3f},
                 {"fb2", 0.4f},
                 {"fb3", -0.2f}});
        return rig.run(x);
    };
    const std::vector<float> one = render(1), top = render(192000);
    EXPECT_TRUE(sameSamples(render(0), one));
    EXPECT_TRUE(sameSamples(render(-5), one));
    EXPECT_TRUE(sameSamples(render(500000), top));
    EXPECT_FALSE(sameSamples(one, top));
}

// Random control changes between blocks of random lengths (0 included), with values
// inside and far outside the declared ranges, against the step-by-step model.
TEST(Coil2, MatchesTheStepByStepModelBitForBit)
{
    const int rates[] = {44100, 48000, 1000, 96000, 192000, 0};
    const float delays[] = {1, 2.5f, 7.3f, 40, 85.4f, 333.3f, 999, 1000};
    // delay2 and delay3 carry these values unlimited into the integer conversion, while the outer
    // segments see them only after limit has clamped the result.
    const float wild[] = {0, -20, -3e9f, 3e9f, 5000, 16384, 1e30f};
    const float nonfinite[] = {kNaN, kInf, -kInf};
    const float spacings[] = {37.8f, 1, 50.5f, 99, -10, 150};
    const float gains[] = {0, 0.5f, -0.7f, 0.99f, -0.99f, 0.25f};
    const float selectors[] = {0, 1, 0.5f, 1.7f, 0.999f};
    const int blocks_[] = {0, 1, 17, 64, 64, 128};
    for (uint32_t episode = 0; episode < 12; ++episode) {
        Picker pick{episode + 1};
        const int rate = rates[episode % 6];
        // The second six episodes repeat the six rates with hostile delays, so both kinds of input
        // meet every rate, the clamped 0 included.
        const bool hostile = episode >= 6;
        Coil2 rig(rate);
        Model model(rate);
        const std::vector<float> x = noise(6000, episode + 7);
        size_t at = 0;
        while (at < x.size()) {
            auto delay = [&]() {
                // Non-finite delays are held back to the last 400 samples, because a NaN in an
                // inner tap keeps circulating whatever the gain and would mask everything after
                // it.
                if (hostile && at + 400 > x.size()) return pick.from(nonfinite);
                return hostile && pick.next() % 4 == 0 ? pick.from(wild) : pick.from(delays);
            };
            // The comma operator evaluates left to right, so the draws happen in a fixed order and
            // an episode repeats exactly. The model's fields then supply rig.set below, giving
            // both sides the same floats.
            model.delay1 = delay(), model.delay2 = delay(), model.delay3 = delay();
            model.spacing1 = pick.from(spacings), model.spacing2 = pick.from(spacings);
            model.fb1 = pick.from(gains), model.fb2 = pick.from(gains),
            model.fb3 = pick.from(gains);
            model.br1 = pick.from(selectors), model.br2 = pick.from(selectors),
            model.br3 = pick.from(selectors);
            rig.set({{"delay1", model.delay1},
                     {"delay2", model.delay2},
                     {"delay3", model.delay3},
                     {"spacing1", model.spacing1},
                     {"spacing2", model.spacing2},
                     {"fb1", model.fb1},
                     {"fb2", model.fb2},
                     {"fb3", model.fb3},
                     {"br1", model.br1},
                     {"br2", model.br2},
                     {"br3", model.br3}});
            // An empty block does not advance at, so the loop moves on only through the other
            // lengths; the cap keeps the final block within the input.
            const int n = int(std::min<size_t>(size_t(pick.from(blocks_)), x.size() - at));
            std::vector<float> in(x.begin() + long(at), x.begin() + long(at + size_t(n)));
            std::vector<float> expected(static_cast<size_t>(n)), got(static_cast<size_t>(n));
            model.block(in.data(), expected.data(), n);
            float* i = in.data();
            float* o = got.data();
            // compute takes an array of channel pointers for each side. With one input and one
            // output, the address of a single pointer is enough.
            rig.p->compute(n, &i, &o);
            // Checked after each block so that the message gives the episode and the start of the
            // first block that differs.
            ASSERT_TRUE(sameSamples(got, expected)) << "episode " << episode << " at " << at;
            at += size_t(n);
        }
    }
}

}  // namespace
