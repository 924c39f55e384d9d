// quiver: one feedback delay loop whose output is the loop's delayed value minus the
// input. The delay is set in samples, read with third-order Lagrange interpolation over
// four neighbouring samples, and never jumps: each new setting is reached by a straight
// glide from the current delay over 0.6 seconds.
#include "torvik.h"

#include <cstdint>

#include "blocks/delayline.h"
#include "blocks/ramp.h"
#include "blocks/truncate.h"

class quiver : public dsp {
    float innerap1fb;                   // loop gain
    uint32_t writeIndex;                // sample counter; wraps like a two's-complement int32
    blocks::DelayLine<16384> glideLine; // loop sums
    float glideSamples;                 // glide length: 0.6 s in samples
    float ap1samps;                     // target delay, samples
    blocks::LinearRamp glide;           // delay in effect, gliding toward ap1samps
    float glideTap[2];                  // interpolated delayed value, now and one sample ago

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
        const float third = 0.33333334f;
        const float sixth = 0.16666667f;
        constexpr uint32_t mask = 16383;

        uint32_t t = writeIndex;
        for (int k = 0; k < count; ++k) {
            const float x = in[k];
            glideLine.at(t) = (gain * glideTap[1]) + x;

            const float d = glide.step(target, glideSamples);

            // Whole part of the delay, and the age of the youngest of the four taps
            // (one sample younger than the whole part, never younger than 0).
            const int32_t whole = blocks::truncate_to_int32(d);
            const int32_t young = blocks::truncate_to_int32(d - 1.0f);
            const uint32_t i = static_cast<uint32_t>(whole);
            const uint32_t j = static_cast<uint32_t>(young);
            const float fi0 = static_cast<float>(whole);
            const float fi1 = static_cast<float>(static_cast<int32_t>(i + 1u));
            const float fi2 = static_cast<float>(static_cast<int32_t>(i + 2u));

            const float p = ((1.0f + d) - fi0) * (d - fi0);
            const float q = (d - fi1) * (d - fi2);

            const float l0 = glideLine.data[(t - j) & mask];
            const float l1 = glideLine.data[(t - (j + 1u)) & mask];
            const float l2 = glideLine.data[(t - (j + 2u)) & mask];
            const float l3 = glideLine.data[(t - (j + 3u)) & mask];

            // Lagrange weights of the four neighbours, factored so that they share p and q.
            const float t2 = ((d - fi2) * p) * l2;
            const float t1 = (((1.0f + d) - fi0) * q) * l1;
            const float t0 = ((-(q * (d - fi0))) * third) * l0;
            const float t3 = (((d - fi1) * sixth) * p) * l3;
            const float tap = (((t1 - t2) + t0) * 0.5f) + t3;

            out[k] = glideTap[1] - x;
            ++t;
            glideTap[0] = tap;
            glideTap[1] = glideTap[0];
        }
        writeIndex = t;
    }

    virtual void instanceInit(int samplingRate)
    {
        sampleRate = samplingRate;
        glideSamples = static_cast<float>(blocks::clamp_rate(samplingRate)) * 0.6f;
        innerap1fb = 0.25f;
        ap1samps = 2734.0f;
        writeIndex = 0;
        glideLine.clear();
        glide.reset();
        glideTap[0] = glideTap[1] = 0.0f;
    }
};

TORVIK_OBJECT(quiver, "quiver~", quiver_tilde_setup)
