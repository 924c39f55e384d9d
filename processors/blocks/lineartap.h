// Two-point linear interpolating read of a delay line at a fractional delay.
//
// The delay P (samples) is resolved once per block into a whole age i and two
// weights; every sample then reads the values i and i + 1 samples old, 0 samples old
// being the value written in the current sample:
//
//     near = L[t - i],  far = L[t - (i + 1)],  w0 = (i + 1) - P,  w1 = P - i.
//
// For 0 <= P < Size - 1 this is plain linear interpolation. Only the low bits of i
// take part, so every delay reads inside the line: a delay of Size samples or more is
// heard modulo Size, a negative one reads values almost a line length old with
// extrapolating weights, and a delay that is not a number or lies beyond the int32
// range resolves to i = -2147483648 (with not-a-number weights where P is one).
//
// The two terms are handed out separately because the structures that use the tap
// sum them, and other terms, in different orders.
#pragma once
#include <cstdint>

#include "delayline.h"
#include "truncate.h"

namespace blocks {

template <uint32_t Size> struct LinearTap {
    static_assert(Size != 0 && (Size & (Size - 1)) == 0, "line length must be a power of two");
    static constexpr uint32_t kMask = Size - 1;

    uint32_t nearAge;  // i, reduced to the line
    uint32_t farAge;   // i + 1, reduced to the line
    float nearWeight;  // w0
    float farWeight;   // w1

    void set(float delay)
    {
        const int32_t whole = common::truncateToInt32(delay);
        const uint32_t age = static_cast<uint32_t>(whole);
        const int32_t next = static_cast<int32_t>(age + 1u);  // i + 1 as an integer, wrapping
        nearWeight = static_cast<float>(next) - delay;
        farWeight = delay - static_cast<float>(whole);
        nearAge = age & kMask;
        farAge = (age + 1u) & kMask;
    }

    float nearTerm(const DelayLine<Size>& line, uint32_t now) const
    {
        return nearWeight * line.data[(now - nearAge) & kMask];
    }

    float farTerm(const DelayLine<Size>& line, uint32_t now) const
    {
        return farWeight * line.data[(now - farAge) & kMask];
    }

    // The interpolated value with the older sample's term first.
    float farFirst(const DelayLine<Size>& line, uint32_t now) const
    {
        return farTerm(line, now) + nearTerm(line, now);
    }
};

}  // namespace blocks
