// The 32-bit linear congruential generator: s = s * 1103515245 + 12345, wrapping
// modulo 2^32. The wrap is done in unsigned arithmetic; the value is read back as
// a signed two's-complement integer.
#pragma once
#include <cstdint>

namespace blocks {

struct Lcg32 {
    uint32_t state;  // 0 after reset, so the first value is 12345

    void reset() { state = 0; }

    int32_t next()
    {
        state = state * 1103515245u + 12345u;
        return static_cast<int32_t>(state);  // two's complement (defined since C++20, GCC always)
    }
};

}  // namespace blocks
