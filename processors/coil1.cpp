// coil1: an allpass with one allpass nested in its delay path.
//
// The outer allpass's delay path runs through a pre-delay, the inner allpass and a
// post-delay; the outer delay not taken by the inner allpass is split between pre-
// and post-delay by "spacing" (per cent before the inner allpass). Every delay is
// fractional, in milliseconds, read with linear interpolation. Each allpass has a
// brightness switch: 1 gives a true allpass, 0 feeds forward the value one sample
// younger than the one fed back.
#include "torvik.h"

#include <cstdint>

#include "blocks/allpasscell.h"
#include "blocks/delayline.h"
#include "blocks/lineartap.h"
#include "blocks/rate.h"

class coil1 : public dsp {
    float fb2;                        // inner gain
    float fb1;                        // outer gain
    uint32_t writeIndex;              // sample counter; wraps like a two's-complement int32
    blocks::DelayLine<4096> preLine;  // outer loop sum, read by the pre-delay
    float delay2;                     // inner delay, ms
    float delay1;                     // outer delay, ms
    float spacing;  // per cent of the remaining delay placed before the inner allpass
    int32_t clampedRate;
    float centiRate;                     // samples per hundredth of a second
    blocks::DelayLine<16384> innerLine;  // inner loop sum
    float milliRate;                     // samples per millisecond
    float innerTap[2];                   // inner delayed value, now and one sample ago
    float brightness2;
    blocks::DelayLine<4096> postLine;  // inner allpass output, read by the post-delay
    float outerTap[2];                 // outer delayed value, now and one sample ago
    float brightness1;

public:
    int getNumInputs() override { return 1; }
    int getNumOutputs() override { return 1; }

    void buildUserInterface(UI* ui) override
    {
        ui->openVerticalBox("coil1");
        ui->addNumEntry("brightness1", &brightness1, 1.0f, 0.0f, 1.0f, 1.0f);
        ui->addNumEntry("brightness2", &brightness2, 1.0f, 0.0f, 1.0f, 1.0f);
        ui->addNumEntry("delay1", &delay1, 1.0f, 1.0f, 1000.0f, 1.0f);
        ui->addNumEntry("delay2", &delay2, 1.0f, 1.0f, 999.0f, 1.0f);
        ui->addNumEntry("fb1", &fb1, 0.0f, -1.0f, 1.0f, 0.01f);
        ui->addNumEntry("fb2", &fb2, 0.0f, -1.0f, 1.0f, 0.01f);
        ui->addNumEntry("spacing", &spacing, 37.8f, 1.0f, 99.0f, 1.0f);
        ui->closeBox();
    }

    void init(int samplingRate) override { instanceInit(samplingRate); }

    void compute(int count, float** inputs, float** outputs) override
    {
        const float* in = inputs[0];
        float* out = outputs[0];

        // Delays of this block, in samples. Inner delay D; the outer delay left over
        // (in seconds) is split into pre-delay A and post-delay B. None is limited:
        // the taps' masking keeps every read inside its line.
        const float inner = delay2 * milliRate;
        const float diff = (-0.001f * delay2) + (0.001f * delay1);
        const float pre = (spacing * centiRate) * diff;
        const float post = (((-0.01f * spacing) + 1.0f) * diff) * static_cast<float>(clampedRate);

        blocks::LinearTap<4096> tapA;
        blocks::LinearTap<16384> tapD;
        blocks::LinearTap<4096> tapB;
        tapA.set(pre);
        tapD.set(inner);
        tapB.set(post);

        blocks::AllpassCell<4096> outer(preLine, outerTap, fb1, blocks::cellSelector(brightness1));
        blocks::AllpassCell<16384> nested(innerLine, innerTap, fb2,
                                          blocks::cellSelector(brightness2));

        uint32_t t = writeIndex;
        for (int k = 0; k < count; ++k) {
            const float m1 = outer.feedback() + in[k];
            outer.write(t, m1);
            // The pre-delayed outer loop sum enters the inner allpass.
            const float m2 =
                (tapA.nearTerm(preLine, t) + nested.feedback()) + tapA.farTerm(preLine, t);
            nested.write(t, m2);
            nested.readLine(tapD, t);
            postLine.at(t) = nested.output(m2);
            // The post-delayed inner output closes the outer loop.
            outer.receive(tapB.farFirst(postLine, t));
            out[k] = outer.output(m1);
            ++t;
            outer.advance();
            nested.advance();
        }
        writeIndex = t;
        outer.finish();
        nested.finish();
    }

    virtual void instanceInit(int samplingRate)
    {
        sampleRate = samplingRate;
        clampedRate = blocks::clampRate(samplingRate);
        centiRate = static_cast<float>(clampedRate) * 0.01f;
        milliRate = static_cast<float>(clampedRate) * 0.001f;
        fb1 = 0.0f;
        fb2 = 0.0f;
        delay1 = 1.0f;
        delay2 = 1.0f;
        spacing = 37.8f;
        brightness1 = 1.0f;
        brightness2 = 1.0f;
        writeIndex = 0;
        preLine.clear();
        innerLine.clear();
        postLine.clear();
        innerTap[0] = innerTap[1] = 0.0f;
        outerTap[0] = outerTap[1] = 0.0f;
    }
};

TORVIK_OBJECT(coil1, "coil1~", coil1_tilde_setup)
