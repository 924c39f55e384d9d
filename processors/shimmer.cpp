// shimmer - single-voice chorus: a delay line whose length wanders randomly around a
// base delay, with the output fed back into the line. The output is the delayed
// signal alone (no dry path).
//
// The wandering: a 32-bit linear congruential generator is sampled and held every
// rate / frequency_Hz samples, the held value is approached in equal steps until the
// next one is drawn, and a one-pole lowpass smooths the glide. The smoothed value, in
// [-1, 1), swings the delay by ChorusDepth times the base delay DelayTime_ms. The line
// is read between samples by third-order Lagrange interpolation (blocks/lagrange.h).
#include <cmath>
#include <cstdint>

#include "blocks/delayline.h"
#include "blocks/lagrange.h"
#include "blocks/lcg.h"
#include "blocks/ramp.h"
#include "blocks/rate.h"
#include "dsp.h"
#include "torvik.h"

class shimmer : public dsp {
public:
    int getNumInputs() override;
    int getNumOutputs() override;
    void buildUserInterface(UI* ui) override;
    void init(int samplingRate) override;
    void compute(int count, float** inputs, float** outputs) override;
    virtual void instanceInit(int samplingRate);

protected:
    // 1.5 x 100 ms at 192 kHz is 28800 samples, plus the interpolation taps.
    static constexpr uint32_t kLineLength = 32768;

    float fb;             // feedback gain
    uint32_t writeIndex;  // write counter, wrapping
    blocks::DelayLine<kLineLength> line;
    float smoothLop;       // smoothing coefficient of the modulator
    int32_t rate;          // the rate clamped to 1 ... 192000
    float reciprocalRate;  // 1 / rate
    float frequencyHz;     // new random targets per second
    blocks::Lcg32 generator;
    float candidate;           // last sample's scaled generator value (0 on a latch)
    int32_t holdCount;         // samples since the last latch
    blocks::LinearRamp glide;  // target: the held value
    float smoothed;            // the lowpassed modulator
    float chorusDepth;         // relative swing of the delay around its base
    float delayTimeMs;         // base delay
    float samplesPerMs;        // 0.001 x rate
    float previousOutput;      // fed back into the line
};

int shimmer::getNumInputs() { return 1; }
int shimmer::getNumOutputs() { return 1; }

void shimmer::init(int samplingRate) { instanceInit(samplingRate); }

void shimmer::instanceInit(int samplingRate)
{
    sampleRate = samplingRate;
    rate = blocks::clampRate(samplingRate);
    const float fR = static_cast<float>(rate);
    reciprocalRate = 1.0f / fR;
    samplesPerMs = 0.001f * fR;

    fb = 0.24f;
    smoothLop = 500.0f;
    frequencyHz = 8.0f;
    chorusDepth = 0.3f;
    delayTimeMs = 7.0f;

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
    ui->addHorizontalSlider("ChorusDepth", &chorusDepth, 0.3f, 0.0f, 0.5f, 0.001f);
    ui->addHorizontalSlider("DelayTime_ms", &delayTimeMs, 7.0f, 0.0f, 100.0f, 0.1f);
    ui->addHorizontalSlider("fb", &fb, 0.24f, 0.0f, 0.99f, 0.01f);
    ui->addHorizontalSlider("frequency_Hz", &frequencyHz, 8.0f, 1.0f, 1000.0f, 1.0f);
    ui->addHorizontalSlider("smooth_lop", &smoothLop, 500.0f, 0.0f, 1000.0f, 1.0f);
    ui->closeBox();
}

void shimmer::compute(int count, float** inputs, float** outputs)
{
    // The lowpass pole and its complement.
    const float pole = expf(-(smoothLop * reciprocalRate));
    const float zero = 1.0f - pole;
    const float baseDelay = delayTimeMs * samplesPerMs;           // samples, fractional
    const float period = static_cast<float>(rate) / frequencyHz;  // samples per target
    const float feedback = fb;
    const float depth = chorusDepth;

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

        // Third-order Lagrange read at the wandering delay d, its youngest term formed
        // as (q e0) (x0 / 3) rather than with the weight w0.
        const float d = (sm * depth + 1.0f) * baseDelay;
        blocks::FourPointLagrange read;
        read.set(d);
        const float s0 = read.sample(line, now, 0);
        const float s1 = read.sample(line, now, 1);
        const float s2 = read.sample(line, now, 2);
        const float s3 = read.sample(line, now, 3);
        const float y =
            (((read.w1 * s1 - read.w2 * s2) - read.youngestProduct * (0.33333334f * s0)) * 0.5f) +
            read.w3 * s3;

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
