// bits - the bit patterns of floats and doubles and back, through the bytes (no
// conversion: a NaN keeps its sign and payload, and no floating-point mode applies).
#pragma once
#include <cstdint>
#include <cstring>

namespace common {

inline uint32_t bitsOf(float x)
{
    uint32_t b;
    std::memcpy(&b, &x, sizeof b);
    return b;
}

inline uint64_t bitsOf(double x)
{
    uint64_t b;
    std::memcpy(&b, &x, sizeof b);
    return b;
}

inline float floatOf(uint32_t b)
{
    float x;
    std::memcpy(&x, &b, sizeof x);
    return x;
}

inline double doubleOf(uint64_t b)
{
    double x;
    std::memcpy(&x, &b, sizeof x);
    return x;
}

}  // namespace common
