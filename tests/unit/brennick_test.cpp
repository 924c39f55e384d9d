// brennick: four drifting, allpass-diffused reflections of a stereo pair.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "brennick.cpp"
#include "recording_ui.h"

namespace {

// ---------------------------------------------------------------------------------------
// The processor written out as plainly as possible: one sample at a time, path after
// path, every operation in the written order, with its own ramps, generator and reads.
// It applies the formulas to the controls as they stand (no holding of any value), so
// it is the processor's model wherever the formulas are meant to apply unchanged.
struct Model {
    struct Ramp {
        float target = 0, count = 0, value = 0;
        float step(float T, float N)
        {
            const bool equal = T == target || std::isnan(T) || std::isnan(target);
            const float n = equal ? count - 1.0f : N;
            const float v = n > 0.0f ? (T - value) / n + value : T;
            target = T;
            count = n;
            value = v;
            return v;
        }
    };

    static int32_t trunc32(float x)
    {
        return (x >= -2147483648.0f && x < 2147483648.0f) ? static_cast<int32_t>(x) : INT32_MIN;
    }

    static float read(const std::vector<float>& X, int32_t I, float d)
    {
        const int32_t j = trunc32(d), m = trunc32(d - 1.0f);
        const float u0 = (d + 1.0f) - static_cast<float>(j);
        const float u1 = d - static_cast<float>(j);
        const float u2 = d - static_cast<float>(j + 1);
        const float u3 = d - static_cast<float>(j + 2);
        const float A = u0 * u1, B = u2 * u3;
        float x[4];
        for (int i = 0; i < 4; ++i) {
            const uint32_t at = static_cast<uint32_t>(I) - (static_cast<uint32_t>(m) + i);
            x[i] = X[at & (X.size() - 1)];
        }
        return (((u0 * B) * x[1] - (u3 * A) * x[2]) + ((-(B * u1)) * 0.33333334f) * x[0]) * 0.5f +
               ((u2 * 0.16666667f) * A) * x[3];
    }

    float R = 50, E = 50, D = 50;
    float Ns, Nl, S, P, Q, W;
    int32_t I = 0;
    std::vector<float> in1, in1neg, in0, in0neg, ap[4];
    float zprev[4] = {};
    Ramp coef[4], delay[4], gain[4], apdelay[4];
    int32_t hold = 0;
    uint32_t state = 0;
    float H[4] = {};

    explicit Model(int rate) : in1(65536), in1neg(65536), in0(65536), in0neg(65536)
    {
        for (auto& a : ap) a.assign(16384, 0.0f);
        const float f = static_cast<float>(std::min(192000, std::max(1, rate)));
        Ns = f * 0.3f;
        S = f * 2.915452e-06f;
        Nl = f * 0.6f;
        P = f * 1.4577259e-08f;
        Q = f * 0.001f;
        W = f * 1.7201166e-06f;
    }

    void run(int count, float** inputs, float** outputs)
    {
        const float a = R * 438.09525f;
        const float w = std::min(1.0f, R * 0.030303031f);
        const float d1 = std::sqrt(a * a + 64000000.0f);
        const float g = w * E;
        const float k = 0.002915452f + g * 1.4577259e-05f;
        float e = R * 326.0f - 2100.0f;
        e = e + e;
        const float d3 = std::sqrt(d1 * d1 + e * e);
        const float q = 1.0f / D;
        const float h = (q * 0.0017201166f) * g;
        const float kp = 0.002915452f + h, km = 0.002915452f - h;
        const float V = q * W;
        float t[4], C[4], B[4], L[4], M[4];
        t[0] = d1 * 1.0574207f - 8000.0f;
        t[1] = d1 * 0.9320486f - 8000.0f;
        t[2] = d3 * 1.0341138f - 8000.0f;
        t[3] = d3 * 0.9877896f - 8000.0f;
        for (int n = 0; n < 2; ++n) {
            C[n] = (1e-05f * (g * t[n]) + 10.0f) / (t[n] * 0.343f * k + 10.0f);
            B[n] = 5.5f / (t[n] * 0.001f + 5.5f);
            L[n] = S * t[n];
            M[n] = (g * t[n]) * P;
        }
        C[2] = (1e-05f * (g * t[2]) + 10.0f) / (t[2] * 0.343f * kp + 10.0f);
        C[3] = (1e-05f * ((w * t[3]) * E) + 10.0f) / (0.343f * t[3] * kp + 10.0f);
        for (int n = 2; n < 4; ++n) {
            B[n] = 8.0f / (t[n] * 0.001f + 8.0f);
            L[n] = std::max(0.1f, km * t[n]) * Q;
        }
        M[2] = (g * t[2]) * V;
        M[3] = V * ((w * t[3]) * E);

        std::vector<float>* source[4] = {&in1neg, &in0, &in1, &in0neg};
        for (int i = 0; i < count; ++i) {
            const uint32_t at = static_cast<uint32_t>(I) & 65535;
            in1[at] = inputs[1][i];
            in1neg[at] = -in1[at];

            const int32_t previous = hold;
            hold = previous >= 56000 ? 1 : previous + 1;
            state = state * 1103515245u + 12345u;
            const float r =
                ((static_cast<float>(static_cast<int32_t>(state)) * 9.313226e-10f) - 1.0f) * 0.01f +
                1.0f;
            if (previous == 14000) H[0] = r;
            if (previous == 28000) H[1] = r;
            if (previous == 42000) H[2] = r;
            if (previous == 56000) H[3] = r;

            for (int n = 0; n < 4; ++n) {
                const float K = coef[n].step(C[n], Ns);
                if (n == 1) in0[at] = inputs[0][i];
                if (n == 3) in0neg[at] = -in0[at];
                const float d = delay[n].step(L[n] * H[n], Ns);
                const float G = gain[n].step(B[n], Ns);
                const float y = read(*source[n], I, d);
                const float v = G * y + K * zprev[n];
                ap[n][static_cast<uint32_t>(I) & 16383] = v;
                const float p = apdelay[n].step(M[n] * H[n], Nl);
                const float z = read(ap[n], I, p);
                outputs[n][i] = (-K) * v + zprev[n];
                zprev[n] = z;
            }
            I = static_cast<int32_t>(static_cast<uint32_t>(I) + 1u);
        }
    }
};

// ---------------------------------------------------------------------------------------

struct Controls {
    float* distance;
    float* efx;
    float* room;
};

Controls controlsOf(brennick& p)
{
    RecordingUI ui;
    p.buildUserInterface(&ui);
    return {ui.find("distance")->zone, ui.find("efx")->zone, ui.find("room size")->zone};
}

std::unique_ptr<brennick> fresh(int rate = 48000, int instructionSet = 1)
{
    std::unique_ptr<brennick> p(new brennick);
    p->init(rate);
    p->limitInstructionSet(instructionSet);
    return p;
}

struct Signal {
    std::vector<float> ch[4];
    Signal(int channels, size_t n)
    {
        for (int c = 0; c < channels; ++c) ch[c].assign(n, 0.0f);
    }
    size_t size() const { return ch[0].size(); }
};

Signal noise(size_t n, unsigned seed)
{
    std::mt19937 gen(seed);
    std::uniform_real_distribution<float> d(-1.0f, 1.0f);
    Signal s(2, n);
    for (int c = 0; c < 2; ++c)
        for (auto& v : s.ch[c]) v = d(gen);
    return s;
}

// Runs anything with a compute(count, inputs, outputs) over `in` in blocks of `block`.
template <typename P> Signal render(P& p, const Signal& in, int block = 64)
{
    Signal out(4, in.size());
    for (size_t i = 0; i < in.size(); i += block) {
        const int n = static_cast<int>(std::min<size_t>(block, in.size() - i));
        float* ins[2] = {const_cast<float*>(&in.ch[0][i]), const_cast<float*>(&in.ch[1][i])};
        float* outs[4] = {&out.ch[0][i], &out.ch[1][i], &out.ch[2][i], &out.ch[3][i]};
        p.compute(n, ins, outs);
    }
    return out;
}

struct ModelRunner {
    Model& m;
    void compute(int n, float** in, float** out) { m.run(n, in, out); }
};

float peak(const std::vector<float>& x, size_t from = 0)
{
    float m = 0.0f;
    for (size_t i = from; i < x.size(); ++i) {
        if (!std::isfinite(x[i])) return std::numeric_limits<float>::infinity();
        m = std::max(m, std::fabs(x[i]));
    }
    return m;
}

bool sameBits(const std::vector<float>& a, const std::vector<float>& b)
{
    return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size() * sizeof(float)) == 0;
}

// ---------------------------------------------------------------------------------------

TEST(Brennick, DescribesThreeNumberEntriesInItsOwnBox)
{
    auto p = fresh();
    EXPECT_EQ(p->getNumInputs(), 2);
    EXPECT_EQ(p->getNumOutputs(), 4);
    RecordingUI ui;
    p->buildUserInterface(&ui);
    EXPECT_EQ(ui.calls, (std::vector<std::string>{"vbox:brennick", "nentry:distance", "nentry:efx",
                                                  "nentry:room size", "close"}));
    EXPECT_TRUE(ui.declares.empty());
    struct Want {
        const char* label;
        float init, min, max, step;
    } want[] = {{"distance", 50, 0.833f, 99, 0.1f},
                {"efx", 50, 0, 99, 0.1f},
                {"room size", 50, 0, 99, 0.1f}};
    for (const Want& w : want) {
        const RecordedControl* c = ui.find(w.label);
        ASSERT_NE(c, nullptr) << w.label;
        EXPECT_EQ(c->boxes, "brennick");
        EXPECT_EQ(c->init, w.init) << w.label;
        EXPECT_EQ(c->min, w.min) << w.label;
        EXPECT_EQ(c->max, w.max) << w.label;
        EXPECT_EQ(c->step, w.step) << w.label;
        EXPECT_EQ(*c->zone, w.init) << w.label;
    }
}

TEST(Brennick, TargetsAtTheDefaultsReproduceTheWorkedValues)
{
    auto p = fresh(48000);
    const brennick::Targets T = p->targets();
    const double t[4] = {16659.0, 13735.3, 30001.1, 28298.8};
    const double C[4] = {0.59466, 0.62084, 0.43327, 0.43912};
    const double B[4] = {0.24821, 0.28593, 0.21052, 0.22039};
    const double L[4] = {2331.28, 1922.14, 1721.35, 1623.68};
    const double M[4] = {582.82, 480.54, 2477.06, 2336.51};
    for (int n = 0; n < 4; ++n) {
        EXPECT_NEAR(T.t[n], t[n], 0.05) << "t" << n;
        EXPECT_NEAR(T.C[n], C[n], 5e-6) << "C" << n;
        EXPECT_NEAR(T.B[n], B[n], 5e-6) << "B" << n;
        EXPECT_NEAR(T.L[n], L[n], 0.01) << "L" << n;
        EXPECT_NEAR(T.M[n], M[n], 0.01) << "M" << n;
    }
}

// Each factor is drawn at its own sample (counting from 0 after init) and then kept;
// before its first draw it is 0.
TEST(Brennick, HeldFactorsAreDrawnAQuarterPeriodApart)
{
    struct Draw {
        int sample, path;
        double value;
    } draws[] = {{14000, 0, 1.0001963},
                 {28000, 1, 1.0045958},
                 {42000, 2, 0.9929277},
                 {56000, 3, 0.9880081},
                 {70000, 0, 0.9982381}};
    auto p = fresh(48000);
    Signal silence(2, 70001);
    float* in[2] = {silence.ch[0].data(), silence.ch[1].data()};
    Signal out(4, 70001);
    float* o[4] = {out.ch[0].data(), out.ch[1].data(), out.ch[2].data(), out.ch[3].data()};
    int done = 0;
    float before[4] = {0, 0, 0, 0};
    for (const Draw& d : draws) {
        p->compute(d.sample - done, in, o);  // samples up to d.sample - 1
        for (int n = 0; n < 4; ++n) EXPECT_EQ(p->heldFactor(n), before[n]) << d.sample;
        p->compute(1, in, o);  // sample d.sample itself
        done = d.sample + 1;
        EXPECT_NEAR(p->heldFactor(d.path), d.value, 5e-7) << "sample " << d.sample;
        for (int n = 0; n < 4; ++n) {
            if (n != d.path) {
                EXPECT_EQ(p->heldFactor(n), before[n]) << d.sample;
            }
        }
        before[d.path] = p->heldFactor(d.path);
    }
}

void matchesThePlainModel(int instructionSet)
{
    struct Setting {
        float room, efx, distance;
    } settings[] = {{50, 50, 50}, {7.1f, 99, 0.833f}, {99, 99, 99},    {33, 0, 50},
                    {20, 10, 3},  {99, 0.1f, 0.833f}, {12.5f, 70, 99}, {60, 99, 1.5f}};
    const int blocks[] = {64, 1, 0, 333, 64, 7, 4096, 100, 2};
    const int rates[] = {48000, 44100, 8000, 192000, 384000, 1, 0, -7};
    const size_t n = 130000;
    const Signal x = noise(n, 5);
    int which = 0;
    for (int rate : rates) {
        auto p = fresh(rate, instructionSet);
        Controls c = controlsOf(*p);
        std::unique_ptr<Model> m(new Model(rate));
        Signal got(4, n), want(4, n);
        size_t pos = 0;
        for (int b = 0; pos < n; ++b) {
            // a new setting about every 20000 samples
            const Setting& s = settings[(which + pos / 20000) % 8];
            *c.room = m->R = s.room;
            *c.efx = m->E = s.efx;
            *c.distance = m->D = s.distance;
            const int k = static_cast<int>(std::min<size_t>(blocks[b % 9], n - pos));
            float* ins[2] = {const_cast<float*>(&x.ch[0][pos]), const_cast<float*>(&x.ch[1][pos])};
            float* go[4] = {&got.ch[0][pos], &got.ch[1][pos], &got.ch[2][pos], &got.ch[3][pos]};
            float* wo[4] = {&want.ch[0][pos], &want.ch[1][pos], &want.ch[2][pos], &want.ch[3][pos]};
            p->compute(k, ins, go);
            m->run(k, ins, wo);
            pos += k;
        }
        for (int o = 0; o < 4; ++o)
            EXPECT_TRUE(sameBits(got.ch[o], want.ch[o])) << "rate " << rate << " output " << o;
        ++which;
    }
}

// Bit for bit against the plain model: stereo noise, block sizes that straddle every
// draw and line wrap (and empty blocks), control changes between blocks from the low
// end of room sizes to the top of every range, and the rate clamp at both ends; in
// every build of the paths this processor can run (SSE2 and, where it has it, AVX2).
TEST(Brennick, MatchesThePlainModelBitForBit)
{
    for (int set = 0; set <= fresh()->instructionSet(); ++set) {
        SCOPED_TRACE("instruction set " + std::to_string(set));
        matchesThePlainModel(set);
    }
}

// Inputs that overflow, an infinity and a NaN, then silence: every build passes on the
// same bits, NaNs and their signs included.
TEST(Brennick, OverflowAndNanGiveTheSameBitsInEveryBuild)
{
    const size_t n = 312 * 64;
    Signal x = noise(n, 9);
    for (int c = 0; c < 2; ++c) {
        x.ch[c][1536] = 3e38f;
        x.ch[c][1537] = -3e38f;
        x.ch[c][1576] = std::numeric_limits<float>::infinity();
        x.ch[c][1626 + c] = std::numeric_limits<float>::quiet_NaN();
        for (size_t i = 1636; i < 2800; ++i) x.ch[c][i] = 0.0f;
    }
    auto run = [&](brennick& p) {
        Signal y(4, n);
        for (size_t pos = 0; pos < n; pos += 64) {
            float* ins[2] = {&x.ch[0][pos], &x.ch[1][pos]};
            float* outs[4] = {&y.ch[0][pos], &y.ch[1][pos], &y.ch[2][pos], &y.ch[3][pos]};
            p.compute(64, ins, outs);
        }
        return y;
    };
    auto plain = fresh(48000, 0);
    const Signal want = run(*plain);
    for (int set = 1; set <= fresh()->instructionSet(); ++set) {
        auto p = fresh(48000, set);
        const Signal got = run(*p);
        for (int o = 0; o < 4; ++o)
            EXPECT_TRUE(sameBits(got.ch[o], want.ch[o])) << "set " << set << " output " << o;
    }
}

// Renders stereo noise in 64-sample blocks through the processor and through the
// plain model side by side; block b has output 0 written over input 0's own buffer
// (`shared`, one copy each) where b % period == phase, a buffer of its own otherwise.
struct InPlaceRun {
    std::vector<float> shared[2];  // input 0, then output 0 where written in place
    Signal got{4, 0}, want{4, 0};
};

InPlaceRun renderInPlace(const Signal& x, size_t period, size_t phase)
{
    const size_t n = x.size();
    auto p = fresh();
    std::unique_ptr<Model> m(new Model(48000));
    InPlaceRun r;
    r.shared[0] = r.shared[1] = x.ch[0];
    r.got = Signal(4, n);
    r.want = Signal(4, n);
    for (size_t pos = 0, b = 0; pos < n; pos += 64, ++b) {
        const bool inPlace = b % period == phase;
        float* pin[2] = {&r.shared[0][pos], const_cast<float*>(&x.ch[1][pos])};
        float* pout[4] = {inPlace ? &r.shared[0][pos] : &r.got.ch[0][pos], &r.got.ch[1][pos],
                          &r.got.ch[2][pos], &r.got.ch[3][pos]};
        p->compute(64, pin, pout);
        float* min_[2] = {&r.shared[1][pos], const_cast<float*>(&x.ch[1][pos])};
        float* mout[4] = {inPlace ? &r.shared[1][pos] : &r.want.ch[0][pos], &r.want.ch[1][pos],
                          &r.want.ch[2][pos], &r.want.ch[3][pos]};
        m->run(64, min_, mout);
    }
    return r;
}

// When output 0 is input 0's own buffer, path 1 picks up what output 0 has just
// written, as the sample's order of work dictates.
TEST(Brennick, OutputZeroWrittenInPlaceOverInputZeroIsWhatPathOneHears)
{
    const Signal x = noise(64 * 940, 9);
    const InPlaceRun r = renderInPlace(x, 1, 0);
    EXPECT_TRUE(sameBits(r.shared[0], r.shared[1]));
    for (int o = 1; o < 4; ++o) EXPECT_TRUE(sameBits(r.got.ch[o], r.want.ch[o])) << o;
    // and it is not what a separate output buffer gives
    auto q = fresh();
    EXPECT_FALSE(sameBits(render(*q, x).ch[1], r.got.ch[1]));
}

// Blocks written in place run the paths one after another; the blocks around them go
// on, in whatever build, from what those blocks stored.
TEST(Brennick, BlocksInPlaceAmongOthersGiveThePlainModelsBits)
{
    const InPlaceRun r = renderInPlace(noise(64 * 1500, 4), 9, 4);  // past every first draw
    EXPECT_TRUE(sameBits(r.shared[0], r.shared[1]));
    for (int o = 0; o < 4; ++o) EXPECT_TRUE(sameBits(r.got.ch[o], r.want.ch[o])) << o;
}

TEST(Brennick, RatesOutsideOneTo192000ActAsTheNearestEnd)
{
    const Signal x = noise(20000, 2);
    struct Case {
        int rate, like;
    } cases[] = {{0, 1}, {-48000, 1}, {384000, 192000}, {2147483647, 192000}};
    for (const Case& c : cases) {
        auto a = fresh(c.rate), b = fresh(c.like);
        const Signal ya = render(*a, x), yb = render(*b, x);
        for (int o = 0; o < 4; ++o) EXPECT_TRUE(sameBits(ya.ch[o], yb.ch[o])) << c.rate;
    }
}

// Input 1 feeds paths 0 (inverted) and 2; input 0 feeds paths 1 and 3 (inverted). At
// the first sample every ramp has made one step and the delays are still 0, so each
// output is -K G times what enters its path.
TEST(Brennick, EachInputReachesItsTwoPathsWithTheirPolarity)
{
    for (int input = 0; input < 2; ++input) {
        auto p = fresh();
        Signal x(2, 30000);
        x.ch[input][0] = 1.0f;
        x.ch[input][20000] = 1.0f;  // and again after the first draw (sample 14000)
        const Signal y = render(*p, x);
        const int fed[2][2] = {{1, 3}, {0, 2}};
        for (int o = 0; o < 4; ++o) {
            const bool reached = o == fed[input][0] || o == fed[input][1];
            EXPECT_EQ(peak(y.ch[o]) > 0.0f, reached) << "input " << input << " output " << o;
        }
        const int inverted = input == 1 ? 0 : 3, straight = input == 1 ? 2 : 1;
        EXPECT_GT(y.ch[inverted][0], 0.0f);
        EXPECT_LT(y.ch[straight][0], 0.0f);
    }
}

// With efx 0 every allpass delay is 0: once a path's ramps have settled it is a plain
// first-order allpass around the delayed input, whose impulse response decays by the
// factor K per sample once the (four-sample) interpolated impulse has passed, and whose
// response sums to the path's gain (an allpass passes DC unchanged).
TEST(Brennick, WithoutEffectEachPathIsAFirstOrderAllpassAroundItsDelay)
{
    for (int n = 0; n < 4; ++n) {
        auto p = fresh(48000);
        *controlsOf(*p).efx = 0.0f;
        const brennick::Targets T = p->targets();
        EXPECT_EQ(T.M[n], 0.0f);
        const int draw = 14000 * (n + 1), at = draw + 15000;  // delay ramp settled
        Signal x(2, at + 8000);  // delays of up to about 4200 samples at efx 0
        x.ch[n == 0 || n == 2 ? 1 : 0][at] = 1.0f;
        const Signal y = render(*p, x);
        const std::vector<float>& out = y.ch[n];
        const float d = T.L[n] * p->heldFactor(n);
        const int onset = at + static_cast<int>(d - 1.0f);
        for (int i = at - 100; i < onset; ++i)
            ASSERT_EQ(out[i], 0.0f) << "path " << n << " at " << i;
        EXPECT_NE(out[onset], 0.0f) << "path " << n;
        for (int i = onset + 5; i < onset + 15; ++i)
            EXPECT_NEAR(out[i + 1] / out[i], T.C[n], 2e-5) << "path " << n << " at " << i;
        double sum = 0;
        for (int i = onset; i < onset + 2000; ++i) sum += out[i];
        const double sign = (n == 0 || n == 3) ? -1.0 : 1.0;
        EXPECT_NEAR(sum, sign * T.B[n], 1e-5) << "path " << n;
    }
}

// Below a room size of 33 efx acts scaled by room size / 33, from 33 up in full: the
// allpass delays of paths 0 and 1 per millimetre of path are proportional to the
// effective amount.
TEST(Brennick, SmallRoomsScaleTheEffectDown)
{
    auto p = fresh();
    Controls c = controlsOf(*p);
    auto perMillimetre = [&](float room, float efx, int n) {
        *c.room = room;
        *c.efx = efx;
        const brennick::Targets T = p->targets();
        return double(T.M[n]) / T.t[n];
    };
    for (int n = 0; n < 2; ++n) {
        EXPECT_NEAR(perMillimetre(16.5f, 66, n) / perMillimetre(40, 66, n), 0.5, 1e-6) << n;
        EXPECT_NEAR(perMillimetre(16.5f, 66, n) / perMillimetre(40, 33, n), 1.0, 1e-6) << n;
        EXPECT_NEAR(perMillimetre(33, 66, n) / perMillimetre(99, 66, n), 1.0, 1e-6) << n;
    }
}

// ---------------------------------------------------------------------------------------
// Room sizes below 7.1: path 1 keeps the length it has at 7.1.

TEST(Brennick, BelowRoomSize7Point1PathOneKeepsItsLengthAt7Point1)
{
    auto p = fresh();
    Controls c = controlsOf(*p);
    *c.room = 7.1f;
    const float shortest = p->targets().t[1];
    EXPECT_GT(shortest, 0.0f);
    EXPECT_LT(shortest, 1.0f);  // a fraction of a millimetre beyond the direct path
    for (float room : {0.0f, 3.0f, 7.0f, 7.0999994f}) {
        *c.room = room;
        const brennick::Targets T = p->targets();
        EXPECT_EQ(T.t[1], shortest) << room;
        EXPECT_LT(T.C[1], 1.0f) << room;
        EXPECT_GT(T.L[1], 0.0f) << room;
    }
    *c.room = 7.2f;
    EXPECT_GT(p->targets().t[1], shortest);
}

// Taken as they stand, the formulas below a room size of about 7.1 give path 1 a
// negative length and an allpass coefficient above 1: its output grows without bound.
// Here paths 0, 2 and 3 are untouched (bit for bit the plain model's output) and path 1
// stays bounded, for noise with a DC offset over 20 s.
TEST(Brennick, ATinyRoomLeavesPathOneStable)
{
    for (float room : {0.0f, 3.0f, 7.0f}) {
        const size_t n = 48000 * 20;
        Signal x = noise(n, 4);
        for (int ch = 0; ch < 2; ++ch)
            for (auto& v : x.ch[ch]) v = 0.5f * v + 0.5f;
        auto p = fresh();
        *controlsOf(*p).room = room;
        std::unique_ptr<Model> m(new Model(48000));
        m->R = room;
        ModelRunner runner{*m};
        const Signal got = render(*p, x), text = render(runner, x);
        for (int o : {0, 2, 3}) EXPECT_TRUE(sameBits(got.ch[o], text.ch[o])) << room << " " << o;
        EXPECT_GT(peak(text.ch[1]), 1e3f) << "the formulas as they stand, room " << room;
        EXPECT_LT(peak(got.ch[1]), 4.0f) << room;
    }
}

// Holding path 1 at zero extra length would not do: its coefficient would be exactly 1,
// a pole on the unit circle, and a steady input would pile up in its allpass without
// end (the output drifting to the opposite sign and losing precision as the pile grows).
// At the held length the pole lies just inside (about 1 - 1.6e-5), so a steady input
// settles, after a few seconds, to the steady output of an allpass: the input times
// the gain.
TEST(Brennick, BelowRoomSize7Point1PathOneSettlesOnASteadyInput)
{
    for (float room : {0.0f, 3.0f, 7.0f}) {
        const size_t n = 48000 * 20;
        Signal x(2, n);
        std::fill(x.ch[0].begin(), x.ch[0].end(), 0.5f);
        auto p = fresh();
        *controlsOf(*p).room = room;
        const float gain = p->targets().B[1];
        const Signal y = render(*p, x);
        for (size_t i = n - 48000; i < n; ++i)
            ASSERT_NEAR(y.ch[1][i], 0.5f * gain, 0.01f) << "room " << room << " at " << i;
    }
}

// ---------------------------------------------------------------------------------------
// Controls outside their declared ranges act as the nearest end of the range; a value
// that is not a number as the lower end. Every case stays bounded.

TEST(Brennick, ControlsOutsideTheirRangesActAsTheNearestEnd)
{
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    struct Case {
        const char* what;
        float room, efx, distance;              // as set
        float likeRoom, likeEfx, likeDistance;  // the in-range setting it acts as
    } cases[] = {
        {"distance 0", 50, 50, 0, 50, 50, 0.833f},
        {"negative distance", 50, 99, -2, 50, 99, 0.833f},
        {"distance 0.1", 99, 99, 0.1f, 99, 99, 0.833f},
        {"distance 1000", 50, 99, 1000, 50, 99, 99},
        {"distance nan", 50, 50, nan, 50, 50, 0.833f},
        {"efx 150", 50, 150, 50, 50, 99, 50},
        {"efx 250", 99, 250, 99, 99, 99, 99},
        {"efx -40", 50, -40, 50, 50, 0, 50},
        {"efx inf", 50, inf, 50, 50, 99, 50},
        {"room -10", -10, 50, 50, 0, 50, 50},
        {"room 150", 150, 50, 50, 99, 50, 50},
        {"room 1e30", 1e30f, 99, 0.833f, 99, 99, 0.833f},
        {"room nan", nan, 50, 50, 0, 50, 50},
    };
    const size_t n = 48000 * 3;
    const Signal x = noise(n, 8);
    for (const Case& c : cases) {
        auto p = fresh(), q = fresh();
        Controls cp = controlsOf(*p), cq = controlsOf(*q);
        *cp.room = c.room;
        *cp.efx = c.efx;
        *cp.distance = c.distance;
        *cq.room = c.likeRoom;
        *cq.efx = c.likeEfx;
        *cq.distance = c.likeDistance;
        const Signal yp = render(*p, x), yq = render(*q, x);
        for (int o = 0; o < 4; ++o) {
            EXPECT_TRUE(sameBits(yp.ch[o], yq.ch[o])) << c.what << " output " << o;
            EXPECT_LT(peak(yp.ch[o]), 4.0f) << c.what << " output " << o;
        }
    }
}

// What the formulas do with such values as they stand: distance 0 turns every output
// of paths 2 and 3 into NaN, efx 250 lifts the coefficients of paths 0 and 1 above 1.
TEST(Brennick, TheFormulasAsTheyStandBreakDownOutsideTheRanges)
{
    struct Case {
        float room, efx, distance;
        int output;
    } cases[] = {{50, 50, 0, 2}, {99, 250, 50, 0}};
    for (const Case& c : cases) {
        std::unique_ptr<Model> m(new Model(48000));
        m->R = c.room;
        m->E = c.efx;
        m->D = c.distance;
        ModelRunner runner{*m};
        const Signal y = render(runner, noise(48000 * 6, 1));
        EXPECT_FALSE(peak(y.ch[c.output]) < 1e3f) << c.room << " " << c.efx << " " << c.distance;
    }
}

TEST(Brennick, InitStartsAfresh)
{
    const Signal x = noise(30000, 12);
    auto used = fresh(44100);
    Controls c = controlsOf(*used);
    *c.room = 20.0f;
    *c.efx = 80.0f;
    *c.distance = 2.0f;
    render(*used, x);
    used->init(44100);
    EXPECT_EQ(*c.room, 50.0f);
    EXPECT_EQ(*c.efx, 50.0f);
    EXPECT_EQ(*c.distance, 50.0f);
    auto clean = fresh(44100);
    const Signal a = render(*used, x), b = render(*clean, x);
    for (int o = 0; o < 4; ++o) EXPECT_TRUE(sameBits(a.ch[o], b.ch[o])) << o;
}

}  // namespace
