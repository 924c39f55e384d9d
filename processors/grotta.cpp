// grotta - a small Schroeder-style reverberator: three allpass diffusers in series
// feed four parallel feedback combs whose sum is the reverberated signal.
//
// Every delay is a fixed number of samples, so the room "shrinks" as the sample rate
// rises. Output 1 is the reverb, output 2 the same signal inverted; outputs 3 and 4
// are silent. "fb scaling" multiplies the four comb feedback gains.
#include "torvik.h"

#include <cstdint>

class grotta : public dsp {
    float fbScaling;
    int32_t writeIndex;
    float apLine1[512];
    float apTap1[2];
    float apLine2[128];
    float apTap2[2];
    float apLine3[64];
    float apTap3[2];
    float combLine1[2048];
    float combTap1[2];
    float combLine2[2048];
    float combTap2[2];
    float combLine3[4096];
    float combTap3[2];
    float combLine4[4096];
    float combTap4[2];

public:
    int getNumInputs() override { return 1; }
    int getNumOutputs() override { return 4; }

    void buildUserInterface(UI* ui) override
    {
        ui->openVerticalBox("grotta");
        ui->addHorizontalSlider("fb scaling", &fbScaling, 1.0f, 0.0f, 10.0f, 0.01f);
        ui->closeBox();
    }

    void init(int samplingRate) override { instanceInit(samplingRate); }

    virtual void instanceInit(int samplingRate)
    {
        sampleRate = samplingRate;  // the delays are in samples: nothing depends on it
        fbScaling = 1.0f;
        writeIndex = 0;
        clear(apLine1, 512);
        clear(apLine2, 128);
        clear(apLine3, 64);
        clear(combLine1, 2048);
        clear(combLine2, 2048);
        clear(combLine3, 4096);
        clear(combLine4, 4096);
        clear(apTap1, 2);
        clear(apTap2, 2);
        clear(apTap3, 2);
        clear(combTap1, 2);
        clear(combTap2, 2);
        clear(combTap3, 2);
        clear(combTap4, 2);
    }

    void compute(int count, float** inputs, float** outputs) override
    {
        const float* in = inputs[0];
        float* out1 = outputs[0];
        float* out2 = outputs[1];
        float* out3 = outputs[2];
        float* out4 = outputs[3];

        // Comb feedback gains for this block; the scaling can push them past 1.
        const float g = fbScaling;
        const float k1 = g * 0.773f;
        const float k2 = g * 0.802f;
        const float k3 = g * 0.753f;
        const float k4 = g * 0.733f;

        // The taps live in locals for the block; the loop below is the whole recursion.
        float ap1 = apTap1[1], ap2 = apTap2[1], ap3 = apTap3[1];
        float cb1 = combTap1[1], cb2 = combTap2[1], cb3 = combTap3[1], cb4 = combTap4[1];
        uint32_t t = static_cast<uint32_t>(writeIndex);

        for (int i = 0; i < count; ++i, ++t) {
            const float x = in[i];

            // Three diffusing allpasses (loops of 347, 113 and 37 samples); each one's
            // output is folded into the next one's input.
            const float a1 = 0.7f * ap1 + 0.06f * x;
            apLine1[t & 511] = a1;
            const float a2 = (0.7f * ap2 + ap1) + -0.7f * a1;
            apLine2[t & 127] = a2;
            const float a3 = (0.7f * ap3 + ap2) + -0.7f * a2;
            apLine3[t & 63] = a3;
            const float s = -0.7f * a3 + ap3;

            // Four combs; what enters each comb's line is what is heard.
            const float c1 = k1 * cb1 + s;
            combLine1[t & 2047] = c1;
            const float c2 = k2 * cb2 + s;
            combLine2[t & 2047] = c2;
            const float c3 = k3 * cb3 + s;
            combLine3[t & 4095] = c3;
            const float c4 = s + k4 * cb4;
            combLine4[t & 4095] = c4;

            const float y = 4.0f * (((c2 + c1) + c3) + c4);
            out1[i] = y;
            out2[i] = -y;
            out3[i] = 0.0f;
            out4[i] = 0.0f;

            // What each line gives back one sample later.
            ap1 = apLine1[(t - 346u) & 511];
            ap2 = apLine2[(t - 112u) & 127];
            ap3 = apLine3[(t - 36u) & 63];
            cb1 = combLine1[(t - 1867u) & 2047];
            cb2 = combLine2[(t - 1601u) & 2047];
            cb3 = combLine3[(t - 2053u) & 4095];
            cb4 = combLine4[(t - 2251u) & 4095];
        }

        if (count > 0) {
            // Leave the tap registers as the end-of-sample shift does: both hold the
            // last value read from their line.
            apTap1[0] = apTap1[1] = ap1;
            apTap2[0] = apTap2[1] = ap2;
            apTap3[0] = apTap3[1] = ap3;
            combTap1[0] = combTap1[1] = cb1;
            combTap2[0] = combTap2[1] = cb2;
            combTap3[0] = combTap3[1] = cb3;
            combTap4[0] = combTap4[1] = cb4;
            writeIndex = static_cast<int32_t>(t);
        }
    }

private:
    static void clear(float* line, int n)
    {
        for (int i = 0; i < n; ++i) line[i] = 0.0f;
    }
};

TORVIK_OBJECT(grotta, "grotta~", grotta_tilde_setup)
