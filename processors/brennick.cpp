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
#include <cstring>

#include "blocks/lagrange.h"
#include "blocks/lcg.h"
#include "blocks/ramp.h"
#include "blocks/rate.h"
#if defined(__SSE2__)
#include <emmintrin.h>

#include <immintrin.h>

#include "blocks/lagrange4.h"
#include "blocks/ramp4.h"
#endif

// The eight-lane helpers below take and return 256-bit vectors; they are always inlined
// into the function built for AVX2, so no call ever passes one, and GCC's note about
// that calling convention does not apply.
#pragma GCC diagnostic ignored "-Wpsabi"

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

    // The two input lines. Paths 0 and 3 hear their input negated: they negate the four
    // samples they read, which gives the bits that a line of negated samples would give
    // (negation is exact, NaNs and zeros included) with half the memory to stream.
    enum { kInput1 = 0, kInput0 = 1 };
    static constexpr int kSource[4] = {kInput1, kInput0, kInput1, kInput0};
    static constexpr bool kNegated[4] = {true, false, false, true};

    int32_t writeIndex;
    float inputLine[2][65536];
    float allpassLine[4][16384];
    float allpassPrevious[4];  // each path's allpass read of the previous sample

    blocks::LinearRamp coefficientRamp[4], inputDelayRamp[4], gainRamp[4], allpassDelayRamp[4];

    int32_t holdCount;
    blocks::Lcg32 generator;
    float held[4];

    bool wide;  // the AVX2 build of the paths, where the processor has AVX2
    bool tame;  // every input so far has stayed within kAudioBound (see compute)

    // Far beyond any audio level, and far enough below the largest float that nothing
    // a path computes from inputs this size overflows: a read weighs its samples by at
    // most 2 each, and an allpass whose coefficient is the largest float below 1 adds
    // up to 2^24 of its inputs.
    static constexpr float kAudioBound = 1e20f;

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
        wide = processorHasAvx2();
        tame = true;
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
        // The eight-lane build gives the four-lane build's bits for every computation
        // in finite numbers. Where an infinity or a NaN takes part, the two may pass on
        // NaNs of opposite sign (the compiler orders the operands of each sum and
        // product as it likes, and of two NaNs the first is passed on). Those only arise
        // from inputs far beyond any audio level, or from ones that are not finite;
        // an instance that has had such an input goes on with the four-lane build until
        // it is set up again.
        if (tame && !withinAudioBound(count, inputs)) tame = false;
        if (overlaps(count, inputs, outputs)) {
            computeInOrder(count, inputs, outputs, T);
            return;
        }
        const bool eight = wide && tame;
        if (settled(coefficientRamp, T.C) && settled(gainRamp, T.B))
            eight ? computeEightWide<true>(count, inputs, outputs, T)
                  : computeFourWide<true>(count, inputs, outputs, T);
        else
            eight ? computeEightWide<false>(count, inputs, outputs, T)
                  : computeFourWide<false>(count, inputs, outputs, T);
#else
        // without SSE the paths run one after another: the same bits as the four lanes
        computeInOrder(count, inputs, outputs, T);
#endif
    }

    // The vector instructions compute() may use: 0 SSE2, 1 AVX2 (chosen at set-up from
    // what the processor has; both give the same bits, which lowering it in the tests
    // shows). Always 0 without SSE2, where the paths run in order.
    int instructionSet() const { return wide ? 1 : 0; }
    void limitInstructionSet(int widest)
    {
        if (widest < 1) wide = false;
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
            inputLine[kInput1][at] = inputs[1][i];

            drawHeldFactors();

            for (int n = 0; n < 4; ++n) {
                const float K = coefficientRamp[n].step(T.C[n], shortRamp);
                if (n == 1) inputLine[kInput0][at] = inputs[0][i];
                const float d = inputDelayRamp[n].step(T.L[n] * held[n], shortRamp);
                const float G = gainRamp[n].step(T.B[n], shortRamp);
                blocks::FourPointLagrange read;
                read.set(d);
                const float* line = inputLine[kSource[n]];
                float x[4];
                for (int k = 0; k < 4; ++k) {
                    const float sample = read.sample(line, kInputMask, I, static_cast<uint32_t>(k));
                    x[k] = kNegated[n] ? -sample : sample;
                }
                const float y = read.interpolate(x[0], x[1], x[2], x[3]);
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

    // Whether four ramps given the same targets as before stay where they are for the
    // whole block: no target compares other than the previous one and none has a step
    // left to take. Their value is then the target in every sample (the coefficient and
    // gain ramps, once 0.3 s have passed since the last control change).
    static bool settled(const blocks::LinearRamp* r, const float* target)
    {
        for (int n = 0; n < 4; ++n)
            if (target[n] < r[n].target || target[n] > r[n].target || r[n].count - 1.0f > 0.0f)
                return false;
        return true;
    }

#if defined(__SSE2__)
    // The four paths side by side, one per SSE lane. Each path reads only its own
    // source line, written before any path reads, so the lanes see exactly what the
    // path-by-path order gives them. Used when no output buffer overlaps an input, so
    // the outputs can be gathered and written in runs of up to 64 samples. With
    // `Settled` the coefficient and gain ramps are known to sit on their targets.
    template <bool Settled>
    void computeFourWide(int count, float** inputs, float** outputs, const Targets& T)
    {
        const __m128i sourceAt = _mm_setr_epi32(kSource[0] * 65536, kSource[1] * 65536,
                                                kSource[2] * 65536, kSource[3] * 65536);
        const __m128i allpassAt = _mm_setr_epi32(0, 16384, 2 * 16384, 3 * 16384);
        const __m128 C = _mm_loadu_ps(T.C), B = _mm_loadu_ps(T.B);
        const __m128 L = _mm_loadu_ps(T.L), M = _mm_loadu_ps(T.M);
        const __m128 Ns = _mm_set1_ps(shortRamp), Nl = _mm_set1_ps(longRamp);
        const blocks::FourPointLagrange4::Signs negated = {
            kNegated[0] ? 0x80000000u : 0u, kNegated[1] ? 0x80000000u : 0u,
            kNegated[2] ? 0x80000000u : 0u, kNegated[3] ? 0x80000000u : 0u};
        __m128 zPrev = _mm_loadu_ps(allpassPrevious);
        blocks::LinearRamp4 coefficient, inputDelay, gain, allpassDelay;
        coefficient.load(coefficientRamp);
        inputDelay.load(inputDelayRamp);
        gain.load(gainRamp);
        allpassDelay.load(allpassDelayRamp);
        blocks::FourPointLagrange4 inputTap, allpassTap;
        uint32_t I = static_cast<uint32_t>(writeIndex);
        int32_t hold = holdCount;
        blocks::Lcg32 drift = generator;
        alignas(16) float run[64][4];  // one run of outputs, sample by sample

        for (int start = 0; start < count; start += 64) {
            const int length = count - start < 64 ? count - start : 64;
            const float* x0 = inputs[0] + start;
            const float* x1 = inputs[1] + start;
            for (int i = 0; i < length; ++i, ++I) {
                const uint32_t at = I & kInputMask;
                inputLine[kInput1][at] = x1[i];
                inputLine[kInput0][at] = x0[i];

                // The coefficient and gain targets are the block's; the delay targets
                // change only with a new held factor.
                const bool drawn = drawHeldFactors(hold, drift, held);
                __m128 K, G, d, p;
                if (Settled) {
                    K = C;
                    G = B;
                }
                if (start + i == 0) {
                    const __m128 H = _mm_loadu_ps(held);
                    if (!Settled) K = coefficient.step(C, Ns);
                    d = inputDelay.step(_mm_mul_ps(L, H), Ns);
                    if (!Settled) G = gain.step(B, Ns);
                    p = allpassDelay.step(_mm_mul_ps(M, H), Nl);
                } else {
                    if (!Settled) {
                        K = coefficient.stepSameTarget();
                        G = gain.stepSameTarget();
                    }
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
                const __m128 y = inputTap.read(inputLine[0], sourceAt, kInputMask, I, negated);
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
            writeRun(run, length, outputs, start);
        }

        holdCount = hold;
        generator = drift;
        if (Settled) {
            coefficient.restFor(C, count);
            gain.restFor(B, count);
        }
        _mm_storeu_ps(allpassPrevious, zPrev);
        coefficient.store(coefficientRamp);
        inputDelay.store(inputDelayRamp);
        gain.store(gainRamp);
        allpassDelay.store(allpassDelayRamp);
        writeIndex = static_cast<int32_t>(I);
    }

    // The same paths with the two delays of each path, the input delay and the
    // allpass delay, side by side in one vector of eight: their ramps and their
    // Lagrange weights are formed together, eight lanes at a time, with every operation
    // of the four-lane code (the same single-precision steps in the same order, so
    // the same bits). Built for AVX2, whose three-operand instructions and 256-bit
    // registers roughly halve the work of a sample.
    typedef float v4 __attribute__((vector_size(16)));
    typedef float v8 __attribute__((vector_size(32)));
    typedef int32_t v4i __attribute__((vector_size(16)));
    typedef int32_t v8i __attribute__((vector_size(32)));
    typedef uint32_t v4u __attribute__((vector_size(16)));
    typedef uint32_t v8u __attribute__((vector_size(32)));

    static __attribute__((always_inline)) v4 lowHalf(v8 x)
    {
        return __builtin_shufflevector(x, x, 0, 1, 2, 3);
    }
    static __attribute__((always_inline)) v4 highHalf(v8 x)
    {
        return __builtin_shufflevector(x, x, 4, 5, 6, 7);
    }
    static __attribute__((always_inline)) v4i lowHalf(v8u x)
    {
        return (v4i)__builtin_shufflevector(x, x, 0, 1, 2, 3);
    }
    static __attribute__((always_inline)) v4i highHalf(v8u x)
    {
        return (v4i)__builtin_shufflevector(x, x, 4, 5, 6, 7);
    }
    static __attribute__((always_inline)) v8 join(v4 lo, v4 hi)
    {
        return __builtin_shufflevector(lo, hi, 0, 1, 2, 3, 4, 5, 6, 7);
    }
    // Four floats from `lo` and four from `hi`, side by side.
    static __attribute__((always_inline, target("avx2"))) v8 pair(const float* lo, const float* hi)
    {
        return (v8)_mm256_insertf128_ps(_mm256_castps128_ps256(_mm_loadu_ps(lo)), _mm_loadu_ps(hi),
                                        1);
    }
    static __attribute__((always_inline)) v4 load4(const float* p)
    {
        v4 x;
        std::memcpy(&x, p, sizeof x);
        return x;
    }

    // Eight LinearRamp steps (blocks/ramp.h), lane by lane; arrived lanes divide too and
    // their quotient is thrown away.
    struct Ramp8 {
        v8 target, count, value;
        __attribute__((always_inline)) v8 step(v8 newTarget, v8 length)
        {
            const v8i changed = (newTarget < target) | (newTarget > target);
            target = newTarget;
            return advance(changed ? length : count - 1.0f);
        }
        __attribute__((always_inline)) v8 stepSameTarget() { return advance(count - 1.0f); }
        __attribute__((always_inline)) v8 advance(v8 n)
        {
            const v8 glide = (target - value) / n + value;
            const v8 v = n > 0.0f ? glide : target;
            count = n;
            value = v;
            return v;
        }
    };

    // Four-point Lagrange weights of eight delays (blocks/lagrange.h), and the age of
    // the oldest sample each reads.
    struct Weights8 {
        v8 w0, w1, w2, w3;
        v8u back;
        __attribute__((always_inline)) void aim(v8 d)
        {
            const v8i m = __builtin_convertvector(d - 1.0f, v8i);
            // The whole part, back as a float, is that integer exactly (below 2^24 every
            // integer is a float, above it d is whole already), so adding 1 or 2 to it
            // rounds as converting the integer plus 1 or 2 does; where d has no whole
            // part in range, -2^31 plus 1 or 2 rounds back to -2^31 both ways.
            const v8 whole = __builtin_convertvector(__builtin_convertvector(d, v8i), v8);
            const v8 eBefore = (d + 1.0f) - whole;
            const v8 e0 = d - whole;
            const v8 e1 = d - (whole + 1.0f);
            const v8 e2 = d - (whole + 2.0f);
            const v8 p = eBefore * e0;
            const v8 q = e1 * e2;
            w1 = eBefore * q;
            w2 = e2 * p;
            w0 = (-(q * e0)) * 0.33333334f;
            w3 = (e1 * 0.16666667f) * p;
            back = (v8u)m + 3u;
        }
        // The ages `back` alone, as aim() forms them.
        static __attribute__((always_inline)) v8u backOf(v8 d)
        {
            return (v8u) __builtin_convertvector(d - 1.0f, v8i) + 3u;
        }
    };

    // Four lanes' runs of four samples, lane n's starting `oldest[n]` samples into a
    // line of mask + 1 samples whose start lies `line[n]` floats into `base` (wrapping
    // round its end where `wraps` says that some run may cross it); summed with the
    // weights as FourPointLagrange::interpolate, the samples of the lanes in `flip`
    // negated first.
    static __attribute__((always_inline)) v4 readFour(const float* base, v4i line, v4i oldest,
                                                      uint32_t mask, bool wraps, v4 w0, v4 w1,
                                                      v4 w2, v4 w3, v4u flip)
    {
        v4 x[4];
        columnsFour(base, line, oldest, mask, wraps, flip, x);
        return sumFour(x, w0, w1, w2, w3);
    }
    // The four samples of each lane's run as columns x[3] (the oldest), x[2], x[1], x[0].
    static __attribute__((always_inline)) void columnsFour(const float* base, v4i line, v4i oldest,
                                                           uint32_t mask, bool wraps, v4u flip,
                                                           v4 x[4])
    {
        v4 r[4];
        if (!wraps) {
            const v4u at = (v4u)(line + oldest);
            r[0] = load4(base + at[0]);
            r[1] = load4(base + at[1]);
            r[2] = load4(base + at[2]);
            r[3] = load4(base + at[3]);
        } else {
            for (int n = 0; n < 4; ++n) {
                const float* X = base + line[n];
                const uint32_t k = static_cast<uint32_t>(oldest[n]);
                r[n] = v4{X[k], X[(k + 1u) & mask], X[(k + 2u) & mask], X[(k + 3u) & mask]};
            }
        }
        // Rows were lanes, oldest sample first; columns become x3, x2, x1, x0.
        const v4i lo = {0, 4, 1, 5}, hi = {2, 6, 3, 7}, first = {0, 1, 4, 5}, second = {2, 3, 6, 7};
        const v4 t0 = __builtin_shuffle(r[0], r[1], lo), t1 = __builtin_shuffle(r[0], r[1], hi);
        const v4 t2 = __builtin_shuffle(r[2], r[3], lo), t3 = __builtin_shuffle(r[2], r[3], hi);
        x[3] = (v4)((v4u)__builtin_shuffle(t0, t2, first) ^ flip);
        x[2] = (v4)((v4u)__builtin_shuffle(t0, t2, second) ^ flip);
        x[1] = (v4)((v4u)__builtin_shuffle(t1, t3, first) ^ flip);
        x[0] = (v4)((v4u)__builtin_shuffle(t1, t3, second) ^ flip);
    }
    // FourPointLagrange::interpolate over columns as columnsFour forms them.
    static __attribute__((always_inline)) v4 sumFour(const v4 x[4], v4 w0, v4 w1, v4 w2, v4 w3)
    {
        const v4 sum = (w1 * x[1] - w2 * x[2]) + w0 * x[0];
        return sum * 0.5f + w3 * x[3];
    }

    // One sample of the eight-lane build as planned and read (see computeEightWide).
    struct Plan {
        v8 d;        // the delays, input and allpass
        v8u oldest;  // the age of the oldest sample of each lane's run
        v8u runs;    // where the runs start in the lines (at the start if one wraps)
        v4 K, G;     // the coefficients and gains (unused when settled)
        int over;    // the lanes whose run wraps round the end of its line, as bits
    };

    // The allpasses of a run of the eight-lane build sample after sample, each allpass
    // read after its write; returns the allpass read of the run's last sample. (Kept
    // out of line: the eight-lane loop around it is built as without it.)
    template <bool Settled>
    __attribute__((noinline, target("avx2"))) v4 allpassesInOrder(const Plan* plan, const v8* reads,
                                                                  int length, uint32_t I, v4 C,
                                                                  v4 B, v4 zPrev, float (*run)[4])
    {
        const v4i allpassAt = {0, 16384, 2 * 16384, 3 * 16384};
        const v4u none = {0u, 0u, 0u, 0u};
        Weights8 taps;
        // A path whose allpass delay is 0 (until its first draw) reads the
        // samples it wrote two samples before, one before and just now, and the
        // line's sample after (written a whole line ago): the first three come
        // from v2, v1 and v, which hold what the line holds, and only the last
        // from memory. (A load of four floats that takes in a float just stored
        // waits for the store to reach the cache, and here each sample's read
        // waits for the sample before it.)
        v4 v1, v2;  // the allpass inputs of the sample before and the one before that
        for (int n = 0; n < 4; ++n) {
            v1[n] = allpassLine[n][(I - 1u) & kAllpassMask];
            v2[n] = allpassLine[n][(I - 2u) & kAllpassMask];
        }
        for (int i = 0; i < length; ++i) {
            const Plan& P = plan[i];
            const v4 K = Settled ? C : P.K;
            const v4 G = Settled ? B : P.G;
            const v4 v = G * lowHalf(reads[i]) + K * zPrev;
            taps.aim(P.d);
            const uint32_t J = I + static_cast<uint32_t>(i);
            const uint32_t ap = J & kAllpassMask;
            for (int n = 0; n < 4; ++n) allpassLine[n][ap] = v[n];
            const v4i oldest = highHalf(P.oldest);
            const uint32_t two = (J - 2u) & kAllpassMask;
            const v4i atZero =
                oldest == (v4i){(int32_t)two, (int32_t)two, (int32_t)two, (int32_t)two};
            v4 z;
            if (_mm_movemask_ps((__m128)atZero) == 0) {
                z = readFour(allpassLine[0], allpassAt, oldest, kAllpassMask, (P.over >> 4) != 0,
                             highHalf(taps.w0), highHalf(taps.w1), highHalf(taps.w2),
                             highHalf(taps.w3), none);
            } else {
                // the lanes at delay 0 read the run that starts at the line's
                // sample after this one; its first sample is their x[0]
                const uint32_t after = (J + 1u) & kAllpassMask;
                const v4i from =
                    atZero ? (v4i){(int32_t)after, (int32_t)after, (int32_t)after, (int32_t)after}
                           : oldest;
                v4 x[4];
                columnsFour(allpassLine[0], allpassAt, from, kAllpassMask,
                            (P.over >> 4) != 0 || after > kAllpassMask - 3u, none, x);
                x[0] = atZero ? x[3] : x[0];
                x[1] = atZero ? v : x[1];
                x[2] = atZero ? v1 : x[2];
                x[3] = atZero ? v2 : x[3];
                z = sumFour(x, highHalf(taps.w0), highHalf(taps.w1), highHalf(taps.w2),
                            highHalf(taps.w3));
            }
            v2 = v1;
            v1 = v;
            const v4 out = (-K) * v + zPrev;
            std::memcpy(run[i], &out, sizeof out);
            zPrev = z;
        }
        return zPrev;
    }

    template <bool Settled>
    __attribute__((target("avx2"))) void computeEightWide(int count, float** inputs,
                                                          float** outputs, const Targets& T)
    {
        const v4i sourceAt = {kSource[0] * 65536, kSource[1] * 65536, kSource[2] * 65536,
                              kSource[3] * 65536};
        const v4u negated = {kNegated[0] ? 0x80000000u : 0u, kNegated[1] ? 0x80000000u : 0u,
                             kNegated[2] ? 0x80000000u : 0u, kNegated[3] ? 0x80000000u : 0u};
        const v4 C = load4(T.C), B = load4(T.B);
        const v8 LM = join(load4(T.L), load4(T.M));
        const v8 lengths = join(v4{shortRamp, shortRamp, shortRamp, shortRamp},
                                v4{longRamp, longRamp, longRamp, longRamp});
        const v8u masks = {kInputMask,   kInputMask,   kInputMask,   kInputMask,
                           kAllpassMask, kAllpassMask, kAllpassMask, kAllpassMask};
        const v8u lastStarts = masks - 3u;  // the last start of a run inside its line
        const v8u runsAt = {kSource[0] * 65536u,
                            kSource[1] * 65536u,
                            kSource[2] * 65536u,
                            kSource[3] * 65536u,
                            0u,
                            16384u,
                            2 * 16384u,
                            3 * 16384u};
        v8u negatedRuns[4];  // per path: its input run's signs to flip, none of its allpass run's
        for (int n = 0; n < 4; ++n) {
            const uint32_t f = negated[n];
            negatedRuns[n] = v8u{f, f, f, f, 0u, 0u, 0u, 0u};
        }
        v4 zPrev = load4(allpassPrevious);
        blocks::LinearRamp4 coefficient, gain;
        coefficient.load(coefficientRamp);
        gain.load(gainRamp);
        const v4 Ns = {shortRamp, shortRamp, shortRamp, shortRamp};
        Ramp8 delay;
        for (int n = 0; n < 4; ++n) {
            delay.target[n] = inputDelayRamp[n].target;
            delay.count[n] = inputDelayRamp[n].count;
            delay.value[n] = inputDelayRamp[n].value;
            delay.target[n + 4] = allpassDelayRamp[n].target;
            delay.count[n + 4] = allpassDelayRamp[n].count;
            delay.value[n + 4] = allpassDelayRamp[n].value;
        }
        Weights8 taps;
        uint32_t I = static_cast<uint32_t>(writeIndex);
        int32_t hold = holdCount;
        int32_t drawAt = nextDraw(hold);  // the count at which the next factor is drawn
        blocks::Lcg32 drift = generator;
        alignas(16) float run[64][4];  // one run of outputs, sample by sample

        // A run of up to 64 samples is worked in stages, each with short chains from
        // sample to sample, so that the processor can overlap the samples of a stage:
        //
        // - planning: the draws of the drift factors, the ramps (whose divisions form
        //   one long chain from sample to sample) and where each read starts; none of
        //   this depends on the signal. Each sample is planned kLead samples ahead of
        //   the one that is read, in the same loop, so that the reads never wait for
        //   the chain.
        // - reading: the Lagrange weights and both interpolated reads of each sample,
        //   the input line written in step with them, as one sample after another
        //   writes and reads it.
        // - the allpasses: v = G y + K z', the output -K v + z' (z' the allpass read of
        //   the sample before), and the allpass lines written, as a run of four samples
        //   a time.
        //
        // The allpass reads are taken before the run's allpass samples are written,
        // which gives the samples the path-by-path order reads wherever every allpass
        // read of the run is older than the run's first sample and keeps inside its
        // line. Otherwise (short allpass delays, a read across the line's end) the
        // allpasses run sample after sample, each allpass read after its write.
        alignas(32) Plan plan[64];
        alignas(32) v8 reads[64];      // each sample's interpolated reads: input, allpass
        alignas(16) float fed[64][4];  // each sample's allpass inputs v
        constexpr int kLead = 4;       // samples planned ahead of the one read (the
                                       // fastest of 1 to 6, 8 and 12 as timed)
        float* allpassLines[4] = {allpassLine[0], allpassLine[1], allpassLine[2], allpassLine[3]};

        for (int start = 0; start < count; start += 64) {
            const int length = count - start < 64 ? count - start : 64;
            const float* x0 = inputs[0] + start;
            const float* x1 = inputs[1] + start;
            // The least age of an allpass read's oldest sample that keeps it older than
            // the run (no allpass lane may fall below it); input lanes need none.
            const uint32_t leastAge = static_cast<uint32_t>(length) + 3u;
            const v8u least = {0u, 0u, 0u, 0u, leastAge, leastAge, leastAge, leastAge};
            v8i inOrder = {0, 0, 0, 0, 0, 0, 0, 0};

            // Many instances together keep little of their lines in cache between
            // blocks, and a sample written to a line that is not in cache holds up the
            // writes after it: ask for the lines that the next run of samples writes.
            for (uint32_t at = 64u; at < 128u; at += 16u) {
                __builtin_prefetch(inputLine[0] + ((I + at) & kInputMask), 1);
                __builtin_prefetch(inputLine[1] + ((I + at) & kInputMask), 1);
                for (int n = 0; n < 4; ++n)
                    __builtin_prefetch(allpassLine[n] + ((I + at) & kAllpassMask), 1);
            }

            // drawHeldFactors over the run: the count goes up by one a sample, so the
            // next draw falls `drawAt - hold` samples on (draws lie 14000 samples apart:
            // at most one in a run), and the generator steps once a sample, which
            // jumps it ahead to the draw and past the run.
            const int drawK = drawAt - hold < length ? drawAt - hold : -1;
            v8u now = {I, I, I, I, I, I, I, I};  // the index of the sample planned next
            for (int i = -kLead; i < length; ++i) {
                if (i + kLead < length) {
                    const int k = i + kLead;
                    const bool drawn = k == drawK;
                    if (drawn) held[drawAt / 14000 - 1] = factorOf(jumped(drift, k + 1));
                    Plan& P = plan[k];
                    v8 d;
                    if (start + k == 0) {
                        const v4 H = load4(held);
                        if (!Settled) P.K = coefficient.step(C, Ns);
                        if (!Settled) P.G = gain.step(B, Ns);
                        d = delay.step(LM * join(H, H), lengths);
                    } else {
                        if (!Settled) {
                            P.K = coefficient.stepSameTarget();
                            P.G = gain.stepSameTarget();
                        }
                        if (drawn) {
                            const v4 H = load4(held);
                            d = delay.step(LM * join(H, H), lengths);
                        } else {
                            d = delay.stepSameTarget();
                        }
                    }

                    P.d = d;
                    const v8u back = Weights8::backOf(d);
                    const v8u oldest = (now - back) & masks;
                    now += 1u;
                    // Runs that cross the end of their line. (Every value compared lies
                    // below 65536, so signed comparisons serve.)
                    const v8i over = (v8i)oldest > (v8i)lastStarts;
                    inOrder |= over | ((v8i)(back & masks) < (v8i)least);
                    P.oldest = oldest;
                    P.runs = runsAt + (oldest & ~(v8u)over);
                    P.over = _mm256_movemask_ps((__m256)over);
                }
                if (i >= 0) {
                    const uint32_t at = (I + static_cast<uint32_t>(i)) & kInputMask;
                    inputLine[kInput1][at] = x1[i];
                    inputLine[kInput0][at] = x0[i];
                    const Plan& P = plan[i];
                    taps.aim(P.d);
                    // Both reads at once: each half of the eight lanes is one read's four
                    // runs, turned as readFour turns them and summed the same way.
                    const float* in = inputLine[0];
                    const float* all = allpassLine[0];
                    // (the input runs of the paths that hear their input negated are
                    // negated here, before they are turned)
                    const v8 r[4] = {
                        (v8)((v8u)pair(in + P.runs[0], all + P.runs[4]) ^ negatedRuns[0]),
                        (v8)((v8u)pair(in + P.runs[1], all + P.runs[5]) ^ negatedRuns[1]),
                        (v8)((v8u)pair(in + P.runs[2], all + P.runs[6]) ^ negatedRuns[2]),
                        (v8)((v8u)pair(in + P.runs[3], all + P.runs[7]) ^ negatedRuns[3])};
                    const v8 t0 = __builtin_shufflevector(r[0], r[1], 0, 8, 1, 9, 4, 12, 5, 13);
                    const v8 t1 = __builtin_shufflevector(r[0], r[1], 2, 10, 3, 11, 6, 14, 7, 15);
                    const v8 t2 = __builtin_shufflevector(r[2], r[3], 0, 8, 1, 9, 4, 12, 5, 13);
                    const v8 t3 = __builtin_shufflevector(r[2], r[3], 2, 10, 3, 11, 6, 14, 7, 15);
                    const v8 c3 =
                        (v8)((v8u)__builtin_shufflevector(t0, t2, 0, 1, 8, 9, 4, 5, 12, 13));
                    const v8 c2 =
                        (v8)((v8u)__builtin_shufflevector(t0, t2, 2, 3, 10, 11, 6, 7, 14, 15));
                    const v8 c1 =
                        (v8)((v8u)__builtin_shufflevector(t1, t3, 0, 1, 8, 9, 4, 5, 12, 13));
                    const v8 c0 =
                        (v8)((v8u)__builtin_shufflevector(t1, t3, 2, 3, 10, 11, 6, 7, 14, 15));
                    const v8 sum = (taps.w1 * c1 - taps.w2 * c2) + taps.w0 * c0;
                    v8 both = sum * 0.5f + taps.w3 * c3;
                    if (P.over & 15) {
                        // an input run that wraps: read sample by sample
                        const v4 y = readFour(inputLine[0], sourceAt, lowHalf(P.oldest), kInputMask,
                                              true, lowHalf(taps.w0), lowHalf(taps.w1),
                                              lowHalf(taps.w2), lowHalf(taps.w3), negated);
                        both = join(y, highHalf(both));
                    }
                    reads[i] = both;
                }
            }

            if (__builtin_expect(_mm256_testz_si256((__m256i)inOrder, (__m256i)inOrder), 1)) {
                for (int i = 0; i < length; ++i) {
                    const v4 K = Settled ? C : plan[i].K;
                    const v4 G = Settled ? B : plan[i].G;
                    const v4 v = G * lowHalf(reads[i]) + K * zPrev;
                    const v4 out = (-K) * v + zPrev;
                    std::memcpy(fed[i], &v, sizeof v);
                    std::memcpy(run[i], &out, sizeof out);
                    zPrev = highHalf(reads[i]);
                }
                const uint32_t ap = I & kAllpassMask;
                if (ap + static_cast<uint32_t>(length) <= kAllpassMask + 1u) {
                    writeRun(fed, length, allpassLines, static_cast<int>(ap));
                } else {
                    for (int i = 0; i < length; ++i)
                        for (int n = 0; n < 4; ++n)
                            allpassLine[n][(I + static_cast<uint32_t>(i)) & kAllpassMask] =
                                fed[i][n];
                }
            } else {
                zPrev = allpassesInOrder<Settled>(plan, reads, length, I, C, B, zPrev, run);
            }
            I += static_cast<uint32_t>(length);
            if (drawK >= 0) {
                hold = drawAt >= 56000 ? 1 : drawAt + 1;
                drawAt = nextDraw(hold);
                hold += length - drawK - 1;
            } else {
                hold += length;
            }
            drift.state = static_cast<uint32_t>(jumped(drift, length));
            writeRun(run, length, outputs, start);
        }

        holdCount = hold;
        generator = drift;
        if (Settled) {
            coefficient.restFor(C, count);
            gain.restFor(B, count);
        }
        std::memcpy(allpassPrevious, &zPrev, sizeof zPrev);
        coefficient.store(coefficientRamp);
        gain.store(gainRamp);
        for (int n = 0; n < 4; ++n) {
            inputDelayRamp[n].target = delay.target[n];
            inputDelayRamp[n].count = delay.count[n];
            inputDelayRamp[n].value = delay.value[n];
            allpassDelayRamp[n].target = delay.target[n + 4];
            allpassDelayRamp[n].count = delay.count[n + 4];
            allpassDelayRamp[n].value = delay.value[n + 4];
        }
        writeIndex = static_cast<int32_t>(I);
    }

    static bool processorHasAvx2()
    {
        __builtin_cpu_init();
        return __builtin_cpu_supports("avx2");
    }
#else
    static bool processorHasAvx2() { return false; }
#endif

    // Whether every sample of both inputs lies within +-kAudioBound (a NaN does not):
    // compared as magnitude bits, which order like the magnitudes, with every NaN
    // above infinity.
    static bool withinAudioBound(int count, float** inputs)
    {
        uint32_t boundBits;
        std::memcpy(&boundBits, &kAudioBound, sizeof boundBits);
        const int32_t bound = static_cast<int32_t>(boundBits);
        typedef int32_t v4i __attribute__((vector_size(16)));
        const v4i bound4 = {bound, bound, bound, bound},
                  magnitude = {0x7fffffff, 0x7fffffff, 0x7fffffff, 0x7fffffff};
        v4i over4 = {0, 0, 0, 0};
        int32_t over = 0;
        for (int c = 0; c < 2; ++c) {
            const float* x = inputs[c];
            int i = 0;
            for (; i + 4 <= count; i += 4) {
                v4i bits;
                std::memcpy(&bits, x + i, sizeof bits);
                over4 |= (bits & magnitude) > bound4;
            }
            for (; i < count; ++i) {
                uint32_t bits;
                std::memcpy(&bits, x + i, sizeof bits);
                over |= static_cast<int32_t>(bits & 0x7fffffffu) > bound;
            }
        }
        return (over | over4[0] | over4[1] | over4[2] | over4[3]) == 0;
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
    bool drawHeldFactors() { return drawHeldFactors(holdCount, generator, held); }

    // The same on a count and a generator that a loop holds in registers.
    static __attribute__((always_inline)) bool drawHeldFactors(int32_t& hold, blocks::Lcg32& g,
                                                               float* factor)
    {
        const int32_t previous = hold;
        hold = previous >= 56000 ? 1 : previous + 1;
        const int32_t s = g.next();
        int n;
        switch (previous) {
        case 14000: n = 0; break;
        case 28000: n = 1; break;
        case 42000: n = 2; break;
        case 56000: n = 3; break;
        default: return false;
        }
        factor[n] = factorOf(s);
        return true;
    }

    // The generator's state `steps` steps on (up to 64): s' = A s + C, with A and C
    // taken from the composition of the steps, modulo 2^32 as each step wraps.
    struct LcgJumps {
        uint32_t a[65], c[65];
        constexpr LcgJumps() : a(), c()
        {
            a[0] = 1u;
            c[0] = 0u;
            for (int n = 1; n <= 64; ++n) {
                a[n] = a[n - 1] * 1103515245u;
                c[n] = c[n - 1] * 1103515245u + 12345u;
            }
        }
    };
    static int32_t jumped(const blocks::Lcg32& g, int steps)
    {
        static constexpr LcgJumps kJumps{};
        return static_cast<int32_t>(kJumps.a[steps] * g.state + kJumps.c[steps]);
    }

    // 9.313226e-10 is 2^-30, so the factor lies between 0.97 and 1.01.
    static float factorOf(int32_t s)
    {
        return ((static_cast<float>(s) * 9.313226e-10f) - 1.0f) * 0.01f + 1.0f;
    }

    // The count, from `hold` (0 to 56000) on, at which drawHeldFactors next draws: it
    // draws when the count it finds is a multiple of 14000 above 0, and a count at
    // 56000 starts again from 1 only after that draw.
    static int32_t nextDraw(int32_t hold)
    {
        const int32_t at = (hold + 13999) / 14000 * 14000;
        return at < 14000 ? 14000 : at;
    }

    // One run of outputs, stored sample by sample as four lanes, into the four output
    // buffers from `at` on: four samples at a time turned from samples into outputs.
    static void writeRun(const float (*run)[4], int length, float** outputs, int at)
    {
        typedef float v4 __attribute__((vector_size(16)));
        typedef int v4i __attribute__((vector_size(16)));
        const v4i lo = {0, 4, 1, 5}, hi = {2, 6, 3, 7}, first = {0, 1, 4, 5}, second = {2, 3, 6, 7};
        int i = 0;
        for (; i + 4 <= length; i += 4) {
            v4 r[4];
            std::memcpy(r, run[i], sizeof r);
            const v4 t0 = __builtin_shuffle(r[0], r[1], lo), t1 = __builtin_shuffle(r[0], r[1], hi);
            const v4 t2 = __builtin_shuffle(r[2], r[3], lo), t3 = __builtin_shuffle(r[2], r[3], hi);
            const v4 o[4] = {__builtin_shuffle(t0, t2, first), __builtin_shuffle(t0, t2, second),
                             __builtin_shuffle(t1, t3, first), __builtin_shuffle(t1, t3, second)};
            std::memcpy(outputs[0] + at + i, &o[0], sizeof o[0]);
            std::memcpy(outputs[1] + at + i, &o[1], sizeof o[1]);
            std::memcpy(outputs[2] + at + i, &o[2], sizeof o[2]);
            std::memcpy(outputs[3] + at + i, &o[3], sizeof o[3]);
        }
        for (; i < length; ++i)
            for (int n = 0; n < 4; ++n) outputs[n][at + i] = run[i][n];
    }
};

TORVIK_OBJECT(brennick, "brennick~", brennick_tilde_setup)
