// LinearRamp4: four ramps in vector lanes, each the same to the bit as a LinearRamp.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <random>

#include "blocks/lanes.h"
#include "blocks/ramp4.h"

namespace {

typedef blocks::LinearRamp4::Vector Vector;
using blocks::lanes::load;
using blocks::lanes::store;

// The bits of a value; every NaN counts as one value, since which operand's NaN an
// operation passes on (its sign and payload) is the compiler's choice of operand order.
uint32_t bitsOf(float x)
{
    if (std::isnan(x)) return 0x7fc00000u;
    uint32_t b;
    std::memcpy(&b, &x, sizeof b);
    return b;
}

// Targets that hold, jump, repeat, turn into NaN and back, with lengths that are whole,
// fractional, zero or negative: every lane runs its own sequence, and every step (the
// short step for a held target included) is compared with the scalar ramp, value and
// kept state alike.
TEST(BlocksRamp4, EveryLaneStepsAsTheScalarRamp)
{
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    const float targets[] = {0.0f, -0.0f,  1.0f, 1.0f, 2331.28f, -3.5f, nan,
                             nan,  1e-30f, 7.0f, inf,  0.59f,    0.59f, 1e30f};
    const float lengths[] = {14400.0f, 0.3f, 1.0f, 0.0f, -2.0f, 3.7f, 28800.0f};
    std::mt19937 gen(17);
    blocks::LinearRamp scalar[4];
    for (auto& r : scalar) r.reset();
    blocks::LinearRamp4 lanes;
    lanes.load(scalar);
    float target[4], length[4];
    for (int step = 0; step < 200000; ++step) {
        for (int n = 0; n < 4; ++n) {
            // mostly hold the target so that ramps run their course
            if (gen() % 50 == 0 || step == 0) {
                target[n] = targets[gen() % (sizeof targets / sizeof *targets)];
                length[n] = lengths[gen() % (sizeof lengths / sizeof *lengths)];
            }
        }
        float got[4];
        bool same = step > 0;
        for (int n = 0; n < 4; ++n) same = same && bitsOf(target[n]) == bitsOf(scalar[n].target);
        // a held target may also take the short way
        const Vector v = same && step % 2 ? lanes.stepSameTarget()
                                          : lanes.step(load<Vector>(target), load<Vector>(length));
        store(got, v);
        for (int n = 0; n < 4; ++n) {
            const float want = scalar[n].step(target[n], length[n]);
            ASSERT_EQ(bitsOf(got[n]), bitsOf(want)) << "step " << step << " lane " << n;
        }
        if (step % 1000 == 0) {
            // a round trip through the records changes nothing
            blocks::LinearRamp kept[4];
            lanes.store(kept);
            for (int n = 0; n < 4; ++n) {
                ASSERT_EQ(bitsOf(kept[n].target), bitsOf(scalar[n].target));
                ASSERT_EQ(bitsOf(kept[n].count), bitsOf(scalar[n].count));
                ASSERT_EQ(bitsOf(kept[n].value), bitsOf(scalar[n].value));
            }
            lanes.load(kept);
        }
    }
}

// A lane that has arrived sits on its target while its neighbours still glide.
TEST(BlocksRamp4, ArrivedLanesHoldWhileOthersMove)
{
    blocks::LinearRamp start[4];
    for (auto& r : start) r.reset();
    blocks::LinearRamp4 lanes;
    lanes.load(start);
    const float targets[4] = {1.0f, 2.0f, -4.0f, 8.0f}, lengths[4] = {1.0f, 2.0f, 4.0f, 8.0f};
    const Vector target = load<Vector>(targets), length = load<Vector>(lengths);
    const float want[8][4] = {{1, 1, -1, 1}, {1, 2, -2, 2}, {1, 2, -3, 3}, {1, 2, -4, 4},
                              {1, 2, -4, 5}, {1, 2, -4, 6}, {1, 2, -4, 7}, {1, 2, -4, 8}};
    for (const auto& w : want) {
        float got[4];
        store(got, lanes.step(target, length));
        for (int n = 0; n < 4; ++n) EXPECT_EQ(got[n], w[n]);
    }
}

}  // namespace
