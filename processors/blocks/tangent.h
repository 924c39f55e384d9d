// tan(x) of a float, correctly rounded for every float, with the same bits on every
// architecture: only integer arithmetic and double additions, multiplications and
// divisions (IEEE on SSE2, arm64 and VFP, none of them fused), no library call.
//
// The argument is reduced exactly, x = n pi/2 + r with |r| <= pi/4, by multiplying its
// 24-bit significand with 160 bits of 2/pi in integers (the bits before the window only
// add even multiples of pi/2); r comes out as the sum of two doubles. tan r is the
// quotient of the sine and cosine series of r in double, or minus the inverse quotient
// when n is odd. That quotient is within 3.3 units of the double's last place of tan x,
// and rounding it to a float gives the correctly rounded tangent of every float: run
// over all of them (bench/tangent_exhaustive.cpp), no tangent lies nearer the middle
// between two floats than 5.3e-10 of a float's unit, and no rounding goes astray.
//
// Zero and |x| < 2^-12 (denormals too) return x itself: tan x = x (1 + x^2/3 + ...) is
// nearer to x than half a unit of x's last place. Infinity gives a NaN, a NaN its own
// quiet NaN. The result never depends on the floating-point modes (flush to zero,
// denormals as zero): no intermediate value comes near the denormal doubles.
#pragma once
#include <cstdint>
#include <cstring>

#include "bits.h"
#include "tangent_tables.h"

namespace blocks {
namespace tangent_detail {

using common::bitsOf;
using common::doubleOf;
using common::floatOf;

// 2^e for a normal double exponent e.
inline double powerOfTwo(int e) { return doubleOf(static_cast<uint64_t>(1023 + e) << 52); }

inline int leadingZeros(uint64_t v)
{
    int n = 0;
    if (!(v >> 32)) n += 32, v <<= 32;
    if (!(v >> 48)) n += 16, v <<= 16;
    if (!(v >> 56)) n += 8, v <<= 8;
    if (!(v >> 60)) n += 4, v <<= 4;
    if (!(v >> 62)) n += 2, v <<= 2;
    if (!(v >> 63)) n += 1;
    return n;
}

// a = hi + lo with hi holding the upper 26 bits of a's significand (Veltkamp).
inline void split(double a, double& hi, double& lo)
{
    const double c = 134217729.0 * a;  // 2^27 + 1
    hi = c - (c - a);
    lo = a - hi;
}

// p + e = a b exactly (Dekker), for |a|, |b| <= 2.
inline void exactProduct(double a, double b, double& p, double& e)
{
    p = a * b;
    double ah, al, bh, bl;
    split(a, ah, al);
    split(b, bh, bl);
    e = ((ah * bh - p) + ah * bl + al * bh) + al * bl;
}

// |x| = m 2^s, pi/4 <= |x| < infinity: r = rh + rl and the parity of n.
inline bool reduce(uint32_t absBits, double& rh, double& rl)
{
    const uint64_t m = (absBits & 0x7fffffu) | 0x800000u;
    const int s = static_cast<int>(absBits >> 23) - 150;
    // Words j ... j + 4 of 2/pi: bit 32 j + i is worth 2^-(32 j + i); the bits before
    // them count m 2^s 2^-i with s - i >= 1, whole even numbers.
    const int j = s >= 1 ? (s - 1) / 32 : 0;
    uint64_t limb[6];
    uint64_t carry = 0;
    for (int i = 4; i >= 0; --i) {
        const uint64_t t = m * tangent_tables::kTwoOverPi[j + i] + carry;
        limb[4 - i] = t & 0xffffffffu;
        carry = t >> 32;
    }
    limb[5] = carry;
    // The product is x 2/pi times 2^q, q = 160 - (s - 32 j), 128 <= q <= 184: put bit q
    // (the parity of the whole part) at the top of three 64-bit words.
    uint64_t p2 = limb[5] << 32 | limb[4];
    uint64_t p1 = limb[3] << 32 | limb[2];
    uint64_t p0 = limb[1] << 32 | limb[0];
    const int shift = 191 - (160 - (s - 32 * j));  // 7 ... 63
    p2 = p2 << shift | p1 >> (64 - shift);
    p1 = p1 << shift | p0 >> (64 - shift);
    p0 <<= shift;
    bool odd = (p2 >> 63) != 0;
    // The fraction f, 128 bits of it; from one half on, x = (n + 1) pi/2 - (1 - f) pi/2.
    uint64_t fh = p2 << 1 | p1 >> 63;
    uint64_t fl = p1 << 1 | p0 >> 63;
    const bool negative = (fh >> 63) != 0;
    if (negative) {
        odd = !odd;
        fl = ~fl + 1;
        fh = ~fh + (fl == 0 ? 1 : 0);
    }
    // f = 0 needs x to be a multiple of pi/2, which no float is.
    const int zeros = fh != 0 ? leadingZeros(fh) : 64 + leadingZeros(fl);
    if (zeros > 0 && zeros < 64) {
        fh = fh << zeros | fl >> (64 - zeros);
        fl <<= zeros;
    } else if (zeros >= 64) {
        fh = fl << (zeros - 64);
        fl = 0;
    }
    // f = (fh 2^64 + fl) 2^-(128 + zeros), in two doubles of 53 bits each.
    const double high =
        static_cast<double>(static_cast<int64_t>(fh >> 11)) * powerOfTwo(-53 - zeros);
    const double low = static_cast<double>(static_cast<int64_t>((fh & 0x7ffu) << 42 | fl >> 22)) *
                       powerOfTwo(-106 - zeros);
    // r = f pi/2
    const double halfPiHigh = doubleOf(tangent_tables::kHalfPiHigh);
    const double halfPiLow = doubleOf(tangent_tables::kHalfPiLow);
    double product, error;
    exactProduct(high, halfPiHigh, product, error);
    const double rest = error + (high * halfPiLow + low * halfPiHigh);
    rh = product + rest;
    rl = rest - (rh - product);
    if (negative) rh = -rh, rl = -rl;
    return odd;
}

// tan |x| in double for pi/4 <= |x| < infinity or 2^-12 <= |x| < pi/4, before the
// rounding to a float.
inline double evaluate(uint32_t absBits)
{
    double rh, rl;
    bool odd = false;
    if (absBits < 0x3f490fdbu) {  // |x| < pi/4
        float ax;
        std::memcpy(&ax, &absBits, sizeof ax);
        rh = ax;
        rl = 0.0;
    } else {
        odd = reduce(absBits, rh, rl);
    }
    // sin r and cos r by their series, to r^17 / 17! and r^18 / 18!: for |r| <= pi/4
    // the next terms are below 2^-62 of the sums.
    const double z = rh * rh;
    const double sineTail =
        z * (-1.0 / 6 +
             z * (1.0 / 120 +
                  z * (-1.0 / 5040 +
                       z * (1.0 / 362880 +
                            z * (-1.0 / 39916800 +
                                 z * (1.0 / 6227020800 + z * (-1.0 / 1307674368000 +
                                                              z * (1.0 / 355687428096000))))))));
    const double cosineTail =
        z * (-1.0 / 2 +
             z * (1.0 / 24 +
                  z * (-1.0 / 720 +
                       z * (1.0 / 40320 + z * (-1.0 / 3628800 +
                                               z * (1.0 / 479001600 +
                                                    z * (-1.0 / 87178291200 +
                                                         z * (1.0 / 20922789888000 +
                                                              z * (-1.0 / 6402373705728000)))))))));
    const double sine = rh + (rl + rh * sineTail);
    const double cosine = 1.0 + (cosineTail - rh * rl);
    return odd ? -cosine / sine : sine / cosine;
}

}  // namespace tangent_detail

inline float tangent(float x)
{
    using namespace tangent_detail;
    const uint32_t bits = bitsOf(x);
    const uint32_t sign = bits & 0x80000000u;
    const uint32_t absBits = bits & 0x7fffffffu;
    if (absBits < 0x39800000u) return x;  // |x| < 2^-12
    if (absBits >= 0x7f800000u)           // a NaN stays itself, made quiet; infinity has none
        return floatOf(absBits > 0x7f800000u ? bits | 0x00400000u : 0x7fc00000u);
    const float result = static_cast<float>(evaluate(absBits));
    return sign ? -result : result;
}

}  // namespace blocks
