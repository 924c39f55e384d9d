// The correctly rounded extended sine and cosine of a float: the edge values, the
// symmetries, the two widths of the evaluation agreeing wherever the narrow one decides,
// and glibc's x87 sincosl (not correctly rounded) never more than one unit away. The
// exact reference (tools/sincos/reference.py, Python integers) is the ctest
// sincos_reference_sample.
#include "extended_sincos.h"

#include <gtest/gtest.h>

#include <cfloat>
#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>

using common::Extended;
using common::SinCosPath;

// The references are the x87 unit and glibc's x87 sincosl: x86 only.
#if defined(__i386__) || defined(__x86_64__)

namespace {

float fromBits(uint32_t u)
{
    float f;
    std::memcpy(&f, &u, 4);
    return f;
}

bool same(Extended a, Extended b) { return a.se == b.se && a.sig == b.sig; }

std::string show(Extended x)
{
    char text[64];
    std::snprintf(text, sizeof text, "%04x:%016" PRIx64, x.se, x.sig);
    return text;
}

// Units in the last place between two finite numbers of the same sign and binade or
// neighbouring binades; a large number otherwise.
uint64_t ulps(Extended a, Extended b)
{
    if (a.negative() != b.negative()) return ~uint64_t(0);
    const int ea = a.exponent(), eb = b.exponent();
    if (ea == eb) return a.sig > b.sig ? a.sig - b.sig : b.sig - a.sig;
    if (ea == eb + 1) return (a.sig - Extended::kIntegerBit) * 2 + (~uint64_t(0) - b.sig) + 1;
    if (eb == ea + 1) return ulps(b, a);
    return ~uint64_t(0);
}

const Extended kOne(0x3FFF, Extended::kIntegerBit);

}  // namespace

TEST(ExtendedSinCos, EdgeValues)
{
    Extended s, c;
    EXPECT_EQ(common::sinCosExtended(0.0f, s, c), SinCosPath::Narrow);
    EXPECT_TRUE(same(s, Extended(0, 0)) && same(c, kOne));
    common::sinCosExtended(-0.0f, s, c);
    EXPECT_TRUE(same(s, Extended(0x8000, 0)) && same(c, kOne));

    // An infinity gives the x87 default NaN; a NaN itself, quieted, as widened.
    for (float w :
         {std::numeric_limits<float>::infinity(), -std::numeric_limits<float>::infinity()}) {
        common::sinCosExtended(w, s, c);
        EXPECT_TRUE(same(s, Extended::indefinite()) && same(c, Extended::indefinite()));
    }
    const float signalling = fromBits(0x7F800123u);
    common::sinCosExtended(signalling, s, c);
    EXPECT_TRUE(same(s, Extended(signalling)) && same(c, Extended(signalling)));
    EXPECT_TRUE(s.isNaN() && (s.sig & Extended::kQuietBit));

    // Below 2^-32 the sine rounds to w itself and the cosine to 1; just above, the
    // cosine is the number below 1 and the sine still w unless w is large enough.
    for (float w : {FLT_TRUE_MIN, 1e-40f, FLT_MIN, 1e-20f, 0x1.fffffep-33f}) {
        SCOPED_TRACE(w);
        common::sinCosExtended(w, s, c);
        EXPECT_TRUE(same(s, Extended(w))) << show(s);
        EXPECT_TRUE(same(c, kOne)) << show(c);
    }
    common::sinCosExtended(0x1.000002p-32f, s, c);  // w^2/2 just above half an ulp of 1
    EXPECT_TRUE(same(c, Extended(0x3FFE, ~uint64_t(0)))) << show(c);
}

TEST(ExtendedSinCos, TheWidePassDecidesTheTinyNearMidpoints)
{
    // cos(2^-32) = 1 - 2^-65 + 2^-132.6: a hair above the midpoint below 1, so 1. It and
    // its neighbours of the same kind are the inputs (of every float) that the narrow
    // pass cannot decide; the wide pass must, with the value the exact reference gives.
    for (uint32_t u : {0x2F800000u, 0x30400000u, 0x30A00000u, 0x30C00000u, 0x30E00000u, 0x31100000u,
                       0x31300000u}) {
        Extended s, c;
        EXPECT_EQ(common::sinCosExtended(fromBits(u), s, c), SinCosPath::Wide) << std::hex << u;
    }
    Extended s, c;
    common::sinCosExtended(0x1p-32f, s, c);
    EXPECT_TRUE(same(c, kOne)) << show(c);
    EXPECT_TRUE(same(s, Extended(0x1p-32f))) << show(s);
    common::sinCosExtended(fromBits(0x30400000u), s, c);  // 3 2^-32: 1 - 4.5 2^-64 + a hair
    EXPECT_TRUE(same(c, Extended(0x3FFE, 0xFFFFFFFFFFFFFFFCull))) << show(c);
}

TEST(ExtendedSinCos, SymmetricAndWithinOneUnitOfGlibc)
{
    // A stride through every non-negative finite float: sin(-w) = -sin w, cos(-w) =
    // cos w, and glibc's sincosl no more than one unit away (it differs by one on a few
    // per cent of inputs: it is not correctly rounded).
    int differing = 0, inputs = 0;
    for (uint32_t u = 1; u < 0x7F800000u; u += 65521) {
        const float w = fromBits(u);
        Extended s, c, ns, nc;
        common::sinCosExtended(w, s, c);
        common::sinCosExtended(-w, ns, nc);
        ASSERT_TRUE(same(ns, -s) && same(nc, c)) << std::hex << u;
        long double gs, gc;
        sincosl(static_cast<long double>(w), &gs, &gc);
        const Extended hs = common::extendedBits(gs), hc = common::extendedBits(gc);
        ASSERT_LE(ulps(s, hs), 1u) << std::hex << u << " sin " << show(s) << " glibc " << show(hs);
        ASSERT_LE(ulps(c, hc), 1u) << std::hex << u << " cos " << show(c) << " glibc " << show(hc);
        differing += !same(s, hs) || !same(c, hc);
        ++inputs;
    }
    EXPECT_GT(differing, 0);  // the comparison can see a difference of one unit
    EXPECT_LT(differing, inputs / 10);
}

TEST(ExtendedSinCos, TheWidePassAgreesWhereverTheNarrowOneDecides)
{
    // Both widths over a stride of every float and over the neighbours of multiples of
    // pi/2 (where the reduction cancels most), in the first and last binades too.
    int compared = 0;
    auto check = [&](uint32_t u) {
        Extended s4, c4, s8, c8;
        if (!common::sincos_detail::sinCosAtWidth<4>(u, s4, c4)) return;
        ASSERT_TRUE(common::sincos_detail::sinCosAtWidth<8>(u, s8, c8)) << std::hex << u;
        ASSERT_TRUE(same(s4, s8) && same(c4, c8))
            << std::hex << u << ": " << show(s4) << " " << show(s8) << ", " << show(c4) << " "
            << show(c8);
        ++compared;
    };
    for (uint32_t u = 1; u < 0x7F800000u; u += 104729) check(u);
    for (int k = 1; k < 2000; ++k) {
        const float nearMultiple = static_cast<float>(k * 1.5707963267948966);
        uint32_t u;
        std::memcpy(&u, &nearMultiple, 4);
        for (uint32_t v = u - 2; v <= u + 2; ++v) check(v);
    }
    for (uint32_t u = 0x7F7FFFFFu; u > 0x7F7FF000u; --u) check(u);
    EXPECT_GT(compared, 20000);
}

#endif
