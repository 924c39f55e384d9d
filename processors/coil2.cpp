// coil2: an allpass with two allpasses nested in series in its delay path.
//
// The outer delay path runs: first segment, inner allpass 1, middle segment, inner
// allpass 2, last segment. The outer delay that the inner allpasses leave is shared
// out between the three segments by two percentages, and each segment is held to
// 2 ... 4096 samples. Every delay is fractional, in milliseconds, read with linear
// interpolation; each allpass has a brightness selector (br1 outer, br2 and br3 inner).
#include "torvik.h"

#include <cstdint>

#include "blocks/allpasscell.h"
#include "blocks/delayline.h"
#include "blocks/lineartap.h"
#include "blocks/rate.h"

namespace {

// A segment length held to 2 ... 4096 samples; a value that is not a number becomes 2.
// At exactly 4096 the segment's tap wraps onto the value written in the same sample.
inline float segmentLimit(float samples)
{
    const float low = 2.0f < samples ? samples : 2.0f;
    return low < 4096.0f ? low : 4096.0f;
}

}  // namespace

class coil2 : public dsp {
    float fb3;                        // gain of inner allpass 2
    float fb2;                        // gain of inner allpass 1
    float fb1;                        // outer gain
    uint32_t writeIndex;              // sample counter; wraps like a two's-complement int32
    blocks::DelayLine<4096> preLine;  // outer loop sum, read by the first segment
    float delay3;                     // delay of inner allpass 2, ms
    float delay2;                     // delay of inner allpass 1, ms
    float delay1;                     // outer delay, ms
    float spacing1;                   // per cent of the remaining delay for the first segment
    int32_t clampedRate;
    float centiRate;                      // samples per hundredth of a second
    blocks::DelayLine<16384> innerLine1;  // loop sum of inner allpass 1
    float milliRate;                      // samples per millisecond
    float innerTap1[2];
    float br2;
    blocks::DelayLine<4096> midLine;  // output of inner allpass 1, read by the middle segment
    float spacing2;  // per cent of what the first segment leaves, for the middle one
    blocks::DelayLine<16384> innerLine2;  // loop sum of inner allpass 2
    float innerTap2[2];
    float br3;
    blocks::DelayLine<4096> postLine;  // output of inner allpass 2, read by the last segment
    float outerTap[2];
    float br1;

public:
    int getNumInputs() override { return 1; }
    int getNumOutputs() override { return 1; }

    void buildUserInterface(UI* ui) override
    {
        ui->openVerticalBox("coil2");
        ui->addNumEntry("br1", &br1, 1.0f, 0.0f, 1.0f, 1.0f);
        ui->addNumEntry("br2", &br2, 1.0f, 0.0f, 1.0f, 1.0f);
        ui->addNumEntry("br3", &br3, 1.0f, 0.0f, 1.0f, 1.0f);
        ui->addNumEntry("delay1", &delay1, 1.0f, 1.0f, 1000.0f, 1.0f);
        ui->addNumEntry("delay2", &delay2, 1.0f, 1.0f, 999.0f, 1.0f);
        ui->addNumEntry("delay3", &delay3, 1.0f, 1.0f, 999.0f, 1.0f);
        ui->addNumEntry("fb1", &fb1, 0.0f, -1.0f, 1.0f, 0.01f);
        ui->addNumEntry("fb2", &fb2, 0.0f, -1.0f, 1.0f, 0.01f);
        ui->addNumEntry("fb3", &fb3, 0.0f, -1.0f, 1.0f, 0.01f);
        ui->addNumEntry("spacing1", &spacing1, 37.8f, 1.0f, 99.0f, 1.0f);
        ui->addNumEntry("spacing2", &spacing2, 37.8f, 1.0f, 99.0f, 1.0f);
        ui->closeBox();
    }

    void init(int samplingRate) override { instanceInit(samplingRate); }

    void compute(int count, float** inputs, float** outputs) override
    {
        const float* in = inputs[0];
        float* out = outputs[0];

        // The outer delay that the two inner allpasses leave, in seconds, and the
        // shares of the first and middle segments' complements.
        const float diff = ((-0.001f * delay2) + (0.001f * delay1)) + (-0.001f * delay3);
        const float r1 = (-0.01f * spacing1) + 1.0f;
        const float r2 = (-0.01f * spacing2) + 1.0f;
        const float first = segmentLimit((centiRate * spacing1) * diff);
        const float inner1 = milliRate * delay2;
        const float middle = segmentLimit(((centiRate * spacing2) * r1) * diff);
        const float inner2 = milliRate * delay3;
        const float last = segmentLimit(((r2 * r1) * static_cast<float>(clampedRate)) * diff);

        blocks::LinearTap<4096> tapA;
        blocks::LinearTap<16384> tapD2;
        blocks::LinearTap<4096> tapC;
        blocks::LinearTap<16384> tapD3;
        blocks::LinearTap<4096> tapE;
        tapA.set(first);
        tapD2.set(inner1);
        tapC.set(middle);
        tapD3.set(inner2);
        tapE.set(last);

        blocks::AllpassCell<4096> outer(preLine, outerTap, fb1, blocks::cellSelector(br1));
        blocks::AllpassCell<16384> nested1(innerLine1, innerTap1, fb2, blocks::cellSelector(br2));
        blocks::AllpassCell<16384> nested2(innerLine2, innerTap2, fb3, blocks::cellSelector(br3));

        uint32_t t = writeIndex;
        for (int k = 0; k < count; ++k) {
            const float m1 = outer.feedback() + in[k];
            outer.write(t, m1);
            const float m2 =
                (tapA.nearTerm(preLine, t) + nested1.feedback()) + tapA.farTerm(preLine, t);
            nested1.write(t, m2);
            nested1.readLine(tapD2, t);
            midLine.at(t) = nested1.output(m2);
            const float m3 =
                (tapC.nearTerm(midLine, t) + nested2.feedback()) + tapC.farTerm(midLine, t);
            nested2.write(t, m3);
            nested2.readLine(tapD3, t);
            postLine.at(t) = nested2.output(m3);
            outer.receive(tapE.farFirst(postLine, t));
            out[k] = outer.output(m1);
            ++t;
            outer.advance();
            nested2.advance();
            nested1.advance();
        }
        writeIndex = t;
        outer.finish();
        nested1.finish();
        nested2.finish();
    }

    virtual void instanceInit(int samplingRate)
    {
        sampleRate = samplingRate;
        clampedRate = blocks::clampRate(samplingRate);
        centiRate = static_cast<float>(clampedRate) * 0.01f;
        milliRate = static_cast<float>(clampedRate) * 0.001f;
        br1 = br2 = br3 = 1.0f;
        delay1 = delay2 = delay3 = 1.0f;
        fb1 = fb2 = fb3 = 0.0f;
        spacing1 = spacing2 = 37.8f;
        writeIndex = 0;
        preLine.clear();
        innerLine1.clear();
        midLine.clear();
        innerLine2.clear();
        postLine.clear();
        innerTap1[0] = innerTap1[1] = 0.0f;
        innerTap2[0] = innerTap2[1] = 0.0f;
        outerTap[0] = outerTap[1] = 0.0f;
    }
};

TORVIK_OBJECT(coil2, "coil2~", coil2_tilde_setup)
