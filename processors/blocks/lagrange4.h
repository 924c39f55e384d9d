// Four four-point Lagrange reads side by side, one per SSE lane: lane n reads the line
// that starts offset[n] floats after a common base, at its own delay d[n], with the
// operations of FourPointLagrange (lagrange.h) in the same order, so every lane gives
// the bits of the scalar read. The weights depend on the delays alone and are kept
// until the delays change; the conversion to integer gives -2147483648 for a delay out
// of range, as common::truncateToInt32 does.
#pragma once
#include <emmintrin.h>

#include <cstdint>

namespace blocks {

struct FourPointLagrange4 {
    __m128i delayBits;      // the delays the weights belong to, bit for bit
    __m128 w0, w1, w2, w3;  // weights of the samples m, m + 1, m + 2, m + 3 ago
    __m128i back;           // m + 3: how long ago the oldest of the four was written

    // No delay has the bits all ones (a NaN), so the first aim computes the weights.
    FourPointLagrange4()
        : delayBits(_mm_set1_epi32(-1)), w0(_mm_setzero_ps()), w1(w0), w2(w0), w3(w0),
          back(_mm_setzero_si128())
    {
    }

    // The distances, their products and the weights as FourPointLagrange forms them.
    __attribute__((always_inline)) void aim(__m128 d)
    {
        const __m128i bits = _mm_castps_si128(d);
        if (_mm_movemask_epi8(_mm_cmpeq_epi32(bits, delayBits)) == 0xFFFF) return;
        delayBits = bits;
        const __m128 one = _mm_set1_ps(1.0f);
        const __m128i whole = _mm_cvttps_epi32(d);
        const __m128i m = _mm_cvttps_epi32(_mm_sub_ps(d, one));
        const __m128 eBefore = _mm_sub_ps(_mm_add_ps(d, one), _mm_cvtepi32_ps(whole));
        const __m128 e0 = _mm_sub_ps(d, _mm_cvtepi32_ps(whole));
        const __m128 e1 = _mm_sub_ps(d, _mm_cvtepi32_ps(_mm_add_epi32(whole, _mm_set1_epi32(1))));
        const __m128 e2 = _mm_sub_ps(d, _mm_cvtepi32_ps(_mm_add_epi32(whole, _mm_set1_epi32(2))));
        const __m128 p = _mm_mul_ps(eBefore, e0);
        const __m128 q = _mm_mul_ps(e1, e2);
        w1 = _mm_mul_ps(eBefore, q);
        w2 = _mm_mul_ps(e2, p);
        w0 =
            _mm_mul_ps(_mm_xor_ps(_mm_mul_ps(q, e0), _mm_set1_ps(-0.0f)), _mm_set1_ps(0.33333334f));
        w3 = _mm_mul_ps(_mm_mul_ps(e1, _mm_set1_ps(0.16666667f)), p);
        back = _mm_add_epi32(m, _mm_set1_epi32(3));
    }

    // Sign bits, one per lane, flipped in the samples a lane reads.
    typedef uint32_t Signs __attribute__((vector_size(16)));

    // The four lanes' values at counter value I, summed as FourPointLagrange::interpolate.
    __attribute__((always_inline)) __m128 read(const float* base, __m128i offset, uint32_t mask,
                                               uint32_t I) const
    {
        return read(base, offset, mask, I, Signs{0u, 0u, 0u, 0u});
    }

    // The same with the samples of the lanes whose bit is set in `flip` negated before
    // they are weighted: the bits of a read of a line that holds the negated samples.
    __attribute__((always_inline)) __m128 read(const float* base, __m128i offset, uint32_t mask,
                                               uint32_t I, Signs flip) const
    {
        const __m128i oldest =
            _mm_and_si128(_mm_sub_epi32(_mm_set1_epi32(static_cast<int32_t>(I)), back),
                          _mm_set1_epi32(static_cast<int32_t>(mask)));
        const __m128i at = _mm_add_epi32(offset, oldest);
        const uint32_t a0 = static_cast<uint32_t>(_mm_cvtsi128_si32(at));
        const uint32_t a1 = static_cast<uint32_t>(_mm_cvtsi128_si32(_mm_shuffle_epi32(at, 0x55)));
        const uint32_t a2 = static_cast<uint32_t>(_mm_cvtsi128_si32(_mm_shuffle_epi32(at, 0xAA)));
        const uint32_t a3 = static_cast<uint32_t>(_mm_cvtsi128_si32(_mm_shuffle_epi32(at, 0xFF)));
        __m128 r0, r1, r2, r3;
        const __m128i last = _mm_set1_epi32(static_cast<int32_t>(mask - 3u));
        if (_mm_movemask_epi8(_mm_cmpgt_epi32(oldest, last)) == 0) {
            r0 = _mm_loadu_ps(base + a0);
            r1 = _mm_loadu_ps(base + a1);
            r2 = _mm_loadu_ps(base + a2);
            r3 = _mm_loadu_ps(base + a3);
        } else {
            // Some run of four crosses the end of its line.
            r0 = wrapped(base, offset, oldest, 0, mask);
            r1 = wrapped(base, offset, oldest, 1, mask);
            r2 = wrapped(base, offset, oldest, 2, mask);
            r3 = wrapped(base, offset, oldest, 3, mask);
        }
        // Rows were lanes, oldest sample first; columns become x3, x2, x1, x0.
        _MM_TRANSPOSE4_PS(r0, r1, r2, r3);
        const __m128 x3 = (__m128)((Signs)r0 ^ flip), x2 = (__m128)((Signs)r1 ^ flip);
        const __m128 x1 = (__m128)((Signs)r2 ^ flip), x0 = (__m128)((Signs)r3 ^ flip);
        const __m128 sum =
            _mm_add_ps(_mm_sub_ps(_mm_mul_ps(w1, x1), _mm_mul_ps(w2, x2)), _mm_mul_ps(w0, x0));
        return _mm_add_ps(_mm_mul_ps(sum, _mm_set1_ps(0.5f)), _mm_mul_ps(w3, x3));
    }

    static __m128 wrapped(const float* base, __m128i offset, __m128i oldest, int lane,
                          uint32_t mask)
    {
        alignas(16) uint32_t o[4], p[4];
        _mm_store_si128(reinterpret_cast<__m128i*>(o), offset);
        _mm_store_si128(reinterpret_cast<__m128i*>(p), oldest);
        const float* X = base + o[lane];
        const uint32_t k = p[lane];
        return _mm_setr_ps(X[k], X[(k + 1u) & mask], X[(k + 2u) & mask], X[(k + 3u) & mask]);
    }
};

}  // namespace blocks
