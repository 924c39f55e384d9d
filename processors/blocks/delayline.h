// Power-of-two delay line, written at a running sample counter and read relative to
// it. Counter and delay arithmetic is unsigned, so it wraps modulo 2^32 exactly as a
// two's-complement counter would, and the mask keeps every index inside the line.
#pragma once
#include <cstdint>

namespace blocks {

template <uint32_t Size> struct DelayLine {
    static_assert(Size != 0 && (Size & (Size - 1)) == 0, "line length must be a power of two");
    static constexpr uint32_t kMask = Size - 1;

    float data[Size];

    void clear()
    {
        for (uint32_t i = 0; i < Size; ++i) data[i] = 0.0f;
    }

    // The element at counter value `position`.
    float& at(uint32_t position) { return data[position & kMask]; }

    // The sample written `delay` samples before counter value `now` (any int32 delay).
    float ago(uint32_t now, int32_t delay) const
    {
        return data[(now - static_cast<uint32_t>(delay)) & kMask];
    }
};

}  // namespace blocks
