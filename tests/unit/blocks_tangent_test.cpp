// blocks::tangent against the widest tangent of the C library, rounded once to a float:
// a few million floats, with the hard places crowded in (near multiples of pi/2, where
// the reduction cancels; next to the middle between two floats; tiny, huge, denormal,
// infinite and NaN arguments) and the arguments aulora~'s crossover computes.
// bench/tangent_exhaustive.cpp runs all 2^32 floats once, off the build.
#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

#include "bits.h"
#include "blocks/tangent.h"
#if defined(__SSE2__)
#include <xmmintrin.h>
#endif

using common::bitsOf;
using common::floatOf;

namespace {

// The float nearest to tan x, or false when the library's tangent is too near the middle
// between two floats to tell (long double holds 64 bits on x86, 113 on arm64, 53 on
// armhf; its tangent is good to a few units of its last place).
bool roundedTangent(float x, float& out)
{
    const long double t = tanl(static_cast<long double>(x));
    out = static_cast<float>(t);
    const float other = std::nextafter(out, t > out ? INFINITY : -INFINITY);
    const long double mid = (static_cast<long double>(out) + other) / 2;
    return fabsl(t - mid) > fabsl(t) * std::ldexp(1.0L, 5 - LDBL_MANT_DIG);
}

// How many of n inputs the library's tangent may leave undecided: none where long
// double has 64 bits or more; where it is the double (armhf), whose tangent is good to
// about an ulp, one in ten thousand (about one in eighty thousand seen).
size_t undecidedAllowed(size_t n) { return LDBL_MANT_DIG >= 64 ? 0u : n / 10000u; }

// The floats nearest to tan x the widest library tangent can decide among these
// floats ... and how many it could not decide.
struct Outcome {
    size_t compared = 0, undecided = 0, wrong = 0;
    std::vector<uint32_t> examples;
};

Outcome compare(const std::vector<float>& inputs)
{
    Outcome o;
    for (float x : inputs) {
        float want;
        if (!std::isfinite(x)) continue;
        if (!roundedTangent(x, want)) {
            ++o.undecided;
            continue;
        }
        ++o.compared;
        if (bitsOf(blocks::tangent(x)) != bitsOf(want)) {
            ++o.wrong;
            if (o.examples.size() < 8) o.examples.push_back(bitsOf(x));
        }
    }
    return o;
}

std::string hex(const std::vector<uint32_t>& v)
{
    std::string s;
    char buffer[16];
    for (uint32_t b : v) {
        std::snprintf(buffer, sizeof buffer, " %08x", b);
        s += buffer;
    }
    return s;
}

// Floats around each of these, both signs.
void around(std::vector<float>& inputs, float x, int reach)
{
    for (float sign : {1.0f, -1.0f}) {
        float up = sign * x, down = sign * x;
        inputs.push_back(up);
        for (int i = 0; i < reach; ++i) {
            up = std::nextafter(up, INFINITY);
            down = std::nextafter(down, -INFINITY);
            inputs.push_back(up);
            inputs.push_back(down);
        }
    }
}

// The floats nearest to an odd multiple of pi/2 (largest tangents) and to an even one
// (smallest), from a scan of every float with the library's tangent.
const uint32_t kNearMultiples[] = {
    0x6f79be45u, 0x50a3e87fu, 0x437ce5f1u, 0x6a1976f1u, 0x53b146a6u, 0x65898498u,
    0x77584625u, 0x4c2332e9u, 0x4096cbe4u, 0x6c55da58u, 0x5c07bcd0u, 0x474d246fu,
    0x6ff9be45u, 0x5123e87fu, 0x7079be45u, 0x51a3e87fu, 0x43fce5f1u, 0x70f9be45u,
    0x6a9976f1u, 0x543146a6u, 0x66098498u, 0x5223e87fu, 0x447ce5f1u, 0x77d84625u,
};

// The floats whose tangent's double quotient lands nearest to the middle between two
// floats (within a unit of the double's last place), from bench/tangent_exhaustive.cpp.
const uint32_t kNearMidpoints[] = {
    0x5d5873aeu, 0x5ffd33a4u, 0x7dae7426u, 0x408174ddu, 0x40e67f59u, 0x453c5846u,
    0x575852f8u, 0x7714b423u, 0x3e19205eu, 0x77cda26bu, 0x451e0885u, 0x76eb0bdcu,
    0x79c42c65u, 0x7a98d2c2u, 0x39b89ba2u, 0x48652066u, 0x4ece8446u, 0x5dc574a6u,
    0x613d28d9u, 0x68058f5du, 0x43bf198bu, 0x490b32dfu, 0x6a70270cu, 0x7e4f5c9cu,
};

TEST(BlocksTangent, SampledFloatsAreCorrectlyRounded)
{
    std::vector<float> inputs;
    std::mt19937 gen(18);
    // every bit pattern alike: most are huge or tiny
    for (int i = 0; i < 1500000; ++i) inputs.push_back(floatOf(gen()));
    // every magnitude alike, and the control's range 0 ... pi/2 densely
    std::uniform_real_distribution<float> exponent(-13.0f, 128.0f), unit(0.0f, 1.6f);
    for (int i = 0; i < 500000; ++i) inputs.push_back(std::exp2(exponent(gen)));
    for (int i = 0; i < 500000; ++i) inputs.push_back(unit(gen));
    // the floats around k pi/2 for small k, where the reduction cancels most
    for (int k = 1; k < 20000; ++k)
        around(inputs, static_cast<float>(k * 1.5707963267948966192L), 8);
    for (uint32_t b : kNearMultiples) around(inputs, floatOf(b), 64);
    for (uint32_t b : kNearMidpoints) around(inputs, floatOf(b), 4);
    // where the series stops (pi/4), the largest floats
    around(inputs, floatOf(0x3f490fdbu), 1000);
    around(inputs, FLT_MAX, 1000);
    // the crossover's arguments, LF X from 0 to half the rate in steps of 1/8 Hz
    for (float rate : {44100.0f, 48000.0f, 96000.0f}) {
        const float halfStep = 3.1415927f / rate;
        for (float f = 0.0f; f <= rate / 2; f += 0.125f) inputs.push_back(f * halfStep);
    }
    const Outcome o = compare(inputs);
    EXPECT_EQ(o.wrong, 0u) << "first inputs:" << hex(o.examples);
    // The double quotient itself stays within 3.3 units of its last place of tan x (the
    // largest over all floats): that margin is what makes every rounding come out
    // right, and a term lost from the reduction or the series shows here first.
    if (LDBL_MANT_DIG >= 64) {
        double worst = 0;
        uint32_t worstInput = 0;
        for (float x : inputs) {
            const uint32_t b = bitsOf(x) & 0x7fffffffu;
            if (b < 0x39800000u || b >= 0x7f800000u) continue;
            const double q = blocks::tangent_detail::evaluate(b);
            const long double exact = tanl(static_cast<long double>(floatOf(b)));
            const double ulp = std::nextafter(std::fabs(q), INFINITY) - std::fabs(q);
            const double error = static_cast<double>(fabsl(q - exact) / ulp);
            if (error > worst) worst = error, worstInput = b;
        }
        EXPECT_LT(worst, 3.3) << std::hex << worstInput;
    }
    // only a long double of 53 bits (armhf) leaves a few undecided
    EXPECT_LE(o.undecided, undecidedAllowed(inputs.size()));
    EXPECT_GT(o.compared, 3500000u);
}

// Below 2^-12 the tangent is x itself, denormals included, signs carried over; from
// there on the quotient's rounding decides, and tan x first rounds away from x near
// 2^-12 3^(1/3), where x^3/3 reaches half a unit of x's last place.
TEST(BlocksTangent, TinyArgumentsInfinitiesAndNaN)
{
    for (uint32_t b :
         {0x00000000u, 0x00000001u, 0x007fffffu, 0x00800000u, 0x2f000000u, 0x397fffffu}) {
        EXPECT_EQ(bitsOf(blocks::tangent(floatOf(b))), b);
        EXPECT_EQ(bitsOf(blocks::tangent(floatOf(b | 0x80000000u))), b | 0x80000000u);
    }
    std::vector<float> threshold, leaving;
    around(threshold, floatOf(0x39800000u), 200000);
    around(leaving, std::cbrt(3.0f) * floatOf(0x39800000u), 200000);
    for (const auto& inputs : {threshold, leaving}) {
        const Outcome o = compare(inputs);
        EXPECT_EQ(o.wrong, 0u) << "first inputs:" << hex(o.examples);
        EXPECT_LE(o.undecided, undecidedAllowed(inputs.size()));
    }
    size_t moved = 0;
    for (float x : leaving) moved += bitsOf(blocks::tangent(x)) != bitsOf(x);
    EXPECT_GT(moved, 10000u);
    EXPECT_LT(moved, leaving.size() - 10000u);

    // infinities have no tangent; a NaN comes back quiet with its sign and payload
    EXPECT_EQ(bitsOf(blocks::tangent(INFINITY)), 0x7fc00000u);
    EXPECT_EQ(bitsOf(blocks::tangent(-INFINITY)), 0x7fc00000u);
    EXPECT_EQ(bitsOf(blocks::tangent(floatOf(0x7fc00000u))), 0x7fc00000u);
    EXPECT_EQ(bitsOf(blocks::tangent(floatOf(0xff800001u))), 0xffc00001u);
    EXPECT_EQ(bitsOf(blocks::tangent(floatOf(0x7fa12345u))), 0x7fe12345u);
}

#if defined(__SSE2__)
// Pd runs with denormals flushed (FTZ and DAZ on x86): no result changes, since no
// value inside comes near the denormal doubles and tiny floats return before any
// arithmetic.
TEST(BlocksTangent, FlushingDenormalsChangesNothing)
{
    std::vector<float> inputs;
    std::mt19937 gen(7);
    for (int i = 0; i < 200000; ++i) inputs.push_back(floatOf(gen()));
    for (uint32_t b = 0; b < 0x01000000u; b += 4099) inputs.push_back(floatOf(b));
    std::vector<uint32_t> plain;
    for (float x : inputs) plain.push_back(bitsOf(blocks::tangent(x)));
    const unsigned saved = _mm_getcsr();
    _mm_setcsr(saved | 0x8040u);
    size_t differ = 0;
    for (size_t i = 0; i < inputs.size(); ++i)
        differ += bitsOf(blocks::tangent(inputs[i])) != plain[i];
    _mm_setcsr(saved);
    EXPECT_EQ(differ, 0u);
}
#endif

}  // namespace
