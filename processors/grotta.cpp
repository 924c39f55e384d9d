// grotta - a small Schroeder-style reverberator: three allpass diffusers in series
// feed four parallel feedback combs whose sum is the reverberated signal.
//
// Every delay is a fixed number of samples, so the room "shrinks" as the sample rate
// rises. Output 1 is the reverb, output 2 the same signal inverted; outputs 3 and 4
// are silent. "fb scaling" multiplies the four comb feedback gains.
#include "torvik.h"

#include <cstdint>
#if defined(__SSE2__)
#include <emmintrin.h>
#else
#include "blocks/lanes.h"
#endif

class grotta : public dsp {
    // Every recursion reaches back at least 37 samples, so the value a line gave back
    // one sample earlier is still in the line (its read offset + 1 samples back); the
    // lines alone carry the whole state, and four consecutive samples never depend on
    // one another.
    float fbScaling;
    int32_t writeIndex;
    float apLine1[512];
    float apLine2[128];
    float apLine3[64];
    float combLine1[2048];
    float combLine2[2048];
    float combLine3[4096];
    float combLine4[4096];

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
    }

    void compute(int count, float** inputs, float** outputs) override
    {
        const float* in = inputs[0];
        float* const out[4] = {outputs[0], outputs[1], outputs[2], outputs[3]};

        // Comb feedback gains for this block; the scaling can push them past 1.
        const float g = fbScaling;
        const float k[4] = {g * 0.773f, g * 0.802f, g * 0.753f, g * 0.733f};

        uint32_t t = static_cast<uint32_t>(writeIndex);
        int i = 0;
        // One sample at a time up to a counter value divisible by 4, then four at a
        // time (no four-sample run of writes then crosses the end of a line), then
        // the rest one at a time.
        for (; i < count && (t & 3u) != 0; ++i, ++t) one(t, in[i], k, out, i);
        for (; i + 4 <= count; i += 4, t += 4) four(t, in + i, k, out, i);
        for (; i < count; ++i, ++t) one(t, in[i], k, out, i);
        writeIndex = static_cast<int32_t>(t);
    }

private:
    static void clear(float* line, int n)
    {
        for (int i = 0; i < n; ++i) line[i] = 0.0f;
    }

    void one(uint32_t t, float x, const float* k, float* const* out, int i)
    {
        const float ap1 = apLine1[(t - 347u) & 511];
        const float ap2 = apLine2[(t - 113u) & 127];
        const float ap3 = apLine3[(t - 37u) & 63];

        // Three diffusing allpasses (loops of 347, 113 and 37 samples); each one's
        // output is folded into the next one's input.
        const float a1 = 0.7f * ap1 + 0.06f * x;
        apLine1[t & 511] = a1;
        const float a2 = (0.7f * ap2 + ap1) + -0.7f * a1;
        apLine2[t & 127] = a2;
        const float a3 = (0.7f * ap3 + ap2) + -0.7f * a2;
        apLine3[t & 63] = a3;
        const float s = -0.7f * a3 + ap3;

        // Four combs (loops of 1868, 1602, 2054 and 2252 samples); what enters each
        // comb's line is what is heard.
        const float c1 = k[0] * combLine1[(t - 1868u) & 2047] + s;
        combLine1[t & 2047] = c1;
        const float c2 = k[1] * combLine2[(t - 1602u) & 2047] + s;
        combLine2[t & 2047] = c2;
        const float c3 = k[2] * combLine3[(t - 2054u) & 4095] + s;
        combLine3[t & 4095] = c3;
        const float c4 = s + k[3] * combLine4[(t - 2252u) & 4095];
        combLine4[t & 4095] = c4;

        const float y = 4.0f * (((c2 + c1) + c3) + c4);
        out[0][i] = y;
        out[1][i] = -y;
        out[2][i] = 0.0f;
        out[3][i] = 0.0f;
    }

#if defined(__SSE2__)
    // Samples t ... t + 3 (t divisible by 4) at once: the same operations in the same
    // order, one sample per SSE lane.
    void four(uint32_t t, const float* x, const float* k, float* const* out, int i)
    {
        const __m128 g07 = _mm_set1_ps(0.7f), gm07 = _mm_set1_ps(-0.7f);
        const __m128 ap1 = back(apLine1, 511, t - 347u);
        const __m128 ap2 = back(apLine2, 127, t - 113u);
        const __m128 ap3 = back(apLine3, 63, t - 37u);

        const __m128 a1 =
            _mm_add_ps(_mm_mul_ps(g07, ap1), _mm_mul_ps(_mm_set1_ps(0.06f), _mm_loadu_ps(x)));
        _mm_storeu_ps(apLine1 + (t & 511), a1);
        const __m128 a2 = _mm_add_ps(_mm_add_ps(_mm_mul_ps(g07, ap2), ap1), _mm_mul_ps(gm07, a1));
        _mm_storeu_ps(apLine2 + (t & 127), a2);
        const __m128 a3 = _mm_add_ps(_mm_add_ps(_mm_mul_ps(g07, ap3), ap2), _mm_mul_ps(gm07, a2));
        _mm_storeu_ps(apLine3 + (t & 63), a3);
        const __m128 s = _mm_add_ps(_mm_mul_ps(gm07, a3), ap3);

        const __m128 c1 =
            _mm_add_ps(_mm_mul_ps(_mm_set1_ps(k[0]), back(combLine1, 2047, t - 1868u)), s);
        _mm_storeu_ps(combLine1 + (t & 2047), c1);
        const __m128 c2 =
            _mm_add_ps(_mm_mul_ps(_mm_set1_ps(k[1]), back(combLine2, 2047, t - 1602u)), s);
        _mm_storeu_ps(combLine2 + (t & 2047), c2);
        const __m128 c3 =
            _mm_add_ps(_mm_mul_ps(_mm_set1_ps(k[2]), back(combLine3, 4095, t - 2054u)), s);
        _mm_storeu_ps(combLine3 + (t & 4095), c3);
        const __m128 c4 =
            _mm_add_ps(s, _mm_mul_ps(_mm_set1_ps(k[3]), back(combLine4, 4095, t - 2252u)));
        _mm_storeu_ps(combLine4 + (t & 4095), c4);

        const __m128 y =
            _mm_mul_ps(_mm_set1_ps(4.0f), _mm_add_ps(_mm_add_ps(_mm_add_ps(c2, c1), c3), c4));
        _mm_storeu_ps(out[0] + i, y);
        _mm_storeu_ps(out[1] + i, _mm_xor_ps(y, _mm_set1_ps(-0.0f)));
        _mm_storeu_ps(out[2] + i, _mm_setzero_ps());
        _mm_storeu_ps(out[3] + i, _mm_setzero_ps());
    }

    // Four consecutive samples of a line from counter value `from` on.
    static __m128 back(const float* line, uint32_t mask, uint32_t from)
    {
        const uint32_t at = from & mask;
        if (at <= mask - 3u) return _mm_loadu_ps(line + at);
        return _mm_setr_ps(line[at], line[(at + 1u) & mask], line[(at + 2u) & mask],
                           line[(at + 3u) & mask]);
    }
#else
    // Samples t ... t + 3 (t divisible by 4) at once: the same operations in the same
    // order, one sample per lane of a four-float vector (GCC's vector extensions: NEON
    // on arm64, one VFP operation per lane where there is no vector unit).
    void four(uint32_t t, const float* x, const float* k, float* const* out, int i)
    {
        using blocks::lanes::load;
        using blocks::lanes::splat;
        using blocks::lanes::store;
        using blocks::lanes::v4;
        const v4 g07 = splat<v4>(0.7f), gm07 = splat<v4>(-0.7f);
        const v4 ap1 = back(apLine1, 511, t - 347u);
        const v4 ap2 = back(apLine2, 127, t - 113u);
        const v4 ap3 = back(apLine3, 63, t - 37u);

        const v4 a1 = g07 * ap1 + splat<v4>(0.06f) * load<v4>(x);
        store(apLine1 + (t & 511), a1);
        const v4 a2 = (g07 * ap2 + ap1) + gm07 * a1;
        store(apLine2 + (t & 127), a2);
        const v4 a3 = (g07 * ap3 + ap2) + gm07 * a2;
        store(apLine3 + (t & 63), a3);
        const v4 s = gm07 * a3 + ap3;

        const v4 c1 = splat<v4>(k[0]) * back(combLine1, 2047, t - 1868u) + s;
        store(combLine1 + (t & 2047), c1);
        const v4 c2 = splat<v4>(k[1]) * back(combLine2, 2047, t - 1602u) + s;
        store(combLine2 + (t & 2047), c2);
        const v4 c3 = splat<v4>(k[2]) * back(combLine3, 4095, t - 2054u) + s;
        store(combLine3 + (t & 4095), c3);
        const v4 c4 = s + splat<v4>(k[3]) * back(combLine4, 4095, t - 2252u);
        store(combLine4 + (t & 4095), c4);

        const v4 y = splat<v4>(4.0f) * (((c2 + c1) + c3) + c4);
        store(out[0] + i, y);
        store(out[1] + i, -y);
        store(out[2] + i, splat<v4>(0.0f));
        store(out[3] + i, splat<v4>(0.0f));
    }

    // Four consecutive samples of a line from counter value `from` on.
    static blocks::lanes::v4 back(const float* line, uint32_t mask, uint32_t from)
    {
        const uint32_t at = from & mask;
        if (at <= mask - 3u) return blocks::lanes::load<blocks::lanes::v4>(line + at);
        return blocks::lanes::v4{line[at], line[(at + 1u) & mask], line[(at + 2u) & mask],
                                 line[(at + 3u) & mask]};
    }
#endif
};

TORVIK_OBJECT(grotta, "grotta~", grotta_tilde_setup)
