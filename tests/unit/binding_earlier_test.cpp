// The earlier binding revision: no floating-point mode is set, neither at load nor per
// tick, and the crossfade runs in the x87 extended format.
#include <gtest/gtest.h>

#include <cmath>

#include "crossfade_check.h"
#include "extended.h"
#include "fakepd.h"
#include "fpmode.h"
#include "test_processors.h"
#include "torvik.h"

TORVIK_OBJECT(Probe, "tprobe87~", tprobe87_tilde_setup)
TORVIK_OBJECT(Spread, "tspread87~", tspread87_tilde_setup)

namespace {

struct EarlierRevision : ::testing::Test {
    void SetUp() override { fakepd::reset(); }
};

}  // namespace

TEST_F(EarlierRevision, LeavesTheFloatingPointModesAlone)
{
    EXPECT_EQ(torvik_fp_control() & TORVIK_FP_FLUSH, 0u) << "loading the binding set a mode";
    fakepd::load(tprobe87_tilde_setup);
    fakepd::Object* o = fakepd::create("");
    fakepd::build_chain(o, 64, 44100);
    fakepd::send(o, "offset 0");
    fakepd::send(o, "gain 1e-30");
    fakepd::input(o, 0).assign(64, 1e-10f);
    fakepd::tick(o);
    EXPECT_EQ(torvik_fp_control() & TORVIK_FP_FLUSH, 0u) << "a tick set a mode";
    const float first = fakepd::output(o, 0)[0];  // 1e-40: computed as a denormal
    EXPECT_EQ(std::fpclassify(first), FP_SUBNORMAL);
    fakepd::destroy(o);
}

// Every sample of a crossfade against the weights and mix computed in Real.
template <typename Real> void check_both_directions()
{
    for (void (*setup)() : {tprobe87_tilde_setup, tspread87_tilde_setup}) {
        for (bool fading_in : {false, true}) {
            fakepd::load(setup);
            fakepd::Object* o = fakepd::create("");
            fakepd::Object* twin = fakepd::create("");
            fakepd::build_chain(o, 64, 44100);
            fakepd::build_chain(twin, 64, 44100);
            if (fading_in) {
                fakepd::send(o, "active 0");
                for (int t = 0; t < 68; ++t) {
                    fakepd::tick(o);
                    fakepd::tick(twin);
                }
                fakepd::send(o, "active 1");
            } else {
                fakepd::send(o, "active 0");
            }
            check_crossfade<Real>(o, twin, fading_in, 68);
            fakepd::destroy(o);
            fakepd::destroy(twin);
        }
    }
}

TEST_F(EarlierRevision, CrossfadesInExtendedPrecision)
{
    check_both_directions<common::ExtendedReal>();
}

// The software extended format gives the crossfade of the x87 build bit for bit.
TEST_F(EarlierRevision, TheSoftwareFormatCrossfadesAsTheX87UnitDoes)
{
    check_both_directions<common::Extended>();
}

// The check above can tell the two formats apart: over one crossfade the float
// weights and the extended ones give different output samples.
TEST(EarlierRevisionReference, ExtendedAndSinglePrecisionWeightsDiffer)
{
    int differing = 0;
    for (int count = 68; count > 0; --count) {
        const long double d = 1.0L / 68.0L;
        long double fl = static_cast<float>(count * d);
        const float rl = static_cast<float>(d / 64.0L);
        float f = static_cast<float>(count) * (1.0f / 68.0f);
        const float r = (1.0f / 68.0f) / 64.0f;
        for (int j = 0; j < 64; ++j) {
            const float p = 0.3f + 0.001f * static_cast<float>(j), in = -0.2f;
            const float extended = static_cast<float>((1.0L - fl) * p + fl * in);
            const float single = (1.0f - f) * p + f * in;
            differing += extended != single;
            fl = fl - rl;
            f = f - r;
        }
    }
    EXPECT_GT(differing, 0);
}
