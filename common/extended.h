// The x87 extended format in software: a sign, a 15-bit biased exponent and a 64-bit
// significand whose integer bit is explicit, every operation rounded once to nearest
// even, as the x87 unit computes with its precision control at 64 bits.
//
// Values are kept in the x87 memory layout itself (the same bits as an 80-bit long
// double), so that a value is interchangeable with the hardware's:
//   exponent 1..32766   normal, sig * 2^(exponent - 16383 - 63)
//   exponent 0          zero or denormal, sig * 2^(1 - 16383 - 63), gradual underflow
//   exponent 32767      infinity (sig 0x8000000000000000) or not a number
// Not-a-number follows the x87 rules: an operation on one NaN gives it quieted, on two
// the one with the larger significand quieted, and an invalid operation (inf - inf,
// 0 * inf, 0 / 0, inf / inf) the "real indefinite" NaN (sign set, sig 0xC000...). A
// floating-point unit of another architecture would give its own default NaN there
// (positive on ARM); this type gives the x87 one everywhere.
//
// Only integer arithmetic is used, so no floating-point mode of the host (flush-to-zero
// on ARM, FTZ/DAZ on x86) reaches it, and floats go in and out through their bits.
// No __int128: 64-bit products are made of 32 x 32-bit ones.
#pragma once
#include <cstdint>
#include <cstring>
#include <limits>

namespace common {

class Extended {
public:
    uint64_t sig;  // significand, integer bit at bit 63
    uint16_t se;   // sign at bit 15, biased exponent in bits 0-14

    Extended() = default;
    constexpr Extended(uint16_t signAndExponent, uint64_t significand)
        : sig(significand), se(signAndExponent)
    {
    }
    explicit Extended(float value);
    explicit Extended(int32_t value);
    explicit operator float() const;

    static constexpr int kBias = 16383;
    static constexpr uint16_t kMaxExponent = 0x7FFF;
    static constexpr uint64_t kIntegerBit = 1ull << 63;
    static constexpr uint64_t kQuietBit = 1ull << 62;

    static constexpr Extended indefinite() { return Extended(0xFFFF, 0xC000000000000000ull); }
    bool isNaN() const { return (se & kMaxExponent) == kMaxExponent && (sig << 1) != 0; }
    bool isInfinite() const { return (se & kMaxExponent) == kMaxExponent && (sig << 1) == 0; }
    bool isZero() const { return (se & kMaxExponent) == 0 && sig == 0; }
    bool negative() const { return (se & 0x8000) != 0; }
    int exponent() const { return se & kMaxExponent; }

    // The rounded result of sign * (sig + rest / 2^64) * 2^(exponent - 16383 - 63),
    // where sig has its top bit set and the exponent may lie outside the format's range
    // (gradual underflow below it, infinity above). rest's lowest bit may carry a sticky
    // bit for everything below it.
    static Extended round(bool negative, int32_t exponent, uint64_t sig, uint64_t rest);
};

Extended operator+(Extended a, Extended b);
Extended operator-(Extended a, Extended b);
Extended operator*(Extended a, Extended b);
Extended operator/(Extended a, Extended b);
inline Extended operator-(Extended a)
{
    return Extended(static_cast<uint16_t>(a.se ^ 0x8000), a.sig);
}
bool operator<(Extended a, Extended b);
bool operator==(Extended a, Extended b);
inline bool operator>(Extended a, Extended b) { return b < a; }
inline bool operator<=(Extended a, Extended b) { return a < b || a == b; }
inline bool operator>=(Extended a, Extended b) { return b < a || a == b; }
inline bool operator!=(Extended a, Extended b) { return !(a == b); }

namespace extended_detail {

inline int leadingZeros(uint64_t v) { return __builtin_clzll(v); }  // v != 0

// The full 128-bit product of two 64-bit numbers, from four 32 x 32-bit products.
inline void multiply64(uint64_t a, uint64_t b, uint64_t& high, uint64_t& low)
{
    const uint64_t a0 = a & 0xFFFFFFFFu, a1 = a >> 32, b0 = b & 0xFFFFFFFFu, b1 = b >> 32;
    const uint64_t p00 = a0 * b0, p01 = a0 * b1, p10 = a1 * b0, p11 = a1 * b1;
    const uint64_t middle = (p00 >> 32) + (p01 & 0xFFFFFFFFu) + (p10 & 0xFFFFFFFFu);
    low = (middle << 32) | (p00 & 0xFFFFFFFFu);
    high = p11 + (p01 >> 32) + (p10 >> 32) + (middle >> 32);
}

// sig shifted right by `by` bits into (high, low), what falls below low kept as its
// lowest bit.
inline void shiftRightSticky(uint64_t sig, int32_t by, uint64_t& high, uint64_t& low)
{
    if (by == 0) {
        high = sig;
        low = 0;
    } else if (by < 64) {
        high = sig >> by;
        low = sig << (64 - by);
    } else if (by == 64) {
        high = 0;
        low = sig;
    } else if (by < 128) {
        high = 0;
        low = (sig >> (by - 64)) | ((sig << (128 - by)) != 0);
    } else {
        high = 0;
        low = sig != 0;
    }
}

// A finite nonzero operand as a significand with its top bit set and an exponent that
// goes below 1 for denormals.
inline void unpack(Extended x, int32_t& exponent, uint64_t& sig)
{
    exponent = x.exponent();
    sig = x.sig;
    if (exponent == 0) exponent = 1;
    if (!(sig & Extended::kIntegerBit)) {
        const int shift = leadingZeros(sig);
        sig <<= shift;
        exponent -= shift;
    }
}

// The NaN an operation on a and b gives when at least one of them is one.
inline Extended propagateNaN(Extended a, Extended b)
{
    Extended pick = a;
    if (!a.isNaN() || (b.isNaN() && b.sig > a.sig)) pick = b;
    pick.sig |= Extended::kQuietBit;
    return pick;
}

// |a| + |b|, with the sign `negative`.
inline Extended addMagnitudes(bool negative, Extended a, Extended b)
{
    int32_t ea, eb;
    uint64_t sa, sb;
    unpack(a, ea, sa);
    unpack(b, eb, sb);
    if (ea < eb) {
        const int32_t et = ea;
        ea = eb;
        eb = et;
        const uint64_t st = sa;
        sa = sb;
        sb = st;
    }
    uint64_t high, low;
    shiftRightSticky(sb, ea - eb, high, low);
    uint64_t sum = sa + high;
    if (sum < sa) {  // carried out of bit 63
        low = (low >> 1) | (sum << 63) | (low & 1);
        sum = (sum >> 1) | Extended::kIntegerBit;
        ++ea;
    }
    return Extended::round(negative, ea, sum, low);
}

// |a| - |b|, signed by the larger magnitude (negative is a's sign).
inline Extended subtractMagnitudes(bool negative, Extended a, Extended b)
{
    int32_t ea, eb;
    uint64_t sa, sb;
    unpack(a, ea, sa);
    unpack(b, eb, sb);
    if (ea < eb || (ea == eb && sa < sb)) {
        const int32_t et = ea;
        ea = eb;
        eb = et;
        const uint64_t st = sa;
        sa = sb;
        sb = st;
        negative = !negative;
    } else if (ea == eb && sa == sb) {
        return Extended(0, 0);  // an exact zero is positive when rounding to nearest
    }
    uint64_t high, low;
    shiftRightSticky(sb, ea - eb, high, low);
    uint64_t restLow = 0 - low;
    uint64_t restHigh = sa - high - (low != 0);
    if (restHigh == 0) {
        restHigh = restLow;
        restLow = 0;
        ea -= 64;
    }
    const int shift = leadingZeros(restHigh);
    if (shift) {
        restHigh = (restHigh << shift) | (restLow >> (64 - shift));
        restLow <<= shift;
        ea -= shift;
    }
    return Extended::round(negative, ea, restHigh, restLow);
}

}  // namespace extended_detail

inline Extended Extended::round(bool negative, int32_t exponent, uint64_t sig, uint64_t rest)
{
    const uint16_t sign = negative ? 0x8000 : 0;
    if (exponent < 1) {
        // Below the normal range: the significand moves right onto the denormal grid
        // and is rounded there, once.
        const int32_t shift = 1 - exponent;
        const uint64_t sticky = rest != 0;
        uint64_t high, low;
        extended_detail::shiftRightSticky(sig, shift, high, low);
        if (shift < 64) low |= (rest >> shift) | ((rest << (64 - shift)) != 0);
        sig = high;
        rest = low | sticky;
        exponent = 0;
    }
    if (rest > kIntegerBit || (rest == kIntegerBit && (sig & 1))) {
        ++sig;
        if (sig == 0) {
            sig = kIntegerBit;
            ++exponent;
        }
    }
    if (exponent == 0 && (sig & kIntegerBit)) exponent = 1;  // rounded up to the normal range
    if (exponent >= kMaxExponent)
        return Extended(static_cast<uint16_t>(sign | kMaxExponent), kIntegerBit);
    return Extended(static_cast<uint16_t>(sign | exponent), sig);
}

inline Extended::Extended(float value)
{
    uint32_t u;
    std::memcpy(&u, &value, sizeof u);
    const uint16_t sign = static_cast<uint16_t>((u >> 16) & 0x8000);
    const uint32_t e = (u >> 23) & 0xFF, fraction = u & 0x7FFFFF;
    if (e == 0xFF) {
        se = sign | kMaxExponent;
        sig = fraction ? kIntegerBit | kQuietBit | (uint64_t(fraction) << 40) : kIntegerBit;
    } else if (e == 0) {
        if (fraction == 0) {
            se = sign;
            sig = 0;
        } else {  // a float denormal, fraction * 2^-149, is a normal extended number
            const int shift = extended_detail::leadingZeros(fraction);
            sig = uint64_t(fraction) << shift;
            se = static_cast<uint16_t>(sign | (kBias + 63 - 149 - shift));
        }
    } else {
        se = static_cast<uint16_t>(sign | (e - 127 + kBias));
        sig = kIntegerBit | (uint64_t(fraction) << 40);
    }
}

inline Extended::Extended(int32_t value)
{
    const uint16_t sign = value < 0 ? 0x8000 : 0;
    const uint64_t magnitude = value < 0 ? 0 - uint64_t(int64_t(value)) : uint64_t(value);
    if (magnitude == 0) {
        se = 0;
        sig = 0;
        return;
    }
    const int shift = extended_detail::leadingZeros(magnitude);
    sig = magnitude << shift;
    se = static_cast<uint16_t>(sign | (kBias + 63 - shift));
}

inline Extended::operator float() const
{
    const uint32_t sign = uint32_t(se & 0x8000) << 16;
    uint32_t u;
    if (exponent() == kMaxExponent) {
        u = (sig << 1) == 0 ? sign | 0x7F800000u
                            : sign | 0x7FC00000u | uint32_t((sig >> 40) & 0x7FFFFF);
    } else if (isZero()) {
        u = sign;
    } else {
        int32_t e;
        uint64_t s;
        extended_detail::unpack(*this, e, s);
        const int32_t floatExponent = e - kBias + 127;
        // Keep 24 bits (fewer below the normal range), round on the rest.
        const int32_t drop = floatExponent >= 1 ? 40 : 40 + (1 - floatExponent);
        uint32_t kept;
        bool up;
        if (drop >= 65) {
            kept = 0;
            up = false;
        } else if (drop == 64) {
            kept = 0;
            up = (s << 1) != 0;  // above one half of the smallest denormal: s has its top bit set
        } else {
            kept = uint32_t(s >> drop);
            const uint64_t rest = s & ((uint64_t(1) << drop) - 1), half = uint64_t(1) << (drop - 1);
            up = rest > half || (rest == half && (kept & 1));
        }
        kept += up;
        if (floatExponent >= 1) {
            uint32_t fe = uint32_t(floatExponent);
            if (kept == (1u << 24)) {
                kept >>= 1;
                ++fe;
            }
            u = fe >= 255 ? sign | 0x7F800000u : sign | (fe << 23) | (kept & 0x7FFFFF);
        } else {
            u = sign | kept;  // a carry into bit 23 makes the smallest normal float
        }
    }
    float value;
    std::memcpy(&value, &u, sizeof value);
    return value;
}

inline Extended operator+(Extended a, Extended b)
{
    if (a.exponent() == Extended::kMaxExponent || b.exponent() == Extended::kMaxExponent) {
        if (a.isNaN() || b.isNaN()) return extended_detail::propagateNaN(a, b);
        if (a.isInfinite() && b.isInfinite() && a.negative() != b.negative())
            return Extended::indefinite();
        return a.isInfinite() ? a : b;
    }
    if (a.isZero()) {
        if (b.isZero()) return Extended(a.negative() && b.negative() ? 0x8000 : 0, 0);
        return b;
    }
    if (b.isZero()) return a;
    if (a.negative() == b.negative()) return extended_detail::addMagnitudes(a.negative(), a, b);
    return extended_detail::subtractMagnitudes(a.negative(), a, b);
}

inline Extended operator-(Extended a, Extended b)
{
    if (b.isNaN()) return extended_detail::propagateNaN(a, b);
    return a + -b;
}

inline Extended operator*(Extended a, Extended b)
{
    const bool negative = a.negative() != b.negative();
    const uint16_t sign = negative ? 0x8000 : 0;
    if (a.exponent() == Extended::kMaxExponent || b.exponent() == Extended::kMaxExponent) {
        if (a.isNaN() || b.isNaN()) return extended_detail::propagateNaN(a, b);
        if (a.isZero() || b.isZero()) return Extended::indefinite();
        return Extended(static_cast<uint16_t>(sign | Extended::kMaxExponent),
                        Extended::kIntegerBit);
    }
    if (a.isZero() || b.isZero()) return Extended(sign, 0);
    int32_t ea, eb;
    uint64_t sa, sb;
    extended_detail::unpack(a, ea, sa);
    extended_detail::unpack(b, eb, sb);
    uint64_t high, low;
    extended_detail::multiply64(sa, sb, high, low);
    int32_t e = ea + eb - Extended::kBias + 1;
    if (!(high & Extended::kIntegerBit)) {
        high = (high << 1) | (low >> 63);
        low <<= 1;
        --e;
    }
    return Extended::round(negative, e, high, low);
}

inline Extended operator/(Extended a, Extended b)
{
    const bool negative = a.negative() != b.negative();
    const uint16_t sign = negative ? 0x8000 : 0;
    const Extended infinity(static_cast<uint16_t>(sign | Extended::kMaxExponent),
                            Extended::kIntegerBit);
    if (a.exponent() == Extended::kMaxExponent || b.exponent() == Extended::kMaxExponent) {
        if (a.isNaN() || b.isNaN()) return extended_detail::propagateNaN(a, b);
        if (a.isInfinite() && b.isInfinite()) return Extended::indefinite();
        return a.isInfinite() ? infinity : Extended(sign, 0);
    }
    if (b.isZero()) return a.isZero() ? Extended::indefinite() : infinity;
    if (a.isZero()) return Extended(sign, 0);
    int32_t ea, eb;
    uint64_t sa, sb;
    extended_detail::unpack(a, ea, sa);
    extended_detail::unpack(b, eb, sb);
    // Long division, one quotient bit a step, the remainder kept below sb.
    int32_t e = ea - eb + Extended::kBias;
    uint64_t remainder;
    if (sa >= sb) {
        remainder = sa - sb;
    } else {
        remainder = (sa << 1) - sb;  // 2 sa - sb < sb: the wrapped difference is exact
        --e;
    }
    uint64_t quotient = 1;
    for (int i = 0; i < 63; ++i) {
        const bool carry = remainder >> 63;  // 2 * remainder may need 65 bits
        remainder <<= 1;
        quotient <<= 1;
        if (carry || remainder >= sb) {
            remainder -= sb;
            quotient |= 1;
        }
    }
    const bool carry = remainder >> 63;
    remainder <<= 1;
    uint64_t rest = 0;
    if (carry || remainder >= sb) {
        remainder -= sb;
        rest = Extended::kIntegerBit;
    }
    rest |= remainder != 0;
    return Extended::round(negative, e, quotient, rest);
}

inline bool operator<(Extended a, Extended b)
{
    if (a.isNaN() || b.isNaN()) return false;
    if (a.isZero() && b.isZero()) return false;
    const uint64_t ma = a.se & Extended::kMaxExponent, mb = b.se & Extended::kMaxExponent;
    const bool magnitudeLess = ma < mb || (ma == mb && a.sig < b.sig);
    const bool magnitudeEqual = ma == mb && a.sig == b.sig;
    if (a.negative() != b.negative()) return a.negative();
    return a.negative() ? !magnitudeLess && !magnitudeEqual : magnitudeLess;
}

inline bool operator==(Extended a, Extended b)
{
    if (a.isNaN() || b.isNaN()) return false;
    if (a.isZero() && b.isZero()) return true;
    return a.se == b.se && a.sig == b.sig;
}

// A value of either arithmetic from its x87 bits, and the bits of a value.
template <typename Real> Real extendedFromBits(uint16_t se, uint64_t sig);
template <> inline Extended extendedFromBits<Extended>(uint16_t se, uint64_t sig)
{
    return Extended(se, sig);
}
inline Extended extendedBits(Extended x) { return x; }

#if defined(__i386__) || defined(__x86_64__)
template <> inline long double extendedFromBits<long double>(uint16_t se, uint64_t sig)
{
    unsigned char bytes[sizeof(long double)] = {};
    std::memcpy(bytes, &sig, 8);
    std::memcpy(bytes + 8, &se, 2);
    long double value;
    std::memcpy(&value, bytes, sizeof value);
    return value;
}
inline Extended extendedBits(long double x)
{
    unsigned char bytes[sizeof(long double)];
    std::memcpy(bytes, &x, sizeof x);
    Extended e;
    std::memcpy(&e.sig, bytes, 8);
    std::memcpy(&e.se, bytes + 8, 2);
    return e;
}
#endif

// The arithmetic of crestel~ and of the earlier revision's crossfade: the x87 unit
// itself where there is one, the software format elsewhere. Both give the same bits.
#if defined(__i386__) || defined(__x86_64__)
static_assert(std::numeric_limits<long double>::digits == 64,
              "long double must be the x87 extended format (not -mlong-double-64)");
typedef long double ExtendedReal;
#else
typedef Extended ExtendedReal;
#endif

}  // namespace common
