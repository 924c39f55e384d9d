// The software extended format against the x87 unit, operation by operation: random
// operands over the whole exponent range, cancelling sums, products and quotients whose
// rounding lies on or near a midpoint, results below the normal range and beyond it,
// and the edge values. TORVIK_EXTENDED_CASES sets the number of random cases of each
// kind (the default keeps the test quick).
#include "extended.h"

#include <gtest/gtest.h>

#include <cfloat>
#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <vector>

using common::Extended;

// The references are the x87 unit and glibc's x87 sincosl: x86 only.
#if defined(__i386__) || defined(__x86_64__)

namespace {

long long caseCount()
{
    const char* v = std::getenv("TORVIK_EXTENDED_CASES");
    return v ? std::atoll(v) : 200000;
}

// Same result: equal bits, or both NaN with the same significand (the sign of a NaN is
// not part of the comparison).
bool same(Extended a, Extended b)
{
    if (a.isNaN() || b.isNaN()) return a.isNaN() && b.isNaN() && a.sig == b.sig;
    return a.se == b.se && a.sig == b.sig;
}

std::string show(Extended x)
{
    char text[64];
    std::snprintf(text, sizeof text, "%04x:%016" PRIx64, x.se, x.sig);
    return text;
}

// Operands: mostly normal numbers of any exponent, with denormals, zeros, infinities and
// NaNs mixed in; significands either random or with only their top bits set (so that
// products and sums land exactly on midpoints).
class Operands {
public:
    explicit Operands(unsigned seed) : rng(seed) {}

    uint64_t bits() { return rng(); }

    uint64_t significand()
    {
        uint64_t s = bits() | Extended::kIntegerBit;
        switch (bits() % 4) {
        case 0: {  // few significant bits
            const int keep = 1 + int(bits() % 40);
            s &= ~uint64_t(0) << (64 - keep);
            break;
        }
        case 1:  // a run of ones or zeros at the bottom
            s = (bits() & 1) ? s | 0xFFFFFFFFull : s & ~0xFFFFFFFFull;
            break;
        default: break;
        }
        return s;
    }

    Extended operator()()
    {
        const uint16_t sign = (bits() & 1) ? 0x8000 : 0;
        const unsigned kind = bits() % 64;
        if (kind == 0) return Extended(sign, 0);
        if (kind == 1) return Extended(sign | 0x7FFF, Extended::kIntegerBit);
        if (kind == 2)  // a NaN, quiet or signalling
            return Extended(sign | 0x7FFF, Extended::kIntegerBit | (bits() >> 1) | 1);
        if (kind < 6) return Extended(sign, significand() >> (1 + bits() % 63));  // denormal
        int e;
        if (kind < 12)  // near the bottom or the top of the range
            e = (bits() & 1) ? 1 + int(bits() % 80) : 0x7FFE - int(bits() % 80);
        else if (kind < 40)  // around 1
            e = 16383 - 70 + int(bits() % 140);
        else
            e = 1 + int(bits() % 0x7FFE);
        return Extended(static_cast<uint16_t>(sign | e), significand());
    }

    // b close to a: the same exponent or one apart, the significand moved a little.
    Extended near(Extended a)
    {
        Extended b = a;
        const int shift = int(bits() % 64);
        b.sig = a.sig + ((bits() >> shift) - (bits() >> shift));
        b.sig |= Extended::kIntegerBit;
        if ((b.se & 0x7FFF) == 0) b.sig &= ~Extended::kIntegerBit;  // stays a denormal
        if (bits() % 4 == 0 && (b.se & 0x7FFF) > 1 && (b.se & 0x7FFF) < 0x7FFE)
            b.se = static_cast<uint16_t>(b.se + ((bits() & 1) ? 1 : -1));
        if (bits() & 1) b.se ^= 0x8000;
        return b;
    }

    std::mt19937_64 rng;
};

long double x87(Extended x) { return common::extendedFromBits<long double>(x.se, x.sig); }

enum Operation { Add, Subtract, Multiply, Divide };
const char* kOperationNames[] = {"+", "-", "*", "/"};

Extended hardware(Operation op, Extended a, Extended b)
{
    volatile long double x = x87(a), y = x87(b);
    long double r = 0;
    switch (op) {
    case Add: r = x + y; break;
    case Subtract: r = x - y; break;
    case Multiply: r = x * y; break;
    case Divide: r = x / y; break;
    }
    return common::extendedBits(r);
}

Extended software(Operation op, Extended a, Extended b)
{
    switch (op) {
    case Add: return a + b;
    case Subtract: return a - b;
    case Multiply: return a * b;
    case Divide: return a / b;
    }
    return Extended(0, 0);
}

// Runs one operation over pairs from `next`, reporting the first few differences.
template <typename Pairs> void compare(Operation op, long long count, Pairs next)
{
    int failures = 0;
    for (long long i = 0; i < count && failures < 10; ++i) {
        Extended a, b;
        next(a, b);
        const Extended want = hardware(op, a, b), got = software(op, a, b);
        if (!same(want, got)) {
            ++failures;
            ADD_FAILURE() << show(a) << " " << kOperationNames[op] << " " << show(b) << ": x87 "
                          << show(want) << ", software " << show(got);
        }
    }
    std::printf("%s: %lld cases\n", kOperationNames[op], count);
}

}  // namespace

TEST(Extended, RandomOperandsOfEveryKind)
{
    for (Operation op : {Add, Subtract, Multiply, Divide}) {
        Operands next(1 + op);
        compare(op, caseCount(), [&](Extended& a, Extended& b) {
            a = next();
            b = next();
        });
    }
}

TEST(Extended, CancellingSumsAndDifferences)
{
    for (Operation op : {Add, Subtract}) {
        Operands next(10 + op);
        compare(op, caseCount(), [&](Extended& a, Extended& b) {
            a = next();
            b = next.near(a);
        });
    }
}

TEST(Extended, ResultsOnAndNearRoundingMidpoints)
{
    // Products of significands with few bits, whose exact value lands on a midpoint or
    // a few units from it; quotients by 2^k +- 1 and 3 * 2^k, whose remainders repeat
    // close to a half.
    Operands next(20);
    compare(Multiply, caseCount(), [&](Extended& a, Extended& b) {
        const int bitsA = 1 + int(next.bits() % 64);
        const int bitsB = 66 - bitsA + int(next.bits() % 3) - 1;
        a = Extended(static_cast<uint16_t>(16383 - 40 + next.bits() % 80),
                     (next.bits() | Extended::kIntegerBit) & (~uint64_t(0) << (64 - bitsA)));
        b = Extended(static_cast<uint16_t>(16383 - 40 + next.bits() % 80),
                     (next.bits() | Extended::kIntegerBit) &
                         (~uint64_t(0) << (64 - std::max(1, std::min(64, bitsB)))));
    });
    compare(Divide, caseCount(), [&](Extended& a, Extended& b) {
        a = next();
        const int k = 1 + int(next.bits() % 63);
        const uint64_t divisors[] = {(uint64_t(1) << k) + 1, (uint64_t(1) << k) - 1 + (k == 1),
                                     uint64_t(3) << (k > 62 ? 62 : k)};
        const uint64_t d = divisors[next.bits() % 3];
        const int shift = common::extended_detail::leadingZeros(d);
        b = Extended(static_cast<uint16_t>(16383 - 30 + next.bits() % 60), d << shift);
    });
}

TEST(Extended, GradualUnderflowAndOverflow)
{
    // Operands whose results fall below the normal range (onto the denormal grid, or to
    // zero) or beyond its top.
    Operands next(30);
    for (Operation op : {Add, Subtract, Multiply, Divide}) {
        compare(op, caseCount() / 4, [&](Extended& a, Extended& b) {
            const bool low = next.bits() & 1;
            const int ea = low ? 1 + int(next.bits() % 40) : 0x7FFE - int(next.bits() % 40);
            const int eb =
                op == Multiply
                    ? (low ? 16383 - int(next.bits() % 80) : 16383 + int(next.bits() % 80))
                : op == Divide
                    ? (low ? 16383 + int(next.bits() % 80) : 16383 - int(next.bits() % 80))
                    : ea;
            a = Extended(static_cast<uint16_t>(ea | ((next.bits() & 1) << 15)), next.significand());
            b = Extended(static_cast<uint16_t>(eb | ((next.bits() & 1) << 15)), next.significand());
            if (op == Add || op == Subtract) b = next.near(a);
        });
    }
}

TEST(Extended, EdgeValues)
{
    const Extended values[] = {
        Extended(0, 0),
        Extended(0x8000, 0),
        Extended(0x7FFF, Extended::kIntegerBit),  // infinities
        Extended(0xFFFF, Extended::kIntegerBit),
        Extended(0x7FFF, 0xC000000000000001ull),  // quiet NaNs
        Extended(0xFFFF, 0xC000000000000000ull),
        Extended(0x7FFF, 0x8000000000000005ull),  // signalling NaN
        Extended(0x0000, 1),                      // the smallest denormal
        Extended(0x8000, 0x7FFFFFFFFFFFFFFFull),  // the largest denormal
        Extended(0x0001, Extended::kIntegerBit),  // the smallest normal
        Extended(0x7FFE, ~uint64_t(0)),           // the largest finite
        Extended(0x3FFF, Extended::kIntegerBit),  // 1
        Extended(0xBFFF, Extended::kIntegerBit),  // -1
        Extended(0x3FFF, Extended::kIntegerBit | 1),
        Extended(0x3FFE, ~uint64_t(0)),
    };
    for (Operation op : {Add, Subtract, Multiply, Divide})
        for (Extended a : values)
            for (Extended b : values) {
                SCOPED_TRACE(show(a) + " " + kOperationNames[op] + " " + show(b));
                EXPECT_TRUE(same(hardware(op, a, b), software(op, a, b)))
                    << "x87 " << show(hardware(op, a, b)) << ", software "
                    << show(software(op, a, b));
            }
    for (Extended a : values)
        for (Extended b : values) {
            const long double x = x87(a), y = x87(b);
            EXPECT_EQ(a < b, x < y) << show(a) << " < " << show(b);
            EXPECT_EQ(a == b, x == y) << show(a) << " == " << show(b);
            EXPECT_EQ(a <= b, x <= y) << show(a) << " <= " << show(b);
        }
}

TEST(Extended, FromAndToFloat)
{
    // Every float in a stride through all bit patterns (every one in the one-off run),
    // and the integers.
    const long long count = caseCount();
    const uint64_t stride = count >= (1ll << 32) ? 1 : ((uint64_t(1) << 32) / uint64_t(count)) | 1;
    long long compared = 0;
    int failures = 0;
    for (uint64_t u = 0; u < (uint64_t(1) << 32) && failures < 10; u += stride) {
        const uint32_t bits = uint32_t(u);
        float f;
        std::memcpy(&f, &bits, 4);
        volatile float vf = f;
        const Extended want = common::extendedBits(static_cast<long double>(vf));
        const Extended got(f);
        if (!same(want, got)) {
            ++failures;
            ADD_FAILURE() << "from float " << std::hex << bits << ": x87 " << show(want)
                          << ", software " << show(got);
        }
        ++compared;
    }
    std::printf("from float: %lld values\n", compared);
    for (int32_t i : {0, 1, -1, 2, 3, 44100, 48000, -48000, 4410, 1 << 30, INT32_MAX, INT32_MIN,
                      INT32_MIN + 1}) {
        EXPECT_TRUE(same(common::extendedBits(static_cast<long double>(i)), Extended(i))) << i;
    }

    // To float: values around every float exponent, the denormal floats and below them,
    // and far out of range, with significands on and near the float midpoints.
    Operands next(40);
    failures = 0;
    for (long long i = 0; i < count && failures < 10; ++i) {
        Extended x = next();
        if (next.bits() % 4 != 0 && x.exponent() != 0 && x.exponent() != 0x7FFF) {
            const int e = 16383 - 160 + int(next.bits() % 300);
            x.se = static_cast<uint16_t>((x.se & 0x8000) | e);
            if (next.bits() & 1) {  // a float midpoint, maybe a unit or two off
                const int drop = 40 + int(next.bits() % 24);
                x.sig = (x.sig & (~uint64_t(0) << drop)) | (uint64_t(1) << (drop - 1));
                x.sig += int64_t(next.bits() % 5) - 2;
                x.sig |= Extended::kIntegerBit;
            }
        }
        volatile long double h = x87(x);
        const float want = static_cast<float>(h), got = static_cast<float>(x);
        uint32_t wb, gb;
        std::memcpy(&wb, &want, 4);
        std::memcpy(&gb, &got, 4);
        const bool nan = std::isnan(want) && std::isnan(got) && (wb << 1) == (gb << 1);
        if (wb != gb && !nan) {
            ++failures;
            ADD_FAILURE() << "to float " << show(x) << std::hex << ": x87 " << wb << ", software "
                          << gb;
        }
    }
    std::printf("to float: %lld values\n", count);
}

#endif
