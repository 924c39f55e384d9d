// bits - the bit patterns of floats and doubles, for tests that compare results bit for
// bit (a NaN keeps its sign and payload).
#pragma once
#include <cstdint>
#include <cstring>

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
