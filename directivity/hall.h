// Lookups into the hall data set: the centre frequency of a source's band and the
// level in one direction around the source, on the data set's 10 degree grid.
//
// Pure functions of their arguments, with no host; the directivity object and its
// unit test both use them.  Whatever numbers come in, a lookup reads only inside the
// selected source's band list and table:
//   - a source outside 0 ... 13 has no bands and no levels: 0 Hz, 0.0;
//   - a band the source does not have (from its band count up to 5 the list is padded
//     with 0 Hz, and any other index has no entry): 0 Hz, 0.0;
//   - the azimuth goes round: an angle outside -14 ... 354 whole degrees is taken
//     modulo 360 and then to the nearest 10 degree step;
//   - a polar angle outside -14 ... 184 whole degrees lies off the half circle from the
//     axis to the rear: 0.0;
//   - an angle whose whole degrees do not fit a signed 32-bit integer (beyond about
//     +-2.1e9 degrees, infinities, not-a-number) names no direction: 0.0.
#pragma once

#include <cstdint>

#include "../common/truncate.h"
#include "hall_data.h"

namespace hall {

// The angle's whole degrees (truncated towards zero), or false if they do not fit a
// signed 32-bit integer.  A double angle (double-precision Pd) is truncated as it is,
// not first rounded to float.
template <typename Real> inline bool whole_degrees(Real angle, int32_t* degrees)
{
    if (!(angle >= Real(-2147483648.0) && angle < Real(2147483648.0))) return false;
    *degrees = common::truncateToInt32(angle);
    return true;
}

// The 10 degree step (0 ... 35) of an azimuth in whole degrees.  Within -14 ... 354 an
// angle goes to the nearest step after its fraction is cut off, a whole number ending
// in 5 going up, except that -14 ... -6 still count as 0 degrees; beyond that range the
// azimuth is first taken round the circle, so that turning a source by 360 degrees
// changes nothing.
inline int32_t azimuth_step(int32_t degrees)
{
    const int64_t shifted = int64_t(degrees) + 5;
    if (degrees >= -14 && degrees <= 354) return int32_t(shifted / 10);
    int64_t step = shifted / 10;
    if (shifted % 10 < 0)
        --step;  // towards minus infinity: the nearest step for negative angles too
    step %= kAzimuthSteps;
    if (step < 0) step += kAzimuthSteps;
    return int32_t(step);
}

inline bool has_band(int32_t source, int32_t band)
{
    return source >= 0 && source < kSources && band >= 0 && band < kBandCount[source];
}

}  // namespace hall

// Centre frequency in Hz of band `band` of source `source`; 0 where there is none.
static inline int32_t octaveband(int32_t source, int32_t band)
{
    if (source < 0 || source >= hall::kSources || band < 0 || band >= hall::kMaxBands) return 0;
    return hall::kBandList[source][band];
}

// Level in dB, relative to the source's axis, of band `band` of source `source` in the
// direction `azimuth` degrees round the axis and `polar` degrees away from it.
template <typename Angle>
static inline float directivity(int32_t source, int32_t band, Angle azimuth, Angle polar)
{
    int32_t az = 0;
    int32_t pol = 0;
    if (!hall::has_band(source, band) || !hall::whole_degrees(azimuth, &az) ||
        !hall::whole_degrees(polar, &pol) || pol < -14 || pol > 184)
        return 0.0f;
    const int32_t a = hall::azimuth_step(az);
    const int32_t e = (pol + 5) / 10;
    const int32_t i = band * hall::kBandSize + a * hall::kPolarSteps + e;
    return hall::kTable[source][i];
}
