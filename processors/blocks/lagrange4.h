// Four four-point Lagrange reads side by side, one per SSE lane (elsewhere one per lane
// of a GCC vector): lane n reads the line
// that starts offset[n] floats after a common base, at its own delay d[n], with the
// operations of FourPointLagrange (lagrange.h) in the same order, so every lane gives
// the bits of the scalar read. The weights depend on the delays alone and are kept
// until the delays change; the conversion to integer gives -2147483648 for a delay out
// of range, as common::truncateToInt32 does.
#pragma once
#include <cstdint>

#if defined(__SSE2__)
#include <emmintrin.h>

namespace blocks {

struct FourPointLagrange4 {
    typedef __m128 Vector;
    typedef __m128i Offsets;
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

    // The four lanes' values at counter value I, summed as FourPointLagrange::interpolate.
    __attribute__((always_inline)) __m128 read(const float* base, __m128i offset, uint32_t mask,
                                               uint32_t I) const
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
        const __m128 x3 = r0, x2 = r1, x1 = r2, x0 = r3;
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
#else
#include "lanes.h"
#include "truncate.h"

namespace blocks {

struct FourPointLagrange4 {
    typedef lanes::v4 Vector;
    typedef uint32_t Offsets __attribute__((vector_size(16)));
    typedef int32_t Ints __attribute__((vector_size(16)));

    Offsets delayBits;      // the delays the weights belong to, bit for bit
    Vector w0, w1, w2, w3;  // weights of the samples m, m + 1, m + 2, m + 3 ago
    Offsets back;           // m + 3: how long ago the oldest of the four was written

    // No delay has the bits all ones (a NaN), so the first aim computes the weights.
    FourPointLagrange4()
        : delayBits(Offsets{~0u, ~0u, ~0u, ~0u}), w0(lanes::splat<Vector>(0.0f)), w1(w0), w2(w0),
          w3(w0), back(Offsets{0u, 0u, 0u, 0u})
    {
    }

    // The distances, their products and the weights as FourPointLagrange forms them;
    // the integer parts as x86's truncating conversion gives them (common/truncate.h).
    __attribute__((always_inline)) void aim(Vector d)
    {
        const Offsets bits = reinterpret_cast<Offsets>(d);
        const Ints same = bits == delayBits;
        if (same[0] & same[1] & same[2] & same[3]) return;
        delayBits = bits;
        const Vector one = lanes::splat<Vector>(1.0f);
        const Vector less = d - one;
        Ints whole, m;
        for (int j = 0; j < 4; ++j) {
            whole[j] = common::truncateToInt32(d[j]);
            m[j] = common::truncateToInt32(less[j]);
        }
        const Offsets u = reinterpret_cast<Offsets>(whole);  // sums wrap, as in SSE
        const Vector eBefore = (d + one) - __builtin_convertvector(whole, Vector);
        const Vector e0 = d - __builtin_convertvector(whole, Vector);
        const Vector e1 = d - __builtin_convertvector(reinterpret_cast<Ints>(u + 1u), Vector);
        const Vector e2 = d - __builtin_convertvector(reinterpret_cast<Ints>(u + 2u), Vector);
        const Vector p = eBefore * e0;
        const Vector q = e1 * e2;
        w1 = eBefore * q;
        w2 = e2 * p;
        w0 = (-(q * e0)) * lanes::splat<Vector>(0.33333334f);
        w3 = (e1 * lanes::splat<Vector>(0.16666667f)) * p;
        back = reinterpret_cast<Offsets>(m) + 3u;
    }

    // The four lanes' values at counter value I, summed as FourPointLagrange::interpolate.
    __attribute__((always_inline)) Vector read(const float* base, Offsets offset, uint32_t mask,
                                               uint32_t I) const
    {
        const Offsets oldest = (I - back) & mask;
        const Offsets at = offset + oldest;
        Vector r[4];
        const Ints inside = oldest <= mask - 3u;
        if (inside[0] & inside[1] & inside[2] & inside[3]) {
            for (int k = 0; k < 4; ++k) r[k] = lanes::load<Vector>(base + at[k]);
        } else {
            // Some run of four crosses the end of its line.
            for (int k = 0; k < 4; ++k) {
                const float* X = base + offset[k];
                const uint32_t j = oldest[k];
                r[k] = Vector{X[j], X[(j + 1u) & mask], X[(j + 2u) & mask], X[(j + 3u) & mask]};
            }
        }
        // Rows were lanes, oldest sample first; columns are x3, x2, x1, x0.
        const Vector x3 = {r[0][0], r[1][0], r[2][0], r[3][0]};
        const Vector x2 = {r[0][1], r[1][1], r[2][1], r[3][1]};
        const Vector x1 = {r[0][2], r[1][2], r[2][2], r[3][2]};
        const Vector x0 = {r[0][3], r[1][3], r[2][3], r[3][3]};
        const Vector sum = (w1 * x1 - w2 * x2) + w0 * x0;
        return sum * lanes::splat<Vector>(0.5f) + w3 * x3;
    }
};

}  // namespace blocks
#endif
