// Third-order (four-point) Lagrange read of a delay line at a fractional delay d.
//
// With i = trunc(d), the four samples read are m, m + 1, m + 2 and m + 3 old, where
// m = trunc(d - 1): once d reaches 1 they are the samples i - 1 ... i + 2 old around the
// delay; below a delay of 1 the youngest stays at the current sample while the weights
// go on extrapolating. The weights are built from the distances of d from the four
// whole delays,
//
//     e_ = (d + 1) - i,  e0 = d - i,  e1 = d - (i + 1),  e2 = d - (i + 2),
//     p = e_ e0,  q = e1 e2,
//     w0 = -(q e0) / 3,  w1 = e_ q,  w2 = e2 p,  w3 = (e1 / 6) p,
//
// and the value is ((w1 x1 - w2 x2) + w0 x0) / 2 + w3 x3, x_k the sample m + k old
// (w1 and w2 are twice the true weights: the halving is done once, on the sum).
// A whole delay reads its sample exactly. Only the low bits of m take part, so a delay
// beyond the line (or below zero) reads it modulo its length; a delay that is not a
// number or lies beyond the int32 range gives m = -2147483648 and not-a-number weights
// where d is one.
//
// The weights and the terms are separate steps: a processor that sums the terms in
// another order (or forms a term in another way) takes the weights and the samples and
// adds them itself, with the same bits as before.
#pragma once
#include <cstdint>

#include "delayline.h"
#include "truncate.h"

namespace blocks {

struct FourPointLagrange {
    uint32_t youngest;      // m: the age of the youngest of the four samples
    float w0, w1, w2, w3;   // weights of the samples m, m + 1, m + 2 and m + 3 old
    float youngestProduct;  // q e0: w0 before its factor -1/3

    void set(float d)
    {
        const int32_t whole = common::truncateToInt32(d);
        const uint32_t i = static_cast<uint32_t>(whole);
        youngest = static_cast<uint32_t>(common::truncateToInt32(d - 1.0f));
        const float fi0 = static_cast<float>(whole);
        const float fi1 = static_cast<float>(static_cast<int32_t>(i + 1u));
        const float fi2 = static_cast<float>(static_cast<int32_t>(i + 2u));
        const float eBefore = (d + 1.0f) - fi0;
        const float e0 = d - fi0;
        const float e1 = d - fi1;
        const float e2 = d - fi2;
        const float p = eBefore * e0;
        const float q = e1 * e2;
        w1 = eBefore * q;
        w2 = e2 * p;
        youngestProduct = q * e0;
        w0 = (-youngestProduct) * 0.33333334f;
        w3 = (e1 * 0.16666667f) * p;
    }

    // The sample m + k old in a line of Size samples at counter value `now`.
    template <uint32_t Size>
    float sample(const DelayLine<Size>& line, uint32_t now, uint32_t k) const
    {
        return line.data[(now - (youngest + k)) & DelayLine<Size>::kMask];
    }

    // The same for a line given as its memory and mask (length mask + 1).
    float sample(const float* line, uint32_t mask, uint32_t now, uint32_t k) const
    {
        return line[(now - (youngest + k)) & mask];
    }

    // The interpolated value from the four samples, in the order given above.
    float interpolate(float x0, float x1, float x2, float x3) const
    {
        return (((w1 * x1 - w2 * x2) + w0 * x0) * 0.5f) + w3 * x3;
    }

    template <uint32_t Size> float read(const DelayLine<Size>& line, uint32_t now) const
    {
        return interpolate(sample(line, now, 0), sample(line, now, 1), sample(line, now, 2),
                           sample(line, now, 3));
    }

    float read(const float* line, uint32_t mask, uint32_t now) const
    {
        return interpolate(sample(line, mask, now, 0), sample(line, mask, now, 1),
                           sample(line, mask, now, 2), sample(line, mask, now, 3));
    }
};

}  // namespace blocks
