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
#include <cmath>
#include <cstring>
#include <limits>

#include "dsp.h"
#include "torvik.h"

class crestel : public dsp {
public:
    // The per-block filter: the rounded quantities as floats, the rest in extended.
    struct Design {
        float w;                  // centre frequency in radians per sample
        long double c, s;         // cos w, sin w
        float k;                  // 2c, the feedback weight of y[n-1]
        float A;                  // square root of the linear gain at frq
        long double alphaOverA;   // half-bandwidth term of the poles
        float a2;                 // alpha/A - 1, the feedback weight of y[n-2]
        long double alphaTimesA;  // half-bandwidth term of the zeros
        long double b0, b1, b2;   // feed-forward weights of x[n], x[n-1], x[n-2]
        long double g;            // 1 / (1 + alpha/A), the output normalisation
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

// The whole point of this filter is its extended arithmetic: refuse to build where
// long double is not the 80-bit x87 format (for example under -mlong-double-64).
#if defined(__x86_64__) || defined(__i386__)
static_assert(std::numeric_limits<long double>::digits == 64,
              "crestel needs the x87 extended format (64-bit significand) for long double");
#else
// ARM has no x87 format (arm64's long double is binary128, armhf's binary64). Until a
// 64-bit-significand software type takes its place there, the ARM build computes in
// the native long double: it builds and runs, but its outputs are not the x86 build's.
#define TORVIK_CRESTEL_NATIVE_LONG_DOUBLE 1
#endif

typedef long double extended;

int crestel::getNumInputs() { return 1; }
int crestel::getNumOutputs() { return 1; }

void crestel::init(int samplingRate) { instanceInit(samplingRate); }

void crestel::instanceInit(int samplingRate)
{
    sampleRate = samplingRate;
    frq = 0.0f;
    radiansPerHz = 6.2831855f / static_cast<float>(samplingRate);
    gainDb = 0.0f;
    Q = 1.4f;
    for (int i = 0; i < 3; ++i) inHistory[i] = outHistory[i] = 0.0f;
    designValid = false;
}

void crestel::buildUserInterface(UI* ui)
{
    ui->openVerticalBox("crestel");
    ui->addHorizontalSlider("Q", &Q, 1.4f, 0.0f, 18.0f, 0.01f);
    ui->addHorizontalSlider("frq", &frq, 0.0f, 0.0f, 20000.0f, 1.0f);
    ui->addHorizontalSlider("gain_dB", &gainDb, 0.0f, -24.0f, 24.0f, 0.1f);
    ui->closeBox();
}

crestel::Design crestel::design() const
{
    Design f;
    // Negative frequencies act as 0 Hz; the product is exact in extended, so the
    // rounding below is the only one.
    const float hz = frq < 0.0f ? 0.0f : frq;
    f.w = static_cast<float>(extended(hz) * radiansPerHz);
    sincosl(extended(f.w), &f.s, &f.c);
    f.k = static_cast<float>(f.c + f.c);
    // The exponent gain_dB / 40 is rounded, once, before the power is taken. The
    // constants 0.025 and 0.001 keep extended precision; they are not float32 values.
    f.A = powf(10.0f, static_cast<float>(0.025L * gainDb));
    const extended q = Q < 0.001L ? 0.001L : extended(Q);  // keeps the band from collapsing
    f.alphaOverA = 0.5L * (f.s / (extended(f.A) * q));
    f.a2 = static_cast<float>(f.alphaOverA - 1.0L);
    f.alphaTimesA = 0.5L * ((f.s * f.A) / q);
    f.b2 = 1.0L - f.alphaTimesA;
    f.b0 = f.alphaTimesA + 1.0L;
    f.b1 = 0.0L - f.k;
    f.g = 1.0L / (f.alphaOverA + 1.0L);
    return f;
}

void crestel::compute(int count, float** inputs, float** outputs)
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
    const extended b0 = f.b0, b1 = f.b1, b2 = f.b2, g = f.g;
    const extended a2 = f.a2, k = f.k;

    const float* in = inputs[0];
    float* out = outputs[0];
    // The histories hold float values; keeping the output history in extended
    // registers spares one trip through memory on the recursion.
    float x1 = inHistory[1], x2 = inHistory[2];
    extended y1 = outHistory[1], y2 = outHistory[2];
    for (int i = 0; i < count; ++i) {
        const float x = in[i];
        const extended feedForward = ((x * b0) + (x1 * b1)) + (x2 * b2);
        const extended feedBack = (a2 * y2) + (y1 * k);
        const float y = static_cast<float>((feedForward + feedBack) * g);
        out[i] = y;
        y2 = y1;
        y1 = y;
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

TORVIK_OBJECT(crestel, "crestel~", crestel_tilde_setup)
