// aulora~ - the reverberator's controls, coefficients, one-sample path, choice of chunk
// and recovery from non-finite state (see aulora.h).
#include "aulora.h"

#include <cmath>
#include <cstdint>
#include <cstring>

#include "blocks/rate.h"
#include "torvik.h"
#include "truncate.h"

void aulora::buildUserInterface(UI* ui)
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

void aulora::instanceInit(int samplingRate)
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

void aulora::compute(int count, float** inputs, float** outputs)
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

void aulora::coefficients(Coefficients& c) const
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

// The output stage of one sample (see OutputState).
inline void aulora::outputSample(const Coefficients& c, OutputState& o, float X1, float X2,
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

// n samples one at a time, for any delays: the plain formulation.
void aulora::runSamples(const Coefficients& c, int n, float** inputs, float** outputs, int at,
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

void aulora::clearNetwork()
{
    std::memset(fFeedback, 0, sizeof fFeedback);
    std::memset(fAllpassLine, 0, sizeof fAllpassLine);
    for (int k = 0; k < 8; ++k) {
        fLowpass[k] = fDamping[k] = fAllpassOut[k] = 0.0f;
        fMatrix1[k] = fMatrix2[k] = 0.0f;
    }
}

void aulora::clearEqualisers()
{
    for (int j = 0; j < 2; ++j)
        fEq1Left[j] = fEq1Right[j] = fEq2Left[j] = fEq2Right[j] = 0.0f;
}

int aulora::widestInstructionSet()
{
    __builtin_cpu_init();
    if (__builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512vl")) return 2;
    return __builtin_cpu_supports("avx2") ? 1 : 0;
}

TORVIK_OBJECT(aulora, "aulora~", aulora_tilde_setup)
