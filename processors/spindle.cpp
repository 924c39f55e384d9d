// spindle: two stages in series, each a fractional pre-delay followed by an allpass
// with a fractional delay. All four delays are in milliseconds and read with linear
// interpolation; both allpasses are exact (feedback and feed-forward share one value).
#include "torvik.h"

#include <cstdint>

#include "blocks/allpasscell.h"
#include "blocks/delayline.h"
#include "blocks/lineartap.h"
#include "blocks/rate.h"

class spindle : public dsp {
    float fb4;                            // gain of the second allpass
    float fb2;                            // gain of the first allpass
    uint32_t writeIndex;                  // sample counter; wraps like a two's-complement int32
    blocks::DelayLine<32768> preLine1;    // the input, read by the first pre-delay
    float delay1;                         // first pre-delay, ms
    float milliRate;                      // samples per millisecond
    blocks::DelayLine<131072> loopLine1;  // loop sum of the first allpass
    float delay2;                         // delay of the first allpass, ms
    float loopTap1[2];
    blocks::DelayLine<32768> preLine2;  // output of the first allpass, read by the second pre-delay
    float delay3;                       // second pre-delay, ms
    blocks::DelayLine<131072> loopLine2;  // loop sum of the second allpass
    float delay4;                         // delay of the second allpass, ms
    float loopTap2[2];

public:
    int getNumInputs() override { return 1; }
    int getNumOutputs() override { return 1; }

    void buildUserInterface(UI* ui) override
    {
        ui->openVerticalBox("spindle");
        ui->addNumEntry("delay1", &delay1, 1.0f, 1.0f, 500.0f, 1.0f);
        ui->addNumEntry("delay2", &delay2, 1.0f, 1.0f, 1000.0f, 1.0f);
        ui->addNumEntry("delay3", &delay3, 1.0f, 1.0f, 500.0f, 1.0f);
        ui->addNumEntry("delay4", &delay4, 1.0f, 1.0f, 1000.0f, 1.0f);
        ui->addNumEntry("fb2", &fb2, 0.0f, -1.0f, 1.0f, 0.01f);
        ui->addNumEntry("fb4", &fb4, 0.0f, -1.0f, 1.0f, 0.01f);
        ui->closeBox();
    }

    void init(int samplingRate) override { instanceInit(samplingRate); }

    void compute(int count, float** inputs, float** outputs) override
    {
        const float* in = inputs[0];
        float* out = outputs[0];

        blocks::LinearTap<32768> tap1;
        blocks::LinearTap<131072> tap2;
        blocks::LinearTap<32768> tap3;
        blocks::LinearTap<131072> tap4;
        tap1.set(milliRate * delay1);
        tap2.set(milliRate * delay2);
        tap3.set(milliRate * delay3);
        tap4.set(milliRate * delay4);

        // Both cells feed forward the value they feed back: exact allpasses.
        blocks::AllpassCell<131072> first(loopLine1, loopTap1, fb2, 1);
        blocks::AllpassCell<131072> second(loopLine2, loopTap2, fb4, 1);

        uint32_t t = writeIndex;
        for (int k = 0; k < count; ++k) {
            preLine1.at(t) = in[k];
            const float m1 =
                (tap1.nearTerm(preLine1, t) + first.feedback()) + tap1.farTerm(preLine1, t);
            first.write(t, m1);
            first.readLine(tap2, t);
            preLine2.at(t) = first.output(m1);
            const float m2 =
                (tap3.nearTerm(preLine2, t) + second.feedback()) + tap3.farTerm(preLine2, t);
            second.write(t, m2);
            second.readLine(tap4, t);
            out[k] = second.output(m2);
            ++t;
            second.advance();
            first.advance();
        }
        writeIndex = t;
        first.finish();
        second.finish();
    }

    virtual void instanceInit(int samplingRate)
    {
        sampleRate = samplingRate;
        milliRate = static_cast<float>(blocks::clampRate(samplingRate)) * 0.001f;
        delay1 = delay2 = delay3 = delay4 = 1.0f;
        fb2 = fb4 = 0.0f;
        writeIndex = 0;
        preLine1.clear();
        loopLine1.clear();
        preLine2.clear();
        loopLine2.clear();
        loopTap1[0] = loopTap1[1] = 0.0f;
        loopTap2[0] = loopTap2[1] = 0.0f;
    }
};

TORVIK_OBJECT(spindle, "spindle~", spindle_tilde_setup)
