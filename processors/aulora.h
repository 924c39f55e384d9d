// aulora~ - stereo reverberator built on an eight-branch feedback delay network.
//
// Every branch is a delay line, a Schroeder allpass-comb and a two-band decay filter
// (a low shelf at the crossover "LF X" followed by a one-pole HF damping lowpass); an
// unscaled 8x8 Hadamard matrix mixes the eight allpass outputs back into the branches.
// Around the network sit an input pre-delay, two Regalia-Mitra peaking sections per
// output channel, a smoothed dry/wet mix and a smoothed output level.
//
// Speed without changing a bit: a block is worked through in chunks of up to 64
// samples. Every delay a chunk reads is at least a chunk long, so within a chunk the
// allpass stages and the matrix do not depend on each other from sample to sample:
// they run along time, several samples to a vector. Only the decay filters and the
// output stage are true one-sample recursions; the decay filters run across the eight
// branches, the peaking sections with left and right side by side. Each lane performs
// the same single-precision operations in the same order as the plain
// one-sample-at-a-time formulation, which compute() falls back to whenever a delay is
// shorter than the chunk (very high or very low rates, a pre-delay close to the line
// length, block sizes that are not a multiple of four).
//
// The chunk exists in three builds, chosen once at set-up from what the processor
// has: SSE2 (four samples to a vector, the branches in two vectors), AVX2 (eight
// samples, the branches in one) and AVX-512 (sixteen samples, and registers enough to
// keep every recursion's state in them). All three give the same bits.
//
// The parts: aulora_tables.h the constants; aulora.h the processor's fields and
// functions; aulora.cpp the controls, the coefficients, the one-sample path, the choice
// of chunk and the recovery from non-finite state; aulora_chunk.h the steps that every
// chunk build shares; aulora_sse2.cpp and aulora_wide.cpp the chunk builds;
// blocks/lanes.h the vector layer.
#pragma once

#include <cstdint>
#include <cstring>

#include "aulora_tables.h"
#include "dsp.h"

class aulora : public dsp {
public:
    int getNumInputs() override { return 2; }
    int getNumOutputs() override { return 2; }
    void buildUserInterface(UI* ui) override;
    void init(int samplingRate) override { instanceInit(samplingRate); }
    virtual void instanceInit(int samplingRate);
    void compute(int count, float** inputs, float** outputs) override;

    // The vector instructions compute() may use: 0 SSE2, 1 AVX2, 2 AVX-512 (F and VL);
    // always 0 on ARM, which has one build of the chunk.
    // Set-up takes the widest the processor has; every choice gives the same output bits,
    // which is what lowering it (in the tests) shows.
    int instructionSet() const { return chosenInstructionSet; }
    void limitInstructionSet(int widest)
    {
        if (widest < chosenInstructionSet) chosenInstructionSet = widest;
    }

    // Set-up constants, for inspection.
    int32_t clampedRate() const { return rate; }
    float totalLength(int k) const { return loopSamples[k]; }
    float allpassLength(int k) const { return allpassSamples[k]; }
    float decayExponent(int k) const { return kappa[k]; }
    int32_t feedbackOffset(int k) const { return static_cast<int32_t>(feedbackRead[k]); }
    int32_t allpassOffset(int k) const { return static_cast<int32_t>(allpassRead[k]); }

    // Control values, as the control surface sees them through their zones.
    float inDelay, lfX, lowRt60, midRt60, hfDamping;
    float eq1Freq, eq1Level, eq2Freq, eq2Level, dryWetMix, outputLevel;

private:
    // Everything a block takes from the controls.
    struct Coefficients {
        float la, lb;                      // crossover lowpass
        float pole[8], gain[8], shelf[8];  // per branch: damping pole and input gain, low shelf
        uint32_t din;                      // pre-delay, samples
        float k1, c1, A1, k2, c2, A2;      // peaking sections
        float mu, lambda;                  // smoother inputs
    };

    // The output stage of one sample: stereo pick-off from matrix rows 1 and 2, the
    // two peaking sections per channel, the smoothers, the mix and the level. The
    // recursion state lives in `o` for the length of a run.
    struct OutputState {
        float e1L1, e1L2, e1R1, e1R2, e2L1, e2L2, e2R1, e2R2;
        float m1, g1, lastLevel, lastGain;
    };

    OutputState loadOutputState() const
    {
        return {eq1Left[0],  eq1Left[1],  eq1Right[0], eq1Right[1], eq2Left[0], eq2Left[1],
                eq2Right[0], eq2Right[1], mixState,    levelState,  heldLevel,  heldGain};
    }

    void storeOutputState(const OutputState& o)
    {
        eq1Left[0] = o.e1L1, eq1Left[1] = o.e1L2, eq1Right[0] = o.e1R1, eq1Right[1] = o.e1R2;
        eq2Left[0] = o.e2L1, eq2Left[1] = o.e2L2, eq2Right[0] = o.e2R1, eq2Right[1] = o.e2R2;
        mixState = o.m1, levelState = o.g1, heldLevel = o.lastLevel, heldGain = o.lastGain;
    }
    void coefficients(Coefficients& c) const;
    __attribute__((always_inline)) static inline void outputSample(const Coefficients& c,
                                                                   OutputState& o, float X1,
                                                                   float X2, float xl, float xr,
                                                                   float& outL, float& outR);

    // ---- n samples one at a time, for any delays: the plain formulation (aulora.cpp)
    void runSamples(const Coefficients& c, int n, float** inputs, float** outputs, int at,
                    bool& networkFailed);

    // ---- one chunk of n samples (a multiple of 4, no longer than any delay), SSE2
    //      (aulora_sse2.cpp); on ARM the wide chunk, eight samples to a vector
    //      (aulora_wide.cpp)
    void runChunk(const Coefficients& c, int n, float** inputs, float** outputs, int at,
                  bool& networkFailed);

    // ---- one chunk, wide (aulora_wide.cpp): eight or sixteen samples to a vector
    //      along the chunk, built for each instruction set
    template <int W>
    __attribute__((always_inline)) inline void runChunkWide(const Coefficients& c, int n,
                                                            float** inputs, float** outputs, int at,
                                                            bool& networkFailed);
#if defined(__x86_64__) || defined(__i386__)
    __attribute__((target("avx2"))) void runChunkAvx2(const Coefficients& c, int n, float** inputs,
                                                      float** outputs, int at, bool& networkFailed);
    __attribute__((target("avx2,avx512f,avx512vl"))) void runChunkAvx512(const Coefficients& c,
                                                                         int n, float** inputs,
                                                                         float** outputs, int at,
                                                                         bool& networkFailed);
#endif

    // ---- the steps every chunk build shares (aulora_chunk.h)
    template <int W>
    __attribute__((always_inline)) inline void preDelay(const Coefficients& c, int n,
                                                        float** inputs, int at, float* xl,
                                                        float* xr, float* vL, float* vR);
    template <int W>
    __attribute__((always_inline)) inline bool allpassAndMix(int n, const float* vL,
                                                             const float* vR, float* rows,
                                                             int stride, float* pick);
    template <int W>
    __attribute__((always_inline)) inline void outputStage(
        const Coefficients& c, int n, const float* y1, const float* f, const float* mix,
        const float* gain, bool settled, const float* xl, const float* xr, float** outputs, int at);
    inline void advanceAllpassLines(int n);
    inline void advanceFeedbackLines(int n);
    inline bool smoothers(const Coefficients& c, int n, float* mix, float* gain);
    inline void nextRuns(uint32_t next, uint32_t din, const char** runs) const;
    __attribute__((always_inline)) static inline void prefetchRun(const char* run);

    // A position one step (or up to a ring's length) past the end, brought back in.
    static uint32_t wrap(uint32_t pos, uint32_t length)
    {
        return pos >= length ? pos - length : pos;
    }

    static bool oddParity(int v) { return ((v ^ (v >> 1) ^ (v >> 2)) & 1) != 0; }

    // Writes one sample into a line and, near its start, into the copy after its end.
    static inline void put(float* line, uint32_t size, uint32_t index, float v)
    {
        line[index] = v;
        if (index < aulora_tables::kGuard) line[size + index] = v;
    }

    // After n samples were stored as one run from `start` (possibly past the end of the
    // line, into the copy): moves the part past the end to the line's start, or brings
    // the copy up to date with a run that touched the line's start.
    static void fixRun(float* line, uint32_t size, uint32_t start, int n)
    {
        const uint32_t end = start + static_cast<uint32_t>(n);
        if (end > size) {
            std::memcpy(line, line + size, (end - size) * sizeof(float));
        } else if (start < aulora_tables::kGuard) {
            const uint32_t stop = end < aulora_tables::kGuard ? end : aulora_tables::kGuard;
            std::memcpy(line + size + start, line + start, (stop - start) * sizeof(float));
        }
    }

    static void writeRun(float* line, uint32_t size, uint32_t start, const float* src, int n)
    {
        std::memcpy(line + start, src, n * sizeof(float));
        fixRun(line, size, start, n);
    }

    static float maxZero(float x) { return x > 0.0f ? x : 0.0f; }

    static float bounded(float x, float bound)
    {
        return x > bound ? bound : (x < -bound ? -bound : x);  // NaN passes
    }

    static bool sameBits(float a, float b)
    {
        uint32_t ua, ub;
        std::memcpy(&ua, &a, 4);
        std::memcpy(&ub, &b, 4);
        return ua == ub;
    }

    void clearNetwork();
    void clearEqualisers();

    // Set-up constants.
    int32_t rate;                              // the rate, clamped to 1 ... 192000
    float loopSamples[8];                      // loop length of each branch, whole samples
    float allpassSamples[8];                   // allpass length, whole samples
    float kappa[8];                            // ln(0.001) times the loop length in seconds
    uint32_t feedbackRead[8], allpassRead[8];  // read offsets, already masked
    uint32_t shortestOffset;                   // the least of them
    uint32_t feedbackRingLength[8], allpassRingLength[8];  // ring lengths: the offsets + kSlack
    uint32_t feedbackPos[8], allpassPos[8];                // where the current sample is written
    float omega, halfStep, msFactor;

    int chosenInstructionSet;
    static int widestInstructionSet();

    // Recursion state: the previous sample's values ([1]); matrix2 is [2].
    float lowpassState[8], dampingState[8], allpassOut[8], matrix1[8], matrix2[8];
    float eq1Left[2], eq1Right[2], eq2Left[2], eq2Right[2];  // [1], [2]
    float mixState, levelState;
    float heldLevel, heldGain;  // the level gain of the last smoothed level
    int32_t writeIndex;

    // The coefficients of the last block and the control values they came from.
    Coefficients designed;
    float designedFrom[11];
    bool designValid;

    // Delay memory: the eight feedback lines and the eight allpass lines one after
    // another, each followed by its copy, and the two input lines.
    float feedbackLines[aulora_tables::kLines.feedbackTotal];
    float allpassLines[aulora_tables::kLines.allpassTotal];
    float inputLeft[aulora_tables::kInputSize + aulora_tables::kGuard];
    float inputRight[aulora_tables::kInputSize + aulora_tables::kGuard];
};
