// aulora~ - the steps that every build of the chunk shares: the pre-delay, the
// allpass-comb stages with the Hadamard mix, the output stage, the smoothers, the
// lines' upkeep after a chunk, the prefetching of the next chunk's memory and the
// three parts of the peaking sections.
#pragma once

#include <cmath>
#include <cstdint>
#include <cstring>

#include "aulora.h"
#include "blocks/lanes.h"

// Pre-delay of a chunk of n samples (a multiple of W, no longer than the line less
// the delay): the chunk's input goes into the lines first, so that every read is
// either older or of this chunk at an earlier sample; then the delayed samples,
// scaled by 0.3, come out into vL and vR, and the input itself into xl and xr.
template <int W>
inline void aulora::preDelay(const Coefficients& c, int n, float** inputs, int at, float* xl,
                             float* xr, float* vL, float* vR)
{
    using namespace aulora_tables;
    using namespace blocks::lanes;
    typedef typename Lanes<W>::type V;
    const uint32_t I0 = static_cast<uint32_t>(writeIndex);
    std::memcpy(xl, inputs[0] + at, n * sizeof(float));
    std::memcpy(xr, inputs[1] + at, n * sizeof(float));
    writeRun(inputLeft, kInputSize, I0 & (kInputSize - 1), xl, n);
    writeRun(inputRight, kInputSize, I0 & (kInputSize - 1), xr, n);
    const float* pl = inputLeft + ((I0 - c.din) & (kInputSize - 1));
    const float* pr = inputRight + ((I0 - c.din) & (kInputSize - 1));
    const V scale = splat<V>(0.3f);
    for (int i = 0; i < n; i += W) {
        store(vL + i, scale * load<V>(pl + i));
        store(vR + i, scale * load<V>(pr + i));
    }
}

// Allpass-comb stages, all eight branches along W samples at a time, and the
// Hadamard mix, into rows + r * stride (row r at sample i at + i); then the stereo
// pick-off from rows 1 and 2, left and right interleaved. z1 at sample i is the
// allpass line read at the previous sample, still in the line. True when some
// sample of row 0 (the sum of every branch) is not finite.
template <int W>
inline bool aulora::allpassAndMix(int n, const float* vL, const float* vR, float* rows, int stride,
                                  float* pick)
{
    using namespace aulora_tables;
    using namespace blocks::lanes;
    typedef typename Lanes<W>::type V;
    const float* fr[8];
    float* wd[8];
    for (int k = 0; k < 8; ++k) {
        fr[k] = feedbackLines + kLines.feedback[k] +
                wrap(feedbackPos[k] + kSlack, feedbackRingLength[k]);
        wd[k] = allpassLines + kLines.allpass[k] + allpassPos[k];
    }
    float* X[8];
    for (int r = 0; r < 8; ++r) X[r] = rows + r * stride;
    const V gp = splat<V>(kGamma), gn = splat<V>(-kGamma), scale = splat<V>(0.37f);
    V failed = splat<V>(0.0f);
    for (int i = 0; i < n; i += W) {
        const V l = load<V>(vL + i), r = load<V>(vR + i);
        V a[8];
#pragma GCC unroll 8
        for (int k = 0; k < 8; ++k) {
            const V z1 = load<V>(wd[k] + i);
            const V s = ((k & 1) ? gp : gn) * z1 + load<V>(fr[k] + i);
            const V w = (k & 2) ? s - ((k & 1) ? r : l) : s + ((k & 1) ? r : l);
            store(wd[k] + i, w);
            a[k] = z1 + ((k & 1) ? gn : gp) * w;
        }
        // Row r adds or subtracts A_0 ... A_7 in column order; rows r and r + 4
        // agree up to column 3, so they share those sums.
        const V p = a[0] + a[1], m = a[0] - a[1];
        const V t0 = (p + a[2]) + a[3], t1 = (m + a[2]) - a[3];
        const V t2 = (p - a[2]) - a[3], t3 = (m - a[2]) + a[3];
        const V x0 = (((t0 + a[4]) + a[5]) + a[6]) + a[7];
        const V x1 = (((t1 + a[4]) - a[5]) + a[6]) - a[7];
        const V x2 = (((t2 + a[4]) + a[5]) - a[6]) - a[7];
        store(X[0] + i, x0);
        store(X[1] + i, x1);
        store(X[2] + i, x2);
        store(X[3] + i, (((t3 + a[4]) - a[5]) - a[6]) + a[7]);
        store(X[4] + i, (((t0 - a[4]) - a[5]) - a[6]) - a[7]);
        store(X[5] + i, (((t1 - a[4]) + a[5]) - a[6]) + a[7]);
        store(X[6] + i, (((t2 - a[4]) - a[5]) + a[6]) + a[7]);
        store(X[7] + i, (((t3 - a[4]) + a[5]) + a[6]) - a[7]);
        failed += x0 - x0;  // 0 unless inf or NaN
        V lo, hi;
        interleave<W>((x2 + x1) * scale, (x1 - x2) * scale, lo, hi);
        store(pick + 2 * i, lo);
        store(pick + 2 * i + W, hi);
    }
    bool notFinite = false;
    for (int j = 0; j < W; ++j)
        if (failed[j] != 0.0f) notFinite = true;
    return notFinite;
}

// Section 2's output, the mix and the level, W samples at a time. y1[2i], y1[2i + 1]:
// section 1's output at sample i (left, right); f[4 + 2i], f[5 + 2i]: section 2's
// state at sample i, the first four entries the two samples before the chunk. With
// settled smoothers only mix[0] and gain[0] are read.
template <int W>
inline void aulora::outputStage(const Coefficients& c, int n, const float* y1, const float* f,
                                const float* mix, const float* gain, bool settled, const float* xl,
                                const float* xr, float** outputs, int at)
{
    using namespace blocks::lanes;
    typedef typename Lanes<W>::type V;
    const V k2 = splat<V>(c.k2), c2 = splat<V>(c.c2), A2 = splat<V>(c.A2);
    const V one = splat<V>(1.0f), quarter = splat<V>(0.25f), minusHalf = splat<V>(-0.5f);
    float* const outL = outputs[0] + at;
    float* const outR = outputs[1] + at;
    for (int i = 0; i < n; i += W) {
        V sum[2];  // W/2 samples each, left and right interleaved
        for (int hh = 0; hh < 2; ++hh) {
            const int j = 2 * i + W * hh;
            const V yy = load<V>(y1 + j), f0 = load<V>(f + 4 + j);
            const V beta = c2 * load<V>(f + 2 + j) + load<V>(f + j);
            const V kf = k2 * f0;
            sum[hh] = ((yy + beta) + kf) + (((beta - yy) + kf) * A2);
        }
        V sL, sR;
        deinterleave<W>(sum[0], sum[1], sL, sR);
        const V m = (settled ? splat<V>(mix[0]) : load<V>(mix + i)) + one;
        const V w = m * quarter;
        const V d = minusHalf * m + one;
        const V gg = settled ? splat<V>(gain[0]) : load<V>(gain + i);
        store(outL + i, (sL * w + d * load<V>(xl + i)) * gg);
        store(outR + i, (sR * w + d * load<V>(xr + i)) * gg);
    }
}

// After a chunk of n samples: the copies after the lines' ends, every line's write
// position, and the allpass lines' reads for the next sample.
inline void aulora::advanceAllpassLines(int n)
{
    using namespace aulora_tables;
    for (int k = 0; k < 8; ++k) {
        float* const ap = allpassLines + kLines.allpass[k];
        allpassOut[k] = ap[allpassPos[k] + static_cast<uint32_t>(n)];
        fixRun(ap, allpassRingLength[k], allpassPos[k], n);
        allpassPos[k] = wrap(allpassPos[k] + static_cast<uint32_t>(n), allpassRingLength[k]);
    }
}

inline void aulora::advanceFeedbackLines(int n)
{
    using namespace aulora_tables;
    for (int k = 0; k < 8; ++k) {
        fixRun(feedbackLines + kLines.feedback[k], feedbackRingLength[k], feedbackPos[k], n);
        feedbackPos[k] = wrap(feedbackPos[k] + static_cast<uint32_t>(n), feedbackRingLength[k]);
    }
}

// The mix and the level gain of each sample of a run of n (the level is smoothed in
// dB, and its gain only recomputed when the smoothed level has moved). Settled
// smoothers, which the next step leaves with the bits they have and whose gain belongs
// to that level, stay as they are for good: then the run's mix and gain are just the
// first entries, and the function says so.
inline bool aulora::smoothers(const Coefficients& c, int n, float* mix, float* gain)
{
    float m1 = mixState, g1 = levelState, lastLevel = heldLevel, lastGain = heldGain;
    if (sameBits(0.999f * m1 + c.mu, m1) && sameBits(0.999f * g1 + c.lambda, g1) &&
        sameBits(g1, lastLevel)) {
        mix[0] = m1, gain[0] = lastGain;
        return true;
    }
    for (int j = 0; j < n; ++j) {
        const float m0 = 0.999f * m1 + c.mu;
        const float g0 = 0.999f * g1 + c.lambda;
        if (!sameBits(g0, lastLevel)) {
            lastGain = std::pow(10.0f, g0 * 0.05f);
            lastLevel = g0;
        }
        mix[j] = m0;
        gain[j] = lastGain;
        m1 = m0, g1 = g0;
    }
    mixState = m1, levelState = g1, heldLevel = lastLevel, heldGain = lastGain;
    return false;
}

// The twenty runs of memory that the chunk starting `next` samples from now will
// read and write: each line's run, and the pre-delay lines where they are written and
// where they are read.
inline void aulora::nextRuns(uint32_t next, uint32_t din, const char** runs) const
{
    using namespace aulora_tables;
    for (int k = 0; k < 8; ++k) {
        runs[k] = reinterpret_cast<const char*>(
            feedbackLines + kLines.feedback[k] +
            wrap(wrap(feedbackPos[k] + next, feedbackRingLength[k]) + kSlack,
                 feedbackRingLength[k]));
        runs[8 + k] = reinterpret_cast<const char*>(
            allpassLines + kLines.allpass[k] +
            wrap(wrap(allpassPos[k] + next, allpassRingLength[k]) + kSlack - 1u,
                 allpassRingLength[k]));
    }
    const uint32_t I = static_cast<uint32_t>(writeIndex) + next;
    runs[16] = reinterpret_cast<const char*>(inputLeft + (I & (kInputSize - 1)));
    runs[17] = reinterpret_cast<const char*>(inputRight + (I & (kInputSize - 1)));
    runs[18] = reinterpret_cast<const char*>(inputLeft + ((I - din) & (kInputSize - 1)));
    runs[19] = reinterpret_cast<const char*>(inputRight + ((I - din) & (kInputSize - 1)));
}

// Asks for one run (a chunk and the sample after it). A few runs at a time, spread
// over the work: a burst of all of them at once stalls on the misses it causes.
inline void aulora::prefetchRun(const char* run)
{
    for (int offset = 0; offset <= aulora_tables::kChunk * 4; offset += 64)
        __builtin_prefetch(run + offset, 1, 3);
}

// The peaking sections of both channels (left and right in the two low lanes of a
// vector), split so that only their recursions go sample by sample: section 1's state,
// section 1's output from that state several samples to a vector, and section 2's state
// (its output comes in the output stage). A chunk build runs them on groups of G samples
// beside its decay filters, section 1's state two groups ahead and its output one group
// ahead of section 2's state, so that the chains overlap instead of following one
// another. The operations are those of outputSample, in its order.
namespace aulora_peaking {
using namespace blocks::lanes;

// W: the floats a vector of section 1's output holds. The state of each section at
// sample j of the chunk goes into e[4 + 2j] and f[4 + 2j] (left, right), the first four
// entries the two samples before the chunk; section 1's output into y1[2j].
template <int G, int W> struct Run {
    typedef typename Lanes<W>::type V;
    const v4 k1, c1, k2, minusC2;
    const V k1w, c1w, A1w, half;
    const float* const pick;  // the sections' input, left and right interleaved
    float* const e;
    float* const y1;
    float* const f;
    const int n;        // the chunk's length, a multiple of G
    v4 e1, e2, f1, f2;  // each section's state one and two samples before

    // From the state the previous chunk left ([0]: a sample before, [1]: two).
    LANES_INLINE Run(float K1, float C1, float A1, float K2, float C2, const float* pick_,
                     float* e_, float* y1_, float* f_, int n_, const float* eq1Left,
                     const float* eq1Right, const float* eq2Left, const float* eq2Right)
        : k1(splat<v4>(K1)), c1(splat<v4>(C1)), k2(splat<v4>(K2)), minusC2(splat<v4>(-C2)),
          k1w(splat<V>(K1)), c1w(splat<V>(C1)), A1w(splat<V>(A1)), half(splat<V>(0.5f)),
          pick(pick_), e(e_), y1(y1_), f(f_),
          n(n_), e1{eq1Left[0], eq1Right[0], 0.0f, 0.0f}, e2{eq1Left[1], eq1Right[1], 0.0f, 0.0f},
          f1{eq2Left[0], eq2Right[0], 0.0f, 0.0f}, f2{eq2Left[1], eq2Right[1], 0.0f, 0.0f}
    {
        e[0] = eq1Left[1], e[1] = eq1Right[1], e[2] = eq1Left[0], e[3] = eq1Right[0];
        f[0] = eq2Left[1], f[1] = eq2Right[1], f[2] = eq2Left[0], f[3] = eq2Right[0];
    }

    // What must be ahead before the first group.
    LANES_INLINE void start()
    {
        state1(0);
        if (n > G) state1(G);
        output1(0);
    }

    // Beside the decay filters of the group from sample i.
    LANES_INLINE void group(int i)
    {
        if (i + 2 * G < n) state1(i + 2 * G);
        if (i + G < n) output1(i + G);
        state2(i);
    }

    // The state the next chunk starts from.
    LANES_INLINE void finish(float* eq1Left, float* eq1Right, float* eq2Left, float* eq2Right) const
    {
        eq1Left[0] = e1[0], eq1Right[0] = e1[1], eq1Left[1] = e2[0], eq1Right[1] = e2[1];
        eq2Left[0] = f1[0], eq2Right[0] = f1[1], eq2Left[1] = f2[0], eq2Right[1] = f2[1];
    }

    // Section 1 (allpass-based, magnitude A1 at its centre): its state at the G samples
    // from `from`.
    LANES_INLINE void state1(int from)
    {
#pragma GCC unroll 8
        for (int j = from; j < from + G; ++j) {
            const v4 s = loadPair(pick + 2 * j);
            const v4 ce = c1 * e1;
            const v4 e0 = (s - k1 * e2) - ce;
            storePair(e + 4 + 2 * j, e0);
            e2 = e1, e1 = e0;
        }
    }

    // Section 1's output at the G samples from `from`, from its input and its state at
    // each sample and at the two before, W / 2 samples to a vector.
    LANES_INLINE void output1(int from)
    {
#pragma GCC unroll 4
        for (int j = 2 * from; j < 2 * (from + G); j += W) {
            const V s = load<V>(pick + j), e0 = load<V>(e + 4 + j);
            const V ce = c1w * load<V>(e + 2 + j), e2j = load<V>(e + j);
            const V ke = k1w * e0;
            store(y1 + j, ((((s + e2j) + ce) + ke) + ((((e2j - s) + ce) + ke) * A1w)) * half);
        }
    }

    // Section 2's state at the G samples from `from`.
    LANES_INLINE void state2(int from)
    {
#pragma GCC unroll 8
        for (int j = from; j < from + G; ++j) {
            const v4 f0 = (minusC2 * f1 - k2 * f2) + loadPair(y1 + 2 * j);
            storePair(f + 4 + 2 * j, f0);
            f2 = f1, f1 = f0;
        }
    }
};
}  // namespace aulora_peaking
