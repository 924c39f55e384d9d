// FourPointLagrange and its four-lane form: a cubic through the samples is read back
// at any delay between them, a whole delay reads its sample exactly, and every lane of
// the four-lane read has the bits of the scalar read, wrapping and odd delays included.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <random>

#include "blocks/delayline.h"
#include "blocks/lagrange.h"
#include "blocks/lagrange4.h"
#include "blocks/lanes.h"

namespace {

uint32_t bitsOf(float x)
{
    if (std::isnan(x)) return 0x7fc00000u;  // which NaN an operation passes on is open
    uint32_t b;
    std::memcpy(&b, &x, sizeof b);
    return b;
}

// The sample `age` samples old is c(age), a cubic; the counter stands at `now`.
double cubic(double age)
{
    return 0.25 - 0.031 * age + 0.0042 * age * age - 0.00017 * age * age * age;
}

template <uint32_t Size> void fillWithCubic(blocks::DelayLine<Size>& line, uint32_t now, int ages)
{
    line.clear();
    for (int a = 0; a < ages; ++a)
        line.at(now - static_cast<uint32_t>(a)) = static_cast<float>(cubic(a));
}

TEST(BlocksLagrange, ReadsACubicBetweenTheSamples)
{
    blocks::DelayLine<64> line;
    const uint32_t now = 4000000005u;  // the counter wraps past the line many times
    fillWithCubic(line, now, 40);
    for (double d = 1.0; d < 30.0; d += 0.0625 + 1.0 / 1024) {
        blocks::FourPointLagrange r;
        r.set(static_cast<float>(d));
        EXPECT_NEAR(r.read(line, now), cubic(static_cast<float>(d)), 2e-6) << d;
        // the same read through the line's memory and mask
        EXPECT_EQ(bitsOf(r.read(line.data, 63u, now)), bitsOf(r.read(line, now))) << d;
    }
}

TEST(BlocksLagrange, WholeDelaysReadTheirSampleExactly)
{
    blocks::DelayLine<64> line;
    const uint32_t now = 77;
    fillWithCubic(line, now, 64);
    for (int d = 1; d < 60; ++d) {
        blocks::FourPointLagrange r;
        r.set(static_cast<float>(d));
        EXPECT_EQ(r.youngest, static_cast<uint32_t>(d - 1));
        EXPECT_EQ(bitsOf(r.read(line, now)), bitsOf(line.ago(now, d))) << d;
    }
}

// Delays of a line length and more, negative ones and ones that are not a number or lie
// beyond the int32 range: the read takes the low bits of the age and stays in the line.
TEST(BlocksLagrange, OddDelaysStayInsideTheLine)
{
    blocks::DelayLine<64> line;
    fillWithCubic(line, 9, 64);
    const float cases[] = {64.5f, 1000.25f, -3.75f, 3e9f, std::numeric_limits<float>::quiet_NaN()};
    for (float d : cases) {
        blocks::FourPointLagrange r;
        r.set(d);
        const float v = r.read(line, 9);
        if (std::isnan(d)) {
            EXPECT_TRUE(std::isnan(v));
        } else {
            EXPECT_TRUE(std::isfinite(v)) << d;
        }
        if (!(std::fabs(d) < 2147483648.0f)) {
            EXPECT_EQ(r.youngest, 0x80000000u) << d;
        }
    }
    blocks::FourPointLagrange whole, wrapped;
    whole.set(10.5f);
    wrapped.set(10.5f + 64.0f);
    EXPECT_EQ(bitsOf(whole.read(line, 9)), bitsOf(wrapped.read(line, 9)));
}

// Four lines in one block of memory; the delays change from sample to sample (new
// weights), hold (kept weights), wrap around the lines' ends and leave the range.
TEST(BlocksLagrange, FourLanesGiveTheScalarBits)
{
    constexpr uint32_t size = 256, mask = size - 1;
    static float lines[4][size];
    std::mt19937 gen(5);
    std::uniform_real_distribution<float> sample(-1.0f, 1.0f), delay(0.0f, 300.0f);
    for (auto& line : lines)
        for (float& s : line) s = sample(gen);
    typedef blocks::FourPointLagrange4 Lanes4;
    const uint32_t offsets[4] = {0, size, 2 * size, 3 * size};
    Lanes4::Offsets offset;
    std::memcpy(&offset, offsets, sizeof offset);
    blocks::FourPointLagrange4 lanes;
    const float odd[] = {0.0f,  0.5f,  255.9f, 256.0f,
                         -1.5f, 1e10f, -1e10f, std::numeric_limits<float>::quiet_NaN()};
    uint32_t now = 0xfffffff0u;
    for (int step = 0; step < 4000; ++step, ++now) {
        alignas(16) float d[4];
        for (int n = 0; n < 4; ++n) {
            if (step % 5 == 4) continue;  // the delays of the step before, bit for bit
            d[n] = step % 97 == n ? odd[(step / 97 + n) % 8] : delay(gen);
        }
        lanes.aim(blocks::lanes::load<Lanes4::Vector>(d));
        alignas(16) float got[4];
        blocks::lanes::store(got, lanes.read(lines[0], offset, mask, now));
        for (int n = 0; n < 4; ++n) {
            blocks::FourPointLagrange r;
            r.set(d[n]);
            ASSERT_EQ(bitsOf(got[n]), bitsOf(r.read(lines[n], mask, now)))
                << "lane " << n << " delay " << d[n] << " step " << step;
        }
    }
}

}  // namespace
