// quiver: one loop with a Lagrange-interpolated delay that glides to each new setting.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <map>
#include <string>
#include <vector>

#include "diffuser_fixture.h"
#include "quiver.cpp"

namespace {

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();
using Quiver = Rig<quiver>;

// The loop written out step by step, with its glide kept in two-element registers
// (current and previous sample) and the x86 conversion instruction: the model the
// processor must match bit for bit.
struct Model {
    float innerap1fb = 0.25f, ap1samps = 2734;
    float glideSamples;
    std::vector<float> line = std::vector<float>(16384);
    float lastTarget[2] = {0, 0}, glideCount[2] = {0, 0}, glideDelay[2] = {0, 0},
          glideTap[2] = {0, 0};
    int32_t writeIndex = 0;

    explicit Model(int rate)
    {
        glideSamples = float(rate <= 0 ? 1 : (rate > 192000 ? 192000 : rate)) * 0.6f;
    }

    void block(const float* x, float* y, int n)
    {
        const float g = innerap1fb, G = ap1samps;
        for (int k = 0; k < n; ++k) {
            const uint32_t t = uint32_t(writeIndex);
            line[t & 16383] = (g * glideTap[1]) + x[k];
            lastTarget[0] = G;
            const bool differs = !std::isnan(G) && !std::isnan(lastTarget[1]) && G != lastTarget[1];
            glideCount[0] = differs ? glideSamples : glideCount[1] - 1.0f;
            const float d =
                glideCount[0] > 0.0f ? ((G - glideDelay[1]) / glideCount[0]) + glideDelay[1] : G;
            glideDelay[0] = d;
            const int32_t i = x86_truncate(d), j = x86_truncate(d - 1.0f);
            const float fi = float(i), fi1 = float(int32_t(uint32_t(i) + 1u)),
                        fi2 = float(int32_t(uint32_t(i) + 2u));
            const float p = ((1.0f + d) - fi) * (d - fi);
            const float q = (d - fi1) * (d - fi2);
            const float L0 = line[(t - uint32_t(j)) & 16383];
            const float L1 = line[(t - (uint32_t(j) + 1u)) & 16383];
            const float L2 = line[(t - (uint32_t(j) + 2u)) & 16383];
            const float L3 = line[(t - (uint32_t(j) + 3u)) & 16383];
            const float T2 = ((d - fi2) * p) * L2;
            const float T1 = (((1.0f + d) - fi) * q) * L1;
            const float T0 = ((-(q * (d - fi))) * 0.33333334f) * L0;
            const float T3 = (((d - fi1) * 0.16666667f) * p) * L3;
            glideTap[0] = (((T1 - T2) + T0) * 0.5f) + T3;
            y[k] = glideTap[1] - x[k];
            writeIndex = int32_t(t + 1u);
            glideTap[1] = glideTap[0];
            glideDelay[1] = glideDelay[0];
            glideCount[1] = glideCount[0];
            lastTarget[1] = lastTarget[0];
        }
    }
};

TEST(Quiver, DescribesItsControls)
{
    Quiver rig(44100);
    expectControls(rig.ui, "quiver",
                   {{"hslider", "ap1samps", 2734, 1, 10000, 1},
                    {"hslider", "innerap1fb", 0.25f, -1, 1, 0.01f}});
    EXPECT_EQ(rig.p->getNumInputs(), 1);
    EXPECT_EQ(rig.p->getNumOutputs(), 1);
}

// Once a glide to a whole-sample target is over, an impulse gives -1 at once, then 1
// after d + 1 samples and g^(k-1) after k (d + 1) samples.
TEST(Quiver, DirectPathAndEchoesAfterTheGlide)
{
    const struct {
        float target, gain;
        size_t first_echo, length;
    } cases[] = {
        {2734, 0.25f, 2735, 11000},  // the defaults: 1.0 at 2735, 0.25 at 5470, ...
        {10000, -0.5f, 10001, 21000},
        {1, 0.5f, 2, 40},
    };
    for (const auto& c : cases) {
        Quiver rig(44100);
        rig.set({{"ap1samps", c.target}, {"innerap1fb", c.gain}});
        rig.run(std::vector<float>(26496, 0.0f));  // 0.6 s at 44100 Hz, and a little more
        std::map<size_t, float> echoes = {{0, -1.0f}};
        float level = 1.0f;
        for (size_t n = c.first_echo; n < c.length; n += c.first_echo, level *= c.gain)
            echoes[n] = level;
        expectSparse(rig.run(impulse(c.length)), echoes, 0, "target " + std::to_string(c.target));
    }
    Quiver fresh(44100);
    EXPECT_EQ(fresh.run(impulse(64))[0], -1.0f) << "the direct path needs no glide";
}

// Fed a ramp x[n] = n with no feedback, the loop reads the ramp d samples back, so its
// output, tap[n - 1] - x[n], is -(1 + d[n - 1]): the glide can be watched sample by
// sample, exactly at whole-sample delays and to within rounding between them, as long
// as the taps reach no further back than the start of the ramp.
class GlideProbe {
public:
    explicit GlideProbe(int rate) : rig(rate) { rig.set({{"innerap1fb", 0}}); }
    // Returns the delay in effect at each of the next `length` samples (whole blocks).
    // The last one shows in the sample after them, so one block more is run than is
    // reported: a control changed after this call is seen `length` + 64 samples after
    // the call began.
    std::vector<float> delays(size_t length)
    {
        std::vector<float> x(length + 64);
        for (size_t k = 0; k < x.size(); ++k) x[k] = float(next + k);
        const std::vector<float> y = rig.run(x, 64);
        std::vector<float> d(length);
        for (size_t k = 0; k < length; ++k) d[k] = -y[k + 1] - 1.0f;
        next += x.size();
        return d;
    }
    Quiver rig;
    size_t next = 0;
};

// At 1000 Hz a glide lasts exactly 600 samples.
TEST(Quiver, DelayGlidesInAStraightLineToEachNewTarget)
{
    GlideProbe probe(1000);
    probe.rig.control("ap1samps") = 300;
    const std::vector<float> start = probe.delays(640);
    // From 0 toward 300 in 600 equal steps: d[k] = 300 (k + 1) / 600.
    for (size_t k : {10, 99, 300, 450, 598})
        EXPECT_NEAR(start[k], 0.5 * double(k + 1), 0.01) << "sample " << k;
    for (size_t k = 599; k < start.size(); ++k)
        ASSERT_EQ(start[k], 300.0f) << "landed, sample " << k;

    // Down to 100 (seen 704 samples in), and 200 samples later up to 500: the second
    // glide starts from wherever the first one is.
    probe.rig.control("ap1samps") = 100;
    const std::vector<float> down = probe.delays(136);
    for (size_t k : {0, 50, 135})
        EXPECT_NEAR(down[k], 300.0 - 200.0 * double(k + 1) / 600.0, 0.01) << "sample " << k;
    const double from = 300.0 - 200.0 * 200.0 / 600.0;
    probe.rig.control("ap1samps") = 500;
    const std::vector<float> up = probe.delays(640);
    for (size_t k : {0, 299, 598})
        EXPECT_NEAR(up[k], from + (500.0 - from) * double(k + 1) / 600.0, 0.01) << "sample " << k;
    for (size_t k = 599; k < up.size(); ++k) ASSERT_EQ(up[k], 500.0f) << "landed, sample " << k;
}

// At 44100 Hz the glide is 0.6 x 44100 = 26460 samples, which single precision holds
// as 26460.002: the counter is still a few thousandths above 0 at the 26461st sample,
// so that sample overshoots by an eighth of a sample before the delay settles.
TEST(Quiver, DefaultGlideAt44100HzLastsSixTenthsOfASecond)
{
    GlideProbe probe(44100);
    const std::vector<float> d = probe.delays(26560);
    for (size_t k : {1000, 5000, 13229, 20000, 26000})
        EXPECT_NEAR(d[k], 2734.0 * double(k + 1) / 26460.0, 0.2) << k;
    EXPECT_NEAR(d[26459], 2734.0f, 0.01f);
    EXPECT_NEAR(d[26460], 2734.125f, 0.01f);
    for (size_t k = 26461; k < d.size(); ++k) ASSERT_EQ(d[k], 2734.0f) << "settled, sample " << k;
}

// At a rate of 1 (or anything at or below 0) the glide lasts 0.6 samples: a change
// overshoots for one sample and then lands on the target.
TEST(Quiver, GlideOfSixTenthsOfASampleOvershootsOnce)
{
    GlideProbe probe(0);
    probe.rig.control("ap1samps") = 10;
    const std::vector<float> settle = probe.delays(256);
    // (Until sample 12 the taps reach back before the ramp began.)
    for (size_t k = 12; k < settle.size(); ++k) ASSERT_EQ(settle[k], 10.0f) << "sample " << k;
    probe.rig.control("ap1samps") = 100;
    const std::vector<float> jump = probe.delays(64);
    EXPECT_NEAR(jump[0], 10.0f + 90.0f / 0.6f, 1e-3f);
    for (size_t k = 1; k < jump.size(); ++k) ASSERT_EQ(jump[k], 100.0f) << "sample " << k;
}

TEST(Quiver, RatesOutsideOneTo192000BehaveAsTheNearestEnd)
{
    const std::vector<float> x = noise(3000);
    auto render = [&](int rate) {
        Quiver rig(rate);
        rig.set({{"ap1samps", 700}, {"innerap1fb", 0.5f}});
        return rig.run(x);
    };
    const std::vector<float> one = render(1), top = render(192000);
    EXPECT_TRUE(sameSamples(render(0), one));
    EXPECT_TRUE(sameSamples(render(-5), one));
    EXPECT_TRUE(sameSamples(render(500000), top));
    EXPECT_FALSE(sameSamples(one, top));
}

// Random targets and gains between blocks of random lengths (0 included), glides
// interrupted by new targets, targets far outside the range and targets that are not
// numbers, against the step-by-step model.
TEST(Quiver, MatchesTheStepByStepModelBitForBit)
{
    const int rates[] = {1000, 44100, 0, 192000};
    const float targets[] = {2734, 1, 0.5f, 37.25f, 500, 9999.5f, 10000};
    const float wild[] = {0, -50, 16382, 16383.5f, 20000, 3e9f, -3e9f, kNaN, kInf};
    const float gains[] = {0.25f, 0, -0.5f, 0.9f, -1};
    const int blocks_[] = {0, 1, 17, 64, 64, 64, 128};
    for (uint32_t episode = 0; episode < 12; ++episode) {
        Picker pick{episode + 11};
        const int rate = rates[episode % 4];
        const bool hostile = episode >= 4;
        Quiver rig(rate);
        Model model(rate);
        const std::vector<float> x = noise(rate == 1000 ? 20000 : 8000, episode + 3);
        size_t at = 0;
        while (at < x.size()) {
            if (pick.next() % 6 == 0)
                model.ap1samps =
                    hostile && pick.next() % 3 == 0 ? pick.from(wild) : pick.from(targets);
            if (pick.next() % 8 == 0) model.innerap1fb = pick.from(gains);
            rig.set({{"ap1samps", model.ap1samps}, {"innerap1fb", model.innerap1fb}});
            const int n = int(std::min<size_t>(size_t(pick.from(blocks_)), x.size() - at));
            std::vector<float> in(x.begin() + long(at), x.begin() + long(at + size_t(n)));
            std::vector<float> expected(static_cast<size_t>(n)), got(static_cast<size_t>(n));
            model.block(in.data(), expected.data(), n);
            float* i = in.data();
            float* o = got.data();
            rig.p->compute(n, &i, &o);
            ASSERT_TRUE(sameSamples(got, expected)) << "episode " << episode << " at " << at;
            at += size_t(n);
        }
    }
}

}  // namespace
