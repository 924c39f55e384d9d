// The hall data set as the lookups serve it, and the lookups themselves: rounding of
// angles to the 10 degree grid and the answers off the tables.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <set>
#include <vector>

#include "hall.h"

namespace {

// Checks directivity() and octaveband() from the outside, through the values they return. The Hall
// tests read the data on its grid points through at(), mostly for the pairs that served_bands()
// collects, while the Lookup tests send angles and indices between and beyond those points. kBands
// states separately which bands exist, and the first test ties that list to what served_bands()
// finds. The tests share only constants and helpers, no mutable state, so they can run in any
// order.
constexpr int kSources = 14;
// 36 azimuth steps cover 0 to 350 degrees, as 360 is step 0 again. The polar angle does not wrap,
// so its 19 steps include both ends, 0 and 180.
constexpr int kAz = 36;
constexpr int kPol = 19;

// Bands of each source, as the hall's documentation lists them.
constexpr int kBands[kSources] = {4, 6, 6, 6, 4, 3, 4, 5, 4, 6, 6, 5, 3, 3};

// The value served on the grid: azimuth step a, polar step e.
float at(int s, int b, int a, int e) { return directivity(s, b, float(a * 10), float(e * 10)); }

// Every (source, band) the lookups serve: bands with a centre frequency.
std::vector<std::pair<int, int>> served_bands()
{
    std::vector<std::pair<int, int>> out;
    // Six band slots are tried for each source, and a frequency of 0 marks a slot as unused.
    // kBands is deliberately not consulted here, so that comparing the two counts means something.
    for (int s = 0; s < kSources; ++s)
        for (int b = 0; b < 6; ++b)
            if (octaveband(s, b) != 0) out.push_back({s, b});
    return out;
}

// Prints the value with one decimal and parses it back. Only a float that is the nearest one to
// some tenth survives the trip unchanged: 0.3f does, 0.25f does not. NaN fails too, since it never
// equals itself.
bool is_tenth(float v)
{
    char text[64];
    std::snprintf(text, sizeof text, "%.1f", v);
    return std::strtof(text, nullptr) == v;
}

TEST(HallBands, ConsecutiveOctavesEndingAt4000AndPaddedWithZeros)
{
    int bands = 0;
    for (int s = 0; s < kSources; ++s) {
        for (int b = 0; b < 6; ++b) {
            // The last used band is 4000 Hz and each one before it is half the next. With 4 bands,
            // band 0 is 4000 >> 3 = 500; with 6 bands it is 4000 >> 5 = 125. Slots from kBands[s]
            // up must hold 0.
            const int32_t want = b < kBands[s] ? 4000 >> (kBands[s] - 1 - b) : 0;
            EXPECT_EQ(octaveband(s, b), want) << "source " << s << " band " << b;
        }
        bands += kBands[s];
    }
    EXPECT_EQ(int(served_bands().size()), bands);
    EXPECT_EQ(bands, 65);
    // 65 bands of 36 by 19 directions give the size of the whole data set.
    EXPECT_EQ(bands * kAz * kPol, 44460);
}

TEST(HallValues, ZeroOnTheAxisTenthsEverywhereAndWithinTheSetsBounds)
{
    for (auto [s, b] : served_bands())
        for (int a = 0; a < kAz; ++a) {
            // On the axis the value is 0 whatever the azimuth, so the other values read as
            // differences from straight ahead.
            EXPECT_EQ(at(s, b, a, 0), 0.0f) << s << " " << b << " " << a;
            for (int e = 0; e < kPol; ++e) {
                const float v = at(s, b, a, e);
                ASSERT_TRUE(is_tenth(v)) << v << " at " << s << " " << b << " " << a << " " << e;
                ASSERT_GE(v, -15.0f);
                ASSERT_LE(v, 40.4f);
            }
        }
}

// Both extremes are compared exactly, which works because the served values and these literals are
// the same nearest floats to a tenth. fmin and fmax pass over a NaN, so it is the tenths check in
// the previous test that would catch one.
TEST(HallValues, EachSourceReachesExactlyItsLowestAndHighestValue)
{
    const float want[kSources][2] = {
        {-15.0f, 17.8f}, {0.0f, 17.8f},  {-4.1f, 40.4f}, {-9.5f, 10.7f}, {-11.8f, 15.0f},
        {-12.4f, 13.2f}, {-5.3f, 24.0f}, {-5.0f, 22.2f}, {0.0f, 16.1f},  {-6.0f, 10.9f},
        {-15.0f, 28.9f}, {-5.6f, 17.5f}, {-11.4f, 9.5f}, {0.0f, 15.6f}};
    for (int s = 0; s < kSources; ++s) {
        float lo = 1e9f, hi = -1e9f;
        for (int b = 0; b < kBands[s]; ++b)
            for (int a = 0; a < kAz; ++a)
                for (int e = 0; e < kPol; ++e) {
                    lo = std::fmin(lo, at(s, b, a, e));
                    hi = std::fmax(hi, at(s, b, a, e));
                }
        EXPECT_EQ(lo, want[s][0]) << "source " << s;
        EXPECT_EQ(hi, want[s][1]) << "source " << s;
    }
}

// At polar step 18, which is 180 degrees, every azimuth names the same direction, so the set of
// values should collapse to one. Source 9 is the exception in the data, and the test requires it
// to stay one in each of its bands.
TEST(HallValues, DirectlyBehindOneValueRoundTheAxisExceptSource9)
{
    for (auto [s, b] : served_bands()) {
        std::set<float> behind;
        for (int a = 0; a < kAz; ++a) behind.insert(at(s, b, a, 18));
        if (s == 9)
            EXPECT_GT(behind.size(), 1u) << "band " << b;
        else
            EXPECT_EQ(behind.size(), 1u) << "source " << s << " band " << b;
    }
}

TEST(HallValues, RoundMirroredAndUnevenSources)
{
    for (auto [s, b] : served_bands()) {
        bool round = true, mirrored = true;
        for (int a = 0; a < kAz; ++a)
            for (int e = 0; e < kPol; ++e) {
                // Round means that each azimuth repeats the row of azimuth 0.
                round = round && at(s, b, a, e) == at(s, b, 0, e);
                // Mirrored pairs step a with 36 - a, so 10 degrees goes with 350. The modulo sends
                // step 0 to itself instead of to step 36.
                mirrored = mirrored && at(s, b, a, e) == at(s, b, (kAz - a) % kAz, e);
            }
        const bool want_round = s == 1 || s == 4 || s == 8 || s == 12 || s == 13;
        // The flags are compared for equality, so a source not listed here must break the symmetry
        // in every one of its bands. A round source is mirrored as well, and source 2 is mirrored
        // without being round.
        EXPECT_EQ(round, want_round) << "source " << s << " band " << b;
        EXPECT_EQ(mirrored, want_round || s == 2) << "source " << s << " band " << b;
    }
    for (int a = 0; a < kAz; ++a)
        for (int e = 0; e < kPol; ++e)
            ASSERT_EQ(at(3, 1, a, e), at(3, 2, a, e))
                << "source 3, 250 and 500 Hz, " << a << " " << e;
    EXPECT_EQ(octaveband(3, 1), 250);
    EXPECT_EQ(octaveband(3, 2), 500);
}

// The modulo also compares step 35 with step 0, so the seam between 350 and 0 degrees is held to
// the same limit.
TEST(HallValues, SmoothRoundTheAxis)
{
    // neighbouring azimuths of a measured pattern differ by a few dB at most; a table
    // laid out in another order would jump by far more
    for (auto [s, b] : served_bands())
        for (int a = 0; a < kAz; ++a)
            for (int e = 0; e < kPol; ++e)
                ASSERT_LE(std::fabs(at(s, b, a, e) - at(s, b, (a + 1) % kAz, e)), 5.0f)
                    << s << " " << b << " " << a << " " << e;
}

// Compares four rows value by value, which pins the order of source, band, azimuth and polar step
// as well as the numbers. The first two come from a round source and are therefore expected at all
// 36 azimuths.
TEST(HallValues, PublishedRows)
{
    struct Row {
        int source, band, azimuth;
        float values[kPol];
    };
    const Row rows[] = {
        {1,
         0,
         -1,
         {0.0f, 0.3f, 0.0f, 0.0f, 0.0f, 0.9f, 1.1f, 1.5f, 2.0f, 2.8f, 3.1f, 3.3f, 3.7f, 4.5f, 5.2f,
          5.6f, 6.3f, 6.5f, 6.7f}},
        {1,
         5,
         -1,
         {0.0f, 2.0f, 3.3f, 6.9f, 11.0f, 11.7f, 12.0f, 12.2f, 12.7f, 12.8f, 13.3f, 14.0f, 14.6f,
          15.3f, 16.1f, 16.5f, 16.9f, 17.2f, 17.8f}},
        {0,
         0,
         9,
         {0.0f, 0.3f, -0.2f, -1.5f, -2.0f, -2.0f, -2.8f, -3.2f, -3.1f, -3.3f, -2.6f, -0.2f, 1.1f,
          1.6f, 3.1f, 3.7f, 4.5f, 4.8f, 5.0f}},
        {2,
         2,
         18,
         {0.0f, 1.0f, -0.2f, 0.4f, 0.9f, 5.2f, 14.0f, 26.4f, 38.7f, 40.0f, 39.3f, 29.9f, 23.0f,
          18.9f, 14.6f, 11.4f, 9.2f, 9.9f, 9.4f}},
    };
    for (const Row& row : rows)
        for (int a = 0; a < kAz; ++a) {
            if (row.azimuth >= 0 && a != row.azimuth)
                continue;  // -1: the row holds at every azimuth
            for (int e = 0; e < kPol; ++e)
                EXPECT_EQ(at(row.source, row.band, a, e), row.values[e])
                    << "source " << row.source << " band " << row.band << " azimuth " << a * 10
                    << " polar " << e * 10;
        }
}

TEST(HallStatistics, MostlyPositiveRisingTowardsTheRearAndWithFrequency)
{
    long positive = 0, count = 0;
    double polar_sum[kPol] = {};
    long polar_n[kPol] = {};
    double freq_sum[6] = {};
    long freq_n[6] = {};
    for (auto [s, b] : served_bands()) {
        // Band numbers do not line up between sources, so the sums are kept by octave above 125
        // Hz. Band 0 of source 0 is 500 Hz and goes to slot 2, while 4000 Hz goes to slot 5 for
        // every source.
        const int octave = int(std::lround(std::log2(octaveband(s, b) / 125.0)));
        for (int a = 0; a < kAz; ++a)
            for (int e = 0; e < kPol; ++e) {
                const float v = at(s, b, a, e);
                positive += v > 0.0f;
                ++count;
                polar_sum[e] += v;
                ++polar_n[e];
                freq_sum[octave] += v;
                ++freq_n[octave];
            }
    }
    const double share = double(positive) / double(count);
    EXPECT_GT(share, 0.67);
    EXPECT_LT(share, 0.73);
    // An exact comparison is fine here, because this is a sum of zeros.
    EXPECT_EQ(polar_sum[0], 0.0);
    // The mean must rise strictly at every polar step, a property of the set as a whole that
    // single sources need not share.
    for (int e = 1; e < kPol; ++e)
        EXPECT_GT(polar_sum[e] / polar_n[e], polar_sum[e - 1] / polar_n[e - 1])
            << "polar step " << e;
    EXPECT_NEAR(polar_sum[18] / polar_n[18], 8.6, 0.2);
    for (int k = 1; k < 6; ++k)
        EXPECT_GT(freq_sum[k] / freq_n[k], freq_sum[k - 1] / freq_n[k - 1]) << (125 << k) << " Hz";
}

// Source 1 is round about its axis and its 4000 Hz row rises at every polar step, so
// each polar step answers with a value of its own.
TEST(Lookup, PolarAngleGoesToTheNearestStepAfterItsFractionIsCut)
{
    const float row[kPol] = {0.0f,  2.0f,  3.3f,  6.9f,  11.0f, 11.7f, 12.0f, 12.2f, 12.7f, 12.8f,
                             13.3f, 14.0f, 14.6f, 15.3f, 16.1f, 16.5f, 16.9f, 17.2f, 17.8f};
    // 4.9 is cut to 4 and stays at step 0, 5.0 is the first angle of step 1, and 89.99 is cut to
    // 89 and goes to step 9. Step 18 runs on to 184.9, and angles down to -14.9 still count as
    // step 0.
    const struct {
        float polar;
        int step;
    } cases[] = {{0.0f, 0},    {4.9f, 0},    {5.0f, 1},    {14.9f, 1},   {15.0f, 2},
                 {-14.9f, 0},  {-5.0f, 0},   {-0.5f, 0},   {174.9f, 17}, {175.0f, 18},
                 {176.0f, 18}, {180.0f, 18}, {184.9f, 18}, {89.99f, 9},  {95.0f, 10}};
    // The azimuth of 123 is arbitrary, since source 1 gives the same row all round.
    for (const auto& c : cases)
        EXPECT_EQ(directivity(1, 5, 123.0f, c.polar), row[c.step]) << "polar " << c.polar;
}

TEST(Lookup, AzimuthGoesToTheNearestStepAndRoundTheCircle)
{
    // source 10 at 4000 Hz, 90 degrees off the axis: a different value at every step
    auto step_value = [](int a) { return at(10, 5, a, 9); };
    // Neighbouring steps must differ, the last and the first included, or an answer one step off
    // would go unnoticed below.
    for (int a = 0; a < kAz; ++a)
        ASSERT_NE(step_value(a), step_value((a + 1) % kAz)) << "fixture: step " << a;
    // From 355 on, the nearest step is 360 degrees, which is step 0. Negative angles wrap only
    // from -15 on: -6 gives step 0 although 354 gives 35, so wrapping before rounding would fail
    // here. Large angles are reduced by whole turns: 1e9 leaves 280 degrees, step 28, and
    // -2147483648 leaves -128, which is 232 degrees, step 23. 2147483520 is the largest float
    // below 2^31 and a whole number of turns.
    const struct {
        float azimuth;
        int step;
    } cases[] = {
        {0.0f, 0},
        {4.9f, 0},
        {5.0f, 1},
        {14.9f, 1},
        {15.0f, 2},
        {37.0f, 4},
        {-14.9f, 0},
        {-6.0f, 0},
        {354.9f, 35},
        {355.0f, 0},
        {359.0f, 0},
        {360.0f, 0},
        {365.0f, 1},
        {725.0f, 1},
        {-15.0f, 35},
        {-16.0f, 34},
        {-25.0f, 34},
        {-26.0f, 33},
        {-355.0f, 1},
        {-360.0f, 0},
        {-370.0f, 35},
        {1e9f, 28},
        {-2147483648.0f, 23},
        {2147483520.0f, 0},
    };
    for (const auto& c : cases)
        EXPECT_EQ(directivity(10, 5, c.azimuth, 90.0f), step_value(c.step))
            << "azimuth " << c.azimuth;
}

TEST(Lookup, NothingOffTheTables)
{
    const float inf = std::numeric_limits<float>::infinity();
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const int32_t big = std::numeric_limits<int32_t>::max();
    const int32_t small = std::numeric_limits<int32_t>::min();
    // a direction that holds a non-zero value for every source and band
    ASSERT_NE(directivity(0, 0, 90.0f, 50.0f), 0.0f);
    // The last column is what octaveband() must answer. It is 0 where the source or band is off
    // the tables, including the unused slots 4 and 5 of source 0 and slot 3 of source 5. It stays
    // 500 where only an angle is bad, as the frequency does not depend on direction. An angle must
    // be refused, not clamped: polar 185 taken as 180 would give 5.0 here. 2147483648.0f is the
    // first float too large for an int32_t.
    const struct {
        int32_t source, band;
        float azimuth, polar;
        int32_t frequency;
    } cases[] = {
        {-1, 0, 90, 50, 0},
        {14, 0, 90, 50, 0},
        {small, 0, 90, 50, 0},
        {big, 0, 90, 50, 0},
        {0, -1, 90, 50, 0},
        {0, 4, 90, 50, 0},
        {0, 5, 90, 50, 0},
        {5, 3, 90, 50, 0},
        {0, 6, 90, 50, 0},
        {0, big, 90, 50, 0},
        {0, small, 90, 50, 0},
        {0, 0, 90, -15.0f, 500},
        {0, 0, 90, 185.0f, 500},
        {0, 0, 90, 1e30f, 500},
        {0, 0, 90, -1e30f, 500},
        {0, 0, 90, inf, 500},
        {0, 0, 90, -inf, 500},
        {0, 0, 90, nan, 500},
        {0, 0, 90, 2147483648.0f, 500},
        {0, 0, nan, 50, 500},
        {0, 0, inf, 50, 500},
        {0, 0, -inf, 50, 500},
        {0, 0, 1e30f, 50, 500},
        {0, 0, -1e30f, 50, 500},
        {0, 0, 2147483648.0f, 50, 500},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(octaveband(c.source, c.band), c.frequency) << c.source << " " << c.band;
        EXPECT_EQ(directivity(c.source, c.band, c.azimuth, c.polar), 0.0f)
            << c.source << " " << c.band << " " << c.azimuth << " " << c.polar;
    }
}

TEST(Lookup, AnyInputsReadOnlyTheSelectedTable)
{
    // Whatever arrives, the answer is 0.0 or one of the selected band's own values (and,
    // built with the sanitizers, no read leaves the arrays).
    const float angles[] = {std::numeric_limits<float>::quiet_NaN(),
                            -std::numeric_limits<float>::infinity(),
                            std::numeric_limits<float>::infinity(),
                            -1e30f,
                            1e30f,
                            -2147483904.0f,
                            -2147483648.0f,
                            -1e9f,
                            -361.0f,
                            -185.0f,
                            -15.0f,
                            -14.9f,
                            -0.0f,
                            0.5f,
                            99.0f,
                            184.0f,
                            185.0f,
                            354.0f,
                            355.0f,
                            1e9f,
                            2147483520.0f,
                            2147483648.0f};
    const int32_t ints[] = {std::numeric_limits<int32_t>::min(), -7, -1, 0, 2, 5, 6, 13, 14, 4096,
                            std::numeric_limits<int32_t>::max()};
    for (int32_t s : ints)
        for (int32_t b : ints) {
            // Stays empty when the pair lies outside the 14 sources and 6 slots, so that 0.0 is
            // then the only accepted answer.
            std::set<float> own;
            if (s >= 0 && s < kSources && b >= 0 && b < 6)
                for (int a = 0; a < kAz; ++a)
                    for (int e = 0; e < kPol; ++e) own.insert(at(s, b, a, e));
            const int32_t f = octaveband(s, b);
            // Checks one direction only: a non-zero frequency implies a band listed in kBands. The
            // exact frequencies are covered by the first test.
            EXPECT_TRUE(f == 0 || (s >= 0 && s < kSources && b >= 0 && b < kBands[s]))
                << s << " " << b;
            // Each angle serves both as azimuth and as polar, so a bad value in one place also
            // meets good and bad values in the other.
            for (float az : angles)
                for (float pol : angles) {
                    const float v = directivity(s, b, az, pol);
                    ASSERT_TRUE(v == 0.0f || own.count(v))
                        << s << " " << b << " " << az << " " << pol;
                }
        }
}

}  // namespace
