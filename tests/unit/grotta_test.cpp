// grotta: allpass chain into four parallel combs, fixed delays in samples.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>
#include <random>
#include <vector>

#include "recording_ui.h"

#include "grotta.cpp"

namespace {

// The reverberator written out sample by sample, register by register, with the tap
// registers shifted at the end of every sample: the model the processor must match
// bit for bit.
struct Reference {
    float fb = 1.0f;
    int32_t writeIndex = 0;
    float ap1[512] = {}, ap2[128] = {}, ap3[64] = {};
    float c1l[2048] = {}, c2l[2048] = {}, c3l[4096] = {}, c4l[4096] = {};
    float t1[2] = {}, t2[2] = {}, t3[2] = {}, tc1[2] = {}, tc2[2] = {}, tc3[2] = {}, tc4[2] = {};

    static uint32_t at(int32_t t, int32_t back, uint32_t size)
    {
        return (static_cast<uint32_t>(t) - static_cast<uint32_t>(back)) & (size - 1);
    }

    void run(int count, const float* x, float* o1, float* o2, float* o3, float* o4)
    {
        const float k1 = fb * 0.773f, k2 = fb * 0.802f, k3 = fb * 0.753f, k4 = fb * 0.733f;
        for (int i = 0; i < count; ++i) {
            const int32_t t = writeIndex;
            const float a1 = (0.7f * t1[1]) + (0.06f * x[i]);
            ap1[at(t, 0, 512)] = a1;
            t1[0] = ap1[at(t, 346, 512)];
            const float a2 = ((0.7f * t2[1]) + t1[1]) + (-0.7f * a1);
            ap2[at(t, 0, 128)] = a2;
            t2[0] = ap2[at(t, 112, 128)];
            const float a3 = ((0.7f * t3[1]) + t2[1]) + (-0.7f * a2);
            ap3[at(t, 0, 64)] = a3;
            t3[0] = ap3[at(t, 36, 64)];
            const float s = (-0.7f * a3) + t3[1];
            const float c1 = (k1 * tc1[1]) + s;
            c1l[at(t, 0, 2048)] = c1;
            tc1[0] = c1l[at(t, 1867, 2048)];
            const float c2 = (k2 * tc2[1]) + s;
            c2l[at(t, 0, 2048)] = c2;
            tc2[0] = c2l[at(t, 1601, 2048)];
            const float c3 = (k3 * tc3[1]) + s;
            c3l[at(t, 0, 4096)] = c3;
            tc3[0] = c3l[at(t, 2053, 4096)];
            const float c4 = s + (k4 * tc4[1]);
            c4l[at(t, 0, 4096)] = c4;
            tc4[0] = c4l[at(t, 2251, 4096)];
            const float y = 4.0f * (((c2 + c1) + c3) + c4);
            o1[i] = y;
            o2[i] = -y;
            o3[i] = 0.0f;
            o4[i] = 0.0f;
            writeIndex = static_cast<int32_t>(static_cast<uint32_t>(writeIndex) + 1u);
            for (float* r : {t1, t2, t3, tc1, tc2, tc3, tc4}) r[1] = r[0];
        }
    }
};

struct Outputs {
    std::vector<float> ch[4];
    explicit Outputs(size_t n)
    {
        for (auto& c : ch) c.assign(n, 0.0f);
    }
};

// Runs the processor over `input` in blocks of `block` samples.
Outputs render(grotta& p, const std::vector<float>& input, int block)
{
    Outputs out(input.size());
    for (size_t i = 0; i < input.size(); i += block) {
        const int n = static_cast<int>(std::min<size_t>(block, input.size() - i));
        float* in[1] = {const_cast<float*>(input.data() + i)};
        float* o[4] = {out.ch[0].data() + i, out.ch[1].data() + i, out.ch[2].data() + i,
                       out.ch[3].data() + i};
        p.compute(n, in, o);
    }
    return out;
}

std::unique_ptr<grotta> fresh(int rate = 48000)
{
    std::unique_ptr<grotta> p(new grotta);
    p->init(rate);
    return p;
}

std::vector<float> impulse(size_t n)
{
    std::vector<float> x(n, 0.0f);
    x[0] = 1.0f;
    return x;
}

std::vector<float> noise(size_t n, unsigned seed)
{
    std::mt19937 gen(seed);
    std::uniform_real_distribution<float> d(-1.0f, 1.0f);
    std::vector<float> x(n);
    for (auto& v : x) v = d(gen);
    return x;
}

TEST(Grotta, DescribesOneSliderInItsOwnBox)
{
    auto p = fresh();
    RecordingUI ui;
    p->buildUserInterface(&ui);
    EXPECT_EQ(p->getNumInputs(), 1);
    EXPECT_EQ(p->getNumOutputs(), 4);
    ASSERT_EQ(ui.controls.size(), 1u);
    const RecordedControl& c = ui.controls[0];
    EXPECT_EQ(c.kind, "hslider");
    EXPECT_EQ(c.boxes, "grotta");
    EXPECT_EQ(c.label, "fb scaling");
    EXPECT_EQ(c.init, 1.0f);
    EXPECT_EQ(c.min, 0.0f);
    EXPECT_EQ(c.max, 10.0f);
    EXPECT_EQ(c.step, 0.01f);
    EXPECT_EQ(*c.zone, 1.0f);
    EXPECT_TRUE(ui.declares.empty());
    EXPECT_EQ(ui.calls, (std::vector<std::string>{"vbox:grotta", "hslider:fb scaling", "close"}));
    EXPECT_EQ(ui.opened, ui.closed);
}

// The impulse passes all three allpasses and all four combs at once (each gives back
// -0.7 of what enters), then returns after the 37-sample loop of the last allpass,
// its multiples, and the 113-sample loop of the middle one.
TEST(Grotta, ImpulseResponseOpensWithTheFourPathSumAndTheAllpassEchoes)
{
    auto p = fresh();
    Outputs out = render(*p, impulse(2048), 64);
    EXPECT_NEAR(out.ch[0][0], -0.32928f, 1e-6f);
    EXPECT_NEAR(out.ch[1][0], 0.32928f, 1e-6f);
    std::vector<int> nonzero;
    for (int i = 0; i < 1602; ++i)
        if (out.ch[0][i] != 0.0f) nonzero.push_back(i);
    ASSERT_GE(nonzero.size(), 5u);
    EXPECT_EQ(std::vector<int>(nonzero.begin(), nonzero.begin() + 5),
              (std::vector<int>{0, 37, 74, 111, 113}));
    for (int i = 0; i < 2048; ++i) {
        ASSERT_EQ(out.ch[1][i], -out.ch[0][i]) << i;
        ASSERT_TRUE(std::signbit(out.ch[1][i]) != std::signbit(out.ch[0][i])) << i;
        ASSERT_EQ(out.ch[2][i], 0.0f) << i;
        ASSERT_EQ(out.ch[3][i], 0.0f) << i;
    }
}

// With no comb feedback each comb passes the allpass chain's output straight through,
// so output 1 is 16 times that output. The chain is modelled here in double precision
// as three textbook allpasses in series, a[n] = in[n] + 0.7 a[n-D],
// out[n] = a[n-D] - 0.7 a[n], with D = 347, 113, 37.
TEST(Grotta, WithoutFeedbackTheCombsPassTheAllpassChainSixteenfold)
{
    const size_t n = 6000;
    const std::vector<float> x = noise(n, 7);
    auto p = fresh();
    Outputs out(n);
    {
        RecordingUI ui;
        p->buildUserInterface(&ui);
        *ui.find("fb scaling")->zone = 0.0f;
        out = render(*p, x, 64);
    }
    std::vector<double> stage(n), next(n);
    for (size_t i = 0; i < n; ++i) stage[i] = 0.06 * x[i];
    for (int D : {347, 113, 37}) {
        std::vector<double> a(n);
        for (size_t i = 0; i < n; ++i) {
            const double back = i >= static_cast<size_t>(D) ? a[i - D] : 0.0;
            a[i] = stage[i] + 0.7 * back;
            next[i] = back - 0.7 * a[i];
        }
        stage = next;
    }
    for (size_t i = 0; i < n; ++i) ASSERT_NEAR(out.ch[0][i], 16.0 * stage[i], 2e-6) << i;
}

// Bit for bit against the register-level model: noise, block sizes that do not divide
// the line lengths (and an empty block), changes of the control between blocks, runs
// long enough to wrap every line many times, and several rates (which change nothing).
TEST(Grotta, MatchesTheSampleBySampleModelBitForBit)
{
    const std::vector<float> x = noise(40000, 3);
    const int blocks[] = {64, 1, 0, 7, 100, 64, 333, 5, 4096};
    const float fbs[] = {1.0f, 0.5f, 1.2f, 0.0f, 1.0f, 0.9f, 1.1f, 1.0f, 0.97f};
    std::vector<float> first;
    for (int rate : {48000, 44100, 96000, 1}) {
        std::unique_ptr<grotta> p(new grotta);
        p->init(rate);
        RecordingUI ui;
        p->buildUserInterface(&ui);
        float* fb = ui.find("fb scaling")->zone;
        std::unique_ptr<Reference> ref(new Reference);
        std::vector<float> got[4], want[4];
        for (int c = 0; c < 4; ++c) {
            got[c].assign(x.size(), 1.0f);
            want[c].assign(x.size(), 2.0f);
        }
        size_t pos = 0;
        for (int b = 0; pos < x.size(); ++b) {
            const int n = static_cast<int>(std::min<size_t>(blocks[b % 9], x.size() - pos));
            *fb = ref->fb = fbs[b % 9];
            float* in[1] = {const_cast<float*>(x.data() + pos)};
            float* o[4] = {&got[0][pos], &got[1][pos], &got[2][pos], &got[3][pos]};
            p->compute(n, in, o);
            ref->run(n, x.data() + pos, &want[0][pos], &want[1][pos], &want[2][pos], &want[3][pos]);
            pos += n;
        }
        for (int c = 0; c < 4; ++c)
            ASSERT_EQ(0, std::memcmp(got[c].data(), want[c].data(), x.size() * sizeof(float)))
                << "rate " << rate << " output " << c;
        if (first.empty())
            first = got[0];
        else
            EXPECT_EQ(first, got[0]) << "rate " << rate << " changed the output";
    }
}

TEST(Grotta, InitClearsEverything)
{
    const std::vector<float> x = noise(5000, 11);
    auto used = fresh();
    RecordingUI ui;
    used->buildUserInterface(&ui);
    *ui.find("fb scaling")->zone = 1.1f;
    render(*used, x, 64);
    used->init(44100);
    EXPECT_EQ(*ui.find("fb scaling")->zone, 1.0f);
    auto clean = fresh(44100);
    EXPECT_EQ(render(*used, x, 64).ch[0], render(*clean, x, 64).ch[0]);
}

// Loop gains below 1 let the tail die away; past 1 / 0.802 the second comb
// recirculates without loss and the tail grows.
TEST(Grotta, TailDecaysAtTheDefaultAndGrowsPastTheStabilityLimit)
{
    struct Case {
        float fb;
        bool grows;
    } cases[] = {{0.5f, false}, {1.0f, false}, {1.2f, false}, {1.3f, true}, {2.0f, true}};
    const size_t n = 48000 * 4;
    for (const Case& c : cases) {
        auto p = fresh();
        RecordingUI ui;
        p->buildUserInterface(&ui);
        *ui.find("fb scaling")->zone = c.fb;
        Outputs out = render(*p, impulse(n), 64);
        auto energy = [&](size_t from, size_t to) {
            double e = 0;
            for (size_t i = from; i < to; ++i) e += double(out.ch[0][i]) * out.ch[0][i];
            return e;
        };
        const double early = energy(2000, 50000), late = energy(n - 48000, n);
        if (c.grows)
            EXPECT_GT(late, early) << "fb " << c.fb;
        else
            EXPECT_LT(late, early * 1e-2) << "fb " << c.fb;
    }
}

}  // namespace
