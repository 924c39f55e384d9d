// brennick - four synthetic room reflections of a stereo pair.
//
// Each of the four paths delays one input by the travel time of an extra path length
// (sound covers 343 mm per millisecond), scales it by a gain that falls with that
// length and smears it through a first-order allpass around a second delay. "room size"
// sets the four lengths, "efx" how strongly the allpasses diffuse, "distance" the
// behaviour of paths 2 and 3. Both delays of a path are multiplied by a random factor
// between 0.97 and 1.01 that is drawn again every 56000 samples, and every change is
// ramped over 0.3 s (0.6 s for the allpass delays), so the reflections drift slowly.
#include "torvik.h"

#include <cmath>
#include <cstdint>

#include "blocks/lagrange.h"
#include "blocks/lcg.h"
#include "blocks/ramp.h"
#include "blocks/rate.h"
#if defined(__SSE2__)
#include <emmintrin.h>

#include "blocks/lagrange4.h"
#include "blocks/ramp4.h"
#endif

class brennick : public dsp {
    static constexpr uint32_t kInputMask = 65535;    // input lines of 65536 samples
    static constexpr uint32_t kAllpassMask = 16383;  // allpass lines of 16384 samples

    int32_t clampedRate;
    float roomSize, efx, distance;
    float shortRamp, longRamp;  // ramp lengths in samples: 0.3 s and 0.6 s
    float perMillimetre;        // samples of travel per millimetre of path
    float allpassScale;         // allpass delay per millimetre per unit of effect
    float perMillisecond;
    float distanceScale;
    float shortestPath1;  // the least extra length path 1 is given, in mm

    // The four input lines: each input as it came and negated.
    enum { kInput1 = 0, kInput1Negated = 1, kInput0 = 2, kInput0Negated = 3 };
    static constexpr int kSource[4] = {kInput1Negated, kInput0, kInput1, kInput0Negated};

    int32_t writeIndex;
    float inputLine[4][65536];
    float allpassLine[4][16384];
    float allpassPrevious[4];  // each path's allpass read of the previous sample

    blocks::LinearRamp coefficientRamp[4], inputDelayRamp[4], gainRamp[4], allpassDelayRamp[4];

    int32_t holdCount;
    blocks::Lcg32 generator;
    float held[4];

public:
    int getNumInputs() override { return 2; }
    int getNumOutputs() override { return 4; }

    void buildUserInterface(UI* ui) override
    {
        ui->openVerticalBox("brennick");
        ui->addNumEntry("distance", &distance, 50.0f, 0.833f, 99.0f, 0.1f);
        ui->addNumEntry("efx", &efx, 50.0f, 0.0f, 99.0f, 0.1f);
        ui->addNumEntry("room size", &roomSize, 50.0f, 0.0f, 99.0f, 0.1f);
        ui->closeBox();
    }

    void init(int samplingRate) override { instanceInit(samplingRate); }

    virtual void instanceInit(int samplingRate)
    {
        sampleRate = samplingRate;
        clampedRate = blocks::clampRate(samplingRate);
        const float f = static_cast<float>(clampedRate);
        shortRamp = f * 0.3f;
        perMillimetre = f * 2.915452e-06f;
        longRamp = f * 0.6f;
        allpassScale = f * 1.4577259e-08f;
        perMillisecond = f * 0.001f;
        distanceScale = f * 1.7201166e-06f;
        shortestPath1 = path1Length(7.1f);

        roomSize = 50.0f;
        efx = 50.0f;
        distance = 50.0f;

        writeIndex = 0;
        for (auto& line : inputLine)
            for (float& s : line) s = 0.0f;
        for (auto& line : allpassLine)
            for (float& s : line) s = 0.0f;
        for (int n = 0; n < 4; ++n) {
            allpassPrevious[n] = 0.0f;
            coefficientRamp[n].reset();
            inputDelayRamp[n].reset();
            gainRamp[n].reset();
            allpassDelayRamp[n].reset();
            held[n] = 0.0f;
        }
        holdCount = 0;
        generator.reset();
    }

    // The targets of one block: per path the allpass coefficient, the input delay and
    // the allpass delay in samples (before the random factor), and the gain.
    struct Targets {
        float t[4];  // extra path lengths in mm
        float C[4], L[4], B[4], M[4];
    };

    Targets targets() const
    {
        // Controls outside their declared ranges act as the nearest end of the range
        // (a value that is not a number as the lower end): this keeps every allpass
        // coefficient below 1 and every delay inside a few million samples.
        const float R = within(roomSize, 0.0f, 99.0f);
        const float E = within(efx, 0.0f, 99.0f);
        const float D = within(distance, 0.833f, 99.0f);

        const float a = R * 438.09525f;          // the room's lateral extent, 9200/21 mm per unit
        const float w = min1(R * 0.030303031f);  // small rooms weaken the effect
        const float d1 = std::sqrt(a * a + 64000000.0f);
        const float g = w * E;
        const float k = 0.002915452f + g * 1.4577259e-05f;
        float e = R * 326.0f - 2100.0f;
        e = e + e;
        const float d3 = std::sqrt(d1 * d1 + e * e);
        const float q = 1.0f / D;
        const float h = (q * 0.0017201166f) * g;
        const float kp = 0.002915452f + h;
        const float km = 0.002915452f - h;
        const float V = q * distanceScale;

        // A reflection cannot arrive before the direct sound: below a room size of 7.1
        // path 1 keeps the length it has at 7.1 instead of turning negative, which
        // would lift its coefficient above 1.
        float t1 = d1 * 0.9320486f - 8000.0f;
        if (t1 < shortestPath1) t1 = shortestPath1;
        const float t0 = d1 * 1.0574207f - 8000.0f;
        const float t2 = d3 * 1.0341138f - 8000.0f;
        const float t3 = d3 * 0.9877896f - 8000.0f;

        Targets T;
        T.t[0] = t0;
        T.t[1] = t1;
        T.t[2] = t2;
        T.t[3] = t3;
        T.C[0] = (1e-05f * (g * t0) + 10.0f) / (t0 * 0.343f * k + 10.0f);
        T.B[0] = 5.5f / (t0 * 0.001f + 5.5f);
        T.L[0] = perMillimetre * t0;
        T.M[0] = (g * t0) * allpassScale;

        T.C[1] = (1e-05f * (g * t1) + 10.0f) / (t1 * 0.343f * k + 10.0f);
        T.B[1] = 5.5f / (t1 * 0.001f + 5.5f);
        T.L[1] = perMillimetre * t1;
        T.M[1] = (g * t1) * allpassScale;

        T.C[2] = (1e-05f * (g * t2) + 10.0f) / (t2 * 0.343f * kp + 10.0f);
        T.B[2] = 8.0f / (t2 * 0.001f + 8.0f);
        T.L[2] = atLeastTenth(km * t2) * perMillisecond;
        T.M[2] = (g * t2) * V;

        T.C[3] = (1e-05f * ((w * t3) * E) + 10.0f) / (0.343f * t3 * kp + 10.0f);
        T.B[3] = 8.0f / (t3 * 0.001f + 8.0f);
        T.L[3] = atLeastTenth(km * t3) * perMillisecond;
        T.M[3] = V * ((w * t3) * E);
        return T;
    }

    void compute(int count, float** inputs, float** outputs) override
    {
        if (count <= 0) return;
        const Targets T = targets();
#if defined(__SSE2__)
        if (overlaps(count, inputs, outputs))
            computeInOrder(count, inputs, outputs, T);
        else
            computeFourWide(count, inputs, outputs, T);
#else
        // without SSE the paths run one after another: the same bits as the four lanes
        computeInOrder(count, inputs, outputs, T);
#endif
    }

    // The factor path n's delays are multiplied by (0 until its first draw).
    float heldFactor(int n) const { return held[n]; }

private:
    // One sample at a time, path after path: input 0 is read after output 0 of the
    // same sample has been written, and each output is stored as soon as it is known.
    // This order is what counts when an output buffer is also an input buffer.
    void computeInOrder(int count, float** inputs, float** outputs, const Targets& T)
    {
        uint32_t I = static_cast<uint32_t>(writeIndex);

        for (int i = 0; i < count; ++i, ++I) {
            const uint32_t at = I & kInputMask;
            const float x1 = inputs[1][i];
            inputLine[kInput1][at] = x1;
            inputLine[kInput1Negated][at] = -x1;

            drawHeldFactors();

            for (int n = 0; n < 4; ++n) {
                const float K = coefficientRamp[n].step(T.C[n], shortRamp);
                if (n == 1) {
                    inputLine[kInput0][at] = inputs[0][i];
                } else if (n == 3) {
                    inputLine[kInput0Negated][at] = -inputLine[kInput0][at];
                }
                const float d = inputDelayRamp[n].step(T.L[n] * held[n], shortRamp);
                const float G = gainRamp[n].step(T.B[n], shortRamp);
                blocks::FourPointLagrange read;
                read.set(d);
                const float y = read.read(inputLine[kSource[n]], kInputMask, I);
                const float zPrev = allpassPrevious[n];
                const float v = G * y + K * zPrev;
                allpassLine[n][I & kAllpassMask] = v;
                const float p = allpassDelayRamp[n].step(T.M[n] * held[n], longRamp);
                read.set(p);
                allpassPrevious[n] = read.read(allpassLine[n], kAllpassMask, I);
                outputs[n][i] = (-K) * v + zPrev;
            }
        }
        writeIndex = static_cast<int32_t>(I);
    }

#if defined(__SSE2__)
    // The four paths side by side, one per SSE lane. Each path reads only its own
    // source line, written before any path reads, so the lanes see exactly what the
    // path-by-path order gives them. Used when no output buffer overlaps an input, so
    // the outputs can be gathered and written in runs of up to 64 samples.
    void computeFourWide(int count, float** inputs, float** outputs, const Targets& T)
    {
        const __m128i sourceAt = _mm_setr_epi32(kSource[0] * 65536, kSource[1] * 65536,
                                                kSource[2] * 65536, kSource[3] * 65536);
        const __m128i allpassAt = _mm_setr_epi32(0, 16384, 2 * 16384, 3 * 16384);
        const __m128 C = _mm_loadu_ps(T.C), B = _mm_loadu_ps(T.B);
        const __m128 L = _mm_loadu_ps(T.L), M = _mm_loadu_ps(T.M);
        const __m128 Ns = _mm_set1_ps(shortRamp), Nl = _mm_set1_ps(longRamp);
        __m128 zPrev = _mm_loadu_ps(allpassPrevious);
        blocks::LinearRamp4 coefficient, inputDelay, gain, allpassDelay;
        coefficient.load(coefficientRamp);
        inputDelay.load(inputDelayRamp);
        gain.load(gainRamp);
        allpassDelay.load(allpassDelayRamp);
        blocks::FourPointLagrange4 inputTap, allpassTap;
        uint32_t I = static_cast<uint32_t>(writeIndex);
        alignas(16) float run[64][4];  // one run of outputs, sample by sample

        for (int start = 0; start < count; start += 64) {
            const int length = count - start < 64 ? count - start : 64;
            const float* x0 = inputs[0] + start;
            const float* x1 = inputs[1] + start;
            for (int i = 0; i < length; ++i, ++I) {
                const uint32_t at = I & kInputMask;
                inputLine[kInput1][at] = x1[i];
                inputLine[kInput1Negated][at] = -x1[i];
                inputLine[kInput0][at] = x0[i];
                inputLine[kInput0Negated][at] = -x0[i];

                // The coefficient and gain targets are the block's; the delay targets
                // change only with a new held factor.
                const bool drawn = drawHeldFactors();
                __m128 K, G, d, p;
                if (start + i == 0) {
                    const __m128 H = _mm_loadu_ps(held);
                    K = coefficient.step(C, Ns);
                    d = inputDelay.step(_mm_mul_ps(L, H), Ns);
                    G = gain.step(B, Ns);
                    p = allpassDelay.step(_mm_mul_ps(M, H), Nl);
                } else {
                    K = coefficient.stepSameTarget();
                    G = gain.stepSameTarget();
                    if (drawn) {
                        const __m128 H = _mm_loadu_ps(held);
                        d = inputDelay.step(_mm_mul_ps(L, H), Ns);
                        p = allpassDelay.step(_mm_mul_ps(M, H), Nl);
                    } else {
                        d = inputDelay.stepSameTarget();
                        p = allpassDelay.stepSameTarget();
                    }
                }

                inputTap.aim(d);
                const __m128 y = inputTap.read(inputLine[0], sourceAt, kInputMask, I);
                const __m128 v = _mm_add_ps(_mm_mul_ps(G, y), _mm_mul_ps(K, zPrev));
                const uint32_t ap = I & kAllpassMask;
                _mm_store_ss(&allpassLine[0][ap], v);
                _mm_store_ss(&allpassLine[1][ap], _mm_shuffle_ps(v, v, 0x55));
                _mm_store_ss(&allpassLine[2][ap], _mm_shuffle_ps(v, v, 0xAA));
                _mm_store_ss(&allpassLine[3][ap], _mm_shuffle_ps(v, v, 0xFF));
                allpassTap.aim(p);
                const __m128 z = allpassTap.read(allpassLine[0], allpassAt, kAllpassMask, I);
                _mm_store_ps(run[i],
                             _mm_add_ps(_mm_mul_ps(_mm_xor_ps(K, _mm_set1_ps(-0.0f)), v), zPrev));
                zPrev = z;
            }
            for (int i = 0; i < length; ++i)
                for (int n = 0; n < 4; ++n) outputs[n][start + i] = run[i][n];
        }

        _mm_storeu_ps(allpassPrevious, zPrev);
        coefficient.store(coefficientRamp);
        inputDelay.store(inputDelayRamp);
        gain.store(gainRamp);
        allpassDelay.store(allpassDelayRamp);
        writeIndex = static_cast<int32_t>(I);
    }
#endif

    // Whether any output buffer shares memory with an input buffer.
    static bool overlaps(int count, float** inputs, float** outputs)
    {
        for (int o = 0; o < 4; ++o)
            for (int i = 0; i < 2; ++i) {
                const uintptr_t a = reinterpret_cast<uintptr_t>(outputs[o]);
                const uintptr_t b = reinterpret_cast<uintptr_t>(inputs[i]);
                const uintptr_t bytes = static_cast<uintptr_t>(count) * sizeof(float);
                if (a < b + bytes && b < a + bytes) return true;
            }
        return false;
    }

    static float within(float x, float lo, float hi)
    {
        if (!(x >= lo)) return lo;
        return x > hi ? hi : x;
    }
    static float min1(float x) { return x < 1.0f ? x : 1.0f; }
    static float atLeastTenth(float x) { return x > 0.1f ? x : 0.1f; }

    static float path1Length(float R)
    {
        const float a = R * 438.09525f;
        const float d1 = std::sqrt(a * a + 64000000.0f);
        return d1 * 0.9320486f - 8000.0f;
    }

    // The drift: a 32-bit congruential generator runs every sample, and each path's
    // factor is taken from it once per 56000 samples, the four a quarter period apart.
    bool drawHeldFactors()
    {
        const int32_t previous = holdCount;
        holdCount = previous >= 56000 ? 1 : previous + 1;
        const int32_t s = generator.next();
        // 9.313226e-10 is 2^-30, so r lies between 0.97 and 1.01.
        const float r = ((static_cast<float>(s) * 9.313226e-10f) - 1.0f) * 0.01f + 1.0f;
        switch (previous) {
        case 14000: held[0] = r; return true;
        case 28000: held[1] = r; return true;
        case 42000: held[2] = r; return true;
        case 56000: held[3] = r; return true;
        default: return false;
        }
    }
};

TORVIK_OBJECT(brennick, "brennick~", brennick_tilde_setup)
