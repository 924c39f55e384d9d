// Defined float-to-integer conversion and the rate clamp that most processors use.
#pragma once
#include <cstdint>

namespace blocks {

// Truncation toward zero to a signed 32-bit integer, defined for every input: a value
// that is not a number or lies outside the int32 range gives -2147483648, the result
// of the x86 truncating conversion (cvttss2si), instead of undefined behaviour.
template <typename Real>
inline int32_t truncate_to_int32(Real value)
{
    if (value >= Real(-2147483648.0) && value < Real(2147483648.0))
        return static_cast<int32_t>(value);
    return INT32_MIN;
}

// The sample rate limited to 1 ... 192000, as most processors use it for their constants.
inline int32_t clamp_rate(int32_t rate)
{
    return rate < 1 ? 1 : (rate > 192000 ? 192000 : rate);
}

}  // namespace blocks
