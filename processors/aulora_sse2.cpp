// aulora~ - the chunk built for SSE2: four samples to a vector along the chunk, the
// eight branches in two vectors in the recursions. x86 only: ARM builds its chunk from
// the wide one (aulora_wide.cpp).
#if defined(__SSE2__)
#include <emmintrin.h>

#include <cstdint>

#include "aulora.h"
#include "aulora_chunk.h"

namespace {

// One sample of the decay filters of four branches: the crossover lowpass over the
// previous two matrix outputs, then the low shelf and the damping lowpass.
__attribute__((always_inline)) inline void decayStep(__m128 a, __m128 b, __m128 h, __m128 g,
                                                     __m128 p, __m128 x2, __m128 x1, __m128& lp,
                                                     __m128& y, __m128& out)
{
    lp = _mm_add_ps(_mm_mul_ps(a, lp), _mm_mul_ps(_mm_add_ps(x2, x1), b));
    y = _mm_add_ps(_mm_mul_ps(_mm_add_ps(_mm_mul_ps(lp, h), x1), g), _mm_mul_ps(p, y));
    out = y;
}

}  // namespace

// One chunk of n samples (a multiple of 4, no longer than any delay).
void aulora::runChunk(const Coefficients& c, int n, float** inputs, float** outputs, int at,
                      bool& networkFailed)
{
    using namespace aulora_tables;
    const uint32_t I0 = static_cast<uint32_t>(writeIndex);
    // The memory of the next chunk, asked for a little at a time (below).
    const char* ahead[20];
    nextRuns(static_cast<uint32_t>(n), c.din, ahead);

    float xl[kChunk], xr[kChunk], vL[kChunk], vR[kChunk];
    preDelay<4>(c, n, inputs, at, xl, xr, vL, vR);

    // Allpass-comb stages and Hadamard mix. X[r][2 + i] is row r at sample i, X[r][0]
    // and X[r][1] the two before the chunk.
    float X[8][kChunk + 4], pick[2 * kChunk];
    for (int r = 0; r < 8; ++r) X[r][0] = matrix2[r], X[r][1] = matrix1[r];
    if (allpassAndMix<4>(n, vL, vR, X[0] + 2, kChunk + 4, pick)) networkFailed = true;
    advanceAllpassLines(n);

    // The one-sample recursions, four samples at a time: the decay filters across the
    // branches (into the feedback lines) and, beside them, the peaking sections of both
    // channels, section 1's state two groups ahead and its output one group ahead of
    // section 2's state (aulora_chunk.h). The smoothers come first.
    // eq1[4 + 2i], eq1[5 + 2i] and eq2[4 + 2i], eq2[5 + 2i]: the sections' state at
    // sample i (left, right); the first four entries are the two samples before the
    // chunk.
    alignas(16) float eq1[2 * kChunk + 4], eq1out[2 * kChunk], eq2[2 * kChunk + 4];
    float mix[kChunk], gain[kChunk];
    bool settled;
    {
        const __m128 a = _mm_set1_ps(c.la), b = _mm_set1_ps(c.lb);
        const __m128 hLo = _mm_loadu_ps(c.shelf), hHi = _mm_loadu_ps(c.shelf + 4);
        const __m128 gLo = _mm_loadu_ps(c.gain), gHi = _mm_loadu_ps(c.gain + 4);
        const __m128 pLo = _mm_loadu_ps(c.pole), pHi = _mm_loadu_ps(c.pole + 4);
        const __m128 norm = _mm_set1_ps(0.35355338f);  // 1/sqrt(8)
        const __m128 offset = _mm_set1_ps(1e-20f);     // keeps the loop off denormals
        __m128 lpLo = _mm_loadu_ps(lowpassState), lpHi = _mm_loadu_ps(lowpassState + 4);
        __m128 yLo = _mm_loadu_ps(dampingState), yHi = _mm_loadu_ps(dampingState + 4);
        __m128 x2Lo = _mm_loadu_ps(matrix2), x2Hi = _mm_loadu_ps(matrix2 + 4);
        float* dst[8];
        for (int k = 0; k < 8; ++k) dst[k] = feedbackLines + kLines.feedback[k] + feedbackPos[k];

        aulora_peaking::Run<4, 4> peaking(c.k1, c.c1, c.A1, c.k2, c.c2, pick, eq1, eq1out, eq2, n,
                                          eq1Left, eq1Right, eq2Left, eq2Right);
        settled = smoothers(c, n, mix, gain);
        peaking.start();

        for (int i = 0; i < n; i += 4) {
            const int q = i >> 2;  // 0 ... 15
            prefetchRun(ahead[q]);
            if (q < 4) prefetchRun(ahead[q + 16]);
            // matrix outputs of samples i-1 ... i+2, as columns across the branches
            __m128 l0 = _mm_loadu_ps(X[0] + 1 + i), l1 = _mm_loadu_ps(X[1] + 1 + i);
            __m128 l2 = _mm_loadu_ps(X[2] + 1 + i), l3 = _mm_loadu_ps(X[3] + 1 + i);
            __m128 h0 = _mm_loadu_ps(X[4] + 1 + i), h1 = _mm_loadu_ps(X[5] + 1 + i);
            __m128 h2 = _mm_loadu_ps(X[6] + 1 + i), h3 = _mm_loadu_ps(X[7] + 1 + i);
            _MM_TRANSPOSE4_PS(l0, l1, l2, l3);
            _MM_TRANSPOSE4_PS(h0, h1, h2, h3);
            __m128 r0, r1, r2, r3, s0, s1, s2, s3;
            decayStep(a, b, hLo, gLo, pLo, x2Lo, l0, lpLo, yLo, r0);
            decayStep(a, b, hHi, gHi, pHi, x2Hi, h0, lpHi, yHi, s0);
            decayStep(a, b, hLo, gLo, pLo, l0, l1, lpLo, yLo, r1);
            decayStep(a, b, hHi, gHi, pHi, h0, h1, lpHi, yHi, s1);
            decayStep(a, b, hLo, gLo, pLo, l1, l2, lpLo, yLo, r2);
            decayStep(a, b, hHi, gHi, pHi, h1, h2, lpHi, yHi, s2);
            decayStep(a, b, hLo, gLo, pLo, l2, l3, lpLo, yLo, r3);
            decayStep(a, b, hHi, gHi, pHi, h2, h3, lpHi, yHi, s3);
            x2Lo = l3;
            x2Hi = h3;
            // back to one run per branch, scaled by 1/sqrt(8) with the offset
            _MM_TRANSPOSE4_PS(r0, r1, r2, r3);
            _MM_TRANSPOSE4_PS(s0, s1, s2, s3);
            _mm_storeu_ps(dst[0] + i, _mm_add_ps(_mm_mul_ps(r0, norm), offset));
            _mm_storeu_ps(dst[1] + i, _mm_add_ps(_mm_mul_ps(r1, norm), offset));
            _mm_storeu_ps(dst[2] + i, _mm_add_ps(_mm_mul_ps(r2, norm), offset));
            _mm_storeu_ps(dst[3] + i, _mm_add_ps(_mm_mul_ps(r3, norm), offset));
            _mm_storeu_ps(dst[4] + i, _mm_add_ps(_mm_mul_ps(s0, norm), offset));
            _mm_storeu_ps(dst[5] + i, _mm_add_ps(_mm_mul_ps(s1, norm), offset));
            _mm_storeu_ps(dst[6] + i, _mm_add_ps(_mm_mul_ps(s2, norm), offset));
            _mm_storeu_ps(dst[7] + i, _mm_add_ps(_mm_mul_ps(s3, norm), offset));
            peaking.group(i);
        }
        _mm_storeu_ps(lowpassState, lpLo);
        _mm_storeu_ps(lowpassState + 4, lpHi);
        _mm_storeu_ps(dampingState, yLo);
        _mm_storeu_ps(dampingState + 4, yHi);
        peaking.finish(eq1Left, eq1Right, eq2Left, eq2Right);
    }
    for (int r = 0; r < 8; ++r) matrix2[r] = X[r][n], matrix1[r] = X[r][n + 1];
    advanceFeedbackLines(n);
    outputStage<4>(c, n, eq1out, eq2, mix, gain, settled, xl, xr, outputs, at);

    writeIndex = static_cast<int32_t>(I0 + static_cast<uint32_t>(n));
}
#endif
