// precision - samples and values between double-precision Pd and the processors' floats.
//
// Rounding a double to the nearest float and widening a float to a double are exact
// operations, but not under flush-to-zero (FTZ) and denormals-are-zero (DAZ), which the
// host thread runs under: FTZ turns a result in float's denormal range into zero, DAZ
// reads a denormal float as zero. A value in that range must arrive and leave as in
// single-precision Pd, so a block is converted four samples at a time under the modes in
// force, and converted again with the modes lifted if any of its values lies in the
// denormal range, which a signal seldom does. ARM's flush-to-zero bit does what FTZ and
// DAZ do together, to these conversions too; there the block is converted once under
// the modes and again, exactly, if a value lies in the denormal range (told by the
// values themselves, not by the converted ones).
#pragma once

#include <cstdint>
#include <cstring>

#include "fpmode.h"

#if defined(__x86_64__) || defined(__i386__)
#define TORVIK_PRECISION_SSE2 1
#include <emmintrin.h>
#else
#define TORVIK_PRECISION_SSE2 0
#endif

namespace precision {

#if TORVIK_PRECISION_SSE2
constexpr unsigned kFlushToZero = TORVIK_FP_FLUSH_TO_ZERO;
constexpr unsigned kDenormalsAreZero = TORVIK_FP_DENORMALS_ARE_ZERO;
#endif
constexpr float kSmallestNormal = 1.17549435e-38f;  // 2^-126

// Lifts FTZ and DAZ (ARM: FZ) for its lifetime. The compiler knows nothing of the modes, so the
// conversions under it read and write memory between compiler barriers, or pass their
// value through an empty asm statement that it cannot move across the mode switches.
class ExactModes {
public:
    ExactModes() : saved_(torvik_fp_control())
    {
        torvik_set_fp_control(saved_ & ~TORVIK_FP_FLUSH);
        __asm__ volatile("" ::: "memory");
    }
    ~ExactModes()
    {
        __asm__ volatile("" ::: "memory");
        torvik_set_fp_control(saved_);
    }
    ExactModes(const ExactModes&) = delete;
    ExactModes& operator=(const ExactModes&) = delete;

private:
    unsigned saved_;
};

// The value, as far as the compiler knows, computed at this point and no earlier.
template <typename Real> inline Real pinned(Real value)
{
#if TORVIK_PRECISION_SSE2
    __asm__ volatile("" : "+x"(value));
#elif defined(__aarch64__)
    __asm__ volatile("" : "+w"(value));
#else
    __asm__ volatile("" : "+m"(value));
#endif
    return value;
}

__attribute__((noinline)) inline void narrow_exactly(float* dst, const double* src, int n)
{
    ExactModes exact;
    for (int j = 0; j < n; ++j) dst[j] = static_cast<float>(src[j]);
}

__attribute__((noinline)) inline void widen_exactly(double* dst, const float* src, int n)
{
    ExactModes exact;
    for (int j = 0; j < n; ++j) dst[j] = static_cast<double>(src[j]);
}

__attribute__((noinline)) inline float nearest_float(double value)
{
    ExactModes exact;
    return pinned(static_cast<float>(pinned(value)));
}

__attribute__((noinline)) inline double widen(float value)
{
    ExactModes exact;
    return pinned(static_cast<double>(pinned(value)));
}

// A double whose nearest float FTZ could change: non-zero and below float's smallest
// normal magnitude. (A double that DAZ reads as zero rounds to a zero float anyway.)
inline bool narrows_to_denormal(double v)
{
    return v != 0.0 && v < kSmallestNormal && v > -kSmallestNormal;
}

// A denormal float, from its bits: DAZ would make a comparison of the float itself lie.
inline bool is_denormal_bits(int32_t bits)
{
    const int32_t magnitude = bits & 0x7fffffff;
    return magnitude > 0 && magnitude < 0x00800000;
}

#if TORVIK_PRECISION_SSE2
// A block is searched for values in the denormal range only when it holds a zero float:
// a narrowed one for doubles that narrow to denormals (FTZ makes each such result a
// zero), a widened one for denormal floats (DAZ makes each such float compare equal to
// zero). The vector loops take eight samples at a time, which keeps more conversions in
// flight than four. (An AVX build, four doubles to a register, was no faster on amd64
// and took twice as long on i386.)

// The second look at a narrowed block that holds a zero (silence does): the block again,
// exactly, if one of its doubles narrows to a denormal.
inline void narrow_again_if_denormal(float* dst, const double* src, int n)
{
    const __m128d magnitude = _mm_castsi128_pd(_mm_set1_epi64x(0x7fffffffffffffffLL));
    const __m128d smallest = _mm_set1_pd(kSmallestNormal);
    __m128d seen = _mm_setzero_pd();
    int j = 0;
    for (; j + 2 <= n; j += 2) {
        const __m128d a = _mm_and_pd(_mm_loadu_pd(src + j), magnitude);
        seen = _mm_or_pd(seen,
                         _mm_and_pd(_mm_cmplt_pd(a, smallest), _mm_cmpgt_pd(a, _mm_setzero_pd())));
    }
    bool denormal = _mm_movemask_pd(seen) != 0;
    for (; j < n; ++j) denormal = denormal || narrows_to_denormal(src[j]);
    if (denormal) narrow_exactly(dst, src, n);
}

// The second look at a widened block that holds a zero: the block again, exactly, if
// one of its floats is a denormal, told by its bits.
inline void widen_again_if_denormal(double* dst, const float* src, int n)
{
    const __m128i magnitude = _mm_set1_epi32(0x7fffffff);
    const __m128i smallest = _mm_set1_epi32(0x00800000);
    __m128i seen = _mm_setzero_si128();
    int j = 0;
    for (; j + 4 <= n; j += 4) {
        const __m128i a =
            _mm_and_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(src + j)), magnitude);
        seen = _mm_or_si128(seen, _mm_andnot_si128(_mm_cmpeq_epi32(a, _mm_setzero_si128()),
                                                   _mm_cmplt_epi32(a, smallest)));
    }
    bool denormal = _mm_movemask_epi8(seen) != 0;
    for (; j < n; ++j) {
        int32_t bits;
        std::memcpy(&bits, src + j, sizeof bits);
        denormal = denormal || is_denormal_bits(bits);
    }
    if (denormal) widen_exactly(dst, src, n);
}

// Four doubles to four floats; the floats are stored and returned.
inline __m128 narrow4(float* dst, const double* src)
{
    const __m128 f =
        _mm_movelh_ps(_mm_cvtpd_ps(_mm_loadu_pd(src)), _mm_cvtpd_ps(_mm_loadu_pd(src + 2)));
    _mm_storeu_ps(dst, f);
    return f;
}

// Four floats to four doubles; the floats are returned.
inline __m128 widen4(double* dst, const float* src)
{
    const __m128 f = _mm_loadu_ps(src);
    _mm_storeu_pd(dst, _mm_cvtps_pd(f));
    _mm_storeu_pd(dst + 2, _mm_cvtps_pd(_mm_movehl_ps(f, f)));
    return f;
}

inline __m128 zeros_of(__m128 f) { return _mm_cmpeq_ps(f, _mm_setzero_ps()); }

// dst[j] = the float nearest to src[j], for j < n.
inline void narrow(float* dst, const double* src, int n)
{
    __m128 zero = _mm_setzero_ps();
    int j = 0;
    for (; j + 8 <= n; j += 8) {
        const __m128 a = narrow4(dst + j, src + j);
        const __m128 b = narrow4(dst + j + 4, src + j + 4);
        zero = _mm_or_ps(zero, _mm_or_ps(zeros_of(a), zeros_of(b)));
    }
    for (; j + 4 <= n; j += 4) zero = _mm_or_ps(zero, zeros_of(narrow4(dst + j, src + j)));
    bool any_zero = _mm_movemask_ps(zero) != 0;
    for (; j < n; ++j) {
        dst[j] = static_cast<float>(src[j]);
        any_zero = any_zero || dst[j] == 0.0f;
    }
    if (any_zero) narrow_again_if_denormal(dst, src, n);
}

// dst[j] = src[j] as a double, for j < n.
inline void widen(double* dst, const float* src, int n)
{
    __m128 zero = _mm_setzero_ps();
    int j = 0;
    for (; j + 8 <= n; j += 8) {
        const __m128 a = widen4(dst + j, src + j);
        const __m128 b = widen4(dst + j + 4, src + j + 4);
        zero = _mm_or_ps(zero, _mm_or_ps(zeros_of(a), zeros_of(b)));
    }
    for (; j + 4 <= n; j += 4) zero = _mm_or_ps(zero, zeros_of(widen4(dst + j, src + j)));
    bool any_zero = _mm_movemask_ps(zero) != 0;
    for (; j < n; ++j) {
        dst[j] = static_cast<double>(src[j]);
        any_zero = any_zero || src[j] == 0.0f;
    }
    if (any_zero) widen_again_if_denormal(dst, src, n);
}

#else
// dst[j] = the float nearest to src[j], for j < n.
inline void narrow(float* dst, const double* src, int n)
{
    bool denormal = false;
    for (int j = 0; j < n; ++j) {
        dst[j] = static_cast<float>(src[j]);
        denormal |= narrows_to_denormal(src[j]);
    }
    if (denormal) narrow_exactly(dst, src, n);
}

// dst[j] = src[j] as a double, for j < n.
inline void widen(double* dst, const float* src, int n)
{
    bool denormal = false;
    for (int j = 0; j < n; ++j) {
        dst[j] = static_cast<double>(src[j]);
        int32_t bits;
        std::memcpy(&bits, src + j, sizeof bits);
        denormal |= is_denormal_bits(bits);
    }
    if (denormal) widen_exactly(dst, src, n);
}
#endif

}  // namespace precision
