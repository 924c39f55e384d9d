// Written by generate_tangent.py; do not edit.
#pragma once
#include <cstdint>

namespace blocks {
namespace tangent_tables {

// 2/pi = 0.w0 w1 w2 ... in binary, 32 bits a word.
constexpr uint32_t kTwoOverPi[8] = {
    0xa2f9836eu, 0x4e441529u, 0xfc2757d1u, 0xf534ddc0u,
    0xdb629599u, 0x3c439041u, 0xfe5163abu, 0xdebbc561u,
};

// pi/2 = kHalfPiHigh + kHalfPiLow, to 2^-105 of it (the bits of the doubles).
constexpr uint64_t kHalfPiHigh = 0x3ff921fb54442d18ull;  // 1.5707963267948966
constexpr uint64_t kHalfPiLow = 0x3c91a62633145c07ull;   // 6.123233995736766e-17

}  // namespace tangent_tables
}  // namespace blocks
