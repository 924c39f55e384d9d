// aulora~ - the wide chunk, built for AVX2 (eight samples to a vector) and for AVX-512
// (sixteen), the eight branches in one vector in the recursions; on ARM, once, as the
// only chunk.
#include <cstdint>

#include "aulora.h"
#include "aulora_chunk.h"
#include "blocks/lanes.h"

// The same operations in the same order as runChunk, written with vector extensions
// and built twice, for the two instruction sets (see the wrappers below). W is the
// number of samples per vector along the chunk; n is a multiple of W.
template <int W>
inline void aulora::runChunkWide(const Coefficients& c, int n, float** inputs, float** outputs,
                                 int at, bool& networkFailed)
{
    using namespace aulora_tables;
    using namespace blocks::lanes;
    const uint32_t I0 = static_cast<uint32_t>(writeIndex);
    const char* ahead[20];  // the memory of the next chunk, asked for below
    nextRuns(static_cast<uint32_t>(n), c.din, ahead);

    alignas(64) float xl[kChunk], xr[kChunk], vL[kChunk], vR[kChunk];
    preDelay<W>(c, n, inputs, at, xl, xr, vL, vR);
    alignas(64) float mix[kChunk], gain[kChunk];
    const bool settled = smoothers(c, n, mix, gain);

    // Allpass-comb stages and Hadamard mix, then the recursions.
    alignas(64) float X[8][kChunk], pick[2 * kChunk];
    if (allpassAndMix<W>(n, vL, vR, X[0], kChunk, pick)) networkFailed = true;
    advanceAllpassLines(n);

    // The one-sample recursions, a group of eight samples at a time: the group's
    // matrix outputs go across the branches, then sample by sample the decay filters
    // of all eight branches in one vector; the filtered branches go back to one run
    // per branch, into the feedback lines. Beside them, the peaking sections of both
    // channels in their three parts (aulora_chunk.h): section 1's state two groups
    // ahead, its output one group ahead and section 2's state for the group itself.
    // Meanwhile the memory that the next block will use is asked for, a little at a
    // time: with many instances running in turn, their delay lines are long gone
    // from the nearer caches by the time each runs again.
    alignas(64) float e[2 * kChunk + 4], y1[2 * kChunk], f[2 * kChunk + 4];
    {
        float* dst[8];
        for (int k = 0; k < 8; ++k) dst[k] = feedbackLines + kLines.feedback[k] + feedbackPos[k];
        const v8 la = splat<v8>(c.la), lb = splat<v8>(c.lb);
        const v8 h = load<v8>(c.shelf), g = load<v8>(c.gain), p = load<v8>(c.pole);
        const v8 norm = splat<v8>(0.35355338f);  // 1/sqrt(8)
        const v8 offset = splat<v8>(1e-20f);     // keeps the loop off denormals
        v8 lp = load<v8>(lowpassState), y = load<v8>(dampingState);
        // every branch's matrix output two samples and one sample before the group
        v8 before2 = load<v8>(matrix2), before1 = load<v8>(matrix1);
        aulora_peaking::Run<8, 8> peaking(c.k1, c.c1, c.A1, c.k2, c.c2, pick, e, y1, f, n, eq1Left,
                                          eq1Right, eq2Left, eq2Right);
        peaking.start();
        for (int i = 0; i < n; i += 8) {
            const int q = i >> 3;  // 0 ... 7
            prefetchRun(ahead[q]);
            prefetchRun(ahead[q + 8]);
            if (q < 4) prefetchRun(ahead[q + 16]);
            v8 x[8];
#pragma GCC unroll 8
            for (int r = 0; r < 8; ++r) x[r] = load<v8>(X[r] + i);
            transpose8(x);  // x[j]: every branch at sample i + j
            v8 out[8];
#pragma GCC unroll 8
            for (int j = 0; j < 8; ++j) {
                // crossover lowpass, low shelf and damping lowpass of every branch
                const v8 x2 = j == 0 ? before2 : (j == 1 ? before1 : x[j - 2]);
                const v8 x1 = j == 0 ? before1 : x[j - 1];
                lp = la * lp + (x2 + x1) * lb;
                y = (lp * h + x1) * g + p * y;
                out[j] = y;
            }
            before2 = x[6];
            before1 = x[7];
            // scaled by 1/sqrt(8), with the offset
            transpose8(out);
#pragma GCC unroll 8
            for (int k = 0; k < 8; ++k) store(dst[k] + i, out[k] * norm + offset);
            peaking.group(i);
        }
        store(lowpassState, lp);
        store(dampingState, y);
        store(matrix2, before2);
        store(matrix1, before1);
        peaking.finish(eq1Left, eq1Right, eq2Left, eq2Right);
    }
    advanceFeedbackLines(n);

    outputStage<W>(c, n, y1, f, mix, gain, settled, xl, xr, outputs, at);
    writeIndex = static_cast<int32_t>(I0 + static_cast<uint32_t>(n));
}

#if defined(__x86_64__) || defined(__i386__)
// The wide chunk built for each instruction set; AVX-512's 32 registers hold the
// recursions' state without spilling, and its chunk steps go sixteen samples at a time.
__attribute__((target("avx2"))) void aulora::runChunkAvx2(const Coefficients& c, int n,
                                                          float** inputs, float** outputs, int at,
                                                          bool& networkFailed)
{
    runChunkWide<8>(c, n, inputs, outputs, at, networkFailed);
}

__attribute__((target("avx2,avx512f,avx512vl"))) void aulora::runChunkAvx512(
    const Coefficients& c, int n, float** inputs, float** outputs, int at, bool& networkFailed)
{
    runChunkWide<16>(c, n, inputs, outputs, at, networkFailed);
}
#else
// ARM: the wide chunk built once, eight samples to a vector (two NEON registers on
// arm64; one VFP operation per lane on armhf, which has no vector unit). A chunk whose
// length is not a multiple of eight ends with its last four samples one at a time.
void aulora::runChunk(const Coefficients& c, int n, float** inputs, float** outputs, int at,
                      bool& networkFailed)
{
    const int wide = n & ~7;
    if (wide > 0) runChunkWide<8>(c, wide, inputs, outputs, at, networkFailed);
    if (wide < n) runSamples(c, n - wide, inputs, outputs, at + wide, networkFailed);
}
#endif
