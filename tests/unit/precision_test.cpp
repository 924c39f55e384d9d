// The block conversions of double-precision Pd under the modes the host thread runs
// under (flush-to-zero and denormals-are-zero): every block length and every place of
// a value in float's denormal range give what the exact conversion gives.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "bits.h"
#include "fpmode.h"
#include "precision.h"

using common::bitsOf;

namespace {

// Runs its body with FTZ and DAZ set (ARM: FZ), as Pd's scheduler thread does.
class HostModes : public ::testing::Test {
protected:
    void SetUp() override
    {
        saved_ = torvik_fp_control();
        torvik_set_fp_control(saved_ | TORVIK_FP_FLUSH);
    }
    void TearDown() override { torvik_set_fp_control(saved_); }

private:
    unsigned saved_ = 0;
};

// Values a block may hold: ordinary samples, zeros of both signs, and values at and
// around float's denormal range, from both sides.
const double kSpecial[] = {1e-40,
                           -1e-40,
                           0.75 * std::ldexp(1.0, -149),
                           std::ldexp(1.0, -150),
                           std::ldexp(1.0, -126) * (1 - 1e-9),
                           std::ldexp(1.0, -126),
                           -std::ldexp(1.0, -127),
                           1e-310,
                           0.0,
                           -0.0,
                           1e-30,
                           0.1};

TEST_F(HostModes, NarrowingIsExactForEveryLengthAndPlace)
{
    for (int n = 1; n <= 67; ++n)
        for (double special : kSpecial)
            for (int at : {0, n / 2, n - 1}) {
                std::vector<double> in(n);
                for (int j = 0; j < n; ++j) in[j] = 0.25 + 0.001 * j;
                in[at] = special;
                std::vector<float> got(n), want(n);
                precision::narrow(got.data(), in.data(), n);
                precision::narrow_exactly(want.data(), in.data(), n);
                for (int j = 0; j < n; ++j)
                    ASSERT_EQ(bitsOf(got[j]), bitsOf(want[j]))
                        << "n " << n << " value " << special << " at " << j;
            }
    // the exact conversion keeps float's denormals, which FTZ alone would flush (the bits
    // are compared: under DAZ a denormal compares equal to zero)
    float tiny = 0;
    precision::narrow_exactly(&tiny, &kSpecial[0], 1);
    EXPECT_EQ(bitsOf(tiny), 0x000116c2u);  // 1e-40 as the nearest float
}

TEST_F(HostModes, WideningIsExactForEveryLengthAndPlace)
{
    const float denormals[] = {1e-40f, -1e-40f, 1.4e-45f, -0.0f, 0.0f, 1.17549435e-38f, 0.5f};
    for (int n = 1; n <= 67; ++n)
        for (float special : denormals)
            for (int at : {0, n / 2, n - 1}) {
                std::vector<float> in(n);
                for (int j = 0; j < n; ++j) in[j] = 0.25f + 0.001f * j;
                in[at] = special;
                std::vector<double> got(n), want(n);
                precision::widen(got.data(), in.data(), n);
                precision::widen_exactly(want.data(), in.data(), n);
                for (int j = 0; j < n; ++j)
                    ASSERT_EQ(bitsOf(got[j]), bitsOf(want[j]))
                        << "n " << n << " value " << special << " at " << j;
            }
    double wide = 0;
    const float tiny = 1e-40f;
    precision::widen_exactly(&wide, &tiny, 1);
    EXPECT_EQ(wide, std::ldexp(double(0x116c2), -149));
}

TEST_F(HostModes, SingleValuesAndTheModesAreLeftAsFound)
{
    // the modes are in force: a plain conversion flushes what the exact ones keep
    volatile double tinyDouble = 1e-40;
    volatile float tinyFloat = 1e-40f;
    EXPECT_EQ(bitsOf(static_cast<float>(tinyDouble)), 0u);
    EXPECT_EQ(static_cast<double>(tinyFloat), 0.0);
    const unsigned before = torvik_fp_control();
    EXPECT_EQ(bitsOf(precision::nearest_float(1.00000009)), bitsOf(1.00000012f));
    EXPECT_EQ(bitsOf(precision::nearest_float(1e-40)), 0x000116c2u);
    EXPECT_EQ(precision::widen(1e-40f), std::ldexp(double(0x116c2), -149));
    EXPECT_EQ(torvik_fp_control() & ~TORVIK_FP_STATUS, before & ~TORVIK_FP_STATUS);
}

}  // namespace
