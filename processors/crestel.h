// crestel - second-order peaking equaliser: a boost (gain_dB > 0) or a cut (gain_dB < 0)
// of gain_dB decibels around the centre frequency frq, with a bandwidth set by Q and
// unity gain far from it.
//
//   (1 + alpha/A) y[n] = (1 + alpha A) x[n] - 2c x[n-1] + (1 - alpha A) x[n-2]
//                        + 2c y[n-1] - (1 - alpha/A) y[n-2]
//
// with w = 2 pi frq / rate, c = cos w, alpha = sin w / (2 Q) and A = 10^(gain_dB / 40).
//
// The filter runs in the x87 extended format (64-bit significand): the sine, the
// cosine, the gains and every product and sum of the recursion keep that precision,
// and only the frequency, 2c, A, 1 - alpha/A and each output sample are rounded to
// 32-bit floats. The x87 unit ignores the SSE flush-to-zero and denormals-are-zero
// modes, so a decaying tail goes on through the denormal range whatever modes other
// objects in the host have set.
#pragma once

#include "dsp.h"

class crestel : public dsp {
public:
    // The per-block filter: the rounded quantities as floats, the rest in extended.
    struct Design {
        float w;                 // centre frequency in radians per sample
        long double c, s;        // cos w, sin w
        float k;                 // 2c, the feedback weight of y[n-1]
        float A;                 // square root of the linear gain at frq
        long double alphaOverA;  // half-bandwidth term of the poles
        float a2;                // alpha/A - 1, the feedback weight of y[n-2]
        long double alphaTimesA; // half-bandwidth term of the zeros
        long double b0, b1, b2;  // feed-forward weights of x[n], x[n-1], x[n-2]
        long double g;           // 1 / (1 + alpha/A), the output normalisation
    };

    int getNumInputs() override;
    int getNumOutputs() override;
    void buildUserInterface(UI* ui) override;
    void init(int samplingRate) override;
    void compute(int count, float** inputs, float** outputs) override;
    virtual void instanceInit(int samplingRate);

    // The filter that the current controls ask for.
    Design design() const;

protected:
    float frq;            // centre frequency, Hz
    float radiansPerHz;   // 2 pi / the rate
    float gain_dB;        // gain at frq
    float Q;              // quality factor
    float inHistory[3];   // [0] the current input, [1] the previous one, [2] the one before
    float outHistory[3];  // the same for the output

    // The last design and the control bits it was made from: the sine, cosine and power
    // cost more than a block of the filter, so they are redone only when a control moves.
    Design designed;
    unsigned designedFrom[3];
    bool designValid;
};
