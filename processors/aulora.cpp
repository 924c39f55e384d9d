// aulora~ - stereo reverberator built on an eight-branch feedback delay network.
//
// Every branch is a delay line, a Schroeder allpass-comb and a two-band decay filter
// (a low shelf at the crossover "LF X" followed by a one-pole HF damping lowpass); an
// unscaled 8x8 Hadamard matrix mixes the eight allpass outputs back into the branches.
// Around the network sit an input pre-delay, two Regalia-Mitra peaking sections per
// output channel, a smoothed dry/wet mix and a smoothed output level.
//
// The eight branches are computed side by side in two SSE vectors (branches 0-3 and
// 4-7); every lane performs the same single-precision operations in the same order as
// the one-branch-at-a-time formulation, so the result is the same to the bit.
#include "torvik.h"

#include <emmintrin.h>

#include <cmath>
#include <cstdint>
#include <cstring>

#include "blocks/truncate.h"

namespace aulora_tables {

// Total loop time and allpass time of each branch, in seconds.
constexpr float kTotalTime[8] = {0.153129f, 0.210389f, 0.127837f, 0.256891f,
                                 0.174713f, 0.192303f, 0.125f,    0.219991f};
constexpr float kAllpassTime[8] = {0.020346f, 0.024421f, 0.031604f, 0.027333f,
                                   0.022904f, 0.029291f, 0.013458f, 0.019123f};
// Power-of-two buffer sizes: each holds its branch's length at 48000 Hz.
constexpr uint32_t kFeedbackSize[8] = {8192, 16384, 8192, 16384, 8192, 8192, 8192, 16384};
constexpr uint32_t kAllpassSize[8] = {1024, 2048, 2048, 2048, 2048, 2048, 1024, 1024};

constexpr uint32_t start_of(const uint32_t* sizes, int k)
{
    uint32_t s = 0;
    for (int j = 0; j < k; ++j) s += sizes[j];
    return s;
}
constexpr uint32_t kFeedbackTotal = start_of(kFeedbackSize, 8);  // 90112
constexpr uint32_t kAllpassTotal = start_of(kAllpassSize, 8);    // 13312
constexpr uint32_t kInputSize = 8192;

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
        for (int k = 0; k < 8; ++k) {
            // Lengths in whole samples, rounded half up.
            fTotal[k] = std::floor(kTotalTime[k] * fR + 0.5f);
            fAllpass[k] = std::floor(kAllpassTime[k] * fR + 0.5f);
            // ln(0.001) per second of loop: exp(kappa / T60) is the gain of one pass.
            fKappa[k] = (-6.9077554f * fTotal[k]) / fR;
            fFeedbackRead[k] = static_cast<uint32_t>(blocks::truncate_to_int32(fTotal[k] - fAllpass[k])) &
                               (kFeedbackSize[k] - 1);
            fAllpassRead[k] = static_cast<uint32_t>(blocks::truncate_to_int32(fAllpass[k] - 1.0f)) &
                              (kAllpassSize[k] - 1);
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
    }

    void compute(int count, float** inputs, float** outputs) override
    {
        using namespace aulora_tables;
        if (count <= 0) return;

        // ---- coefficients, from the control values as they are at this block ----
        const float midDecay = fMidRt60 >= kShortestDecay ? fMidRt60 : kShortestDecay;
        const float lowDecay = fLowRt60 >= kShortestDecay ? fLowRt60 : kShortestDecay;
        const float im = 1.0f / midDecay;
        const float il = 1.0f / lowDecay;
        const float cd = std::cos(fHfDamping * fOmega);
        // Crossover lowpass (bilinear, first order) at LF X.
        const float t = std::tan(fLfX * fHalfStep);
        const float u = 1.0f / t;
        float lb = 1.0f / (1.0f + u);
        float la = (u - 1.0f) / (1.0f + u);
        if (!(la > -1.0f && la < 1.0f) || !std::isfinite(lb)) {
            // No stable crossover at this frequency (zero, negative, beyond half the
            // rate, or not a number): there is no low band, every frequency decays
            // with the mid-band time.
            la = 0.0f;
            lb = 0.0f;
        }
        alignas(16) float dampPole[8], dampGain[8], shelf[8];
        for (int k = 0; k < 8; ++k) {
            const float gm = std::exp(im * fKappa[k]);  // mid-band gain of one pass
            const float gl = std::exp(il * fKappa[k]);  // low-band gain of one pass
            const float d = 1.0f - gm * gm;
            const float n = 1.0f - (gm * gm) * cd;
            const float r = n / d;
            const float q = std::sqrt(maxZero((n * n) / (d * d) - 1.0f));
            float p = r - q;
            float g = ((q + 1.0f) - r) * gm;
            const float h = gl / gm - 1.0f;
            if (!(std::isfinite(p) && std::isfinite(g))) {
                // The pass gain is indistinguishable from 1 (a sample rate of 1 Hz,
                // decay times of millions of seconds) or HF Damping is not a number:
                // the branch decays by its pass gains without HF damping.
                p = 0.0f;
                g = gm;
            }
            dampPole[k] = p;
            dampGain[k] = g;
            shelf[k] = h;
        }
        const uint32_t din = static_cast<uint32_t>(blocks::truncate_to_int32(fInDelay * fMsFactor)) & 8191u;
        float eqGain[2], eqK[2], eqC[2];
        const float eqFreq[2] = {fEq1Freq, fEq2Freq};
        const float eqLevel[2] = {fEq1Level, fEq2Level};
        for (int j = 0; j < 2; ++j) {
            eqGain[j] = std::pow(10.0f, 0.05f * eqLevel[j]);
            const float tau = (eqFreq[j] / std::sqrt(maxZero(eqGain[j]))) * fOmega;
            eqK[j] = (1.0f - tau) / (tau + 1.0f);
            eqC[j] = (-1.0f - eqK[j]) * std::cos(eqFreq[j] * fOmega);
        }
        const float mu = 0.001f * bounded(fMix, kMixBound);
        const float lambda = 0.001f * bounded(fLevel, kLevelBound);

        // ---- the network, two vectors of four branches ----
        const __m128 a4 = _mm_set1_ps(la), b4 = _mm_set1_ps(lb);
        const __m128 hLo = _mm_load_ps(shelf), hHi = _mm_load_ps(shelf + 4);
        const __m128 gLo = _mm_load_ps(dampGain), gHi = _mm_load_ps(dampGain + 4);
        const __m128 pLo = _mm_load_ps(dampPole), pHi = _mm_load_ps(dampPole + 4);
        const __m128 norm = _mm_set1_ps(0.35355338f);  // 1/sqrt(8)
        const __m128 offset = _mm_set1_ps(1e-20f);     // keeps the loop off denormals
        const __m128 gamma = _mm_setr_ps(kGamma, -kGamma, kGamma, -kGamma);
        const __m128 negGamma = _mm_setr_ps(-kGamma, kGamma, -kGamma, kGamma);
        // Input feed: + + - - over (left, right, left, right), the same for both halves.
        const __m128 feedSign = _mm_setr_ps(0.0f, 0.0f, -0.0f, -0.0f);

        __m128 lpLo = _mm_loadu_ps(fLowpass), lpHi = _mm_loadu_ps(fLowpass + 4);
        __m128 yLo = _mm_loadu_ps(fDamping), yHi = _mm_loadu_ps(fDamping + 4);
        __m128 zLo = _mm_loadu_ps(fAllpassOut), zHi = _mm_loadu_ps(fAllpassOut + 4);
        __m128 x1Lo = _mm_loadu_ps(fMatrix1), x1Hi = _mm_loadu_ps(fMatrix1 + 4);
        __m128 x2Lo = _mm_loadu_ps(fMatrix2), x2Hi = _mm_loadu_ps(fMatrix2 + 4);
        __m128 overflow = _mm_setzero_ps();

        float* const fb0 = fFeedback;
        float* const fb1 = fb0 + kFeedbackSize[0];
        float* const fb2 = fb1 + kFeedbackSize[1];
        float* const fb3 = fb2 + kFeedbackSize[2];
        float* const fb4 = fb3 + kFeedbackSize[3];
        float* const fb5 = fb4 + kFeedbackSize[4];
        float* const fb6 = fb5 + kFeedbackSize[5];
        float* const fb7 = fb6 + kFeedbackSize[6];
        float* const ap0 = fAllpassLine;
        float* const ap1 = ap0 + kAllpassSize[0];
        float* const ap2 = ap1 + kAllpassSize[1];
        float* const ap3 = ap2 + kAllpassSize[2];
        float* const ap4 = ap3 + kAllpassSize[3];
        float* const ap5 = ap4 + kAllpassSize[4];
        float* const ap6 = ap5 + kAllpassSize[5];
        float* const ap7 = ap6 + kAllpassSize[6];
        const uint32_t F0 = fFeedbackRead[0], F1 = fFeedbackRead[1], F2 = fFeedbackRead[2],
                       F3 = fFeedbackRead[3], F4 = fFeedbackRead[4], F5 = fFeedbackRead[5],
                       F6 = fFeedbackRead[6], F7 = fFeedbackRead[7];
        const uint32_t Q0 = fAllpassRead[0], Q1 = fAllpassRead[1], Q2 = fAllpassRead[2],
                       Q3 = fAllpassRead[3], Q4 = fAllpassRead[4], Q5 = fAllpassRead[5],
                       Q6 = fAllpassRead[6], Q7 = fAllpassRead[7];

        // Output stage state.
        const float k1 = eqK[0], c1 = eqC[0], A1 = eqGain[0];
        const float k2 = eqK[1], c2 = eqC[1], A2 = eqGain[1];
        float e1L1 = fEq1Left[0], e1L2 = fEq1Left[1], e1R1 = fEq1Right[0], e1R2 = fEq1Right[1];
        float e2L1 = fEq2Left[0], e2L2 = fEq2Left[1], e2R1 = fEq2Right[0], e2R2 = fEq2Right[1];
        float m1 = fMixState, g1 = fLevelState;
        float lastLevel = fLastLevel, lastGain = fLastGain;
        uint32_t I = static_cast<uint32_t>(fWriteIndex);

        const float* const inL = inputs[0];
        const float* const inR = inputs[1];
        float* const outL = outputs[0];
        float* const outR = outputs[1];

        for (int i = 0; i < count; ++i, ++I) {
            // 1. Decay filters over the previous matrix output, into the delay lines.
            const __m128 lp0Lo = _mm_add_ps(_mm_mul_ps(a4, lpLo), _mm_mul_ps(_mm_add_ps(x2Lo, x1Lo), b4));
            const __m128 lp0Hi = _mm_add_ps(_mm_mul_ps(a4, lpHi), _mm_mul_ps(_mm_add_ps(x2Hi, x1Hi), b4));
            const __m128 y0Lo = _mm_add_ps(_mm_mul_ps(_mm_add_ps(_mm_mul_ps(lp0Lo, hLo), x1Lo), gLo),
                                           _mm_mul_ps(pLo, yLo));
            const __m128 y0Hi = _mm_add_ps(_mm_mul_ps(_mm_add_ps(_mm_mul_ps(lp0Hi, hHi), x1Hi), gHi),
                                           _mm_mul_ps(pHi, yHi));
            alignas(16) float fbw[8];
            _mm_store_ps(fbw, _mm_add_ps(_mm_mul_ps(y0Lo, norm), offset));
            _mm_store_ps(fbw + 4, _mm_add_ps(_mm_mul_ps(y0Hi, norm), offset));
            fb0[I & (kFeedbackSize[0] - 1)] = fbw[0];
            fb1[I & (kFeedbackSize[1] - 1)] = fbw[1];
            fb2[I & (kFeedbackSize[2] - 1)] = fbw[2];
            fb3[I & (kFeedbackSize[3] - 1)] = fbw[3];
            fb4[I & (kFeedbackSize[4] - 1)] = fbw[4];
            fb5[I & (kFeedbackSize[5] - 1)] = fbw[5];
            fb6[I & (kFeedbackSize[6] - 1)] = fbw[6];
            fb7[I & (kFeedbackSize[7] - 1)] = fbw[7];
            lpLo = lp0Lo;
            lpHi = lp0Hi;
            yLo = y0Lo;
            yHi = y0Hi;

            // 2. Pre-delay (written before it is read, so a delay of 0 is the present).
            const float xl = inL[i], xr = inR[i];
            fInputLeft[I & 8191u] = xl;
            fInputRight[I & 8191u] = xr;
            const float vL = 0.3f * fInputLeft[(I - din) & 8191u];
            const float vR = 0.3f * fInputRight[(I - din) & 8191u];
            const __m128 v = _mm_xor_ps(_mm_setr_ps(vL, vR, vL, vR), feedSign);

            // 3. Allpass-comb stages.
            const __m128 readLo = _mm_setr_ps(fb0[(I - F0) & (kFeedbackSize[0] - 1)],
                                              fb1[(I - F1) & (kFeedbackSize[1] - 1)],
                                              fb2[(I - F2) & (kFeedbackSize[2] - 1)],
                                              fb3[(I - F3) & (kFeedbackSize[3] - 1)]);
            const __m128 readHi = _mm_setr_ps(fb4[(I - F4) & (kFeedbackSize[4] - 1)],
                                              fb5[(I - F5) & (kFeedbackSize[5] - 1)],
                                              fb6[(I - F6) & (kFeedbackSize[6] - 1)],
                                              fb7[(I - F7) & (kFeedbackSize[7] - 1)]);
            const __m128 wLo = _mm_add_ps(_mm_add_ps(_mm_mul_ps(negGamma, zLo), readLo), v);
            const __m128 wHi = _mm_add_ps(_mm_add_ps(_mm_mul_ps(negGamma, zHi), readHi), v);
            alignas(16) float apw[8];
            _mm_store_ps(apw, wLo);
            _mm_store_ps(apw + 4, wHi);
            ap0[I & (kAllpassSize[0] - 1)] = apw[0];
            ap1[I & (kAllpassSize[1] - 1)] = apw[1];
            ap2[I & (kAllpassSize[2] - 1)] = apw[2];
            ap3[I & (kAllpassSize[3] - 1)] = apw[3];
            ap4[I & (kAllpassSize[4] - 1)] = apw[4];
            ap5[I & (kAllpassSize[5] - 1)] = apw[5];
            ap6[I & (kAllpassSize[6] - 1)] = apw[6];
            ap7[I & (kAllpassSize[7] - 1)] = apw[7];
            const __m128 z0Lo = _mm_setr_ps(ap0[(I - Q0) & (kAllpassSize[0] - 1)],
                                            ap1[(I - Q1) & (kAllpassSize[1] - 1)],
                                            ap2[(I - Q2) & (kAllpassSize[2] - 1)],
                                            ap3[(I - Q3) & (kAllpassSize[3] - 1)]);
            const __m128 z0Hi = _mm_setr_ps(ap4[(I - Q4) & (kAllpassSize[4] - 1)],
                                            ap5[(I - Q5) & (kAllpassSize[5] - 1)],
                                            ap6[(I - Q6) & (kAllpassSize[6] - 1)],
                                            ap7[(I - Q7) & (kAllpassSize[7] - 1)]);
            const __m128 aLo = _mm_add_ps(zLo, _mm_mul_ps(gamma, wLo));
            const __m128 aHi = _mm_add_ps(zHi, _mm_mul_ps(gamma, wHi));
            zLo = z0Lo;
            zHi = z0Hi;

            // 4. Hadamard mix: row r adds or subtracts A_0 ... A_7 in column order.
            __m128 xLo, xHi;
            hadamard(aLo, aHi, xLo, xHi);
            overflow = _mm_or_ps(overflow, _mm_sub_ps(xLo, xLo));  // 0 unless inf or NaN
            x2Lo = x1Lo;
            x2Hi = x1Hi;
            x1Lo = xLo;
            x1Hi = xHi;

            // 5. Stereo pick-off from rows 1 and 2.
            const float X1 = _mm_cvtss_f32(_mm_shuffle_ps(xLo, xLo, _MM_SHUFFLE(1, 1, 1, 1)));
            const float X2 = _mm_cvtss_f32(_mm_shuffle_ps(xLo, xLo, _MM_SHUFFLE(2, 2, 2, 2)));
            const float sL = (X2 + X1) * 0.37f;
            const float sR = (X1 - X2) * 0.37f;

            // 6. Peaking section 1 (allpass-based, magnitude A1 at its centre).
            const float e1L0 = (sL - k1 * e1L2) - c1 * e1L1;
            const float yL = (((sL + e1L2) + c1 * e1L1) + k1 * e1L0 +
                              (((e1L2 - sL) + c1 * e1L1) + k1 * e1L0) * A1) *
                             0.5f;
            const float e1R0 = (sR - k1 * e1R2) - c1 * e1R1;
            const float yR = (((sR + e1R2) + c1 * e1R1) + k1 * e1R0 +
                              (((e1R2 - sR) + c1 * e1R1) + k1 * e1R0) * A1) *
                             0.5f;

            // 7. Peaking section 2 (its factor 1/2 is in the wet weight).
            const float e2L0 = (-(c2 * e2L1) - k2 * e2L2) + yL;
            const float bL = c2 * e2L1 + e2L2;
            const float sumL = ((yL + bL) + k2 * e2L0) + (((bL - yL) + k2 * e2L0) * A2);
            const float e2R0 = (-(c2 * e2R1) - k2 * e2R2) + yR;
            const float bR = c2 * e2R1 + e2R2;
            const float sumR = ((yR + bR) + k2 * e2R0) + (((bR - yR) + k2 * e2R0) * A2);

            // 8. Mix and level smoothers (the level is smoothed in dB).
            const float m0 = 0.999f * m1 + mu;
            const float g0 = 0.999f * g1 + lambda;

            // 9. Output. The level gain is only recomputed when the smoothed level moved.
            const float wet = (m0 + 1.0f) * 0.25f;
            const float dry = -0.5f * (m0 + 1.0f) + 1.0f;
            if (!sameBits(g0, lastLevel)) {
                lastGain = std::pow(10.0f, g0 * 0.05f);
                lastLevel = g0;
            }
            outL[i] = (sumL * wet + dry * xl) * lastGain;
            outR[i] = (sumR * wet + dry * xr) * lastGain;

            // 10. Advance.
            e1L2 = e1L1;
            e1L1 = e1L0;
            e1R2 = e1R1;
            e1R1 = e1R0;
            e2L2 = e2L1;
            e2L1 = e2L0;
            e2R2 = e2R1;
            e2R1 = e2R0;
            m1 = m0;
            g1 = g0;
        }

        fWriteIndex = static_cast<int32_t>(I);
        _mm_storeu_ps(fLowpass, lpLo);
        _mm_storeu_ps(fLowpass + 4, lpHi);
        _mm_storeu_ps(fDamping, yLo);
        _mm_storeu_ps(fDamping + 4, yHi);
        _mm_storeu_ps(fAllpassOut, zLo);
        _mm_storeu_ps(fAllpassOut + 4, zHi);
        _mm_storeu_ps(fMatrix1, x1Lo);
        _mm_storeu_ps(fMatrix1 + 4, x1Hi);
        _mm_storeu_ps(fMatrix2, x2Lo);
        _mm_storeu_ps(fMatrix2 + 4, x2Hi);
        fEq1Left[0] = e1L1;
        fEq1Left[1] = e1L2;
        fEq1Right[0] = e1R1;
        fEq1Right[1] = e1R2;
        fEq2Left[0] = e2L1;
        fEq2Left[1] = e2L2;
        fEq2Right[0] = e2R1;
        fEq2Right[1] = e2R2;
        fMixState = m1;
        fLevelState = g1;
        fLastLevel = lastLevel;
        fLastGain = lastGain;

        // A network that overflowed or went NaN (a NaN input, or an equaliser or a level
        // far outside its range) never comes back by itself: start it again from
        // silence. The same for the equalisers and the smoothers, each on its own.
        const __m128 netCheck = _mm_or_ps(
            _mm_or_ps(overflow, _mm_or_ps(_mm_sub_ps(lpLo, lpLo), _mm_sub_ps(lpHi, lpHi))),
            _mm_or_ps(_mm_sub_ps(yLo, yLo), _mm_sub_ps(yHi, yHi)));
        if (_mm_movemask_ps(_mm_cmpneq_ps(netCheck, _mm_setzero_ps())) != 0) clearNetwork();
        if (!(std::isfinite(e1L1) && std::isfinite(e1L2) && std::isfinite(e1R1) &&
              std::isfinite(e1R2) && std::isfinite(e2L1) && std::isfinite(e2L2) &&
              std::isfinite(e2R1) && std::isfinite(e2R2)))
            clearEqualisers();
        if (!std::isfinite(fMixState)) fMixState = 0.0f;
        if (!std::isfinite(fLevelState)) fLevelState = 0.0f;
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

    // X_r = sum over k of H[r][k] A_k, accumulated from k = 0 up; H[r][k] is -1 where
    // r AND k has an odd number of bits. Rows 0-3 land in lo, rows 4-7 in hi.
    static inline void hadamard(__m128 aLo, __m128 aHi, __m128& xLo, __m128& xHi)
    {
        const __m128 s = _mm_set1_ps(-0.0f);
        // lanes r = 0..3: sign of column k
        const __m128 m1 = _mm_setr_ps(0.0f, -0.0f, 0.0f, -0.0f);  // k = 1, 5
        const __m128 m2 = _mm_setr_ps(0.0f, 0.0f, -0.0f, -0.0f);  // k = 2, 6
        const __m128 m3 = _mm_setr_ps(0.0f, -0.0f, -0.0f, 0.0f);  // k = 3, 7
        const __m128 a0 = _mm_shuffle_ps(aLo, aLo, _MM_SHUFFLE(0, 0, 0, 0));
        const __m128 a1 = _mm_shuffle_ps(aLo, aLo, _MM_SHUFFLE(1, 1, 1, 1));
        const __m128 a2 = _mm_shuffle_ps(aLo, aLo, _MM_SHUFFLE(2, 2, 2, 2));
        const __m128 a3 = _mm_shuffle_ps(aLo, aLo, _MM_SHUFFLE(3, 3, 3, 3));
        const __m128 a4 = _mm_shuffle_ps(aHi, aHi, _MM_SHUFFLE(0, 0, 0, 0));
        const __m128 a5 = _mm_shuffle_ps(aHi, aHi, _MM_SHUFFLE(1, 1, 1, 1));
        const __m128 a6 = _mm_shuffle_ps(aHi, aHi, _MM_SHUFFLE(2, 2, 2, 2));
        const __m128 a7 = _mm_shuffle_ps(aHi, aHi, _MM_SHUFFLE(3, 3, 3, 3));
        // Rows 4-7 flip the sign of columns 4-7.
        __m128 lo = a0, hi = a0;
        lo = _mm_add_ps(lo, _mm_xor_ps(a1, m1));
        hi = _mm_add_ps(hi, _mm_xor_ps(a1, m1));
        lo = _mm_add_ps(lo, _mm_xor_ps(a2, m2));
        hi = _mm_add_ps(hi, _mm_xor_ps(a2, m2));
        lo = _mm_add_ps(lo, _mm_xor_ps(a3, m3));
        hi = _mm_add_ps(hi, _mm_xor_ps(a3, m3));
        lo = _mm_add_ps(lo, a4);
        hi = _mm_add_ps(hi, _mm_xor_ps(a4, s));
        lo = _mm_add_ps(lo, _mm_xor_ps(a5, m1));
        hi = _mm_add_ps(hi, _mm_xor_ps(a5, _mm_xor_ps(m1, s)));
        lo = _mm_add_ps(lo, _mm_xor_ps(a6, m2));
        hi = _mm_add_ps(hi, _mm_xor_ps(a6, _mm_xor_ps(m2, s)));
        lo = _mm_add_ps(lo, _mm_xor_ps(a7, m3));
        hi = _mm_add_ps(hi, _mm_xor_ps(a7, _mm_xor_ps(m3, s)));
        xLo = lo;
        xHi = hi;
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
    float fOmega, fHalfStep, fMsFactor;

    // Recursion state: the previous sample's values ([1]); fMatrix2 is [2].
    float fLowpass[8], fDamping[8], fAllpassOut[8], fMatrix1[8], fMatrix2[8];
    float fEq1Left[2], fEq1Right[2], fEq2Left[2], fEq2Right[2];  // [1], [2]
    float fMixState, fLevelState;
    float fLastLevel, fLastGain;  // the level gain of the last smoothed level
    int32_t fWriteIndex;

    // Delay memory: the eight feedback lines and the eight allpass lines one after
    // another, and the two input lines.
    float fFeedback[aulora_tables::kFeedbackTotal];
    float fAllpassLine[aulora_tables::kAllpassTotal];
    float fInputLeft[aulora_tables::kInputSize];
    float fInputRight[aulora_tables::kInputSize];
};

TORVIK_OBJECT(aulora, "aulora~", aulora_tilde_setup)
