// quiver: one feedback delay loop whose output is the loop's delayed value minus the
// input. The delay is set in samples, read with third-order Lagrange interpolation over
// four neighbouring samples, and never jumps: each new setting is reached by a straight
// glide from the current delay over 0.6 seconds.
#include "torvik.h"

#include <cstdint>

#include "blocks/delayline.h"
#include "blocks/lagrange.h"
#include "blocks/ramp.h"
#include "blocks/rate.h"

class quiver : public dsp {
    float innerap1fb;                    // loop gain
    uint32_t writeIndex;                 // sample counter; wraps like a two's-complement int32
    blocks::DelayLine<16384> glideLine;  // loop sums
    float glideSamples;                  // glide length: 0.6 s in samples
    float ap1samps;                      // target delay, samples
    blocks::LinearRamp glide;            // delay in effect, gliding toward ap1samps
    float glideTap[2];                   // interpolated delayed value, now and one sample ago

public:
    int getNumInputs() override { return 1; }
    int getNumOutputs() override { return 1; }

    void buildUserInterface(UI* ui) override
    {
        ui->openVerticalBox("quiver");
        ui->addHorizontalSlider("ap1samps", &ap1samps, 2734.0f, 1.0f, 10000.0f, 1.0f);
        ui->addHorizontalSlider("innerap1fb", &innerap1fb, 0.25f, -1.0f, 1.0f, 0.01f);
        ui->closeBox();
    }

    void init(int samplingRate) override { instanceInit(samplingRate); }

    void compute(int count, float** inputs, float** outputs) override
    {
        const float* in = inputs[0];
        float* out = outputs[0];
        const float gain = innerap1fb;
        const float target = ap1samps;
        uint32_t t = writeIndex;
        float previous = glideTap[1];

        // Once a glide is over and the target stands, the delay is the target on every
        // sample of the block: the taps and weights are worked out once, and only the
        // glide counter goes on counting down.
        const bool retarget = target < glide.target || target > glide.target;
        if (!retarget && !(glide.count - 1.0f > 0.0f)) {
            blocks::FourPointLagrange read;
            read.set(target);
            float left = glide.count;
            for (int k = 0; k < count; ++k) {
                const float x = in[k];
                glideLine.at(t) = (gain * previous) + x;
                const float tap = read.read(glideLine, t);
                out[k] = previous - x;
                previous = tap;
                left = left - 1.0f;
                ++t;
            }
            if (count > 0) {
                glide.target = target;
                glide.count = left;
                glide.value = target;
            }
        } else {
            for (int k = 0; k < count; ++k) {
                const float x = in[k];
                glideLine.at(t) = (gain * previous) + x;
                blocks::FourPointLagrange read;
                read.set(glide.step(target, glideSamples));
                const float tap = read.read(glideLine, t);
                out[k] = previous - x;
                previous = tap;
                ++t;
            }
        }
        glideTap[0] = previous;
        glideTap[1] = previous;
        writeIndex = t;
    }

    virtual void instanceInit(int samplingRate)
    {
        sampleRate = samplingRate;
        glideSamples = static_cast<float>(blocks::clampRate(samplingRate)) * 0.6f;
        innerap1fb = 0.25f;
        ap1samps = 2734.0f;
        writeIndex = 0;
        glideLine.clear();
        glide.reset();
        glideTap[0] = glideTap[1] = 0.0f;
    }
};

TORVIK_OBJECT(quiver, "quiver~", quiver_tilde_setup)
