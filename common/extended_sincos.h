// The sine and cosine of a float, correctly rounded (to nearest even) to the extended
// format's 64-bit significand, in integer arithmetic only: the same bits on every
// architecture and whatever the floating-point modes.
//
// The argument w = m 2^e (m an integer of 24 bits) is reduced exactly: x = w 2/pi is
// formed from the bits of 2/pi that can reach its last two integer bits and the
// fraction (Payne and Hanek's method), x = q + f with q an integer and |f| <= 1/2, and
// r = f pi/2 in [-pi/4, pi/4]. Below pi/4, r is w itself. sin r and cos r then come from
// their series in unsigned fixed point of N words of 32 bits:
//   sin r = r (1 - z/3! + z^2/5! - ...),  cos r = 1 - z/2! + z^2/4! - ...,  z = r^2,
// with r a normalised fraction times a power of two, so that tiny arguments lose
// nothing. For N = 4 (128 bits) the result carries an error below 2^7 units of its
// 128th bit (r: 8 units from the truncations of f, pi/4 and their product; z: 20 units;
// each series: one unit a step, damped by z <= 0.62, with the coefficients' own units,
// 20 units in all; the last product and subtraction two more; doubled for the at most
// one bit of normalisation). The result is rounded to 64 bits when it lies more than
// 2^10 units from a midpoint between two extended numbers; otherwise the whole
// computation is redone with N = 8 (256 bits, the same bound at its own 256th bit). A
// sine or cosine of a nonzero float is never itself a midpoint (it is transcendental),
// so the wider pass decides every case that needs it.
#pragma once
#include <cstdint>
#include <cstring>

#include "extended.h"
#include "extended_sincos_tables.h"

namespace common {
namespace sincos_detail {

using sincos_tables::kFractionWords;

inline int leadingZeros32(uint32_t v) { return __builtin_clz(v); }  // v != 0

// The top N words of the 2N-word product of two N-word fractions (least significant
// word first), and the word below them.
template <int N>
inline void multiply(const uint32_t* a, const uint32_t* b, uint32_t* top, uint32_t* below = nullptr)
{
    uint32_t r[2 * N] = {};
    for (int i = 0; i < N; ++i) {
        uint64_t carry = 0;
        for (int j = 0; j < N; ++j) {
            const uint64_t t = uint64_t(a[i]) * b[j] + r[i + j] + carry;
            r[i + j] = uint32_t(t);
            carry = t >> 32;
        }
        r[i + N] = uint32_t(carry);
    }
    for (int i = 0; i < N; ++i) top[i] = r[N + i];
    if (below) *below = r[N - 1];
}

// a - b, a >= b.
template <int N> inline void subtract(const uint32_t* a, const uint32_t* b, uint32_t* out)
{
    uint64_t borrow = 0;
    for (int i = 0; i < N; ++i) {
        const uint64_t t = uint64_t(a[i]) - b[i] - borrow;
        out[i] = uint32_t(t);
        borrow = (t >> 32) & 1;
    }
}

template <int N> inline bool isZero(const uint32_t* a)
{
    for (int i = 0; i < N; ++i)
        if (a[i]) return false;
    return true;
}

// The 32 bits of the `count`-word number v that start at bit `at` (bits outside it are 0).
inline uint32_t bitsAt(const uint32_t* v, int count, int at)
{
    if (at <= -32 || at >= 32 * count) return 0;
    if (at < 0) return v[0] << -at;
    const int word = at >> 5, shift = at & 31;
    uint32_t low = v[word] >> shift;
    if (shift && word + 1 < count) low |= v[word + 1] << (32 - shift);
    return low;
}

template <int N> inline int leadingZeros(const uint32_t* v)
{
    for (int i = N - 1; i >= 0; --i)
        if (v[i]) return 32 * (N - 1 - i) + leadingZeros32(v[i]);
    return 32 * N;
}

// v shifted left by `by` bits (0 <= by < 32 N), into out.
template <int N> inline void shiftLeft(const uint32_t* v, int by, uint32_t* out)
{
    uint32_t copy[N];
    for (int i = 0; i < N; ++i) copy[i] = v[i];
    for (int i = 0; i < N; ++i) out[i] = bitsAt(copy, N, 32 * i - by);
}

// |value| = mantissa * 2^-shift, the mantissa a fraction in [1/2, 1).
template <int N> struct Scaled {
    uint32_t mantissa[N];
    int shift;
    bool negative;
};

// The nearest extended number to the approximation; false when it lies too close to a
// midpoint for the error bound to decide.
template <int N> inline bool roundToExtended(const Scaled<N>& v, Extended& out)
{
    const uint64_t sig = (uint64_t(v.mantissa[N - 1]) << 32) | v.mantissa[N - 2];
    const uint64_t tail = (uint64_t(v.mantissa[N - 3]) << 32) | v.mantissa[N - 4];
    // value = sig 2^(-64 - shift) = sig 2^(exponent - 16383 - 63); the words below the
    // tail's 64 bits only matter on a midpoint, which the test below excludes.
    out = Extended::round(v.negative, 16382 - v.shift, sig, tail | !isZero<N - 4>(v.mantissa));
    // The distance of the whole tail (the N - 2 words below the 64 bits) from one half,
    // against the bound of 2^10 units of the last word.
    uint32_t distance[N - 2], half[N - 2] = {};
    half[N - 3] = 0x80000000u;
    const uint32_t* tailWords = v.mantissa;
    if (tailWords[N - 3] >> 31)
        subtract<N - 2>(tailWords, half, distance);
    else
        subtract<N - 2>(half, tailWords, distance);
    for (int i = 1; i < N - 2; ++i)
        if (distance[i]) return true;
    return distance[0] > 1024;
}

// sin and cos of a finite nonzero float magnitude given as m 2^e, in N words, or false
// when a result is undecided at this width.
template <int N>
inline bool sinCosMagnitude(uint32_t m, int e, bool belowQuarterPi, Scaled<N>& sine,
                            Scaled<N>& cosine)
{
    uint32_t r[N] = {};
    int shift;  // r = R 2^-shift
    bool rNegative = false;
    unsigned quadrant = 0;
    if (belowQuarterPi) {
        const int lz = leadingZeros32(m);
        r[N - 1] = m << lz;
        shift = lz - e - 32;
    } else {
        // x = m 2^e 2/pi from the words of 2/pi that reach x mod 4 (the earlier ones
        // give multiples of 4): word j has the weight 2^(-32 (j + 1)).
        constexpr int kM = N + 3;        // fraction words of x: three words for cancellation
        constexpr int kWindow = kM + 3;  // words of 2/pi taken
        const int first = e >= 2 ? (e - 2) >> 5 : 0;
        uint32_t product[kWindow + 1];
        uint64_t carry = 0;
        for (int i = 0; i < kWindow; ++i) {
            const uint64_t t =
                uint64_t(m) * sincos_tables::kTwoOverPi[first + kWindow - 1 - i] + carry;
            product[i] = uint32_t(t);
            carry = t >> 32;
        }
        product[kWindow] = uint32_t(carry);
        const int point = 32 * (first + kWindow) - e;  // the bit of weight 1
        uint32_t f[kM];
        for (int i = 0; i < kM; ++i) f[i] = bitsAt(product, kWindow + 1, point - 32 * kM + 32 * i);
        quadrant = bitsAt(product, kWindow + 1, point) & 3;
        if (f[kM - 1] >> 31) {  // f >= 1/2: x lies nearer the next integer
            ++quadrant;
            rNegative = true;
            uint64_t borrow = 0;
            for (int i = 0; i < kM; ++i) {
                const uint64_t t = uint64_t(0) - f[i] - borrow;
                f[i] = uint32_t(t);
                borrow = (t >> 32) & 1;
            }
        }
        quadrant &= 3;
        const int lz = leadingZeros<kM>(f);
        if (lz > 32 * (kM - N) - 8) return false;  // too few bits of f left for N words
        uint32_t F[N];
        for (int i = 0; i < N; ++i) F[i] = bitsAt(f, kM, 32 * kM - lz - 32 * N + 32 * i);
        uint32_t piOver4[N];
        for (int i = 0; i < N; ++i) piOver4[i] = sincos_tables::kPiOver4[kFractionWords - N + i];
        uint32_t below;
        multiply<N>(F, piOver4, r, &below);
        // |r| = F 2^-lz pi/2 = (F pi/4) 2^(1 - lz)
        shift = lz - 1;
        if (!(r[N - 1] >> 31)) {
            for (int i = N - 1; i > 0; --i) r[i] = (r[i] << 1) | (r[i - 1] >> 31);
            r[0] = (r[0] << 1) | (below >> 31);
            ++shift;
        }
    }

    // z = r^2 as a plain fraction.
    uint32_t z[N];
    multiply<N>(r, r, z);
    if (2 * shift >= 32 * N) {
        for (int i = 0; i < N; ++i) z[i] = 0;
    } else if (shift > 0) {
        uint32_t copy[N];
        for (int i = 0; i < N; ++i) copy[i] = z[i];
        for (int i = 0; i < N; ++i) z[i] = bitsAt(copy, N, 32 * i + 2 * shift);
    }

    // The series to a last term below 2^(-32 N - 8) for z <= 0.62.
    constexpr int kTerms = N == 4 ? 17 : 29;
    auto coefficient = [](int n, uint32_t* out) {
        for (int i = 0; i < N; ++i)
            out[i] = sincos_tables::kInverseFactorial[n - 2][kFractionWords - N + i];
    };
    uint32_t t[N], c[N], zt[N];
    // 1 - sin(r)/r = z (1/3! - z (1/5! - ...))
    coefficient(2 * kTerms + 1, t);
    for (int k = kTerms - 1; k >= 1; --k) {
        coefficient(2 * k + 1, c);
        multiply<N>(z, t, zt);
        subtract<N>(c, zt, t);
    }
    uint32_t sinDeficit[N];
    multiply<N>(z, t, sinDeficit);
    // 1 - cos(r) = z (1/2! - z (1/4! - ...))
    coefficient(2 * kTerms, t);
    for (int k = kTerms - 1; k >= 1; --k) {
        coefficient(2 * k, c);
        multiply<N>(z, t, zt);
        subtract<N>(c, zt, t);
    }
    uint32_t cosDeficit[N];
    multiply<N>(z, t, cosDeficit);

    Scaled<N> sinR, cosR;
    uint32_t rTimes[N];
    multiply<N>(r, sinDeficit, rTimes);
    subtract<N>(r, rTimes, sinR.mantissa);
    const int normalise = leadingZeros<N>(sinR.mantissa);
    shiftLeft<N>(sinR.mantissa, normalise, sinR.mantissa);
    sinR.shift = shift + normalise;
    sinR.negative = rNegative;
    if (isZero<N>(cosDeficit)) {
        // cos r = 1 to this precision: 1/2 2^1
        for (int i = 0; i < N; ++i) cosR.mantissa[i] = 0;
        cosR.mantissa[N - 1] = 0x80000000u;
        cosR.shift = -1;
    } else {
        const uint32_t zero[N] = {};
        subtract<N>(zero, cosDeficit, cosR.mantissa);  // 1 - deficit, as a fraction
        cosR.shift = 0;
    }
    cosR.negative = false;

    switch (quadrant) {
    case 0: sine = sinR, cosine = cosR; break;
    case 1:
        sine = cosR, cosine = sinR;
        cosine.negative = !cosine.negative;
        break;
    case 2:
        sine = sinR, cosine = cosR;
        sine.negative = !sine.negative;
        cosine.negative = !cosine.negative;
        break;
    default:
        sine = cosR, cosine = sinR;
        sine.negative = !sine.negative;
        break;
    }
    return true;
}

// The largest float below pi/4 (0.78539813); pi/4 itself lies between it and the next.
constexpr uint32_t kBelowQuarterPi = 0x3F490FDAu;

template <int N> inline bool sinCosAtWidth(uint32_t bits, Extended& s, Extended& c)
{
    const uint32_t magnitude = bits & 0x7FFFFFFFu;
    const uint32_t exponentBits = magnitude >> 23;
    uint32_t m = magnitude & 0x7FFFFF;
    int e = -149;
    if (exponentBits) {
        m |= 0x800000;
        e = int(exponentBits) - 150;
    }
    Scaled<N> sine, cosine;
    if (!sinCosMagnitude<N>(m, e, magnitude <= kBelowQuarterPi, sine, cosine)) return false;
    if (bits >> 31) sine.negative = !sine.negative;  // sin(-w) = -sin w
    const bool sineDecided = roundToExtended<N>(sine, s);
    const bool cosineDecided = roundToExtended<N>(cosine, c);
    return sineDecided && cosineDecided;
}

}  // namespace sincos_detail

// How a cosine and sine were found: at the first width, the wider one, or neither
// decided (never seen for any float; the wider result is used).
enum class SinCosPath { Narrow, Wide, Undecided };

// sin w and cos w rounded to extended. A NaN gives itself quieted (as the x87 unit
// widens it), an infinity the x87 default NaN.
inline SinCosPath sinCosExtended(float w, Extended& s, Extended& c)
{
    uint32_t bits;
    std::memcpy(&bits, &w, sizeof bits);
    if ((bits & 0x7F800000u) == 0x7F800000u) {
        s = c = (bits & 0x7FFFFFu) ? Extended(w) : Extended::indefinite();
        return SinCosPath::Narrow;
    }
    if ((bits & 0x7FFFFFFFu) == 0) {
        s = Extended(w);  // a signed zero
        c = Extended(0x3FFF, Extended::kIntegerBit);
        return SinCosPath::Narrow;
    }
    s = c = Extended::indefinite();
    if (sincos_detail::sinCosAtWidth<4>(bits, s, c)) return SinCosPath::Narrow;
    if (sincos_detail::sinCosAtWidth<8>(bits, s, c)) return SinCosPath::Wide;
    return SinCosPath::Undecided;
}

}  // namespace common
