// quiver: one feedback delay loop whose output is the loop's delayed value minus the
// input. The delay is set in samples, read with third-order Lagrange interpolation over
// four neighbouring samples, and never jumps: each new setting is reached by a straight
// glide from the current delay over 0.6 seconds.
#include "torvik.h"

#include <cstdint>

#include "blocks/delayline.h"
#include "blocks/ramp.h"
#include "blocks/rate.h"
#include "truncate.h"

namespace {

// Third-order Lagrange read of the loop line at a fractional delay d, from the four
// samples i - 1, i, i + 1 and i + 2 old (i the whole part of d). The weights share
// the factors p = (1 + f) f and q = (f - 1)(f - 2), f = d - i; below a delay of 1 the
// youngest tap stays at the current sample while the weights go on extrapolating.
struct Lagrange4 {
    static constexpr uint32_t mask = 16383;
    uint32_t young;   // age of the youngest tap
    float w0, w1, w2, w3;

    void set(float d)
    {
        const int32_t whole = common::truncate_to_int32(d);
        const uint32_t i = static_cast<uint32_t>(whole);
        young = static_cast<uint32_t>(common::truncate_to_int32(d - 1.0f));
        const float fi0 = static_cast<float>(whole);
        const float fi1 = static_cast<float>(static_cast<int32_t>(i + 1u));
        const float fi2 = static_cast<float>(static_cast<int32_t>(i + 2u));
        const float p = ((1.0f + d) - fi0) * (d - fi0);
        const float q = (d - fi1) * (d - fi2);
        w2 = (d - fi2) * p;
        w1 = ((1.0f + d) - fi0) * q;
        w0 = (-(q * (d - fi0))) * 0.33333334f;
        w3 = ((d - fi1) * 0.16666667f) * p;
    }

    float at(const blocks::DelayLine<16384>& line, uint32_t now) const
    {
        const float t2 = w2 * line.data[(now - (young + 2u)) & mask];
        const float t1 = w1 * line.data[(now - (young + 1u)) & mask];
        const float t0 = w0 * line.data[(now - young) & mask];
        const float t3 = w3 * line.data[(now - (young + 3u)) & mask];
        return (((t1 - t2) + t0) * 0.5f) + t3;
    }
};

}  // namespace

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
        uint32_t t = writeIndex;
        float previous = glideTap[1];

        // Once a glide is over and the target stands, the delay is the target on every
        // sample of the block: the taps and weights are worked out once, and only the
        // glide counter goes on counting down.
        const bool retarget = target < glide.target || target > glide.target;
        if (!retarget && !(glide.count - 1.0f > 0.0f)) {
            Lagrange4 read;
            read.set(target);
            float left = glide.count;
            for (int k = 0; k < count; ++k) {
                const float x = in[k];
                glideLine.at(t) = (gain * previous) + x;
                const float tap = read.at(glideLine, t);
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
                Lagrange4 read;
                read.set(glide.step(target, glideSamples));
                const float tap = read.at(glideLine, t);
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
