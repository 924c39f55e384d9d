// precision - samples and values between double-precision Pd and the processors' floats.
//
// Rounding a double to the nearest float and widening a float to a double are exact
// operations, but not under flush-to-zero (FTZ) and denormals-are-zero (DAZ), which the
// host thread runs under: FTZ turns a result in float's denormal range into zero, DAZ
// reads a denormal float as zero. A value in that range must arrive and leave as in
// single-precision Pd, so a block is converted four samples at a time under the modes in
// force, and converted again with the modes lifted if any of its values lies in the
// denormal range, which a signal seldom does. Only a block that holds a zero (a flushed
// value looks like one) is searched for such values.
#pragma once

#include <cstdint>
#include <cstring>
#include <immintrin.h>

namespace precision {

constexpr unsigned kFlushToZero = 0x8000;
constexpr unsigned kDenormalsAreZero = 0x0040;
constexpr float kSmallestNormal = 1.17549435e-38f;  // 2^-126

// Lifts FTZ and DAZ for its lifetime. The conversions under it sit in functions of
// their own, so that no arithmetic of a caller moves across the mode switches.
class ExactModes {
public:
    ExactModes() : saved_(_mm_getcsr())
    {
        _mm_setcsr(saved_ & ~(kFlushToZero | kDenormalsAreZero));
    }
    ~ExactModes() { _mm_setcsr(saved_); }
    ExactModes(const ExactModes&) = delete;
    ExactModes& operator=(const ExactModes&) = delete;

private:
    unsigned saved_;
};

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
    return static_cast<float>(value);
}

__attribute__((noinline)) inline double widen(float value)
{
    ExactModes exact;
    return static_cast<double>(value);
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

// A value in float's denormal range is searched for only in a block that holds a zero
// float: under DAZ a denormal compares equal to zero, and a result that FTZ flushed is
// one. The vector part of each conversion has two builds, SSE2 and AVX (four doubles to
// a register), the latter taken where the processor has it, as found once.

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
// one of its floats is a denormal (told by its bits, which DAZ does not touch).
inline void widen_again_if_denormal(double* dst, const float* src, int n)
{
    const __m128i magnitude = _mm_set1_epi32(0x7fffffff);
    const __m128i smallest = _mm_set1_epi32(0x00800000);
    __m128i seen = _mm_setzero_si128();
    int j = 0;
    for (; j + 4 <= n; j += 4) {
        const __m128i a =
            _mm_and_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(src + j)), magnitude);
        seen = _mm_or_si128(seen, _mm_and_si128(_mm_cmplt_epi32(a, smallest),
                                                _mm_cmpgt_epi32(a, _mm_setzero_si128())));
    }
    bool denormal = _mm_movemask_epi8(seen) != 0;
    for (; j < n; ++j) {
        int32_t bits;
        std::memcpy(&bits, src + j, sizeof bits);
        denormal = denormal || is_denormal_bits(bits);
    }
    if (denormal) widen_exactly(dst, src, n);
}

// Each vector part converts the first n - n % 4 samples and tells whether a float among
// them is zero.
inline bool narrow_vectors_sse2(float* dst, const double* src, int n)
{
    __m128 zero = _mm_setzero_ps();
    for (int j = 0; j + 4 <= n; j += 4) {
        const __m128 low = _mm_cvtpd_ps(_mm_loadu_pd(src + j));
        const __m128 high = _mm_cvtpd_ps(_mm_loadu_pd(src + j + 2));
        const __m128 f = _mm_movelh_ps(low, high);
        _mm_storeu_ps(dst + j, f);
        zero = _mm_or_ps(zero, _mm_cmpeq_ps(f, _mm_setzero_ps()));
    }
    return _mm_movemask_ps(zero) != 0;
}

inline bool widen_vectors_sse2(double* dst, const float* src, int n)
{
    __m128 zero = _mm_setzero_ps();
    for (int j = 0; j + 4 <= n; j += 4) {
        const __m128 f = _mm_loadu_ps(src + j);
        _mm_storeu_pd(dst + j, _mm_cvtps_pd(f));
        _mm_storeu_pd(dst + j + 2, _mm_cvtps_pd(_mm_movehl_ps(f, f)));
        zero = _mm_or_ps(zero, _mm_cmpeq_ps(f, _mm_setzero_ps()));
    }
    return _mm_movemask_ps(zero) != 0;
}

__attribute__((target("avx"))) inline bool narrow_vectors_avx(float* dst, const double* src, int n)
{
    __m128 zero = _mm_setzero_ps();
    for (int j = 0; j + 4 <= n; j += 4) {
        const __m128 f = _mm256_cvtpd_ps(_mm256_loadu_pd(src + j));
        _mm_storeu_ps(dst + j, f);
        zero = _mm_or_ps(zero, _mm_cmpeq_ps(f, _mm_setzero_ps()));
    }
    return _mm_movemask_ps(zero) != 0;
}

__attribute__((target("avx"))) inline bool widen_vectors_avx(double* dst, const float* src, int n)
{
    __m128 zero = _mm_setzero_ps();
    for (int j = 0; j + 4 <= n; j += 4) {
        const __m128 f = _mm_loadu_ps(src + j);
        _mm256_storeu_pd(dst + j, _mm256_cvtps_pd(f));
        zero = _mm_or_ps(zero, _mm_cmpeq_ps(f, _mm_setzero_ps()));
    }
    return _mm_movemask_ps(zero) != 0;
}

inline bool has_avx()
{
    static const bool avx = (__builtin_cpu_init(), __builtin_cpu_supports("avx"));
    return avx;
}

// dst[j] = the float nearest to src[j], for j < n.
inline void narrow(float* dst, const double* src, int n)
{
    bool zero = has_avx() ? narrow_vectors_avx(dst, src, n) : narrow_vectors_sse2(dst, src, n);
    for (int j = n - n % 4; j < n; ++j) {
        dst[j] = static_cast<float>(src[j]);
        zero = zero || dst[j] == 0.0f;
    }
    if (zero) narrow_again_if_denormal(dst, src, n);
}

// dst[j] = src[j] as a double, for j < n.
inline void widen(double* dst, const float* src, int n)
{
    bool zero = has_avx() ? widen_vectors_avx(dst, src, n) : widen_vectors_sse2(dst, src, n);
    for (int j = n - n % 4; j < n; ++j) {
        dst[j] = static_cast<double>(src[j]);
        zero = zero || src[j] == 0.0f;
    }
    if (zero) widen_again_if_denormal(dst, src, n);
}

}  // namespace precision
