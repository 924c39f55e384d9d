// Lanes: a vector layer over GCC's vector extensions for processors that run along
// time several samples to a vector, in 128-, 256- or 512-bit registers: loads, stores
// and broadcasts, an 8x8 transpose, pairs in the low lanes, interleaving of two
// channels. Every operation is the single-precision one of each lane, so a lane
// computes exactly what the scalar code computes.
#pragma once
#include <cstring>

// The helpers below return vectors wider than the default instruction set's
// registers; they are always inlined into functions built for the wider sets (AVX2,
// AVX-512), so no call ever passes one, and GCC's note about that calling convention
// (in every file that includes this one) does not apply.
#pragma GCC diagnostic ignored "-Wpsabi"
namespace blocks {
namespace lanes {

// GCC vector extensions: one text that becomes 128-, 256- or 512-bit instructions in the
// function it is inlined into (aulora~'s wide chunk is built once for AVX2 and once for
// AVX-512). Element-wise + - * are single-precision operations like any other, rounded
// one at a time and never contracted.
template <int W> struct Lanes {
    typedef float type __attribute__((vector_size(4 * W), aligned(4)));
    typedef int index __attribute__((vector_size(4 * W)));  // lane numbers for shuffles
};
typedef Lanes<4>::type v4;
typedef Lanes<8>::type v8;
typedef Lanes<16>::type v16;
typedef Lanes<8>::index v8i;

#define LANES_INLINE __attribute__((always_inline)) inline

template <class V> LANES_INLINE V load(const float* p)
{
    V v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

template <class V> LANES_INLINE void store(float* p, const V& v) { std::memcpy(p, &v, sizeof v); }

template <class V> LANES_INLINE V splat(float x)
{
    V v;
    for (unsigned j = 0; j < sizeof v / sizeof x; ++j) v[j] = x;
    return v;
}

// Eight rows of eight become eight columns: r[j][k] takes the old r[k][j].
LANES_INLINE void transpose8(v8* r)
{
    const v8i lo = {0, 8, 1, 9, 4, 12, 5, 13}, hi = {2, 10, 3, 11, 6, 14, 7, 15};
    const v8i even = {0, 1, 8, 9, 4, 5, 12, 13}, odd = {2, 3, 10, 11, 6, 7, 14, 15};
    const v8i first = {0, 1, 2, 3, 8, 9, 10, 11}, second = {4, 5, 6, 7, 12, 13, 14, 15};
    const v8 t0 = __builtin_shuffle(r[0], r[1], lo), t1 = __builtin_shuffle(r[0], r[1], hi);
    const v8 t2 = __builtin_shuffle(r[2], r[3], lo), t3 = __builtin_shuffle(r[2], r[3], hi);
    const v8 t4 = __builtin_shuffle(r[4], r[5], lo), t5 = __builtin_shuffle(r[4], r[5], hi);
    const v8 t6 = __builtin_shuffle(r[6], r[7], lo), t7 = __builtin_shuffle(r[6], r[7], hi);
    const v8 s0 = __builtin_shuffle(t0, t2, even), s1 = __builtin_shuffle(t0, t2, odd);
    const v8 s2 = __builtin_shuffle(t1, t3, even), s3 = __builtin_shuffle(t1, t3, odd);
    const v8 s4 = __builtin_shuffle(t4, t6, even), s5 = __builtin_shuffle(t4, t6, odd);
    const v8 s6 = __builtin_shuffle(t5, t7, even), s7 = __builtin_shuffle(t5, t7, odd);
    r[0] = __builtin_shuffle(s0, s4, first), r[4] = __builtin_shuffle(s0, s4, second);
    r[1] = __builtin_shuffle(s1, s5, first), r[5] = __builtin_shuffle(s1, s5, second);
    r[2] = __builtin_shuffle(s2, s6, first), r[6] = __builtin_shuffle(s2, s6, second);
    r[3] = __builtin_shuffle(s3, s7, first), r[7] = __builtin_shuffle(s3, s7, second);
}

// Two floats into the low lanes of a vector whose other lanes are 0, and back.
LANES_INLINE v4 loadPair(const float* p)
{
    double d;
    std::memcpy(&d, p, sizeof d);
    return reinterpret_cast<v4>(__extension__(double __attribute__((vector_size(16)))){d, 0.0});
}
LANES_INLINE void storePair(float* p, const v4& v) { std::memcpy(p, &v, 2 * sizeof(float)); }

// a0 b0 a1 b1 ... in two vectors, and back.
template <int W>
LANES_INLINE void interleave(const typename Lanes<W>::type& a, const typename Lanes<W>::type& b,
                             typename Lanes<W>::type& lo, typename Lanes<W>::type& hi)
{
    typename Lanes<W>::index first, second;
    for (int j = 0; j < W; ++j) first[j] = (j & 1) * W + j / 2, second[j] = first[j] + W / 2;
    lo = __builtin_shuffle(a, b, first);
    hi = __builtin_shuffle(a, b, second);
}
template <int W>
LANES_INLINE void deinterleave(const typename Lanes<W>::type& lo, const typename Lanes<W>::type& hi,
                               typename Lanes<W>::type& a, typename Lanes<W>::type& b)
{
    typename Lanes<W>::index even, odd;
    for (int j = 0; j < W; ++j) even[j] = 2 * j, odd[j] = 2 * j + 1;
    a = __builtin_shuffle(lo, hi, even);
    b = __builtin_shuffle(lo, hi, odd);
}

}  // namespace lanes
}  // namespace blocks
