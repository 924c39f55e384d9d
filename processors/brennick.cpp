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
#include <emmintrin.h>

#include "blocks/lcg.h"
#include "blocks/ramp.h"
#include "blocks/ramp4.h"
#include "blocks/rate.h"
#include "truncate.h"

class brennick : public dsp {
    static constexpr uint32_t inputMask = 65535;   // input lines of 65536 samples
    static constexpr uint32_t allpassMask = 16383;  // allpass lines of 16384 samples

    int32_t clampedRate;
    float roomSize, efx, distance;
    float shortRamp, longRamp;  // ramp lengths in samples: 0.3 s and 0.6 s
    float perMillimetre;        // samples of travel per millimetre of path
    float allpassScale;         // allpass delay per millimetre per unit of effect
    float perMillisecond;
    float distanceScale;
    float shortestPath1;        // the least extra length path 1 is given, in mm

    // The four input lines: each input as it came and negated.
    enum { input1 = 0, input1Negated = 1, input0 = 2, input0Negated = 3 };
    static constexpr int source[4] = {input1Negated, input0, input1, input0Negated};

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
        clampedRate = blocks::clamp_rate(samplingRate);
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

        const float a = R * 438.09525f;  // the room's lateral extent, 9200/21 mm per unit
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
        if (overlaps(count, inputs, outputs))
            computeInOrder(count, inputs, outputs, T);
        else
            computeFourWide(count, inputs, outputs, T);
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
            const uint32_t at = I & inputMask;
            const float x1 = inputs[1][i];
            inputLine[input1][at] = x1;
            inputLine[input1Negated][at] = -x1;

            drawHeldFactors();

            for (int n = 0; n < 4; ++n) {
                const float K = coefficientRamp[n].step(T.C[n], shortRamp);
                if (n == 1) {
                    inputLine[input0][at] = inputs[0][i];
                } else if (n == 3) {
                    inputLine[input0Negated][at] = -inputLine[input0][at];
                }
                const float d = inputDelayRamp[n].step(T.L[n] * held[n], shortRamp);
                const float G = gainRamp[n].step(T.B[n], shortRamp);
                const float y = fourPoint(inputLine[source[n]], inputMask, I, d);
                const float zPrev = allpassPrevious[n];
                const float v = G * y + K * zPrev;
                allpassLine[n][I & allpassMask] = v;
                const float p = allpassDelayRamp[n].step(T.M[n] * held[n], longRamp);
                allpassPrevious[n] = fourPoint(allpassLine[n], allpassMask, I, p);
                outputs[n][i] = (-K) * v + zPrev;
            }
        }
        writeIndex = static_cast<int32_t>(I);
    }

    // The four paths side by side, one per SSE lane. Each path reads only its own
    // source line, written before any path reads, so the lanes see exactly what the
    // path-by-path order gives them. Used when no output buffer overlaps an input, so
    // the outputs can be gathered and written in runs of up to 64 samples.
    void computeFourWide(int count, float** inputs, float** outputs, const Targets& T)
    {
        const __m128i sourceAt = _mm_setr_epi32(source[0] * 65536, source[1] * 65536,
                                                source[2] * 65536, source[3] * 65536);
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
        FourPoint4 inputTap, allpassTap;
        uint32_t I = static_cast<uint32_t>(writeIndex);
        alignas(16) float run[64][4];  // one run of outputs, sample by sample

        for (int start = 0; start < count; start += 64) {
            const int length = count - start < 64 ? count - start : 64;
            const float* x0 = inputs[0] + start;
            const float* x1 = inputs[1] + start;
            for (int i = 0; i < length; ++i, ++I) {
                const uint32_t at = I & inputMask;
                inputLine[input1][at] = x1[i];
                inputLine[input1Negated][at] = -x1[i];
                inputLine[input0][at] = x0[i];
                inputLine[input0Negated][at] = -x0[i];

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
                const __m128 y = inputTap.read(inputLine[0], sourceAt, inputMask, I);
                const __m128 v = _mm_add_ps(_mm_mul_ps(G, y), _mm_mul_ps(K, zPrev));
                const uint32_t ap = I & allpassMask;
                _mm_store_ss(&allpassLine[0][ap], v);
                _mm_store_ss(&allpassLine[1][ap], _mm_shuffle_ps(v, v, 0x55));
                _mm_store_ss(&allpassLine[2][ap], _mm_shuffle_ps(v, v, 0xAA));
                _mm_store_ss(&allpassLine[3][ap], _mm_shuffle_ps(v, v, 0xFF));
                allpassTap.aim(p);
                const __m128 z = allpassTap.read(allpassLine[0], allpassAt, allpassMask, I);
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

    // Third-order Lagrange interpolation of a line at a fractional delay d: the four
    // samples written m ... m + 3 samples ago, m = trunc(d - 1), weighted by the
    // distances u0 ... u3 of d from the neighbouring whole delays. A delay beyond the
    // line (or below zero) reads it modulo its length.
    static float fourPoint(const float* X, uint32_t mask, uint32_t I, float d)
    {
        const int32_t j = common::truncate_to_int32(d);
        const int32_t m = common::truncate_to_int32(d - 1.0f);
        const float u0 = (d + 1.0f) - static_cast<float>(j);
        const float u1 = d - static_cast<float>(j);
        const float u2 = d - static_cast<float>(static_cast<int32_t>(static_cast<uint32_t>(j) + 1u));
        const float u3 = d - static_cast<float>(static_cast<int32_t>(static_cast<uint32_t>(j) + 2u));
        const float A = u0 * u1;
        const float B = u2 * u3;
        const uint32_t newest = I - static_cast<uint32_t>(m);
        const float x0 = X[newest & mask];
        const float x1 = X[(newest - 1u) & mask];
        const float x2 = X[(newest - 2u) & mask];
        const float x3 = X[(newest - 3u) & mask];
        return (((u0 * B) * x1 - (u3 * A) * x2) + ((-(B * u1)) * 0.33333334f) * x0) * 0.5f +
               ((u2 * 0.16666667f) * A) * x3;
    }

    // The same read of four lines at once, lane n at delay d[n] from the line that
    // starts `offset[n]` floats after `base`, with the same operations in the same order
    // per lane. The weights depend on the delays alone, so they are kept until the
    // delays change; the conversion to integer gives -2147483648 for a delay out of
    // range, as common::truncate_to_int32 does.
    struct FourPoint4 {
        __m128i delayBits;   // the delays the weights belong to, bit for bit
        __m128 w0, w1, w2, w3;  // weights of the samples m, m + 1, m + 2, m + 3 ago
        __m128i back;        // m + 3: how long ago the oldest of the four was written

        // No delay has the bits all ones (a NaN), so the first aim computes the weights.
        FourPoint4()
            : delayBits(_mm_set1_epi32(-1)), w0(_mm_setzero_ps()), w1(w0), w2(w0), w3(w0),
              back(_mm_setzero_si128())
        {
        }

        __attribute__((always_inline)) void aim(__m128 d)
        {
            const __m128i bits = _mm_castps_si128(d);
            if (_mm_movemask_epi8(_mm_cmpeq_epi32(bits, delayBits)) == 0xFFFF) return;
            delayBits = bits;
            const __m128 one = _mm_set1_ps(1.0f);
            const __m128i j = _mm_cvttps_epi32(d);
            const __m128i m = _mm_cvttps_epi32(_mm_sub_ps(d, one));
            const __m128 u0 = _mm_sub_ps(_mm_add_ps(d, one), _mm_cvtepi32_ps(j));
            const __m128 u1 = _mm_sub_ps(d, _mm_cvtepi32_ps(j));
            const __m128 u2 = _mm_sub_ps(d, _mm_cvtepi32_ps(_mm_add_epi32(j, _mm_set1_epi32(1))));
            const __m128 u3 = _mm_sub_ps(d, _mm_cvtepi32_ps(_mm_add_epi32(j, _mm_set1_epi32(2))));
            const __m128 A = _mm_mul_ps(u0, u1);
            const __m128 B = _mm_mul_ps(u2, u3);
            w1 = _mm_mul_ps(u0, B);
            w2 = _mm_mul_ps(u3, A);
            w0 = _mm_mul_ps(_mm_xor_ps(_mm_mul_ps(B, u1), _mm_set1_ps(-0.0f)),
                            _mm_set1_ps(0.33333334f));
            w3 = _mm_mul_ps(_mm_mul_ps(u2, _mm_set1_ps(0.16666667f)), A);
            back = _mm_add_epi32(m, _mm_set1_epi32(3));
        }

        __attribute__((always_inline)) __m128 read(const float* base, __m128i offset,
                                                   uint32_t mask, uint32_t I) const
        {
            const __m128i oldest = _mm_and_si128(
                _mm_sub_epi32(_mm_set1_epi32(static_cast<int32_t>(I)), back),
                _mm_set1_epi32(static_cast<int32_t>(mask)));
            const __m128i at = _mm_add_epi32(offset, oldest);
            const uint32_t a0 = static_cast<uint32_t>(_mm_cvtsi128_si32(at));
            const uint32_t a1 = static_cast<uint32_t>(_mm_cvtsi128_si32(_mm_shuffle_epi32(at, 0x55)));
            const uint32_t a2 = static_cast<uint32_t>(_mm_cvtsi128_si32(_mm_shuffle_epi32(at, 0xAA)));
            const uint32_t a3 = static_cast<uint32_t>(_mm_cvtsi128_si32(_mm_shuffle_epi32(at, 0xFF)));
            __m128 r0, r1, r2, r3;
            const __m128i last = _mm_set1_epi32(static_cast<int32_t>(mask - 3u));
            if (_mm_movemask_epi8(_mm_cmpgt_epi32(oldest, last)) == 0) {
                r0 = _mm_loadu_ps(base + a0);
                r1 = _mm_loadu_ps(base + a1);
                r2 = _mm_loadu_ps(base + a2);
                r3 = _mm_loadu_ps(base + a3);
            } else {
                // Some run of four crosses the end of its line.
                r0 = wrapped(base, offset, oldest, 0, mask);
                r1 = wrapped(base, offset, oldest, 1, mask);
                r2 = wrapped(base, offset, oldest, 2, mask);
                r3 = wrapped(base, offset, oldest, 3, mask);
            }
            // Rows were lanes, oldest sample first; columns become x3, x2, x1, x0.
            _MM_TRANSPOSE4_PS(r0, r1, r2, r3);
            const __m128 x3 = r0, x2 = r1, x1 = r2, x0 = r3;
            const __m128 sum = _mm_add_ps(_mm_sub_ps(_mm_mul_ps(w1, x1), _mm_mul_ps(w2, x2)),
                                          _mm_mul_ps(w0, x0));
            return _mm_add_ps(_mm_mul_ps(sum, _mm_set1_ps(0.5f)), _mm_mul_ps(w3, x3));
        }

        static __m128 wrapped(const float* base, __m128i offset, __m128i oldest, int lane,
                              uint32_t mask)
        {
            alignas(16) uint32_t o[4], p[4];
            _mm_store_si128(reinterpret_cast<__m128i*>(o), offset);
            _mm_store_si128(reinterpret_cast<__m128i*>(p), oldest);
            const float* X = base + o[lane];
            const uint32_t k = p[lane];
            return _mm_setr_ps(X[k], X[(k + 1u) & mask], X[(k + 2u) & mask], X[(k + 3u) & mask]);
        }
    };
};

TORVIK_OBJECT(brennick, "brennick~", brennick_tilde_setup)
