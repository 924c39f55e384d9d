// Sieve - second-order band-pass filter with unity gain at its centre frequency.
//
// (1 + alpha) y[n] = alpha x[n] - alpha x[n-2] + 2c y[n-1] - (1 - alpha) y[n-2],
// with w = 2 pi frq / rate, c = cos w and alpha = sin w / (2 Q): zeros at 0 Hz and at
// half the sample rate, the peak at frq, the bandwidth set by Q. The coefficients
// follow the controls once per block.
#include <cmath>

#include "blocks/rate.h"
#include "torvik.h"

class Sieve : public dsp {
    float frq;           // centre frequency, Hz
    float radiansPerHz;  // 2 pi / the clamped rate
    float Q;
    float inHistory[3];   // [0] current input, [1] previous, [2] the one before
    float outHistory[3];  // the same for the output

public:
    int getNumInputs() override { return 1; }
    int getNumOutputs() override { return 1; }

    void init(int samplingRate) override { instanceInit(samplingRate); }

    virtual void instanceInit(int samplingRate)
    {
        sampleRate = samplingRate;
        frq = 0.0f;
        radiansPerHz = 6.2831855f / static_cast<float>(blocks::clampRate(samplingRate));
        Q = 1.4f;
        for (int i = 0; i < 3; ++i) inHistory[i] = outHistory[i] = 0.0f;
    }

    void buildUserInterface(UI* ui) override
    {
        ui->openVerticalBox("Sieve");
        ui->addHorizontalSlider("Q", &Q, 1.4f, 0.0f, 18.0f, 0.01f);
        ui->addHorizontalSlider("frq", &frq, 0.0f, 0.0f, 20000.0f, 1.0f);
        ui->closeBox();
    }

    void compute(int count, float** inputs, float** outputs) override
    {
        const float w = std::fmax(frq, 0.0f) * radiansPerHz;
        float s, c;
        sincosf(w, &s, &c);
        const float alpha = (s / std::fmax(Q, 0.001f)) * 0.5f;
        const float b1 = c + c;
        const float b2 = -alpha;
        const float a2 = alpha - 1.0f;
        const float g = 1.0f / (alpha + 1.0f);

        const float* in = inputs[0];
        float* out = outputs[0];
        float x1 = inHistory[1], x2 = inHistory[2], y1 = outHistory[1], y2 = outHistory[2];
        for (int i = 0; i < count; ++i) {
            const float x = in[i];
            const float y = ((((x * alpha) + (b1 * y1)) + (b2 * x2)) + (a2 * y2)) * g;
            out[i] = y;
            y2 = y1;
            y1 = y;
            x2 = x1;
            x1 = x;
        }
        if (count > 0) {
            inHistory[0] = inHistory[1] = x1;
            inHistory[2] = x2;
            outHistory[0] = outHistory[1] = y1;
            outHistory[2] = y2;
        }
    }
};

TORVIK_OBJECT(Sieve, "Sieve~", Sieve_tilde_setup)
