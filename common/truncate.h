// Defined float-to-integer conversion, shared by the binding, the processors and the
// control objects.
#pragma once
#include <cstdint>

namespace common {

// Truncation toward zero to a signed 32-bit integer, defined for every input: a value
// that is not a number or lies outside the int32 range gives -2147483648, the result
// of the x86 truncating conversion (cvttss2si), instead of undefined behaviour.
template <typename Real> inline int32_t truncateToInt32(Real value)
{
    if (value >= Real(-2147483648.0) && value < Real(2147483648.0))
        return static_cast<int32_t>(value);
    return INT32_MIN;
}

}  // namespace common
