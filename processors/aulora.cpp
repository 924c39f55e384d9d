// aulora~ - the reverberator's controls, coefficients, one-sample path, choice of chunk
// and recovery from non-finite state (see aulora.h).
#include "aulora.h"

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "blocks/rate.h"
#include "blocks/tangent.h"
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
    ui->declare(&inDelay, "1", "");
    ui->declare(&inDelay, "style", "knob");
    ui->declare(&inDelay, "tooltip", "Delay in ms before reverberation begins");
    ui->declare(&inDelay, "unit", "ms");
    ui->addVerticalSlider("In Delay", &inDelay, 60.0f, 20.0f, 100.0f, 1.0f);
    ui->closeBox();

    ui->declare(0, "2", "");
    ui->openHorizontalBox("Decay Times in Bands (see tooltips)");
    ui->declare(&lfX, "1", "");
    ui->declare(&lfX, "style", "knob");
    ui->declare(&lfX, "tooltip", "Crossover frequency (Hz) separating low and middle frequencies");
    ui->declare(&lfX, "unit", "Hz");
    ui->addVerticalSlider("LF X", &lfX, 200.0f, 50.0f, 1000.0f, 1.0f);
    ui->declare(&lowRt60, "2", "");
    ui->declare(&lowRt60, "style", "knob");
    ui->declare(&lowRt60, "tooltip", "T60 = time (in seconds) to decay 60dB in low-frequency band");
    ui->declare(&lowRt60, "unit", "s");
    ui->addVerticalSlider("Low RT60", &lowRt60, 3.0f, 1.0f, 8.0f, 0.1f);
    ui->declare(&midRt60, "3", "");
    ui->declare(&midRt60, "style", "knob");
    ui->declare(&midRt60, "tooltip", "T60 = time (in seconds) to decay 60dB in middle band");
    ui->declare(&midRt60, "unit", "s");
    ui->addVerticalSlider("Mid RT60", &midRt60, 2.0f, 1.0f, 8.0f, 0.1f);
    ui->declare(&hfDamping, "4", "");
    ui->declare(&hfDamping, "style", "knob");
    ui->declare(&hfDamping, "tooltip",
                "Frequency (Hz) at which the high-frequency T60 is half the middle-band's "
                "T60");
    ui->declare(&hfDamping, "unit", "Hz");
    ui->addVerticalSlider("HF Damping", &hfDamping, 6000.0f, 1500.0f, 23520.0f, 1.0f);
    ui->closeBox();

    ui->declare(0, "3", "");
    ui->openHorizontalBox("RM Peaking Equalizer 1");
    ui->declare(&eq1Freq, "1", "");
    ui->declare(&eq1Freq, "style", "knob");
    ui->declare(&eq1Freq, "tooltip",
                "Center-frequency of second-order Regalia-Mitra peaking equalizer "
                "section 1");
    ui->declare(&eq1Freq, "unit", "Hz");
    ui->addVerticalSlider("Eq1 Freq", &eq1Freq, 315.0f, 40.0f, 2500.0f, 1.0f);
    ui->declare(&eq1Level, "2", "");
    ui->declare(&eq1Level, "style", "knob");
    ui->declare(&eq1Level, "tooltip",
                "Peak level in dB of second-order Regalia-Mitra peaking equalizer "
                "section 1");
    ui->declare(&eq1Level, "unit", "dB");
    ui->addVerticalSlider("Eq1 Level", &eq1Level, 0.0f, -15.0f, 15.0f, 0.1f);
    ui->closeBox();

    ui->declare(0, "4", "");
    ui->openHorizontalBox("RM Peaking Equalizer 2");
    ui->declare(&eq2Freq, "1", "");
    ui->declare(&eq2Freq, "style", "knob");
    ui->declare(&eq2Freq, "tooltip",
                "Center-frequency of second-order Regalia-Mitra peaking equalizer "
                "section 2");
    ui->declare(&eq2Freq, "unit", "Hz");
    ui->addVerticalSlider("Eq2 Freq", &eq2Freq, 315.0f, 40.0f, 2500.0f, 1.0f);
    ui->declare(&eq2Level, "2", "");
    ui->declare(&eq2Level, "style", "knob");
    ui->declare(&eq2Level, "tooltip",
                "Peak level in dB of second-order Regalia-Mitra peaking equalizer "
                "section 2");
    ui->declare(&eq2Level, "unit", "dB");
    ui->addVerticalSlider("Eq2 Level", &eq2Level, 0.0f, -15.0f, 15.0f, 0.1f);
    ui->closeBox();

    ui->declare(0, "5", "");
    ui->openHorizontalBox("Output");
    ui->declare(&dryWetMix, "1", "");
    ui->declare(&dryWetMix, "style", "knob");
    ui->declare(&dryWetMix, "tooltip", "-1 = dry, 1 = wet");
    ui->addVerticalSlider("Dry/Wet Mix", &dryWetMix, 0.0f, -1.0f, 1.0f, 0.01f);
    ui->declare(&outputLevel, "2", "");
    ui->declare(&outputLevel, "style", "knob");
    ui->declare(&outputLevel, "tooltip", "Output scale factor");
    ui->declare(&outputLevel, "unit", "dB");
    ui->addVerticalSlider("Level", &outputLevel, -20.0f, -70.0f, 40.0f, 0.1f);
    ui->closeBox();

    ui->closeBox();
}

void aulora::instanceInit(int samplingRate)
{
    using namespace aulora_tables;
    sampleRate = samplingRate;
    rate = blocks::clampRate(samplingRate);
    const float floatRate = static_cast<float>(rate);
    shortestOffset = 0xffffffffu;
    for (int k = 0; k < 8; ++k) {
        // Lengths in whole samples, rounded half up.
        loopSamples[k] = std::floor(kTotalTime[k] * floatRate + 0.5f);
        allpassSamples[k] = std::floor(kAllpassTime[k] * floatRate + 0.5f);
        // ln(0.001) per second of loop: exp(kappa / T60) is the gain of one pass.
        kappa[k] = (-6.9077554f * loopSamples[k]) / floatRate;
        feedbackRead[k] =
            static_cast<uint32_t>(common::truncateToInt32(loopSamples[k] - allpassSamples[k])) &
            (kFeedbackSize[k] - 1);
        allpassRead[k] = static_cast<uint32_t>(common::truncateToInt32(allpassSamples[k] - 1.0f)) &
                         (kAllpassSize[k] - 1);
        if (feedbackRead[k] < shortestOffset) shortestOffset = feedbackRead[k];
        if (allpassRead[k] < shortestOffset) shortestOffset = allpassRead[k];
        feedbackRingLength[k] = feedbackRead[k] + kSlack;
        allpassRingLength[k] = allpassRead[k] + kSlack;
        feedbackPos[k] = allpassPos[k] = 0;
    }
    omega = 6.2831855f / floatRate;
    halfStep = 3.1415927f / floatRate;
    msFactor = 0.001f * floatRate;

    inDelay = 60.0f;
    lfX = 200.0f;
    lowRt60 = 3.0f;
    midRt60 = 2.0f;
    hfDamping = 6000.0f;
    eq1Freq = 315.0f;
    eq1Level = 0.0f;
    eq2Freq = 315.0f;
    eq2Level = 0.0f;
    dryWetMix = 0.0f;
    outputLevel = -20.0f;

    clearNetwork();
    std::memset(inputLeft, 0, sizeof inputLeft);
    std::memset(inputRight, 0, sizeof inputRight);
    clearEqualisers();
    mixState = 0.0f;
    levelState = 0.0f;
    heldLevel = 0.0f;
    heldGain = std::pow(10.0f, 0.0f * 0.05f);
    writeIndex = 0;
    designValid = false;
    chosenInstructionSet = widestInstructionSet();
}

void aulora::compute(int count, float** inputs, float** outputs)
{
    if (count <= 0) return;
    // The coefficients only change with the controls.
    const float controls[11] = {inDelay,  lfX,     lowRt60,  midRt60,   hfDamping,  eq1Freq,
                                eq1Level, eq2Freq, eq2Level, dryWetMix, outputLevel};
    if (!designValid || std::memcmp(controls, designedFrom, sizeof controls) != 0) {
        coefficients(designed);
        std::memcpy(designedFrom, controls, sizeof controls);
        designValid = true;
    }
    const Coefficients& c = designed;
    bool networkFailed = false;
    for (int done = 0; done < count;) {
        const int n = count - done < aulora_tables::kChunk ? count - done : aulora_tables::kChunk;
        const int whole = n & ~3;
        if (whole > 0 && static_cast<uint32_t>(whole) <= shortestOffset &&
            c.din + static_cast<uint32_t>(whole) <= aulora_tables::kInputSize) {
#if defined(__x86_64__) || defined(__i386__)
            if (chosenInstructionSet >= 2 && whole % 16 == 0)
                runChunkAvx512(c, whole, inputs, outputs, done, networkFailed);
            else if (chosenInstructionSet >= 1 && whole % 8 == 0)
                runChunkAvx2(c, whole, inputs, outputs, done, networkFailed);
            else
#endif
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
        if (!std::isfinite(lowpassState[k]) || !std::isfinite(dampingState[k]))
            networkFailed = true;
    if (networkFailed) clearNetwork();
    if (!(std::isfinite(eq1Left[0]) && std::isfinite(eq1Left[1]) && std::isfinite(eq1Right[0]) &&
          std::isfinite(eq1Right[1]) && std::isfinite(eq2Left[0]) && std::isfinite(eq2Left[1]) &&
          std::isfinite(eq2Right[0]) && std::isfinite(eq2Right[1])))
        clearEqualisers();
    if (!std::isfinite(mixState)) mixState = 0.0f;
    if (!std::isfinite(levelState)) levelState = 0.0f;
}

void aulora::coefficients(Coefficients& c) const
{
    using namespace aulora_tables;
    const float midDecay = midRt60 >= kShortestDecay ? midRt60 : kShortestDecay;
    const float lowDecay = lowRt60 >= kShortestDecay ? lowRt60 : kShortestDecay;
    const float im = 1.0f / midDecay;
    const float il = 1.0f / lowDecay;
    const float cd = std::cos(hfDamping * omega);
    // Crossover lowpass (bilinear, first order) at LF X.
    const float t = blocks::tangent(lfX * halfStep);  // correctly rounded, every machine alike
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
        const float gm = std::exp(im * kappa[k]);  // mid-band gain of one pass
        const float gl = std::exp(il * kappa[k]);  // low-band gain of one pass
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
    c.din = static_cast<uint32_t>(common::truncateToInt32(inDelay * msFactor)) & 8191u;
    const float freq[2] = {eq1Freq, eq2Freq};
    const float level[2] = {eq1Level, eq2Level};
    float A[2], kk[2], cc[2];
    for (int j = 0; j < 2; ++j) {
        A[j] = std::pow(10.0f, 0.05f * level[j]);
        const float tau = (freq[j] / std::sqrt(maxZero(A[j]))) * omega;
        kk[j] = (1.0f - tau) / (tau + 1.0f);
        cc[j] = (-1.0f - kk[j]) * std::cos(freq[j] * omega);
    }
    c.A1 = A[0], c.k1 = kk[0], c.c1 = cc[0];
    c.A2 = A[1], c.k2 = kk[1], c.c2 = cc[1];
    c.mu = 0.001f * bounded(dryWetMix, kMixBound);
    c.lambda = 0.001f * bounded(outputLevel, kLevelBound);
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
    float* const fb[8] = {feedbackLines + kLines.feedback[0], feedbackLines + kLines.feedback[1],
                          feedbackLines + kLines.feedback[2], feedbackLines + kLines.feedback[3],
                          feedbackLines + kLines.feedback[4], feedbackLines + kLines.feedback[5],
                          feedbackLines + kLines.feedback[6], feedbackLines + kLines.feedback[7]};
    float* const ap[8] = {allpassLines + kLines.allpass[0], allpassLines + kLines.allpass[1],
                          allpassLines + kLines.allpass[2], allpassLines + kLines.allpass[3],
                          allpassLines + kLines.allpass[4], allpassLines + kLines.allpass[5],
                          allpassLines + kLines.allpass[6], allpassLines + kLines.allpass[7]};
    OutputState o = loadOutputState();
    float failed = 0.0f;
    uint32_t I = static_cast<uint32_t>(writeIndex);
    for (int i = 0; i < n; ++i, ++I) {
        // Decay filters over the previous matrix output, into the delay lines.
        for (int k = 0; k < 8; ++k) {
            const float lp = c.la * lowpassState[k] + (matrix2[k] + matrix1[k]) * c.lb;
            const float y =
                (lp * c.shelf[k] + matrix1[k]) * c.gain[k] + c.pole[k] * dampingState[k];
            put(fb[k], feedbackRingLength[k], feedbackPos[k], y * 0.35355338f + 1e-20f);
            lowpassState[k] = lp;
            dampingState[k] = y;
        }
        // Pre-delay, written before it is read (a delay of 0 is the present).
        const float xl = inputs[0][at + i], xr = inputs[1][at + i];
        put(inputLeft, kInputSize, I & (kInputSize - 1), xl);
        put(inputRight, kInputSize, I & (kInputSize - 1), xr);
        const float vL = 0.3f * inputLeft[(I - c.din) & (kInputSize - 1)];
        const float vR = 0.3f * inputRight[(I - c.din) & (kInputSize - 1)];
        // Allpass-comb stages.
        float A[8];
        for (int k = 0; k < 8; ++k) {
            const float gammaK = (k & 1) ? -kGamma : kGamma;
            const float v = (k & 1) ? vR : vL;
            // the sample written D samples ago sits kSlack places after the one
            // just written, in a ring of D + kSlack
            const float s = (-gammaK) * allpassOut[k] +
                            fb[k][wrap(feedbackPos[k] + kSlack, feedbackRingLength[k])];
            const float w = (k & 2) ? s - v : s + v;
            put(ap[k], allpassRingLength[k], allpassPos[k], w);
            A[k] = allpassOut[k] + gammaK * w;
            allpassOut[k] = ap[k][wrap(allpassPos[k] + kSlack, allpassRingLength[k])];
            feedbackPos[k] = wrap(feedbackPos[k] + 1u, feedbackRingLength[k]);
            allpassPos[k] = wrap(allpassPos[k] + 1u, allpassRingLength[k]);
        }
        // Hadamard mix, each row summed in column order.
        float X[8];
        for (int r = 0; r < 8; ++r) {
            float sum = A[0];
            for (int k = 1; k < 8; ++k) sum = oddParity(r & k) ? sum - A[k] : sum + A[k];
            X[r] = sum;
        }
        failed += X[0] - X[0];
        for (int k = 0; k < 8; ++k) matrix2[k] = matrix1[k], matrix1[k] = X[k];
        outputSample(c, o, X[1], X[2], xl, xr, outputs[0][at + i], outputs[1][at + i]);
    }
    storeOutputState(o);
    writeIndex = static_cast<int32_t>(I);
    if (failed != failed) networkFailed = true;
}

void aulora::clearNetwork()
{
    std::memset(feedbackLines, 0, sizeof feedbackLines);
    std::memset(allpassLines, 0, sizeof allpassLines);
    for (int k = 0; k < 8; ++k) {
        lowpassState[k] = dampingState[k] = allpassOut[k] = 0.0f;
        matrix1[k] = matrix2[k] = 0.0f;
    }
}

void aulora::clearEqualisers()
{
    for (int j = 0; j < 2; ++j) eq1Left[j] = eq1Right[j] = eq2Left[j] = eq2Right[j] = 0.0f;
}

int aulora::allowedInstructionSet(const char* request, int widest)
{
    if (request == nullptr) return widest;
    int asked = widest;
    if (std::strcmp(request, "sse2") == 0)
        asked = 0;
    else if (std::strcmp(request, "avx2") == 0)
        asked = 1;
    else if (std::strcmp(request, "avx512") == 0)
        asked = 2;
    return asked < widest ? asked : widest;
}

namespace {

int processorInstructionSet()
{
#if defined(__x86_64__) || defined(__i386__)
    __builtin_cpu_init();
    if (__builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512vl")) return 2;
    return __builtin_cpu_supports("avx2") ? 1 : 0;
#else
    return 0;  // one build of the chunk, nothing to choose
#endif
}

// Decided when the library is loaded, so that every instance of a Pd session runs the
// same build whatever the environment does later.
const int kChosenAtLoad =
    aulora::allowedInstructionSet(std::getenv("TORVIK_AULORA_ISA"), processorInstructionSet());

}  // namespace

int aulora::widestInstructionSet() { return kChosenAtLoad; }

TORVIK_OBJECT(aulora, "aulora~", aulora_tilde_setup)
