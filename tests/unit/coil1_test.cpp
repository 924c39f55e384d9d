// coil1: allpass with one nested allpass between a pre-delay and a post-delay.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <map>
#include <string>
#include <vector>

#include "coil1.cpp"
#include "diffuser_fixture.h"

namespace {

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();
using Coil1 = Rig<coil1>;

// The diffuser written out step by step, with plain arrays, explicit index arithmetic
// and the processor's own int32 conversion instruction: the model the processor must
// match bit for bit.
struct Model : ReferenceTaps {
    // These start at the same values as the processor's controls, so a test that leaves a control
    // unset still compares like with like.
    float fb1 = 0, fb2 = 0, delay1 = 1, delay2 = 1, spacing = 37.8f, brightness1 = 1,
          brightness2 = 1;
    int32_t clampedRate;
    float centiRate, milliRate;
    // Each length is a power of two, so a position is wrapped with a mask: 4095 for pre and post,
    // 16383 for inner. Changing a length means changing its mask and the matching argument of
    // nearAt and farAt.
    std::vector<float> pre = std::vector<float>(4096), inner = std::vector<float>(16384),
                       post = std::vector<float>(4096);
    // Index 0 holds the tap read in the current sample and index 1 the one from the sample before.
    // The feedback paths read index 1, because the current tap is not known until after the sum
    // that feeds it; the selectors choose which of the two the output path reads.
    float innerTap[2] = {0, 0}, outerTap[2] = {0, 0};
    int32_t writeIndex = 0;

    explicit Model(int rate)
    {
        // Zero and negative rates become 1 and 500000 becomes 192000, so the scale factors below
        // are positive and bounded.
        clampedRate = rate <= 0 ? 1 : (rate > 192000 ? 192000 : rate);
        // This factor takes a percentage and a time in seconds to samples, while milliRate takes
        // milliseconds to samples. At 44100 Hz they are about 441 and 44.1.
        centiRate = float(clampedRate) * 0.01f;
        milliRate = float(clampedRate) * 0.001f;
    }

    // Truncation inside the declared range 0 ... 1, limited to it outside.
    static int selector(float b) { return b >= 1.0f ? 1 : (b > 0.0f ? x86_truncate(b) : 0); }

    // Coefficients are worked out once per call and held for n samples, so a control change takes
    // effect at a block boundary. With n = 0 the buffers, taps and write index stay as they were.
    void block(const float* x, float* y, int n)
    {
        const float D = delay2 * milliRate;
        // The difference delay1 - delay2 in seconds, which A and B share out. It is negative when
        // delay2 is the larger, and nothing here limits it.
        const float diff = (-0.001f * delay2) + (0.001f * delay1);
        // A takes spacing percent of the difference and B the rest. At 1000 Hz with delays 1 and 2
        // and spacing 50, diff is -0.001, so A = 500 x -0.001 = -0.5 and B = 0.5 x -0.001 x 1000 =
        // -0.5. The grouping is part of the model: float products round differently when
        // regrouped, and the comparison is bit for bit.
        const float A = (spacing * centiRate) * diff;
        const float B = (((-0.01f * spacing) + 1.0f) * diff) * float(clampedRate);
        const int b1 = selector(brightness1), b2 = selector(brightness2);
        const Tap a = tap(A), d = tap(D), b = tap(B);
        for (int k = 0; k < n; ++k) {
            const int32_t t = writeIndex;
            const float m1 = (fb1 * outerTap[1]) + x[k];
            // The write comes before the reads at the same index, so a segment of 0 samples
            // returns the value just stored rather than one 4096 samples old.
            pre[uint32_t(t) & 4095] = m1;
            // The feedback term is added between the two weighted taps. Adding the taps first
            // could round differently and break the exact match.
            const float m2 = ((a.w0 * pre[nearAt(t, a, 4096)]) + (fb2 * innerTap[1])) +
                             (a.w1 * pre[farAt(t, a, 4096)]);
            inner[uint32_t(t) & 16383] = m2;
            innerTap[0] = (d.w1 * inner[farAt(t, d, 16384)]) + (d.w0 * inner[nearAt(t, d, 16384)]);
            // With b2 = 1 the output path reads the same delayed tap as the feedback path, which
            // gives the allpass form with a loop of D + 1 samples. With b2 = 0 it reads one sample
            // earlier than the feedback does, and the two no longer line up.
            const float z = (-fb2 * m2) + innerTap[b2];
            post[uint32_t(t) & 4095] = z;
            outerTap[0] = (b.w1 * post[farAt(t, b, 4096)]) + (b.w0 * post[nearAt(t, b, 4096)]);
            y[k] = (-fb1 * m1) + outerTap[b1];
            // Adding as unsigned avoids signed overflow at the top of the int32 range. Both buffer
            // lengths divide 2^32, so the masked position also runs on without a jump when the
            // count wraps.
            writeIndex = int32_t(uint32_t(writeIndex) + 1u);
            // The taps move to index 1 only after y is computed; moving them earlier would make
            // both selector settings read the current sample.
            outerTap[1] = outerTap[0];
            innerTap[1] = innerTap[0];
        }
    }
};

TEST(Coil1, DescribesItsControls)
{
    Coil1 rig(44100);
    expectControls(rig.ui, "coil1",
                   {{"nentry", "brightness1", 1, 0, 1, 1},
                    {"nentry", "brightness2", 1, 0, 1, 1},
                    {"nentry", "delay1", 1, 1, 1000, 1},
                    {"nentry", "delay2", 1, 1, 999, 1},
                    {"nentry", "fb1", 0, -1, 1, 0.01f},
                    {"nentry", "fb2", 0, -1, 1, 0.01f},
                    {"nentry", "spacing", 37.8f, 1, 99, 1}});
    EXPECT_EQ(rig.p->getNumInputs(), 1);
    EXPECT_EQ(rig.p->getNumOutputs(), 1);
}

// With zero gains and both selectors at 1 the diffuser is the pure delay
// A + D + B + 2 samples, each fractional delay splitting a sample between two taps.
TEST(Coil1, ZeroGainsGiveThePureDelayOfItsSegments)
{
    // A missing control keeps its initial value. The -0.5 case truncates to a whole delay of 0
    // with weights 1.5 and -0.5; two such segments in a row give 2.25, -1.5 and 0.25, starting at
    // 2 + 2 = 4 samples. A delay of -5 masks to 4091, so two of them plus 11 + 2 give 8195.
    const struct {
        const char* what;
        int rate;
        std::map<std::string, float> controls;
        // Expected output keyed by sample index. For 46.1 samples of delay, index 46 gets 0.9 and
        // index 47 gets 0.1.
        std::map<size_t, float> response;
        float tolerance;
    } cases[] = {
        {"init values at 44100 Hz: 44.1 + 2 samples", 44100, {}, {{46, 0.9f}, {47, 0.1f}}, 1e-5f},
        {"init values at 48000 Hz", 48000, {}, {{50, 1.0f}, {51, 0.0f}}, 1e-5f},
        {"delay1 = delay2: no pre- or post-delay",
         1000,
         {{"delay1", 7}, {"delay2", 7}},
         {{9, 1.0f}},
         0},
        {"delay2 > delay1: pre and post of -0.5 samples extrapolate",
         1000,
         {{"delay1", 1}, {"delay2", 2}, {"spacing", 50}},
         {{4, 2.25f}, {5, -1.5f}, {6, 0.25f}},
         1e-5f},
        {"pre and post of -5 samples read 4091 samples old",
         1000,
         {{"delay1", 1}, {"delay2", 11}, {"spacing", 50}},
         {{8195, 1.0f}, {8196, 0.0f}, {8197, 0.0f}},
         1e-5f},
        {"an inner delay of 16384 + 5 samples is heard as 5",
         1000,
         {{"delay1", 16389}, {"delay2", 16389}},
         {{7, 1.0f}},
         0},
        {"an inner delay beyond int32 converts to -2^31",
         1000,
         {{"delay1", -3e9f}, {"delay2", -3e9f}},
         {{2, -2147483648.0f + 3e9f}, {3, -3e9f + 2147483648.0f}},
         0},
    };
    for (const auto& c : cases) {
        Coil1 rig(c.rate);
        rig.set(c.controls);
        // The run has to be longer than the latest expected index, 8197.
        expectSparse(rig.run(impulse(8400)), c.response, c.tolerance, c.what);
    }
}

// With both selectors at 1 the nested structure is an allpass: an impulse keeps its
// energy. The segments here sit within a few millionths of whole samples.
TEST(Coil1, IsAnAllpassWhenBothSelectorsAreOne)
{
    // At 1000 Hz a millisecond is one sample, so the second setting gives segments of 20, 10 and
    // 20. Whole samples matter because interpolating between two taps attenuates high frequencies
    // and would lose energy.
    const std::map<std::string, float> settings[] = {
        {{"delay1", 7}, {"delay2", 7}, {"fb1", 0.5f}, {"fb2", -0.6f}},
        {{"delay1", 50}, {"delay2", 10}, {"spacing", 50}, {"fb1", -0.7f}, {"fb2", 0.8f}},
    };
    for (const auto& s : settings) {
        Coil1 rig(1000);
        rig.set(s);
        // The sum covers a finite run, so it must be long enough for the feedback tail to die
        // away. The longest loop is 20 + 10 + 20 + 2 = 52 samples with a gain of -0.7, which goes
        // round more than 380 times in 20000 samples.
        EXPECT_NEAR(energy(rig.run(impulse(20000))), 1.0, 1e-4);
    }
}

// A selector outside 0 ... 1 behaves as the nearer end of the range.
TEST(Coil1, SelectorsOutsideTheirRangeAreLimited)
{
    const std::vector<float> x = noise(3000);
    auto render = [&](float b1, float b2) {
        Coil1 rig(44100);
        rig.set({{"delay1", 30},
                 {"delay2", 7},
                 {"fb1", 0.6f},
                 {"fb2", -0.5f},
                 {"brightness1", b1},
                 {"brightness2", b2}});
        return rig.run(x);
    };
    // Indexed as outs[brightness1][brightness2], so acts_as can be used directly as a subscript
    // below.
    const std::vector<float> outs[2][2] = {{render(0, 0), render(0, 1)},
                                           {render(1, 0), render(1, 1)}};
    // These two checks show that each selector changes the sound while the other is at 1. Without
    // them the equalities below could pass with a selector that does nothing.
    EXPECT_FALSE(sameSamples(outs[0][1], outs[1][1]));
    EXPECT_FALSE(sameSamples(outs[1][0], outs[1][1]));
    // 0.5 truncates to 0, while 1.7 is already past the upper limit and gives 1. NaN fails both
    // comparisons in the model's selector and so ends at 0.
    const struct {
        float control;
        int acts_as;
    } cases[] = {{0.5f, 0},  {1.7f, 1}, {2, 1},      {5, 1},     {1e10f, 1}, {kInf, 1},
                 {-0.5f, 0}, {-3, 0},   {-1e10f, 0}, {-kInf, 0}, {kNaN, 0}};
    for (const auto& c : cases) {
        EXPECT_TRUE(sameSamples(render(c.control, 1), outs[c.acts_as][1]))
            << "brightness1 " << c.control;
        EXPECT_TRUE(sameSamples(render(1, c.control), outs[1][c.acts_as]))
            << "brightness2 " << c.control;
    }
}

TEST(Coil1, RatesOutsideOneTo192000BehaveAsTheNearestEnd)
{
    const std::vector<float> x = noise(2000);
    auto render = [&](int rate) {
        Coil1 rig(rate);
        // The delays are short so that the segments fit their buffers at the highest rate: at
        // 192000 Hz the inner delay is 1.92 samples and the pre- and post-delays share about 36.5.
        rig.set({{"delay1", 0.2f}, {"delay2", 0.01f}, {"fb1", 0.3f}, {"fb2", 0.4f}});
        return rig.run(x);
    };
    const std::vector<float> one = render(1), top = render(192000);
    EXPECT_TRUE(sameSamples(render(0), one));
    EXPECT_TRUE(sameSamples(render(-5), one));
    EXPECT_TRUE(sameSamples(render(500000), top));
    // If the two ends sounded alike, the equalities above would not show which end a rate was
    // moved to.
    EXPECT_FALSE(sameSamples(one, top));
}

// Random control changes between blocks of random lengths (0 included), with values
// inside and far outside the declared ranges, against the step-by-step model.
TEST(Coil1, MatchesTheStepByStepModelBitForBit)
{
    const int rates[] = {44100, 48000, 1000, 96000, 192000, 0};
    const float delays[] = {1, 2.5f, 7.3f, 40, 85.4f, 333.3f, 999, 1000};
    // -3e9, 3e9 and 1e30 lie beyond int32, so they reach the result of an out-of-range conversion;
    // the others give zero, negative or longer-than-buffer delays.
    const float wild[] = {0, -20, -3e9f, 3e9f, 5000, 16384, 1e30f};
    const float nonfinite[] = {kNaN, kInf, -kInf};
    // Spacings of -10 and 150 give the pre- and post-delay opposite signs whenever the two delays
    // differ.
    const float spacings[] = {37.8f, 1, 50.5f, 99, -10, 150};
    const float gains[] = {0, 0.5f, -0.7f, 0.99f, -0.99f, 0.25f};
    const float selectors[] = {0, 1, 0.5f, 1.7f, 0.999f};
    const int blocks_[] = {0, 1, 17, 64, 64, 128};
    for (uint32_t episode = 0; episode < 12; ++episode) {
        Picker pick{episode + 1};
        const int rate = rates[episode % 6];
        // Six rates over twelve episodes: each rate runs once with ordinary delays and once with
        // hostile ones.
        const bool hostile = episode >= 6;
        // The processor and the model live through the whole episode, so a difference left in a
        // buffer by one block can still show up in a later one.
        Coil1 rig(rate);
        Model model(rate);
        const std::vector<float> x = noise(6000, episode + 7);
        size_t at = 0;
        while (at < x.size()) {
            // Hostile episodes mix in delays far outside the range, and end (once a NaN
            // or an infinity has nothing left to tell) with ones that are not finite.
            auto delay = [&]() {
                // Applies once fewer than 400 samples remain. A NaN that enters a tap stays in the
                // feedback loop, even at a gain of 0 since 0 x NaN is NaN, so earlier use would
                // hide the rest of the episode.
                if (hostile && at + 400 > x.size()) return pick.from(nonfinite);
                return hostile && pick.next() % 4 == 0 ? pick.from(wild) : pick.from(delays);
            };
            const float d1 = delay(), d2 = delay();
            const float sp = pick.from(spacings), g1 = pick.from(gains), g2 = pick.from(gains);
            const float s1 = pick.from(selectors), s2 = pick.from(selectors);
            rig.set({{"delay1", d1},
                     {"delay2", d2},
                     {"spacing", sp},
                     {"fb1", g1},
                     {"fb2", g2},
                     {"brightness1", s1},
                     {"brightness2", s2}});
            model.delay1 = d1, model.delay2 = d2, model.spacing = sp, model.fb1 = g1,
            model.fb2 = g2;
            model.brightness1 = s1, model.brightness2 = s2;
            // The length is cut to what is left of the input. A length of 0 leaves at unchanged,
            // so the next pass sets new controls with no audio in between.
            const int n = int(std::min<size_t>(size_t(pick.from(blocks_)), x.size() - at));
            std::vector<float> in(x.begin() + long(at), x.begin() + long(at + size_t(n)));
            std::vector<float> expected(static_cast<size_t>(n)), got(static_cast<size_t>(n));
            model.block(in.data(), expected.data(), n);
            float* i = in.data();
            float* o = got.data();
            rig.p->compute(n, &i, &o);
            // Stops at the first differing block, because the states have parted by then and later
            // differences would only follow from it.
            ASSERT_TRUE(sameSamples(got, expected)) << "episode " << episode << " at " << at;
            at += size_t(n);
        }
    }
}

}  // namespace
