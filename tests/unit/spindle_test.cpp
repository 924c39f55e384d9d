// spindle: two pre-delayed allpasses in series.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <map>
#include <string>
#include <vector>

#include "diffuser_fixture.h"
#include "spindle.cpp"

namespace {

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();
using Spindle = Rig<spindle>;

// The diffuser written out step by step with plain arrays, explicit index arithmetic
// and the x86 conversion instruction: the model the processor must match bit for bit.
struct Model : ReferenceTaps {
    // These defaults match the init values of the controls, so a model whose fields are left alone
    // behaves like a freshly initialised processor.
    float fb2 = 0, fb4 = 0, delay1 = 1, delay2 = 1, delay3 = 1, delay4 = 1;
    // Samples per millisecond: the delays are set in milliseconds, so at 1000 Hz a delay value is
    // also its length in samples.
    float milliRate;
    // The lengths are powers of two, which lets a mask wrap any index, including one taken from a
    // negative position.
    std::vector<float> pre1 = std::vector<float>(32768), loop1 = std::vector<float>(131072),
                       pre2 = std::vector<float>(32768), loop2 = std::vector<float>(131072);
    // Element 0 is the loop reading made in this sample, element 1 the one from the sample before.
    // The recursion uses only element 1, which adds one sample to each allpass.
    float loopTap1[2] = {0, 0}, loopTap2[2] = {0, 0};
    int32_t writeIndex = 0;

    explicit Model(int rate)
    {
        milliRate = float(rate <= 0 ? 1 : (rate > 192000 ? 192000 : rate)) * 0.001f;
    }

    void block(const float* x, float* y, int n)
    {
        // The controls are read once per block, so the four taps stay fixed for all n samples.
        const Tap a1 = tap(milliRate * delay1), a2 = tap(milliRate * delay2);
        const Tap a3 = tap(milliRate * delay3), a4 = tap(milliRate * delay4);
        for (int k = 0; k < n; ++k) {
            const int32_t t = writeIndex;
            const uint32_t ut = uint32_t(t);
            // The write comes before the reads, so a tap at distance 0 picks up the sample just
            // stored.
            pre1[ut & 32767] = x[k];
            // The grouping of the sums is part of the model: float addition is not associative,
            // and another order could change the last bit.
            const float m1 = ((a1.w0 * pre1[nearAt(t, a1, 32768)]) + (fb2 * loopTap1[1])) +
                             (a1.w1 * pre1[farAt(t, a1, 32768)]);
            loop1[ut & 131071] = m1;
            loopTap1[0] =
                (a2.w1 * loop1[farAt(t, a2, 131072)]) + (a2.w0 * loop1[nearAt(t, a2, 131072)]);
            // The first allpass output, made from the same m1 that entered its loop, feeds the
            // second pre-delay. It needs the previous reading, so the shift of loopTap1 has to
            // wait until the end of the sample.
            pre2[ut & 32767] = (-fb2 * m1) + loopTap1[1];
            const float m2 = ((a3.w0 * pre2[nearAt(t, a3, 32768)]) + (fb4 * loopTap2[1])) +
                             (a3.w1 * pre2[farAt(t, a3, 32768)]);
            loop2[ut & 131071] = m2;
            loopTap2[0] =
                (a4.w1 * loop2[farAt(t, a4, 131072)]) + (a4.w0 * loop2[nearAt(t, a4, 131072)]);
            y[k] = (-fb4 * m2) + loopTap2[1];
            // The increment is unsigned because overflowing a signed index would be undefined
            // behaviour.
            writeIndex = int32_t(ut + 1u);
            loopTap2[1] = loopTap2[0];
            loopTap1[1] = loopTap1[0];
        }
    }
};

TEST(Spindle, DescribesItsControls)
{
    Spindle rig(44100);
    expectControls(rig.ui, "spindle",
                   {{"nentry", "delay1", 1, 1, 500, 1},
                    {"nentry", "delay2", 1, 1, 1000, 1},
                    {"nentry", "delay3", 1, 1, 500, 1},
                    {"nentry", "delay4", 1, 1, 1000, 1},
                    {"nentry", "fb2", 0, -1, 1, 0.01f},
                    {"nentry", "fb4", 0, -1, 1, 0.01f}});
    EXPECT_EQ(rig.p->getNumInputs(), 1);
    EXPECT_EQ(rig.p->getNumOutputs(), 1);
}

// With zero gains the diffuser is the pure delay P1 + P2 + P3 + P4 + 2 samples.
TEST(Spindle, ZeroGainsGiveThePureDelayOfItsFourDelays)
{
    // At 44100 Hz each delay of 44.1 samples splits into weights 0.9 and 0.1. The first arrival is
    // at 4 * 44 + 2 = 178 with 0.9^4 = 0.6561, the next at 179 with 4 * 0.9^3 * 0.1 = 0.2916. The
    // whole-sample case gives 3 + 10 + 7 + 20 + 2 = 42. For 3e9, the integer part -2^31 is a
    // multiple of the line length, so the read lands at distance 0 and the arrival at 0 + 1 + 1 +
    // 1 + 2 = 5, while the weights become huge.
    const struct {
        const char* what;
        int rate;
        std::map<std::string, float> controls;
        // Maps a sample index to the value expected there.
        std::map<size_t, float> response;
        float tolerance;
    } cases[] = {
        {"init values at 44100 Hz: four taps of 44.1 samples",
         44100,
         {},
         {{178, 0.6561f}, {179, 0.2916f}, {180, 0.0486f}, {181, 0.0036f}, {182, 0.0001f}},
         1e-5f},
        {"whole-sample delays",
         1000,
         {{"delay1", 3}, {"delay2", 10}, {"delay3", 7}, {"delay4", 20}},
         {{42, 1.0f}},
         0},
        {"a pre-delay of 32768 + 10 samples is heard as 10",
         1000,
         {{"delay1", 32778}},
         {{15, 1.0f}},
         0},
        {"an allpass delay of 131072 + 5 samples is heard as 5",
         1000,
         {{"delay4", 131077}},
         {{10, 1.0f}},
         0},
        {"a pre-delay beyond int32 converts to -2^31",
         1000,
         {{"delay1", 3e9f}},
         {{5, -2147483648.0f - 3e9f}, {6, 3e9f + 2147483648.0f}},
         0},
    };
    for (const auto& c : cases) {
        Spindle rig(c.rate);
        rig.set(c.controls);
        expectSparse(rig.run(impulse(300)), c.response, c.tolerance, c.what);
    }
}

TEST(Spindle, IsAnAllpass)
{
    Spindle rig(1000);
    rig.set({{"delay1", 3},
             {"delay2", 10},
             {"delay3", 7},
             {"delay4", 23},
             {"fb2", 0.7f},
             {"fb4", -0.6f}});
    // An allpass keeps the energy of its input, so a unit impulse must come out with energy 1. The
    // loops last 11 and 24 samples, so the tail has died away long before sample 20000.
    EXPECT_NEAR(energy(rig.run(impulse(20000))), 1.0, 1e-5);
}

TEST(Spindle, RatesOutsideOneTo192000BehaveAsTheNearestEnd)
{
    const std::vector<float> x = noise(2000);
    auto render = [&](int rate) {
        Spindle rig(rate);
        rig.set({{"delay1", 2},
                 {"delay2", 3},
                 {"delay3", 1.5f},
                 {"delay4", 2.5f},
                 {"fb2", 0.3f},
                 {"fb4", 0.4f}});
        return rig.run(x);
    };
    const std::vector<float> one = render(1), top = render(192000);
    EXPECT_TRUE(sameSamples(render(0), one));
    EXPECT_TRUE(sameSamples(render(-5), one));
    EXPECT_TRUE(sameSamples(render(500000), top));
    // Guards against a comparison that would pass for any pair of renders.
    EXPECT_FALSE(sameSamples(one, top));
}

// Random control changes between blocks of random lengths (0 included), with values
// inside and far outside the declared ranges, against the step-by-step model.
TEST(Spindle, MatchesTheStepByStepModelBitForBit)
{
    const int rates[] = {44100, 48000, 1000, 96000, 192000, 0};
    const float delays[] = {1, 2.5f, 7.3f, 40, 85.4f, 333.3f, 500, 1000};
    // Negative, beyond int32, or longer than the delay lines: these exercise the index wrap and
    // the conversion.
    const float wild[] = {0, -20, -3e9f, 3e9f, 700000, 1e30f};
    const float nonfinite[] = {kNaN, kInf, -kInf};
    const float gains[] = {0, 0.5f, -0.7f, 0.99f, -0.99f, 0.25f};
    const int blocks_[] = {0, 1, 17, 64, 64, 128};
    for (uint32_t episode = 0; episode < 12; ++episode) {
        Picker pick{episode + 1};
        const int rate = rates[episode % 6];
        // Six rates over twelve episodes: each rate runs once with ordinary delays and once with
        // the wild ones mixed in.
        const bool hostile = episode >= 6;
        Spindle rig(rate);
        Model model(rate);
        const std::vector<float> x = noise(6000, episode + 7);
        size_t at = 0;
        while (at < x.size()) {
            auto delay = [&]() {
                // Non-finite delays wait for the last 400 samples, because a NaN that enters a
                // loop can stay there and would leave little to compare afterwards.
                if (hostile && at + 400 > x.size()) return pick.from(nonfinite);
                return hostile && pick.next() % 4 == 0 ? pick.from(wild) : pick.from(delays);
            };
            // The comma operator fixes the order of the draws, so an episode replays identically.
            model.delay1 = delay(), model.delay2 = delay(), model.delay3 = delay(),
            model.delay4 = delay();
            model.fb2 = pick.from(gains), model.fb4 = pick.from(gains);
            rig.set({{"delay1", model.delay1},
                     {"delay2", model.delay2},
                     {"delay3", model.delay3},
                     {"delay4", model.delay4},
                     {"fb2", model.fb2},
                     {"fb4", model.fb4}});
            // The last block is cut to what remains. A length of 0 leaves `at` in place, and the
            // next turn draws new controls.
            const int n = int(std::min<size_t>(size_t(pick.from(blocks_)), x.size() - at));
            std::vector<float> in(x.begin() + long(at), x.begin() + long(at + size_t(n)));
            std::vector<float> expected(static_cast<size_t>(n)), got(static_cast<size_t>(n));
            model.block(in.data(), expected.data(), n);
            float* i = in.data();
            float* o = got.data();
            // State carries over from block to block on both sides, so a mismatch stops the test
            // at the first differing block.
            rig.p->compute(n, &i, &o);
            ASSERT_TRUE(sameSamples(got, expected)) << "episode " << episode << " at " << at;
            at += size_t(n);
        }
    }
}

}  // namespace
