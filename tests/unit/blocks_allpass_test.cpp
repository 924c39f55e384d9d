// The linear tap and the interpolated allpass cell that the nested diffusers share.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

#include "blocks/allpasscell.h"
#include "blocks/lineartap.h"

namespace {

using Tap16 = blocks::LinearTap<16>;
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();

struct TapCase {
    float delay;
    uint32_t nearAge, farAge;
    float nearWeight, farWeight;
};

// Ages are in samples before the current one, reduced to a 16-sample line.
TEST(LinearTap, ResolvesDelayIntoAgesAndWeights)
{
    const TapCase cases[] = {
        {2.25f, 2, 3, 0.75f, 0.25f},  // plain interpolation
        {0.0f, 0, 1, 1.0f, 0.0f},     // the value written in the same sample
        {14.5f, 14, 15, 0.5f, 0.5f},
        {15.5f, 15, 0, 0.5f, 0.5f},    // the older neighbour wraps onto the current sample
        {16.0f, 0, 1, 1.0f, 0.0f},     // a whole line length is heard as no delay
        {37.75f, 5, 6, 0.25f, 0.75f},  // 37 mod 16
        {-0.5f, 0, 1, 1.5f, -0.5f},    // truncation toward zero, extrapolating weights
        {-1.5f, 15, 0, 1.5f, -0.5f},   // almost a line length old
        {-3e9f, 0, 1, -2147483648.0f + 3e9f, -3e9f + 2147483648.0f},  // beyond int32: i = -2^31
        {3e9f, 0, 1, -2147483648.0f - 3e9f, 3e9f + 2147483648.0f},
    };
    for (const TapCase& c : cases) {
        Tap16 tap;
        tap.set(c.delay);
        EXPECT_EQ(tap.nearAge, c.nearAge) << "delay " << c.delay;
        EXPECT_EQ(tap.farAge, c.farAge) << "delay " << c.delay;
        EXPECT_EQ(tap.nearWeight, c.nearWeight) << "delay " << c.delay;
        EXPECT_EQ(tap.farWeight, c.farWeight) << "delay " << c.delay;
    }
}

TEST(LinearTap, DelaysThatAreNotNumbersOrInfiniteStayInsideTheLine)
{
    for (float delay : {kNaN, kInf, -kInf}) {
        Tap16 tap;
        tap.set(delay);
        EXPECT_EQ(tap.nearAge, 0u);  // -2^31 reduced to the line
        EXPECT_EQ(tap.farAge, 1u);
    }
    Tap16 inf;
    inf.set(kInf);
    EXPECT_EQ(inf.nearWeight, -kInf);
    EXPECT_EQ(inf.farWeight, kInf);
}

TEST(LinearTap, ReadsRelativeToTheWriteCounterAcrossItsWrap)
{
    blocks::DelayLine<16> line;
    for (uint32_t k = 0; k < 16; ++k) line.data[k] = float(k);
    Tap16 tap;
    tap.set(3.25f);
    // Counter 0xFFFFFFFF sits at element 15; three and four samples older are 12 and 11.
    const uint32_t now = 0xFFFFFFFFu;
    EXPECT_EQ(tap.nearTerm(line, now), 0.75f * 12.0f);
    EXPECT_EQ(tap.farTerm(line, now), 0.25f * 11.0f);
    EXPECT_EQ(tap.farFirst(line, now), 0.25f * 11.0f + 0.75f * 12.0f);
    // One step on, the counter wraps to 0 and the same ages are elements 13 and 12.
    EXPECT_EQ(tap.farFirst(line, now + 1u), 0.25f * 12.0f + 0.75f * 13.0f);
}

// Runs one plain cell (delayed value from its own line) over an impulse.
std::vector<float> cellImpulse(float gain, int selector, float delay, int length)
{
    auto* line = new blocks::DelayLine<64>;
    line->clear();
    float reg[2] = {0.0f, 0.0f};
    blocks::LinearTap<64> tap;
    tap.set(delay);
    blocks::AllpassCell<64> cell(*line, reg, gain, selector);
    std::vector<float> out;
    for (int n = 0; n < length; ++n) {
        const float x = n == 0 ? 1.0f : 0.0f;
        const float m = cell.feedback() + x;
        cell.write(uint32_t(n), m);
        cell.readLine(tap, uint32_t(n));
        out.push_back(cell.output(m));
        cell.advance();
    }
    cell.finish();
    delete line;
    return out;
}

// With b = 1 the cell is the allpass m[n] = x[n] + g m[n-P-1], y[n] = m[n-P-1] - g m[n]:
// -g at once, then (1 - g^2) g^(k-1) every P + 1 samples, and its energy is 1.
TEST(AllpassCell, OlderSelectorIsAnAllpassWithOneSampleMoreThanItsTap)
{
    const float g = 0.6f;
    const int P = 4;
    const std::vector<float> h = cellImpulse(g, 1, float(P), 600);
    double energy = 0.0;
    for (int n = 0; n < int(h.size()); ++n) {
        double expected = 0.0;
        if (n == 0)
            expected = -g;
        else if (n % (P + 1) == 0)
            expected = (1.0 - double(g) * g) * std::pow(double(g), n / (P + 1) - 1);
        EXPECT_NEAR(h[n], expected, 1e-6) << "sample " << n;
        energy += double(h[n]) * h[n];
    }
    EXPECT_NEAR(energy, 1.0, 1e-6);
}

// With b = 0 the feed-forward term is one sample younger than the fed-back value:
// the first echo comes at P, not P + 1, while the recirculation still takes P + 1.
TEST(AllpassCell, YoungerSelectorFeedsForwardOneSampleEarlier)
{
    const float g = 0.5f;
    const int P = 4;
    const std::vector<float> h = cellImpulse(g, 0, float(P), 3 * P + 3);
    std::vector<float> expected(h.size(), 0.0f);
    expected[0] = -g;          // -g m[0]
    expected[P] = 1.0f;        // m[0] fed forward
    expected[P + 1] = -g * g;  // -g m[P+1], m[P+1] = g m[0]
    expected[2 * P + 1] = g;   // m[P+1] fed forward
    expected[2 * P + 2] = -g * g * g;
    expected[3 * P + 2] = g * g;
    for (size_t n = 0; n < h.size(); ++n) EXPECT_EQ(h[n], expected[n]) << "sample " << n;
}

TEST(AllpassCell, SelectorIsTheControlLimitedToTheRegister)
{
    const struct {
        float control;
        int selector;
    } cases[] = {
        {0.0f, 0},  {0.5f, 0},  {0.999f, 0}, {1.0f, 1},  // declared range: truncation
        {1.7f, 1},  {2.0f, 1},  {5.0f, 1},   {1e10f, 1}, {kInf, 1},
        {-0.5f, 0}, {-1.0f, 0}, {-1e10f, 0}, {-kInf, 0}, {kNaN, 0},
    };
    for (const auto& c : cases) EXPECT_EQ(blocks::cellSelector(c.control), c.selector) << c.control;
}

}  // namespace
