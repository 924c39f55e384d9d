// shimmer - single-voice chorus: a delay line whose length wanders randomly around a
// base delay, with the output fed back into the line. The output is the delayed
// signal alone (no dry path).
//
// The wandering: a 32-bit linear congruential generator is sampled and held every
// rate / frequency_Hz samples, the held value is approached in equal steps until the
// next one is drawn, and a one-pole lowpass smooths the glide. The smoothed value, in
// [-1, 1), swings the delay by ChorusDepth times the base delay DelayTime_ms. The line
// is read between samples by third-order Lagrange interpolation (blocks/lagrange.h).
#pragma once

#include <cstdint>

#include "blocks/delayline.h"
#include "blocks/lagrange.h"
#include "blocks/lcg.h"
#include "blocks/ramp.h"
#include "dsp.h"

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
    static constexpr uint32_t lineLength = 32768;

    float fb;                             // feedback gain
    uint32_t writeIndex;                  // write counter, wrapping
    blocks::DelayLine<lineLength> line;
    float smooth_lop;                     // smoothing coefficient of the modulator
    int32_t rate;                         // the rate clamped to 1 ... 192000
    float reciprocalRate;                 // 1 / rate
    float frequency_Hz;                   // new random targets per second
    blocks::Lcg32 generator;
    float candidate;                      // last sample's scaled generator value (0 on a latch)
    int32_t holdCount;                    // samples since the last latch
    blocks::LinearRamp glide;             // target: the held value
    float smoothed;                       // the lowpassed modulator
    float ChorusDepth;                    // relative swing of the delay around its base
    float DelayTime_ms;                   // base delay
    float samplesPerMs;                   // 0.001 x rate
    float previousOutput;                 // fed back into the line
};
