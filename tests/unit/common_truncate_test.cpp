// common::truncateToInt32: defined for every float and double, and the same as the
// x86 truncating conversion, which the processors' vector code uses directly (compared
// with the instruction itself where there is one).
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "truncate.h"

namespace {

const float kNan = std::numeric_limits<float>::quiet_NaN();
const float kInf = std::numeric_limits<float>::infinity();

// Values on both sides of every edge: zero, the ends of the int32 range (the largest
// floats below 2^31 and at -2^31, and the first ones beyond), infinities and NaN.
TEST(CommonTruncate, FloatsMatchTheHardwareConversion)
{
    const struct {
        float value;
        int32_t expected;
    } cases[] = {{0.0f, 0},
                 {-0.0f, 0},
                 {0.999f, 0},
                 {-0.999f, 0},
                 {1.5f, 1},
                 {-1.5f, -1},
                 {2147483520.0f, 2147483520},
                 {2147483648.0f, INT32_MIN},
                 {-2147483648.0f, INT32_MIN},
                 {-2147483904.0f, INT32_MIN},
                 {1e30f, INT32_MIN},
                 {-1e30f, INT32_MIN},
                 {kInf, INT32_MIN},
                 {-kInf, INT32_MIN},
                 {kNan, INT32_MIN},
                 {1e-45f, 0},
                 {16777217.0f, 16777216},
                 {-8388607.5f, -8388607}};
    for (const auto& c : cases) {
        EXPECT_EQ(common::truncateToInt32(c.value), c.expected) << c.value;
#if defined(__SSE2__)
        EXPECT_EQ(common::truncateToInt32(c.value), _mm_cvttss_si32(_mm_set_ss(c.value)))
            << c.value;
#endif
    }
}

TEST(CommonTruncate, DoublesTruncateFromTheDoubleItself)
{
    const struct {
        double value;
        int32_t expected;
    } cases[] = {
        {2147483647.9, 2147483647},  // a float would have rounded this to 2^31
        {-2147483648.9, INT32_MIN},  // beyond the range by less than one
        {-2147483647.9, -2147483647},
        {0.99999999999, 0},
        {-0.99999999999, 0},
        {2147483648.0, INT32_MIN},
        {static_cast<double>(kNan), INT32_MIN},
        {-static_cast<double>(kInf), INT32_MIN},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(common::truncateToInt32(c.value), c.expected) << c.value;
#if defined(__SSE2__)
        EXPECT_EQ(common::truncateToInt32(c.value), _mm_cvttsd_si32(_mm_set_sd(c.value)))
            << c.value;
#endif
    }
}

}  // namespace
