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
#include "torvik.h"

#include <emmintrin.h>

#include <cmath>
#include <cstdint>
#include <cstring>

#include "blocks/rate.h"
#include "truncate.h"

namespace aulora_tables {

// Total loop time and allpass time of each branch, in seconds.
constexpr float kTotalTime[8] = {0.153129f, 0.210389f, 0.127837f, 0.256891f,
                                 0.174713f, 0.192303f, 0.125f,    0.219991f};
constexpr float kAllpassTime[8] = {0.020346f, 0.024421f, 0.031604f, 0.027333f,
                                   0.022904f, 0.029291f, 0.013458f, 0.019123f};
// Power-of-two line lengths: each holds its branch's length at 48000 Hz.
constexpr uint32_t kFeedbackSize[8] = {8192, 16384, 8192, 16384, 8192, 8192, 8192, 16384};
constexpr uint32_t kAllpassSize[8] = {1024, 2048, 2048, 2048, 2048, 2048, 1024, 1024};
constexpr uint32_t kInputSize = 8192;

constexpr int kChunk = 64;
// Every line is followed by a copy of its first kGuard samples, so that any kChunk + 1
// consecutive samples can be read (and kChunk written) as one run, wherever they
// start; the copy is kept up to date with every write.
constexpr uint32_t kGuard = 68;

// The feedback and allpass lines are rings one sample longer than the delay they hold:
// the value read at a delay of D is the one written D samples ago whatever the ring's
// length, and a sample is written into the place read one sample before it. A chunk
// reads all of its delayed samples before it writes its own, so it reads and writes
// the same run of memory: each chunk brings in one run per line, not two. (The
// power-of-two sizes above only decide how the delays wrap at high rates.)
constexpr uint32_t kSlack = 1;

struct LineOffsets {
    uint32_t feedback[8], allpass[8], feedbackTotal, allpassTotal;
};
constexpr LineOffsets lineOffsets()
{
    LineOffsets o{};
    for (int k = 0; k < 8; ++k) {
        o.feedback[k] = o.feedbackTotal;
        o.feedbackTotal += kFeedbackSize[k] + kSlack + kGuard;
        o.allpass[k] = o.allpassTotal;
        o.allpassTotal += kAllpassSize[k] + kSlack + kGuard;
    }
    return o;
}
constexpr LineOffsets kLines = lineOffsets();

// Allpass coefficient: +0.6 on the even (left-fed) branches, -0.6 on the odd ones.
constexpr float kGamma = 0.6f;

// Decay times below this (and times that are not numbers) act as this. Much shorter
// ones round the damping pole of the longest branches to 1 with no input, so those
// branches hold whatever they carry instead of decaying; 0 makes the pass gain 0 and
// the low shelf infinite, and a negative time makes the network grow without bound.
// From here up the formulas are used exactly as they are.
constexpr float kShortestDecay = 0.25f;

// Level and mix targets are held inside these bounds: far beyond them the gain and
// the mixing weights overflow single precision, and the smoothers would need seconds
// to come back from there.
constexpr float kLevelBound = 1000.0f;  // dB
constexpr float kMixBound = 1000.0f;

}  // namespace aulora_tables

// The vector helpers below return vectors wider than the default instruction set's
// registers; they are always inlined into functions built for AVX2 or AVX-512, so no
// call ever passes one, and GCC's note about that calling convention (for this
// file) does not apply.
#pragma GCC diagnostic ignored "-Wpsabi"
namespace aulora_simd {

// GCC vector extensions: one text that becomes 128-, 256- or 512-bit instructions in the
// function it is inlined into (the wide chunk is built once for AVX2 and once for
// AVX-512). Element-wise + - * are single-precision operations like any other, rounded
// one at a time and never contracted.
template <int W>
struct Lanes {
    typedef float type __attribute__((vector_size(4 * W), aligned(4)));
    typedef int index __attribute__((vector_size(4 * W)));  // lane numbers for shuffles
};
typedef Lanes<4>::type v4;
typedef Lanes<8>::type v8;
typedef Lanes<16>::type v16;
typedef Lanes<8>::index v8i;

#define AULORA_INLINE __attribute__((always_inline)) inline

template <class V>
AULORA_INLINE V load(const float* p)
{
    V v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

template <class V>
AULORA_INLINE void store(float* p, const V& v)
{
    std::memcpy(p, &v, sizeof v);
}

template <class V>
AULORA_INLINE V splat(float x)
{
    V v;
    for (unsigned j = 0; j < sizeof v / sizeof x; ++j) v[j] = x;
    return v;
}

// Eight rows of eight become eight columns: r[j][k] takes the old r[k][j].
AULORA_INLINE void transpose8(v8* r)
{
    const v8i lo = {0, 8, 1, 9, 4, 12, 5, 13}, hi = {2, 10, 3, 11, 6, 14, 7, 15};
    const v8i even = {0, 1, 8, 9, 4, 5, 12, 13}, odd = {2, 3, 10, 11, 6, 7, 14, 15};
    const v8i first = {0, 1, 2, 3, 8, 9, 10, 11}, second = {4, 5, 6, 7, 12, 13, 14, 15};
    const v8 t0 = __builtin_shuffle(r[0], r[1], lo), t1 = __builtin_shuffle(r[0], r[1], hi);
    const v8 t2 = __builtin_shuffle(r[2], r[3], lo), t3 = __builtin_shuffle(r[2], r[3], hi);
    const v8 t4 = __builtin_shuffle(r[4], r[5], lo), t5 = __builtin_shuffle(r[4], r[5], hi);
    const v8 t6 = __builtin_shuffle(r[6], r[7], lo), t7 = __builtin_shuffle(r[6], r[7], hi);
    const v8 s0 = __builtin_shuffle(t0, t2, even), s1 = __builtin_shuffle(t0, t2, odd);
    const v8 s2 = __builtin_shuffle(t1, t3, even), s3 = __builtin_shuffle(t1, t3, odd);
    const v8 s4 = __builtin_shuffle(t4, t6, even), s5 = __builtin_shuffle(t4, t6, odd);
    const v8 s6 = __builtin_shuffle(t5, t7, even), s7 = __builtin_shuffle(t5, t7, odd);
    r[0] = __builtin_shuffle(s0, s4, first), r[4] = __builtin_shuffle(s0, s4, second);
    r[1] = __builtin_shuffle(s1, s5, first), r[5] = __builtin_shuffle(s1, s5, second);
    r[2] = __builtin_shuffle(s2, s6, first), r[6] = __builtin_shuffle(s2, s6, second);
    r[3] = __builtin_shuffle(s3, s7, first), r[7] = __builtin_shuffle(s3, s7, second);
}

// Two floats into the low lanes of a vector whose other lanes are 0, and back.
AULORA_INLINE v4 loadPair(const float* p)
{
    double d;
    std::memcpy(&d, p, sizeof d);
    return reinterpret_cast<v4>(__extension__(double __attribute__((vector_size(16)))){d, 0.0});
}
AULORA_INLINE void storePair(float* p, const v4& v)
{
    std::memcpy(p, &v, 2 * sizeof(float));
}

// a0 b0 a1 b1 ... in two vectors, and back.
template <int W>
AULORA_INLINE void interleave(const typename Lanes<W>::type& a, const typename Lanes<W>::type& b,
                              typename Lanes<W>::type& lo, typename Lanes<W>::type& hi)
{
    typename Lanes<W>::index first, second;
    for (int j = 0; j < W; ++j) first[j] = (j & 1) * W + j / 2, second[j] = first[j] + W / 2;
    lo = __builtin_shuffle(a, b, first);
    hi = __builtin_shuffle(a, b, second);
}
template <int W>
AULORA_INLINE void deinterleave(const typename Lanes<W>::type& lo, const typename Lanes<W>::type& hi,
                                typename Lanes<W>::type& a, typename Lanes<W>::type& b)
{
    typename Lanes<W>::index even, odd;
    for (int j = 0; j < W; ++j) even[j] = 2 * j, odd[j] = 2 * j + 1;
    a = __builtin_shuffle(lo, hi, even);
    b = __builtin_shuffle(lo, hi, odd);
}

}  // namespace aulora_simd

class aulora : public dsp {
public:
    int getNumInputs() override { return 2; }
    int getNumOutputs() override { return 2; }

    void buildUserInterface(UI* ui) override
    {
        ui->declare(0, "0", "");
        ui->declare(0, "tooltip",
                    "~ AULORA FEEDBACK DELAY NETWORK (FDN) & SCHROEDER ALLPASS-COMB "
                    "REVERBERATOR (8x8). See Torvik's effects library for documentation and "
                    "references");
        ui->openHorizontalBox("Aulora");

        ui->declare(0, "1", "");
        ui->openHorizontalBox("Input");
        ui->declare(&fInDelay, "1", "");
        ui->declare(&fInDelay, "style", "knob");
        ui->declare(&fInDelay, "tooltip", "Delay in ms before reverberation begins");
        ui->declare(&fInDelay, "unit", "ms");
        ui->addVerticalSlider("In Delay", &fInDelay, 60.0f, 20.0f, 100.0f, 1.0f);
        ui->closeBox();

        ui->declare(0, "2", "");
        ui->openHorizontalBox("Decay Times in Bands (see tooltips)");
        ui->declare(&fLfX, "1", "");
        ui->declare(&fLfX, "style", "knob");
        ui->declare(&fLfX, "tooltip",
                    "Crossover frequency (Hz) separating low and middle frequencies");
        ui->declare(&fLfX, "unit", "Hz");
        ui->addVerticalSlider("LF X", &fLfX, 200.0f, 50.0f, 1000.0f, 1.0f);
        ui->declare(&fLowRt60, "2", "");
        ui->declare(&fLowRt60, "style", "knob");
        ui->declare(&fLowRt60, "tooltip",
                    "T60 = time (in seconds) to decay 60dB in low-frequency band");
        ui->declare(&fLowRt60, "unit", "s");
        ui->addVerticalSlider("Low RT60", &fLowRt60, 3.0f, 1.0f, 8.0f, 0.1f);
        ui->declare(&fMidRt60, "3", "");
        ui->declare(&fMidRt60, "style", "knob");
        ui->declare(&fMidRt60, "tooltip",
                    "T60 = time (in seconds) to decay 60dB in middle band");
        ui->declare(&fMidRt60, "unit", "s");
        ui->addVerticalSlider("Mid RT60", &fMidRt60, 2.0f, 1.0f, 8.0f, 0.1f);
        ui->declare(&fHfDamping, "4", "");
        ui->declare(&fHfDamping, "style", "knob");
        ui->declare(&fHfDamping, "tooltip",
                    "Frequency (Hz) at which the high-frequency T60 is half the middle-band's "
                    "T60");
        ui->declare(&fHfDamping, "unit", "Hz");
        ui->addVerticalSlider("HF Damping", &fHfDamping, 6000.0f, 1500.0f, 23520.0f, 1.0f);
        ui->closeBox();

        ui->declare(0, "3", "");
        ui->openHorizontalBox("RM Peaking Equalizer 1");
        ui->declare(&fEq1Freq, "1", "");
        ui->declare(&fEq1Freq, "style", "knob");
        ui->declare(&fEq1Freq, "tooltip",
                    "Center-frequency of second-order Regalia-Mitra peaking equalizer "
                    "section 1");
        ui->declare(&fEq1Freq, "unit", "Hz");
        ui->addVerticalSlider("Eq1 Freq", &fEq1Freq, 315.0f, 40.0f, 2500.0f, 1.0f);
        ui->declare(&fEq1Level, "2", "");
        ui->declare(&fEq1Level, "style", "knob");
        ui->declare(&fEq1Level, "tooltip",
                    "Peak level in dB of second-order Regalia-Mitra peaking equalizer "
                    "section 1");
        ui->declare(&fEq1Level, "unit", "dB");
        ui->addVerticalSlider("Eq1 Level", &fEq1Level, 0.0f, -15.0f, 15.0f, 0.1f);
        ui->closeBox();

        ui->declare(0, "4", "");
        ui->openHorizontalBox("RM Peaking Equalizer 2");
        ui->declare(&fEq2Freq, "1", "");
        ui->declare(&fEq2Freq, "style", "knob");
        ui->declare(&fEq2Freq, "tooltip",
                    "Center-frequency of second-order Regalia-Mitra peaking equalizer "
                    "section 2");
        ui->declare(&fEq2Freq, "unit", "Hz");
        ui->addVerticalSlider("Eq2 Freq", &fEq2Freq, 315.0f, 40.0f, 2500.0f, 1.0f);
        ui->declare(&fEq2Level, "2", "");
        ui->declare(&fEq2Level, "style", "knob");
        ui->declare(&fEq2Level, "tooltip",
                    "Peak level in dB of second-order Regalia-Mitra peaking equalizer "
                    "section 2");
        ui->declare(&fEq2Level, "unit", "dB");
        ui->addVerticalSlider("Eq2 Level", &fEq2Level, 0.0f, -15.0f, 15.0f, 0.1f);
        ui->closeBox();

        ui->declare(0, "5", "");
        ui->openHorizontalBox("Output");
        ui->declare(&fMix, "1", "");
        ui->declare(&fMix, "style", "knob");
        ui->declare(&fMix, "tooltip", "-1 = dry, 1 = wet");
        ui->addVerticalSlider("Dry/Wet Mix", &fMix, 0.0f, -1.0f, 1.0f, 0.01f);
        ui->declare(&fLevel, "2", "");
        ui->declare(&fLevel, "style", "knob");
        ui->declare(&fLevel, "tooltip", "Output scale factor");
        ui->declare(&fLevel, "unit", "dB");
        ui->addVerticalSlider("Level", &fLevel, -20.0f, -70.0f, 40.0f, 0.1f);
        ui->closeBox();

        ui->closeBox();
    }

    void init(int samplingRate) override { instanceInit(samplingRate); }

    virtual void instanceInit(int samplingRate)
    {
        using namespace aulora_tables;
        sampleRate = samplingRate;
        fRate = blocks::clamp_rate(samplingRate);
        const float fR = static_cast<float>(fRate);
        fShortestOffset = 0xffffffffu;
        for (int k = 0; k < 8; ++k) {
            // Lengths in whole samples, rounded half up.
            fTotal[k] = std::floor(kTotalTime[k] * fR + 0.5f);
            fAllpass[k] = std::floor(kAllpassTime[k] * fR + 0.5f);
            // ln(0.001) per second of loop: exp(kappa / T60) is the gain of one pass.
            fKappa[k] = (-6.9077554f * fTotal[k]) / fR;
            fFeedbackRead[k] =
                static_cast<uint32_t>(common::truncate_to_int32(fTotal[k] - fAllpass[k])) &
                (kFeedbackSize[k] - 1);
            fAllpassRead[k] =
                static_cast<uint32_t>(common::truncate_to_int32(fAllpass[k] - 1.0f)) &
                (kAllpassSize[k] - 1);
            if (fFeedbackRead[k] < fShortestOffset) fShortestOffset = fFeedbackRead[k];
            if (fAllpassRead[k] < fShortestOffset) fShortestOffset = fAllpassRead[k];
            fFeedbackLength[k] = fFeedbackRead[k] + kSlack;
            fAllpassLength[k] = fAllpassRead[k] + kSlack;
            fFeedbackPos[k] = fAllpassPos[k] = 0;
        }
        fOmega = 6.2831855f / fR;
        fHalfStep = 3.1415927f / fR;
        fMsFactor = 0.001f * fR;

        fInDelay = 60.0f;
        fLfX = 200.0f;
        fLowRt60 = 3.0f;
        fMidRt60 = 2.0f;
        fHfDamping = 6000.0f;
        fEq1Freq = 315.0f;
        fEq1Level = 0.0f;
        fEq2Freq = 315.0f;
        fEq2Level = 0.0f;
        fMix = 0.0f;
        fLevel = -20.0f;

        clearNetwork();
        std::memset(fInputLeft, 0, sizeof fInputLeft);
        std::memset(fInputRight, 0, sizeof fInputRight);
        clearEqualisers();
        fMixState = 0.0f;
        fLevelState = 0.0f;
        fLastLevel = 0.0f;
        fLastGain = std::pow(10.0f, 0.0f * 0.05f);
        fWriteIndex = 0;
        fCoefficientsValid = false;
        fInstructionSet = widestInstructionSet();
    }

    void compute(int count, float** inputs, float** outputs) override
    {
        if (count <= 0) return;
        // The coefficients only change with the controls.
        const float controls[11] = {fInDelay, fLfX,      fLowRt60,  fMidRt60, fHfDamping, fEq1Freq,
                                    fEq1Level, fEq2Freq, fEq2Level, fMix,     fLevel};
        if (!fCoefficientsValid || std::memcmp(controls, fCoefficientControls, sizeof controls) != 0) {
            coefficients(fCoefficients);
            std::memcpy(fCoefficientControls, controls, sizeof controls);
            fCoefficientsValid = true;
        }
        const Coefficients& c = fCoefficients;
        bool networkFailed = false;
        for (int done = 0; done < count;) {
            const int n = count - done < aulora_tables::kChunk ? count - done : aulora_tables::kChunk;
            const int whole = n & ~3;
            if (whole > 0 && static_cast<uint32_t>(whole) <= fShortestOffset &&
                c.din + static_cast<uint32_t>(whole) <= aulora_tables::kInputSize) {
                if (fInstructionSet >= 2 && whole % 16 == 0)
                    runChunkAvx512(c, whole, inputs, outputs, done, networkFailed);
                else if (fInstructionSet >= 1 && whole % 8 == 0)
                    runChunkAvx2(c, whole, inputs, outputs, done, networkFailed);
                else
                    runChunk(c, whole, inputs, outputs, done, networkFailed);
                done += whole;
            } else {
                runSamples(c, n, inputs, outputs, done, networkFailed);
                done += n;
            }
        }

        // A network that overflowed or went NaN (a NaN input, or an equaliser or a level
        // far outside its range) never comes back by itself: start it again from
        // silence. The same for the equalisers and the smoothers, each on its own.
        for (int k = 0; k < 8; ++k)
            if (!std::isfinite(fLowpass[k]) || !std::isfinite(fDamping[k])) networkFailed = true;
        if (networkFailed) clearNetwork();
        if (!(std::isfinite(fEq1Left[0]) && std::isfinite(fEq1Left[1]) &&
              std::isfinite(fEq1Right[0]) && std::isfinite(fEq1Right[1]) &&
              std::isfinite(fEq2Left[0]) && std::isfinite(fEq2Left[1]) &&
              std::isfinite(fEq2Right[0]) && std::isfinite(fEq2Right[1])))
            clearEqualisers();
        if (!std::isfinite(fMixState)) fMixState = 0.0f;
        if (!std::isfinite(fLevelState)) fLevelState = 0.0f;
    }

    // The vector instructions compute() may use: 0 SSE2, 1 AVX2, 2 AVX-512 (F and VL).
    // Set-up takes the widest the processor has; every choice gives the same output bits,
    // which is what lowering it (in the tests) shows.
    int instructionSet() const { return fInstructionSet; }
    void limitInstructionSet(int widest)
    {
        if (widest < fInstructionSet) fInstructionSet = widest;
    }

    // Set-up constants, for inspection.
    int32_t clampedRate() const { return fRate; }
    float totalLength(int k) const { return fTotal[k]; }
    float allpassLength(int k) const { return fAllpass[k]; }
    float decayExponent(int k) const { return fKappa[k]; }
    int32_t feedbackOffset(int k) const { return static_cast<int32_t>(fFeedbackRead[k]); }
    int32_t allpassOffset(int k) const { return static_cast<int32_t>(fAllpassRead[k]); }

    // Control values, as the control surface sees them through their zones.
    float fInDelay, fLfX, fLowRt60, fMidRt60, fHfDamping;
    float fEq1Freq, fEq1Level, fEq2Freq, fEq2Level, fMix, fLevel;

private:
    // Everything a block takes from the controls.
    struct Coefficients {
        float la, lb;                      // crossover lowpass
        float pole[8], gain[8], shelf[8];  // per branch: damping pole and input gain, low shelf
        uint32_t din;                      // pre-delay, samples
        float k1, c1, A1, k2, c2, A2;      // peaking sections
        float mu, lambda;                  // smoother inputs
    };

    void coefficients(Coefficients& c) const
    {
        using namespace aulora_tables;
        const float midDecay = fMidRt60 >= kShortestDecay ? fMidRt60 : kShortestDecay;
        const float lowDecay = fLowRt60 >= kShortestDecay ? fLowRt60 : kShortestDecay;
        const float im = 1.0f / midDecay;
        const float il = 1.0f / lowDecay;
        const float cd = std::cos(fHfDamping * fOmega);
        // Crossover lowpass (bilinear, first order) at LF X.
        const float t = std::tan(fLfX * fHalfStep);
        const float u = 1.0f / t;
        c.lb = 1.0f / (1.0f + u);
        c.la = (u - 1.0f) / (1.0f + u);
        if (!(c.la > -1.0f && c.la < 1.0f) || !std::isfinite(c.lb)) {
            // No stable crossover at this frequency (zero, negative, beyond half the
            // rate, or not a number): there is no low band, every frequency decays
            // with the mid-band time.
            c.la = 0.0f;
            c.lb = 0.0f;
        }
        for (int k = 0; k < 8; ++k) {
            const float gm = std::exp(im * fKappa[k]);  // mid-band gain of one pass
            const float gl = std::exp(il * fKappa[k]);  // low-band gain of one pass
            const float d = 1.0f - gm * gm;
            const float n = 1.0f - (gm * gm) * cd;
            const float r = n / d;
            const float q = std::sqrt(maxZero((n * n) / (d * d) - 1.0f));
            float p = r - q;
            float g = ((q + 1.0f) - r) * gm;
            if (!(std::isfinite(p) && std::isfinite(g))) {
                // The pass gain is indistinguishable from 1 (a sample rate of 1 Hz,
                // decay times of millions of seconds) or HF Damping is not a number:
                // the branch decays by its pass gains without HF damping.
                p = 0.0f;
                g = gm;
            }
            c.pole[k] = p;
            c.gain[k] = g;
            c.shelf[k] = gl / gm - 1.0f;
        }
        c.din = static_cast<uint32_t>(common::truncate_to_int32(fInDelay * fMsFactor)) & 8191u;
        const float freq[2] = {fEq1Freq, fEq2Freq};
        const float level[2] = {fEq1Level, fEq2Level};
        float A[2], kk[2], cc[2];
        for (int j = 0; j < 2; ++j) {
            A[j] = std::pow(10.0f, 0.05f * level[j]);
            const float tau = (freq[j] / std::sqrt(maxZero(A[j]))) * fOmega;
            kk[j] = (1.0f - tau) / (tau + 1.0f);
            cc[j] = (-1.0f - kk[j]) * std::cos(freq[j] * fOmega);
        }
        c.A1 = A[0], c.k1 = kk[0], c.c1 = cc[0];
        c.A2 = A[1], c.k2 = kk[1], c.c2 = cc[1];
        c.mu = 0.001f * bounded(fMix, kMixBound);
        c.lambda = 0.001f * bounded(fLevel, kLevelBound);
    }

    // The output stage of one sample: stereo pick-off from matrix rows 1 and 2, the
    // two peaking sections per channel, the smoothers, the mix and the level. The
    // recursion state lives in `o` for the length of a run.
    struct OutputState {
        float e1L1, e1L2, e1R1, e1R2, e2L1, e2L2, e2R1, e2R2;
        float m1, g1, lastLevel, lastGain;
    };

    OutputState loadOutputState() const
    {
        return {fEq1Left[0],  fEq1Left[1],  fEq1Right[0], fEq1Right[1],
                fEq2Left[0],  fEq2Left[1],  fEq2Right[0], fEq2Right[1],
                fMixState,    fLevelState,  fLastLevel,   fLastGain};
    }

    void storeOutputState(const OutputState& o)
    {
        fEq1Left[0] = o.e1L1, fEq1Left[1] = o.e1L2, fEq1Right[0] = o.e1R1, fEq1Right[1] = o.e1R2;
        fEq2Left[0] = o.e2L1, fEq2Left[1] = o.e2L2, fEq2Right[0] = o.e2R1, fEq2Right[1] = o.e2R2;
        fMixState = o.m1, fLevelState = o.g1, fLastLevel = o.lastLevel, fLastGain = o.lastGain;
    }

    __attribute__((always_inline)) static inline void outputSample(const Coefficients& c, OutputState& o, float X1, float X2,
                                    float xl, float xr, float& outL, float& outR)
    {
        const float sL = (X2 + X1) * 0.37f;
        const float sR = (X1 - X2) * 0.37f;

        // Peaking section 1 (allpass-based, magnitude A1 at its centre).
        const float e1L0 = (sL - c.k1 * o.e1L2) - c.c1 * o.e1L1;
        const float yL = (((sL + o.e1L2) + c.c1 * o.e1L1) + c.k1 * e1L0 +
                          (((o.e1L2 - sL) + c.c1 * o.e1L1) + c.k1 * e1L0) * c.A1) *
                         0.5f;
        const float e1R0 = (sR - c.k1 * o.e1R2) - c.c1 * o.e1R1;
        const float yR = (((sR + o.e1R2) + c.c1 * o.e1R1) + c.k1 * e1R0 +
                          (((o.e1R2 - sR) + c.c1 * o.e1R1) + c.k1 * e1R0) * c.A1) *
                         0.5f;

        // Peaking section 2 (its factor 1/2 is in the wet weight).
        // -(c2 e'[1]) is formed as (-c2) e'[1] here and in the vector forms: the same
        // number (a product's rounding does not depend on its sign), one operation less
        // on the recursion's path.
        const float e2L0 = ((-c.c2) * o.e2L1 - c.k2 * o.e2L2) + yL;
        const float bL = c.c2 * o.e2L1 + o.e2L2;
        const float sumL = ((yL + bL) + c.k2 * e2L0) + (((bL - yL) + c.k2 * e2L0) * c.A2);
        const float e2R0 = ((-c.c2) * o.e2R1 - c.k2 * o.e2R2) + yR;
        const float bR = c.c2 * o.e2R1 + o.e2R2;
        const float sumR = ((yR + bR) + c.k2 * e2R0) + (((bR - yR) + c.k2 * e2R0) * c.A2);

        // Mix and level smoothers (the level is smoothed in dB).
        const float m0 = 0.999f * o.m1 + c.mu;
        const float g0 = 0.999f * o.g1 + c.lambda;

        // The level gain is only recomputed when the smoothed level has moved.
        const float wet = (m0 + 1.0f) * 0.25f;
        const float dry = -0.5f * (m0 + 1.0f) + 1.0f;
        if (!sameBits(g0, o.lastLevel)) {
            o.lastGain = std::pow(10.0f, g0 * 0.05f);
            o.lastLevel = g0;
        }
        outL = (sumL * wet + dry * xl) * o.lastGain;
        outR = (sumR * wet + dry * xr) * o.lastGain;

        o.e1L2 = o.e1L1, o.e1L1 = e1L0, o.e1R2 = o.e1R1, o.e1R1 = e1R0;
        o.e2L2 = o.e2L1, o.e2L1 = e2L0, o.e2R2 = o.e2R1, o.e2R1 = e2R0;
        o.m1 = m0, o.g1 = g0;
    }

    // Pre-delay of a chunk of n samples (a multiple of W, no longer than the line less
    // the delay): the chunk's input goes into the lines first, so that every read is
    // either older or of this chunk at an earlier sample; then the delayed samples,
    // scaled by 0.3, come out into vL and vR, and the input itself into xl and xr.
    template <int W>
    __attribute__((always_inline)) inline void preDelay(const Coefficients& c, int n, float** inputs,
                                                        int at, float* xl, float* xr, float* vL, float* vR)
    {
        using namespace aulora_tables;
        using namespace aulora_simd;
        typedef typename Lanes<W>::type V;
        const uint32_t I0 = static_cast<uint32_t>(fWriteIndex);
        std::memcpy(xl, inputs[0] + at, n * sizeof(float));
        std::memcpy(xr, inputs[1] + at, n * sizeof(float));
        writeRun(fInputLeft, kInputSize, I0 & (kInputSize - 1), xl, n);
        writeRun(fInputRight, kInputSize, I0 & (kInputSize - 1), xr, n);
        const float* pl = fInputLeft + ((I0 - c.din) & (kInputSize - 1));
        const float* pr = fInputRight + ((I0 - c.din) & (kInputSize - 1));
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
    __attribute__((always_inline)) inline bool allpassAndMix(int n, const float* vL, const float* vR,
                                                             float* rows, int stride, float* pick)
    {
        using namespace aulora_tables;
        using namespace aulora_simd;
        typedef typename Lanes<W>::type V;
        const float* fr[8];
        float* wd[8];
        for (int k = 0; k < 8; ++k) {
            fr[k] = fFeedback + kLines.feedback[k] + wrap(fFeedbackPos[k] + kSlack, fFeedbackLength[k]);
            wd[k] = fAllpassLine + kLines.allpass[k] + fAllpassPos[k];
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
    __attribute__((always_inline)) inline void outputStage(const Coefficients& c, int n, const float* y1,
                                                           const float* f, const float* mix,
                                                           const float* gain, bool settled,
                                                           const float* xl, const float* xr,
                                                           float** outputs, int at)
    {
        using namespace aulora_simd;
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

    // ---- one chunk of n samples (a multiple of 4, no longer than any delay), SSE2 ----
    void runChunk(const Coefficients& c, int n, float** inputs, float** outputs, int at,
                  bool& networkFailed)
    {
        using namespace aulora_tables;
        const uint32_t I0 = static_cast<uint32_t>(fWriteIndex);
        // The memory of the next chunk, asked for a little at a time (below).
        const char* ahead[20];
        nextRuns(static_cast<uint32_t>(n), c.din, ahead);

        float xl[kChunk], xr[kChunk], vL[kChunk], vR[kChunk];
        preDelay<4>(c, n, inputs, at, xl, xr, vL, vR);

        // Allpass-comb stages and Hadamard mix. X[r][2 + i] is row r at sample i, X[r][0]
        // and X[r][1] the two before the chunk.
        float X[8][kChunk + 4], pick[2 * kChunk];
        for (int r = 0; r < 8; ++r) X[r][0] = fMatrix2[r], X[r][1] = fMatrix1[r];
        if (allpassAndMix<4>(n, vL, vR, X[0] + 2, kChunk + 4, pick)) networkFailed = true;
        advanceAllpassLines(n);

        // The one-sample recursions, four samples at a time: the decay filters across
        // the branches (into the feedback lines), and side by side with them, which
        // lets the two chains overlap, the two peaking sections of both channels (left
        // and right in the two low lanes of a vector). The smoothers come first.
        // eq2[4 + 2i], eq2[5 + 2i]: section 2's state at sample i (left, right); the
        // first four entries are the two samples before the chunk.
        float eq1out[2 * kChunk], eq2[2 * kChunk + 4], mix[kChunk], gain[kChunk];
        bool settled;
        {
            const __m128 a = _mm_set1_ps(c.la), b = _mm_set1_ps(c.lb);
            const __m128 hLo = _mm_loadu_ps(c.shelf), hHi = _mm_loadu_ps(c.shelf + 4);
            const __m128 gLo = _mm_loadu_ps(c.gain), gHi = _mm_loadu_ps(c.gain + 4);
            const __m128 pLo = _mm_loadu_ps(c.pole), pHi = _mm_loadu_ps(c.pole + 4);
            const __m128 norm = _mm_set1_ps(0.35355338f);  // 1/sqrt(8)
            const __m128 offset = _mm_set1_ps(1e-20f);     // keeps the loop off denormals
            __m128 lpLo = _mm_loadu_ps(fLowpass), lpHi = _mm_loadu_ps(fLowpass + 4);
            __m128 yLo = _mm_loadu_ps(fDamping), yHi = _mm_loadu_ps(fDamping + 4);
            __m128 x2Lo = _mm_loadu_ps(fMatrix2), x2Hi = _mm_loadu_ps(fMatrix2 + 4);
            float* dst[8];
            for (int k = 0; k < 8; ++k) dst[k] = fFeedback + kLines.feedback[k] + fFeedbackPos[k];

            const __m128 k1 = _mm_set1_ps(c.k1), c1 = _mm_set1_ps(c.c1), A1 = _mm_set1_ps(c.A1);
            const __m128 k2 = _mm_set1_ps(c.k2), minusC2 = _mm_set1_ps(-c.c2);
            const __m128 half = _mm_set1_ps(0.5f);
            __m128 e1 = _mm_setr_ps(fEq1Left[0], fEq1Right[0], 0.0f, 0.0f);
            __m128 e2 = _mm_setr_ps(fEq1Left[1], fEq1Right[1], 0.0f, 0.0f);
            __m128 f1 = _mm_setr_ps(fEq2Left[0], fEq2Right[0], 0.0f, 0.0f);
            __m128 f2 = _mm_setr_ps(fEq2Left[1], fEq2Right[1], 0.0f, 0.0f);
            eq2[0] = fEq2Left[1], eq2[1] = fEq2Right[1], eq2[2] = fEq2Left[0], eq2[3] = fEq2Right[0];
            settled = smoothers(c, n, mix, gain);

            for (int i = 0; i < n; i += 4) {
                for (int q = i >> 2; q < 20; q += 16) prefetchRun(ahead[q]);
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

                for (int j = i; j < i + 4; ++j) {
                    const __m128 x = _mm_castpd_ps(_mm_load_sd(reinterpret_cast<const double*>(pick + 2 * j)));
                    // Peaking section 1 (allpass-based, magnitude A1 at its centre).
                    const __m128 ce = _mm_mul_ps(c1, e1);
                    const __m128 e0 = _mm_sub_ps(_mm_sub_ps(x, _mm_mul_ps(k1, e2)), ce);
                    const __m128 ke = _mm_mul_ps(k1, e0);
                    const __m128 y = _mm_mul_ps(
                        _mm_add_ps(_mm_add_ps(_mm_add_ps(_mm_add_ps(x, e2), ce), ke),
                                   _mm_mul_ps(_mm_add_ps(_mm_add_ps(_mm_sub_ps(e2, x), ce), ke), A1)),
                        half);
                    // Peaking section 2, its recursion; its output comes after the loop.
                    const __m128 f0 =
                        _mm_add_ps(_mm_sub_ps(_mm_mul_ps(minusC2, f1), _mm_mul_ps(k2, f2)), y);
                    _mm_store_sd(reinterpret_cast<double*>(eq1out + 2 * j), _mm_castps_pd(y));
                    _mm_store_sd(reinterpret_cast<double*>(eq2 + 4 + 2 * j), _mm_castps_pd(f0));
                    e2 = e1, e1 = e0, f2 = f1, f1 = f0;
                }
            }
            _mm_storeu_ps(fLowpass, lpLo);
            _mm_storeu_ps(fLowpass + 4, lpHi);
            _mm_storeu_ps(fDamping, yLo);
            _mm_storeu_ps(fDamping + 4, yHi);
            alignas(16) float keep[2][4];
            _mm_store_ps(keep[0], e1), _mm_store_ps(keep[1], e2);
            fEq1Left[0] = keep[0][0], fEq1Right[0] = keep[0][1];
            fEq1Left[1] = keep[1][0], fEq1Right[1] = keep[1][1];
            fEq2Left[0] = eq2[2 * n + 2], fEq2Right[0] = eq2[2 * n + 3];
            fEq2Left[1] = eq2[2 * n], fEq2Right[1] = eq2[2 * n + 1];
        }
        for (int r = 0; r < 8; ++r) fMatrix2[r] = X[r][n], fMatrix1[r] = X[r][n + 1];
        advanceFeedbackLines(n);
        outputStage<4>(c, n, eq1out, eq2, mix, gain, settled, xl, xr, outputs, at);

        fWriteIndex = static_cast<int32_t>(I0 + static_cast<uint32_t>(n));
    }

    // ---- one chunk, wide: eight or sixteen samples to a vector along the chunk, the
    //      eight branches in one vector in the recursions (AVX2 or AVX-512) ----
    //
    // The same operations in the same order as runChunk, written with vector extensions
    // and built twice, for the two instruction sets (see the wrappers below). W is the
    // number of samples per vector along the chunk; n is a multiple of W.
    template <int W>
    __attribute__((always_inline)) inline void runChunkWide(const Coefficients& c, int n, float** inputs,
                                                            float** outputs, int at, bool& networkFailed)
    {
        using namespace aulora_tables;
        using namespace aulora_simd;
        const uint32_t I0 = static_cast<uint32_t>(fWriteIndex);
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
        // of all eight branches in one vector and, side by side with them, the two
        // peaking sections of both channels (left and right in the two low lanes);
        // the filtered branches go back to one run per branch, into the feedback lines.
        // Meanwhile the memory that the next block will use is asked for, a little at a
        // time: with many instances running in turn, their delay lines are long gone
        // from the nearer caches by the time each runs again.
        alignas(64) float y1[2 * kChunk], f[2 * kChunk + 4];
        {
            float* dst[8];
            for (int k = 0; k < 8; ++k) dst[k] = fFeedback + kLines.feedback[k] + fFeedbackPos[k];
            const v8 la = splat<v8>(c.la), lb = splat<v8>(c.lb);
            const v8 h = load<v8>(c.shelf), g = load<v8>(c.gain), p = load<v8>(c.pole);
            const v8 norm = splat<v8>(0.35355338f);  // 1/sqrt(8)
            const v8 offset = splat<v8>(1e-20f);     // keeps the loop off denormals
            v8 lp = load<v8>(fLowpass), y = load<v8>(fDamping);
            // every branch's matrix output two samples and one sample before the group
            v8 before2 = load<v8>(fMatrix2), before1 = load<v8>(fMatrix1);
            const v4 k1 = splat<v4>(c.k1), c1 = splat<v4>(c.c1), A1 = splat<v4>(c.A1);
            const v4 k2 = splat<v4>(c.k2), minusC2 = splat<v4>(-c.c2), half = splat<v4>(0.5f);
            v4 e1 = {fEq1Left[0], fEq1Right[0], 0.0f, 0.0f}, e2 = {fEq1Left[1], fEq1Right[1], 0.0f, 0.0f};
            v4 f1 = {fEq2Left[0], fEq2Right[0], 0.0f, 0.0f}, f2 = {fEq2Left[1], fEq2Right[1], 0.0f, 0.0f};
            f[0] = fEq2Left[1], f[1] = fEq2Right[1], f[2] = fEq2Left[0], f[3] = fEq2Right[0];
            for (int i = 0; i < n; i += 8) {
                for (int q = i >> 3; q < 20; q += 8) prefetchRun(ahead[q]);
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
                    // peaking section 1 (allpass-based, magnitude A1 at its centre) and
                    // the recursion of section 2, whose output comes after the loop
                    const v4 s = loadPair(pick + 2 * (i + j));
                    const v4 ce = c1 * e1;
                    const v4 e0 = (s - k1 * e2) - ce;
                    const v4 ke = k1 * e0;
                    const v4 yy = ((((s + e2) + ce) + ke) + ((((e2 - s) + ce) + ke) * A1)) * half;
                    const v4 f0 = (minusC2 * f1 - k2 * f2) + yy;
                    storePair(y1 + 2 * (i + j), yy);
                    storePair(f + 4 + 2 * (i + j), f0);
                    e2 = e1, e1 = e0, f2 = f1, f1 = f0;
                }
                before2 = x[6];
                before1 = x[7];
                // scaled by 1/sqrt(8), with the offset
                transpose8(out);
#pragma GCC unroll 8
                for (int k = 0; k < 8; ++k) store(dst[k] + i, out[k] * norm + offset);
            }
            store(fLowpass, lp);
            store(fDamping, y);
            store(fMatrix2, before2);
            store(fMatrix1, before1);
            fEq1Left[0] = e1[0], fEq1Right[0] = e1[1], fEq1Left[1] = e2[0], fEq1Right[1] = e2[1];
            fEq2Left[0] = f1[0], fEq2Right[0] = f1[1], fEq2Left[1] = f2[0], fEq2Right[1] = f2[1];
        }
        advanceFeedbackLines(n);

        outputStage<W>(c, n, y1, f, mix, gain, settled, xl, xr, outputs, at);
        fWriteIndex = static_cast<int32_t>(I0 + static_cast<uint32_t>(n));
    }

    // The wide chunk built for each instruction set; AVX-512's 32 registers hold the
    // recursions' state without spilling, and its chunk steps go sixteen samples at a time.
    __attribute__((target("avx2"))) void runChunkAvx2(const Coefficients& c, int n, float** inputs,
                                                      float** outputs, int at, bool& networkFailed)
    {
        runChunkWide<8>(c, n, inputs, outputs, at, networkFailed);
    }
    __attribute__((target("avx2,avx512f,avx512vl"))) void runChunkAvx512(
        const Coefficients& c, int n, float** inputs, float** outputs, int at, bool& networkFailed)
    {
        runChunkWide<16>(c, n, inputs, outputs, at, networkFailed);
    }

    // After a chunk of n samples: the copies after the lines' ends, every line's write
    // position, and the allpass lines' reads for the next sample.
    void advanceAllpassLines(int n)
    {
        using namespace aulora_tables;
        for (int k = 0; k < 8; ++k) {
            float* const ap = fAllpassLine + kLines.allpass[k];
            fAllpassOut[k] = ap[fAllpassPos[k] + static_cast<uint32_t>(n)];
            fixRun(ap, fAllpassLength[k], fAllpassPos[k], n);
            fAllpassPos[k] = wrap(fAllpassPos[k] + static_cast<uint32_t>(n), fAllpassLength[k]);
        }
    }
    void advanceFeedbackLines(int n)
    {
        using namespace aulora_tables;
        for (int k = 0; k < 8; ++k) {
            fixRun(fFeedback + kLines.feedback[k], fFeedbackLength[k], fFeedbackPos[k], n);
            fFeedbackPos[k] = wrap(fFeedbackPos[k] + static_cast<uint32_t>(n), fFeedbackLength[k]);
        }
    }

    // The mix and the level gain of each sample of a run of n (the level is smoothed in
    // dB, and its gain only recomputed when the smoothed level has moved). Settled
    // smoothers, which the next step leaves with the bits they have and whose gain belongs
    // to that level, stay as they are for good: then the run's mix and gain are just the
    // first entries, and the function says so.
    bool smoothers(const Coefficients& c, int n, float* mix, float* gain)
    {
        float m1 = fMixState, g1 = fLevelState, lastLevel = fLastLevel, lastGain = fLastGain;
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
        fMixState = m1, fLevelState = g1, fLastLevel = lastLevel, fLastGain = lastGain;
        return false;
    }

    // The twenty runs of memory that the chunk starting `next` samples from now will
    // read and write: each line's run, and the pre-delay lines where they are written and
    // where they are read.
    void nextRuns(uint32_t next, uint32_t din, const char** runs) const
    {
        using namespace aulora_tables;
        for (int k = 0; k < 8; ++k) {
            runs[k] = reinterpret_cast<const char*>(
                fFeedback + kLines.feedback[k] +
                wrap(wrap(fFeedbackPos[k] + next, fFeedbackLength[k]) + kSlack, fFeedbackLength[k]));
            runs[8 + k] = reinterpret_cast<const char*>(
                fAllpassLine + kLines.allpass[k] +
                wrap(wrap(fAllpassPos[k] + next, fAllpassLength[k]) + kSlack - 1u, fAllpassLength[k]));
        }
        const uint32_t I = static_cast<uint32_t>(fWriteIndex) + next;
        runs[16] = reinterpret_cast<const char*>(fInputLeft + (I & (kInputSize - 1)));
        runs[17] = reinterpret_cast<const char*>(fInputRight + (I & (kInputSize - 1)));
        runs[18] = reinterpret_cast<const char*>(fInputLeft + ((I - din) & (kInputSize - 1)));
        runs[19] = reinterpret_cast<const char*>(fInputRight + ((I - din) & (kInputSize - 1)));
    }

    // Asks for one run (a chunk and the sample after it). A few runs at a time, spread
    // over the work: a burst of all of them at once stalls on the misses it causes.
    __attribute__((always_inline)) static inline void prefetchRun(const char* run)
    {
        for (int offset = 0; offset <= aulora_tables::kChunk * 4; offset += 64)
            __builtin_prefetch(run + offset, 1, 3);
    }

    // ---- n samples one at a time, for any delays: the plain formulation ----
    void runSamples(const Coefficients& c, int n, float** inputs, float** outputs, int at,
                    bool& networkFailed)
    {
        using namespace aulora_tables;
        float* const fb[8] = {fFeedback + kLines.feedback[0], fFeedback + kLines.feedback[1],
                              fFeedback + kLines.feedback[2], fFeedback + kLines.feedback[3],
                              fFeedback + kLines.feedback[4], fFeedback + kLines.feedback[5],
                              fFeedback + kLines.feedback[6], fFeedback + kLines.feedback[7]};
        float* const ap[8] = {fAllpassLine + kLines.allpass[0], fAllpassLine + kLines.allpass[1],
                              fAllpassLine + kLines.allpass[2], fAllpassLine + kLines.allpass[3],
                              fAllpassLine + kLines.allpass[4], fAllpassLine + kLines.allpass[5],
                              fAllpassLine + kLines.allpass[6], fAllpassLine + kLines.allpass[7]};
        OutputState o = loadOutputState();
        float failed = 0.0f;
        uint32_t I = static_cast<uint32_t>(fWriteIndex);
        for (int i = 0; i < n; ++i, ++I) {
            // Decay filters over the previous matrix output, into the delay lines.
            for (int k = 0; k < 8; ++k) {
                const float lp = c.la * fLowpass[k] + (fMatrix2[k] + fMatrix1[k]) * c.lb;
                const float y = (lp * c.shelf[k] + fMatrix1[k]) * c.gain[k] + c.pole[k] * fDamping[k];
                put(fb[k], fFeedbackLength[k], fFeedbackPos[k], y * 0.35355338f + 1e-20f);
                fLowpass[k] = lp;
                fDamping[k] = y;
            }
            // Pre-delay, written before it is read (a delay of 0 is the present).
            const float xl = inputs[0][at + i], xr = inputs[1][at + i];
            put(fInputLeft, kInputSize, I & (kInputSize - 1), xl);
            put(fInputRight, kInputSize, I & (kInputSize - 1), xr);
            const float vL = 0.3f * fInputLeft[(I - c.din) & (kInputSize - 1)];
            const float vR = 0.3f * fInputRight[(I - c.din) & (kInputSize - 1)];
            // Allpass-comb stages.
            float A[8];
            for (int k = 0; k < 8; ++k) {
                const float gammaK = (k & 1) ? -kGamma : kGamma;
                const float v = (k & 1) ? vR : vL;
                // the sample written D samples ago sits kSlack places after the one
                // just written, in a ring of D + kSlack
                const float s = (-gammaK) * fAllpassOut[k] +
                                fb[k][wrap(fFeedbackPos[k] + kSlack, fFeedbackLength[k])];
                const float w = (k & 2) ? s - v : s + v;
                put(ap[k], fAllpassLength[k], fAllpassPos[k], w);
                A[k] = fAllpassOut[k] + gammaK * w;
                fAllpassOut[k] = ap[k][wrap(fAllpassPos[k] + kSlack, fAllpassLength[k])];
                fFeedbackPos[k] = wrap(fFeedbackPos[k] + 1u, fFeedbackLength[k]);
                fAllpassPos[k] = wrap(fAllpassPos[k] + 1u, fAllpassLength[k]);
            }
            // Hadamard mix, each row summed in column order.
            float X[8];
            for (int r = 0; r < 8; ++r) {
                float sum = A[0];
                for (int k = 1; k < 8; ++k) sum = oddParity(r & k) ? sum - A[k] : sum + A[k];
                X[r] = sum;
            }
            failed += X[0] - X[0];
            for (int k = 0; k < 8; ++k) fMatrix2[k] = fMatrix1[k], fMatrix1[k] = X[k];
            outputSample(c, o, X[1], X[2], xl, xr, outputs[0][at + i], outputs[1][at + i]);
        }
        storeOutputState(o);
        fWriteIndex = static_cast<int32_t>(I);
        if (failed != failed) networkFailed = true;
    }

    // One sample of the decay filters of four branches: the crossover lowpass over the
    // previous two matrix outputs, then the low shelf and the damping lowpass.
    __attribute__((always_inline)) static inline void decayStep(
        __m128 a, __m128 b, __m128 h, __m128 g, __m128 p, __m128 x2, __m128 x1, __m128& lp,
        __m128& y, __m128& out)
    {
        lp = _mm_add_ps(_mm_mul_ps(a, lp), _mm_mul_ps(_mm_add_ps(x2, x1), b));
        y = _mm_add_ps(_mm_mul_ps(_mm_add_ps(_mm_mul_ps(lp, h), x1), g), _mm_mul_ps(p, y));
        out = y;
    }

    // A position one step (or up to a ring's length) past the end, brought back in.
    static uint32_t wrap(uint32_t pos, uint32_t length) { return pos >= length ? pos - length : pos; }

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

    void clearNetwork()
    {
        std::memset(fFeedback, 0, sizeof fFeedback);
        std::memset(fAllpassLine, 0, sizeof fAllpassLine);
        for (int k = 0; k < 8; ++k) {
            fLowpass[k] = fDamping[k] = fAllpassOut[k] = 0.0f;
            fMatrix1[k] = fMatrix2[k] = 0.0f;
        }
    }

    void clearEqualisers()
    {
        for (int j = 0; j < 2; ++j)
            fEq1Left[j] = fEq1Right[j] = fEq2Left[j] = fEq2Right[j] = 0.0f;
    }

    // Set-up constants.
    int32_t fRate;        // the rate, clamped to 1 ... 192000
    float fTotal[8];      // loop length of each branch, whole samples
    float fAllpass[8];    // allpass length, whole samples
    float fKappa[8];      // ln(0.001) times the loop length in seconds
    uint32_t fFeedbackRead[8], fAllpassRead[8];  // read offsets, already masked
    uint32_t fShortestOffset;                   // the least of them
    uint32_t fFeedbackLength[8], fAllpassLength[8];  // ring lengths: the offsets + kSlack
    uint32_t fFeedbackPos[8], fAllpassPos[8];        // where the current sample is written
    float fOmega, fHalfStep, fMsFactor;

    int fInstructionSet;

    static int widestInstructionSet()
    {
        __builtin_cpu_init();
        if (__builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512vl")) return 2;
        return __builtin_cpu_supports("avx2") ? 1 : 0;
    }

    // Recursion state: the previous sample's values ([1]); fMatrix2 is [2].
    float fLowpass[8], fDamping[8], fAllpassOut[8], fMatrix1[8], fMatrix2[8];
    float fEq1Left[2], fEq1Right[2], fEq2Left[2], fEq2Right[2];  // [1], [2]
    float fMixState, fLevelState;
    float fLastLevel, fLastGain;  // the level gain of the last smoothed level
    int32_t fWriteIndex;

    // The coefficients of the last block and the control values they came from.
    Coefficients fCoefficients;
    float fCoefficientControls[11];
    bool fCoefficientsValid;

    // Delay memory: the eight feedback lines and the eight allpass lines one after
    // another, each followed by its copy, and the two input lines.
    float fFeedback[aulora_tables::kLines.feedbackTotal];
    float fAllpassLine[aulora_tables::kLines.allpassTotal];
    float fInputLeft[aulora_tables::kInputSize + aulora_tables::kGuard];
    float fInputRight[aulora_tables::kInputSize + aulora_tables::kGuard];
};

TORVIK_OBJECT(aulora, "aulora~", aulora_tilde_setup)
