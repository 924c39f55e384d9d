// shimmer - the chorus behind "shimmer~" (see shimmer.h).
#include "shimmer.h"

#include <cmath>

#include "blocks/rate.h"
#include "truncate.h"
#include "torvik.h"

int shimmer::getNumInputs() { return 1; }
int shimmer::getNumOutputs() { return 1; }

void shimmer::init(int samplingRate) { instanceInit(samplingRate); }

void shimmer::instanceInit(int samplingRate)
{
    sampleRate = samplingRate;
    rate = blocks::clamp_rate(samplingRate);
    const float fR = static_cast<float>(rate);
    reciprocalRate = 1.0f / fR;
    samplesPerMs = 0.001f * fR;

    fb = 0.24f;
    smooth_lop = 500.0f;
    frequency_Hz = 8.0f;
    ChorusDepth = 0.3f;
    DelayTime_ms = 7.0f;

    line.clear();
    writeIndex = 0;
    generator.reset();
    candidate = 0.0f;
    holdCount = 0;
    glide.reset();
    smoothed = 0.0f;
    previousOutput = 0.0f;
}

void shimmer::buildUserInterface(UI* ui)
{
    ui->openVerticalBox("shimmer");
    ui->addHorizontalSlider("ChorusDepth", &ChorusDepth, 0.3f, 0.0f, 0.5f, 0.001f);
    ui->addHorizontalSlider("DelayTime_ms", &DelayTime_ms, 7.0f, 0.0f, 100.0f, 0.1f);
    ui->addHorizontalSlider("fb", &fb, 0.24f, 0.0f, 0.99f, 0.01f);
    ui->addHorizontalSlider("frequency_Hz", &frequency_Hz, 8.0f, 1.0f, 1000.0f, 1.0f);
    ui->addHorizontalSlider("smooth_lop", &smooth_lop, 500.0f, 0.0f, 1000.0f, 1.0f);
    ui->closeBox();
}

void shimmer::compute(int count, float** inputs, float** outputs)
{
    // The lowpass pole and its complement.
    const float pole = expf(-(smooth_lop * reciprocalRate));
    const float zero = 1.0f - pole;
    const float baseDelay = DelayTime_ms * samplesPerMs;     // samples, fractional
    const float period = static_cast<float>(rate) / frequency_Hz;  // samples per target
    const float feedback = fb;
    const float depth = ChorusDepth;

    // The running state is kept in locals through the block: the output vector could
    // otherwise alias it for the compiler and force a reload every sample.
    uint32_t now = writeIndex;
    blocks::Lcg32 lcg = generator;
    float lastCandidate = candidate;
    int32_t hold = holdCount;
    blocks::LinearRamp ramp = glide;
    float lowpass = smoothed;
    float y1 = previousOutput;

    const float* in = inputs[0];
    float* out = outputs[0];
    for (int i = 0; i < count; ++i) {
        const float x = in[i];
        line.at(now) = feedback * y1 + x;

        // Sample and hold: count up to the period, then latch the value drawn on the
        // sample before.
        const int32_t drawn = lcg.next();
        float nextCandidate, target;
        int32_t nextHold;
        if (period > static_cast<float>(hold)) {
            nextCandidate = static_cast<float>(drawn) * 4.656613e-10f;  // 2^-31: [-1, 1)
            nextHold = static_cast<int32_t>(static_cast<uint32_t>(hold) + 1u);
            target = ramp.target;
        } else {
            nextCandidate = 0.0f;
            nextHold = 1;
            target = lastCandidate;
        }

        // Glide to the held value over one period, then smooth.
        const float v = ramp.step(target, period);
        const float sm = zero * v + pole * lowpass;

        // Third-order Lagrange read at the wandering delay d. The taps are the samples
        // delayed by j, j + 1, j + 2, j + 3, with j = i0 - 1 once d reaches 1.
        const float d = (sm * depth + 1.0f) * baseDelay;
        const int32_t i0 = common::truncate_to_int32(d);
        const int32_t j = common::truncate_to_int32(d - 1.0f);
        const float a0 = d - static_cast<float>(i0);
        const float a1 = d - static_cast<float>(i0 + 1);
        const float a2 = d - static_cast<float>(i0 + 2);
        const float am = (d + 1.0f) - static_cast<float>(i0);
        const uint32_t tap = static_cast<uint32_t>(j);
        const float s0 = line.ago(now, static_cast<int32_t>(tap));
        const float s1 = line.ago(now, static_cast<int32_t>(tap + 1u));
        const float s2 = line.ago(now, static_cast<int32_t>(tap + 2u));
        const float s3 = line.ago(now, static_cast<int32_t>(tap + 3u));
        const float P = a1 * a2;
        const float Qt = am * a0;
        const float y = (((am * P) * s1 - (a2 * Qt) * s2) - (P * a0) * (0.33333334f * s0)) * 0.5f
                        + ((a1 * 0.16666667f) * Qt) * s3;

        out[i] = y;
        y1 = y;
        lastCandidate = nextCandidate;
        hold = nextHold;
        lowpass = sm;
        ++now;
    }

    writeIndex = now;
    generator = lcg;
    candidate = lastCandidate;
    holdCount = hold;
    glide = ramp;
    smoothed = lowpass;
    previousOutput = y1;
}

TORVIK_OBJECT(shimmer, "shimmer~", shimmer_tilde_setup)
