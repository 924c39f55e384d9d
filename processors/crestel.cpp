// crestel - second-order peaking equaliser: a boost (gain_dB > 0) or a cut (gain_dB < 0)
// of gain_dB decibels around the centre frequency frq, with a bandwidth set by Q and
// unity gain far from it.
//
//   (1 + alpha/A) y[n] = (1 + alpha A) x[n] - 2c x[n-1] + (1 - alpha A) x[n-2]
//                        + 2c y[n-1] - (1 - alpha/A) y[n-2]
//
// with w = 2 pi frq / rate, c = cos w, alpha = sin w / (2 Q) and A = 10^(gain_dB / 40).
//
// The filter runs in the extended format (64-bit significand): the sine, the cosine,
// the gains and every product and sum of the recursion keep that precision, and only
// the frequency, 2c, A, 1 - alpha/A and each output sample are rounded to 32-bit
// floats. The arithmetic is the x87 unit's where there is one and a software form of
// the same format elsewhere (common/extended.h), bit for bit alike; neither is touched
// by a flush-to-zero or denormals-are-zero mode, so a decaying tail goes on through the
// denormal range whatever modes the host or other objects have set. The sine and
// cosine of w are correctly rounded (common/extended_sincos.h), the same everywhere.
#include <cmath>
#include <cstring>
#include <limits>

#include "dsp.h"
#include "extended.h"
#include "extended_sincos.h"
#include "torvik.h"

// The peaking equaliser computed in the extended arithmetic Real (long double on x86,
// common::Extended anywhere).
template <typename Real> class crestelIn : public dsp {
public:
    // The per-block filter: the rounded quantities as floats, the rest in extended.
    struct Design {
        float w;           // centre frequency in radians per sample
        Real c, s;         // cos w, sin w
        float k;           // 2c, the feedback weight of y[n-1]
        float A;           // square root of the linear gain at frq
        Real alphaOverA;   // half-bandwidth term of the poles
        float a2;          // alpha/A - 1, the feedback weight of y[n-2]
        Real alphaTimesA;  // half-bandwidth term of the zeros
        Real b0, b1, b2;   // feed-forward weights of x[n], x[n-1], x[n-2]
        Real g;            // 1 / (1 + alpha/A), the output normalisation
    };

    int getNumInputs() override { return 1; }
    int getNumOutputs() override { return 1; }
    void buildUserInterface(UI* ui) override;
    void init(int samplingRate) override { instanceInit(samplingRate); }
    void compute(int count, float** inputs, float** outputs) override;
    virtual void instanceInit(int samplingRate);

    // The filter that the current controls ask for.
    Design design() const;
    // The rest of the design from its w, c and s and the gain and Q controls.
    void shape(Design& f) const;

protected:
    float frq;            // centre frequency, Hz
    float radiansPerHz;   // 2 pi / the rate
    float gainDb;         // gain at frq
    float Q;              // quality factor
    float inHistory[3];   // [0] the current input, [1] the previous one, [2] the one before
    float outHistory[3];  // the same for the output

    // The last design and the control bits it was made from: the sine, cosine and power
    // cost more than a block of the filter, so they are redone only when a control moves.
    Design designed;
    unsigned designedFrom[3];
    bool designValid;
};

template <typename Real> void crestelIn<Real>::instanceInit(int samplingRate)
{
    sampleRate = samplingRate;
    frq = 0.0f;
    radiansPerHz = 6.2831855f / static_cast<float>(samplingRate);
    gainDb = 0.0f;
    Q = 1.4f;
    for (int i = 0; i < 3; ++i) inHistory[i] = outHistory[i] = 0.0f;
    designValid = false;
}

template <typename Real> void crestelIn<Real>::buildUserInterface(UI* ui)
{
    ui->openVerticalBox("crestel");
    ui->addHorizontalSlider("Q", &Q, 1.4f, 0.0f, 18.0f, 0.01f);
    ui->addHorizontalSlider("frq", &frq, 0.0f, 0.0f, 20000.0f, 1.0f);
    ui->addHorizontalSlider("gain_dB", &gainDb, 0.0f, -24.0f, 24.0f, 0.1f);
    ui->closeBox();
}

template <typename Real> typename crestelIn<Real>::Design crestelIn<Real>::design() const
{
    Design f;
    // Negative frequencies act as 0 Hz; the product is exact in extended, so the
    // rounding below is the only one.
    const float hz = frq < 0.0f ? 0.0f : frq;
    f.w = static_cast<float>(Real(hz) * Real(radiansPerHz));
    common::Extended s, c;
    common::sinCosExtended(f.w, s, c);
    f.s = common::extendedFromBits<Real>(s.se, s.sig);
    f.c = common::extendedFromBits<Real>(c.se, c.sig);
    shape(f);
    return f;
}

template <typename Real> void crestelIn<Real>::shape(Design& f) const
{
    // 1/40 and 0.001 to 64 bits, not their float approximations.
    const Real fortieth = common::extendedFromBits<Real>(0x3FF9, 0xCCCCCCCCCCCCCCCDull);
    const Real thousandth = common::extendedFromBits<Real>(0x3FF5, 0x83126E978D4FDF3Bull);
    const Real half(0.5f), one(1.0f);
    f.k = static_cast<float>(f.c + f.c);
    // The exponent gain_dB / 40 is rounded, once, before the power is taken.
    f.A = powf(10.0f, static_cast<float>(fortieth * Real(gainDb)));
    const Real q = Real(Q) < thousandth ? thousandth : Real(Q);  // keeps the band from collapsing
    f.alphaOverA = half * (f.s / (Real(f.A) * q));
    f.a2 = static_cast<float>(f.alphaOverA - one);
    f.alphaTimesA = half * ((f.s * Real(f.A)) / q);
    f.b2 = one - f.alphaTimesA;
    f.b0 = f.alphaTimesA + one;
    f.b1 = Real(0.0f) - Real(f.k);
    f.g = one / (f.alphaOverA + one);
}

template <typename Real> void crestelIn<Real>::compute(int count, float** inputs, float** outputs)
{
    unsigned controls[3];
    std::memcpy(&controls[0], &frq, sizeof(float));
    std::memcpy(&controls[1], &Q, sizeof(float));
    std::memcpy(&controls[2], &gainDb, sizeof(float));
    if (!designValid || std::memcmp(controls, designedFrom, sizeof controls) != 0) {
        designed = design();
        std::memcpy(designedFrom, controls, sizeof controls);
        designValid = true;
    }
    const Design& f = designed;
    const Real b0 = f.b0, b1 = f.b1, b2 = f.b2, g = f.g;
    const Real a2(f.a2), k(f.k);

    const float* in = inputs[0];
    float* out = outputs[0];
    // The histories hold float values; keeping the output history in extended
    // registers spares one trip through memory on the recursion.
    float x1 = inHistory[1], x2 = inHistory[2];
    Real y1(outHistory[1]), y2(outHistory[2]);
    for (int i = 0; i < count; ++i) {
        const float x = in[i];
        const Real feedForward = ((Real(x) * b0) + (Real(x1) * b1)) + (Real(x2) * b2);
        const Real feedBack = (a2 * y2) + (y1 * k);
        const float y = static_cast<float>((feedForward + feedBack) * g);
        out[i] = y;
        y2 = y1;
        y1 = Real(y);
        x2 = x1;
        x1 = x;
    }
    if (count > 0) {
        inHistory[0] = inHistory[1] = x1;
        inHistory[2] = x2;
        outHistory[0] = outHistory[1] = static_cast<float>(y1);
        outHistory[2] = static_cast<float>(y2);
    }
}

typedef crestelIn<common::ExtendedReal> crestel;

TORVIK_OBJECT(crestel, "crestel~", crestel_tilde_setup)
