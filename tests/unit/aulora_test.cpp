// aulora: eight-branch feedback-delay-network reverberator.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "recording_ui.h"

#include "aulora.cpp"
#include "bits.h"

using common::bitsOf;

namespace {

// The reverberator written out one branch and one register at a time, every history
// shifted at the end of the sample, the matrix summed row by row: the model the
// vectorised processor must match bit for bit.
//
// With `limited` set it also follows the rules for values outside every sensible
// range: decay times under 0.25 s (or NaN) count as 0.25 s; a crossover lowpass that
// would not be stable is dropped (no low band); a branch whose damping coefficients
// are not finite runs undamped (pole 0, input gain = pass gain); mix and level are held
// within +-1000; and at the end of a block the network is cleared if matrix row 0 (the
// sum of all branches) was not finite at some sample of the block or a filter state is
// not finite, the equalisers if their states are not, each smoother if it is not.
struct Reference {
    static constexpr uint32_t kFb[8] = {8192, 16384, 8192, 16384, 8192, 8192, 8192, 16384};
    static constexpr uint32_t kAp[8] = {1024, 2048, 2048, 2048, 2048, 2048, 1024, 1024};
    static constexpr float kT[8] = {0.153129f, 0.210389f, 0.127837f, 0.256891f,
                                    0.174713f, 0.192303f, 0.125f,    0.219991f};
    static constexpr float kA[8] = {0.020346f, 0.024421f, 0.031604f, 0.027333f,
                                    0.022904f, 0.029291f, 0.013458f, 0.019123f};

    float fR, T[8], P[8], kappa[8], omega, half, ms;
    uint32_t F[8], Q[8];
    float Din, fx, Tl, Tm, fh, f1, L1, f2, L2, mix, lev;
    std::vector<float> fb[8], ap[8], inL, inR;
    float lp[8][2], y[8][2], z[8][2], X[8][3];
    float eL[3], eR[3], eL2[3], eR2[3], m[2], g[2];
    uint32_t I;
    bool limited = false;

    void init(int rate)
    {
        const int R = rate < 1 ? 1 : (rate > 192000 ? 192000 : rate);
        fR = static_cast<float>(R);
        for (int k = 0; k < 8; ++k) {
            T[k] = floorf(kT[k] * fR + 0.5f);
            P[k] = floorf(kA[k] * fR + 0.5f);
            kappa[k] = (-6.9077554f * T[k]) / fR;
            F[k] = static_cast<uint32_t>(static_cast<int32_t>(T[k] - P[k])) & (kFb[k] - 1);
            Q[k] = static_cast<uint32_t>(static_cast<int32_t>(P[k] - 1.0f)) & (kAp[k] - 1);
            fb[k].assign(kFb[k], 0.0f);
            ap[k].assign(kAp[k], 0.0f);
        }
        omega = 6.2831855f / fR;
        half = 3.1415927f / fR;
        ms = 0.001f * fR;
        Din = 60, fx = 200, Tl = 3, Tm = 2, fh = 6000, f1 = 315, L1 = 0, f2 = 315, L2 = 0;
        mix = 0, lev = -20;
        inL.assign(8192, 0.0f);
        inR.assign(8192, 0.0f);
        std::memset(lp, 0, sizeof lp);
        std::memset(y, 0, sizeof y);
        std::memset(z, 0, sizeof z);
        std::memset(X, 0, sizeof X);
        std::memset(eL, 0, sizeof eL);
        std::memset(eR, 0, sizeof eR);
        std::memset(eL2, 0, sizeof eL2);
        std::memset(eR2, 0, sizeof eR2);
        m[0] = m[1] = g[0] = g[1] = 0.0f;
        I = 0;
    }

    static int parity(int v)
    {
        int p = 0;
        for (; v; v >>= 1) p ^= v & 1;
        return p;
    }

    static float atLeast(float v, float lo) { return v >= lo ? v : lo; }
    static float within(float v, float bound) { return std::min(std::max(v, -bound), bound); }

    void clearNetwork()
    {
        for (int k = 0; k < 8; ++k) {
            std::fill(fb[k].begin(), fb[k].end(), 0.0f);
            std::fill(ap[k].begin(), ap[k].end(), 0.0f);
        }
        std::memset(lp, 0, sizeof lp);
        std::memset(y, 0, sizeof y);
        std::memset(z, 0, sizeof z);
        std::memset(X, 0, sizeof X);
    }

    void run(int count, const float* left, const float* right, float* outL, float* outR)
    {
        const float im = 1.0f / (limited ? atLeast(Tm, 0.25f) : Tm);
        const float il = 1.0f / (limited ? atLeast(Tl, 0.25f) : Tl);
        const float c = cosf(fh * omega);
        // the float nearest to the tangent, from the widest tangent at hand
        const float t = static_cast<float>(tanl(static_cast<long double>(fx * half)));
        const float u = 1.0f / t;
        float b = 1.0f / (1.0f + u), a = (u - 1.0f) / (1.0f + u);
        if (limited && !(std::fabs(a) < 1.0f && std::isfinite(b))) a = b = 0.0f;
        float p[8], G[8], h[8];
        for (int k = 0; k < 8; ++k) {
            const float gm = expf(im * kappa[k]), gl = expf(il * kappa[k]);
            const float d = 1.0f - gm * gm, n = 1.0f - (gm * gm) * c;
            const float r = n / d;
            const float q = sqrtf(std::max((n * n) / (d * d) - 1.0f, 0.0f));
            p[k] = r - q;
            G[k] = ((q + 1.0f) - r) * gm;
            h[k] = gl / gm - 1.0f;
            if (limited && !(std::isfinite(p[k]) && std::isfinite(G[k]))) p[k] = 0.0f, G[k] = gm;
        }
        bool networkFailed = false;
        const uint32_t din = static_cast<uint32_t>(static_cast<int32_t>(Din * ms)) & 8191u;
        const float A1 = powf(10.0f, 0.05f * L1);
        const float tau1 = (f1 / sqrtf(std::max(A1, 0.0f))) * omega;
        const float k1 = (1.0f - tau1) / (tau1 + 1.0f), c1 = (-1.0f - k1) * cosf(f1 * omega);
        const float A2 = powf(10.0f, 0.05f * L2);
        const float tau2 = (f2 / sqrtf(std::max(A2, 0.0f))) * omega;
        const float k2 = (1.0f - tau2) / (tau2 + 1.0f), c2 = (-1.0f - k2) * cosf(f2 * omega);
        const float mu = 0.001f * (limited ? within(mix, 1000.0f) : mix);
        const float lambda = 0.001f * (limited ? within(lev, 1000.0f) : lev);

        for (int i = 0; i < count; ++i) {
            for (int k = 0; k < 8; ++k) {
                lp[k][0] = a * lp[k][1] + (X[k][2] + X[k][1]) * b;
                y[k][0] = (lp[k][0] * h[k] + X[k][1]) * G[k] + p[k] * y[k][1];
                fb[k][I & (kFb[k] - 1)] = y[k][0] * 0.35355338f + 1e-20f;
            }
            inL[I & 8191u] = left[i];
            inR[I & 8191u] = right[i];
            const float vL = 0.3f * inL[(I - din) & 8191u];
            const float vR = 0.3f * inR[(I - din) & 8191u];
            float A[8];
            for (int k = 0; k < 8; ++k) {
                const float gamma = (k % 2 == 0) ? 0.6f : -0.6f;
                const float v = (k % 2 == 0) ? vL : vR;
                const bool plus = (k == 0 || k == 1 || k == 4 || k == 5);
                const float s = (-gamma) * z[k][1] + fb[k][(I - F[k]) & (kFb[k] - 1)];
                const float w = plus ? s + v : s - v;
                ap[k][I & (kAp[k] - 1)] = w;
                z[k][0] = ap[k][(I - Q[k]) & (kAp[k] - 1)];
                A[k] = z[k][1] + gamma * w;
            }
            for (int r = 0; r < 8; ++r) {
                float sum = A[0];
                for (int k = 1; k < 8; ++k) sum = parity(r & k) ? sum - A[k] : sum + A[k];
                X[r][0] = sum;
            }
            if (!std::isfinite(X[0][0])) networkFailed = true;  // row 0 sums every branch
            const float xs[2] = {(X[2][0] + X[1][0]) * 0.37f, (X[1][0] - X[2][0]) * 0.37f};
            float* e1[2] = {eL, eR};
            float* e2[2] = {eL2, eR2};
            float sum[2];
            for (int ch = 0; ch < 2; ++ch) {
                const float x = xs[ch];
                float* e = e1[ch];
                e[0] = (x - k1 * e[2]) - c1 * e[1];
                const float yy = (((x + e[2]) + c1 * e[1]) + k1 * e[0] +
                                  (((e[2] - x) + c1 * e[1]) + k1 * e[0]) * A1) *
                                 0.5f;
                float* f = e2[ch];
                f[0] = (-(c2 * f[1]) - k2 * f[2]) + yy;
                const float beta = c2 * f[1] + f[2];
                sum[ch] = ((yy + beta) + k2 * f[0]) + (((beta - yy) + k2 * f[0]) * A2);
            }
            m[0] = 0.999f * m[1] + mu;
            g[0] = 0.999f * g[1] + lambda;
            const float wet = (m[0] + 1.0f) * 0.25f;
            const float dry = -0.5f * (m[0] + 1.0f) + 1.0f;
            const float gain = powf(10.0f, g[0] * 0.05f);
            outL[i] = (sum[0] * wet + dry * inL[I & 8191u]) * gain;
            outR[i] = (sum[1] * wet + dry * inR[I & 8191u]) * gain;
            for (int k = 0; k < 8; ++k) {
                X[k][2] = X[k][1];
                X[k][1] = X[k][0];
                lp[k][1] = lp[k][0];
                y[k][1] = y[k][0];
                z[k][1] = z[k][0];
            }
            for (float* e : {eL, eR, eL2, eR2}) {
                e[2] = e[1];
                e[1] = e[0];
            }
            m[1] = m[0];
            g[1] = g[0];
            ++I;
        }
        if (!limited || count <= 0) return;
        for (int k = 0; k < 8; ++k)
            if (!std::isfinite(lp[k][1]) || !std::isfinite(y[k][1])) networkFailed = true;
        if (networkFailed) clearNetwork();
        bool eqFailed = false;
        for (float* e : {eL, eR, eL2, eR2})
            if (!std::isfinite(e[1]) || !std::isfinite(e[2])) eqFailed = true;
        if (eqFailed)
            for (float* e : {eL, eR, eL2, eR2}) e[0] = e[1] = e[2] = 0.0f;
        if (!std::isfinite(m[1])) m[1] = 0.0f;
        if (!std::isfinite(g[1])) g[1] = 0.0f;
    }
};

constexpr uint32_t Reference::kFb[8];
constexpr uint32_t Reference::kAp[8];
constexpr float Reference::kT[8];
constexpr float Reference::kA[8];

// Runs the processor over whole signals in blocks of `block` samples.
struct Stereo {
    std::vector<float> left, right;
};

Stereo render(aulora& p, const std::vector<float>& l, const std::vector<float>& r, int block)
{
    Stereo out{std::vector<float>(l.size()), std::vector<float>(l.size())};
    for (size_t i = 0; i < l.size(); i += block) {
        const int n = static_cast<int>(std::min<size_t>(block, l.size() - i));
        float* ins[2] = {const_cast<float*>(&l[i]), const_cast<float*>(&r[i])};
        float* outs[2] = {&out.left[i], &out.right[i]};
        p.compute(n, ins, outs);
    }
    return out;
}

std::unique_ptr<aulora> fresh(int rate, int instructionSet = 2)
{
    std::unique_ptr<aulora> p(new aulora);
    p->init(rate);
    p->limitInstructionSet(instructionSet);
    return p;
}

// The instruction sets this machine can run: 0 (SSE2) up to the widest it has.
int widestSet() { return fresh(48000)->instructionSet(); }

std::vector<float> noise(size_t n, unsigned seed, float scale = 0.5f)
{
    std::mt19937 gen(seed);
    std::uniform_real_distribution<float> d(-scale, scale);
    std::vector<float> x(n);
    for (auto& v : x) v = d(gen);
    return x;
}

std::vector<float> unitImpulse(size_t n, size_t at = 0)
{
    std::vector<float> x(n, 0.0f);
    x[at] = 1.0f;
    return x;
}

// ---------------------------------------------------------------------------------
// Set-up

struct Lengths {
    int T, P, F, Q;
};

TEST(AuloraSetup, ReferenceLengthsAt44100And48000)
{
    const Lengths at44[8] = {{6753, 897, 5856, 896},   {9278, 1077, 8201, 1076},
                             {5638, 1394, 4244, 1393}, {11329, 1205, 10124, 1204},
                             {7705, 1010, 6695, 1009}, {8481, 1292, 7189, 1291},
                             {5513, 593, 4920, 592},   {9702, 843, 8859, 842}};
    const Lengths at48[8] = {{7350, 977, 6373, 976},   {10099, 1172, 8927, 1171},
                             {6136, 1517, 4619, 1516}, {12331, 1312, 11019, 1311},
                             {8386, 1099, 7287, 1098}, {9231, 1406, 7825, 1405},
                             {6000, 646, 5354, 645},   {10560, 918, 9642, 917}};
    for (int rate : {44100, 48000}) {
        auto p = fresh(rate);
        const Lengths* want = rate == 44100 ? at44 : at48;
        for (int k = 0; k < 8; ++k) {
            SCOPED_TRACE("rate " + std::to_string(rate) + " branch " + std::to_string(k));
            EXPECT_EQ(p->totalLength(k), static_cast<float>(want[k].T));
            EXPECT_EQ(p->allpassLength(k), static_cast<float>(want[k].P));
            EXPECT_EQ(p->feedbackOffset(k), want[k].F);
            EXPECT_EQ(p->allpassOffset(k), want[k].Q);
            // ln(0.001) per second of loop length
            EXPECT_EQ(p->decayExponent(k), (-6.9077554f * p->totalLength(k)) / float(rate));
        }
    }
}

// TORVIK_AULORA_ISA narrows the build that set-up takes, never widens it past what the
// processor has (that build would stop at its first instruction), and a value it does
// not know leaves the processor's choice.
TEST(AuloraSetup, InstructionSetRequestOnlyNarrows)
{
    struct Case {
        const char* request;
        int widest, want;
    };
    const Case cases[] = {{nullptr, 2, 2},  {"sse2", 2, 0},   {"avx2", 2, 1},  {"avx512", 2, 2},
                          {"avx512", 1, 1}, {"avx512", 0, 0}, {"avx2", 0, 0},  {"sse2", 0, 0},
                          {"", 2, 2},       {"AVX2", 2, 2},   {"avx2 ", 2, 2}, {"sse", 1, 1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.request ? c.request : "(unset)") + " on " +
                     std::to_string(c.widest));
        EXPECT_EQ(aulora::allowedInstructionSet(c.request, c.widest), c.want);
    }
}

TEST(AuloraSetup, OffsetsWrapAtHighRates)
{
    struct Case {
        int rate, k;
        Lengths want;
    } cases[] = {{96000, 1, {20197, 2344, 1469, 295}},
                 {192000, 4, {33545, 4398, 4571, 301}},
                 {500000, 4, {33545, 4398, 4571, 301}}};  // clamped to 192000
    for (const auto& c : cases) {
        SCOPED_TRACE(c.rate);
        auto p = fresh(c.rate);
        EXPECT_EQ(p->clampedRate(), std::min(c.rate, 192000));
        EXPECT_EQ(p->totalLength(c.k), static_cast<float>(c.want.T));
        EXPECT_EQ(p->allpassLength(c.k), static_cast<float>(c.want.P));
        EXPECT_EQ(p->feedbackOffset(c.k), c.want.F);
        EXPECT_EQ(p->allpassOffset(c.k), c.want.Q);
    }
}

TEST(AuloraSetup, RatesBelowOneClampToOne)
{
    const int allpassSize[8] = {1024, 2048, 2048, 2048, 2048, 2048, 1024, 1024};
    for (int rate : {0, -44100}) {
        auto p = fresh(rate);
        EXPECT_EQ(p->clampedRate(), 1);
        for (int k = 0; k < 8; ++k) {
            EXPECT_EQ(p->totalLength(k), 0.0f);
            EXPECT_EQ(p->allpassLength(k), 0.0f);
            EXPECT_EQ(p->feedbackOffset(k), 0);
            EXPECT_EQ(p->allpassOffset(k), allpassSize[k] - 1);
            EXPECT_EQ(bitsOf(p->decayExponent(k)), 0x80000000u);  // negative zero
        }
    }
}

// ---------------------------------------------------------------------------------
// Controls

TEST(AuloraControls, BoxesSlidersAndDeclaresInOrder)
{
    auto p = fresh(44100);
    RecordingUI ui;
    p->buildUserInterface(&ui);
    // clang-format off: one line per control, as the description reads
    const std::vector<std::string> want = {
        "declare:0=",
        "declare:tooltip=~ AULORA FEEDBACK DELAY NETWORK (FDN) & SCHROEDER ALLPASS-COMB "
        "REVERBERATOR (8x8). See Torvik's effects library for documentation and references",
        "hbox:Aulora",
        "declare:1=",
        "hbox:Input",
        "declare:1=",
        "declare:style=knob",
        "declare:tooltip=Delay in ms before reverberation begins",
        "declare:unit=ms",
        "vslider:In Delay",
        "close",
        "declare:2=",
        "hbox:Decay Times in Bands (see tooltips)",
        "declare:1=",
        "declare:style=knob",
        "declare:tooltip=Crossover frequency (Hz) separating low and middle frequencies",
        "declare:unit=Hz",
        "vslider:LF X",
        "declare:2=",
        "declare:style=knob",
        "declare:tooltip=T60 = time (in seconds) to decay 60dB in low-frequency band",
        "declare:unit=s",
        "vslider:Low RT60",
        "declare:3=",
        "declare:style=knob",
        "declare:tooltip=T60 = time (in seconds) to decay 60dB in middle band",
        "declare:unit=s",
        "vslider:Mid RT60",
        "declare:4=",
        "declare:style=knob",
        "declare:tooltip=Frequency (Hz) at which the high-frequency T60 is half the "
        "middle-band's T60",
        "declare:unit=Hz",
        "vslider:HF Damping",
        "close",
        "declare:3=",
        "hbox:RM Peaking Equalizer 1",
        "declare:1=",
        "declare:style=knob",
        "declare:tooltip=Center-frequency of second-order Regalia-Mitra peaking equalizer "
        "section 1",
        "declare:unit=Hz",
        "vslider:Eq1 Freq",
        "declare:2=",
        "declare:style=knob",
        "declare:tooltip=Peak level in dB of second-order Regalia-Mitra peaking equalizer "
        "section 1",
        "declare:unit=dB",
        "vslider:Eq1 Level",
        "close",
        "declare:4=",
        "hbox:RM Peaking Equalizer 2",
        "declare:1=",
        "declare:style=knob",
        "declare:tooltip=Center-frequency of second-order Regalia-Mitra peaking equalizer "
        "section 2",
        "declare:unit=Hz",
        "vslider:Eq2 Freq",
        "declare:2=",
        "declare:style=knob",
        "declare:tooltip=Peak level in dB of second-order Regalia-Mitra peaking equalizer "
        "section 2",
        "declare:unit=dB",
        "vslider:Eq2 Level",
        "close",
        "declare:5=",
        "hbox:Output",
        "declare:1=",
        "declare:style=knob",
        "declare:tooltip=-1 = dry, 1 = wet",
        "vslider:Dry/Wet Mix",
        "declare:2=",
        "declare:style=knob",
        "declare:tooltip=Output scale factor",
        "declare:unit=dB",
        "vslider:Level",
        "close",
        "close"};
    // clang-format on
    EXPECT_EQ(ui.calls, want);

    // Box declarations name no control; a control's own ones carry its zone.
    size_t d = 0;
    for (size_t i = 0; i < ui.calls.size(); ++i) {
        if (ui.calls[i].rfind("declare:", 0) != 0) continue;
        size_t next = i;
        while (ui.calls[next].rfind("declare:", 0) == 0) ++next;
        const std::string& target = ui.calls[next];
        const RecordedDeclare& rd = ui.declares[d++];
        if (target.rfind("vslider:", 0) == 0)
            EXPECT_EQ(rd.zone, ui.find(target.substr(8))->zone) << ui.calls[i];
        else
            EXPECT_EQ(rd.zone, nullptr) << ui.calls[i];
    }

    struct Slider {
        const char* label;
        const char* box;
        float* zone;
        float init, min, max, step;
    } sliders[] = {
        {"In Delay", "Aulora/Input", &p->inDelay, 60, 20, 100, 1},
        {"LF X", "Aulora/Decay Times in Bands (see tooltips)", &p->lfX, 200, 50, 1000, 1},
        {"Low RT60", "Aulora/Decay Times in Bands (see tooltips)", &p->lowRt60, 3, 1, 8, 0.1f},
        {"Mid RT60", "Aulora/Decay Times in Bands (see tooltips)", &p->midRt60, 2, 1, 8, 0.1f},
        {"HF Damping", "Aulora/Decay Times in Bands (see tooltips)", &p->hfDamping, 6000, 1500,
         23520, 1},
        {"Eq1 Freq", "Aulora/RM Peaking Equalizer 1", &p->eq1Freq, 315, 40, 2500, 1},
        {"Eq1 Level", "Aulora/RM Peaking Equalizer 1", &p->eq1Level, 0, -15, 15, 0.1f},
        {"Eq2 Freq", "Aulora/RM Peaking Equalizer 2", &p->eq2Freq, 315, 40, 2500, 1},
        {"Eq2 Level", "Aulora/RM Peaking Equalizer 2", &p->eq2Level, 0, -15, 15, 0.1f},
        {"Dry/Wet Mix", "Aulora/Output", &p->dryWetMix, 0, -1, 1, 0.01f},
        {"Level", "Aulora/Output", &p->outputLevel, -20, -70, 40, 0.1f},
    };
    ASSERT_EQ(ui.controls.size(), 11u);
    for (const auto& s : sliders) {
        SCOPED_TRACE(s.label);
        const RecordedControl* c = ui.find(s.label);
        ASSERT_NE(c, nullptr);
        EXPECT_EQ(c->kind, "vslider");
        EXPECT_EQ(c->boxes, s.box);
        EXPECT_EQ(c->zone, s.zone);
        EXPECT_EQ(c->init, s.init);
        EXPECT_EQ(c->min, s.min);
        EXPECT_EQ(c->max, s.max);
        EXPECT_EQ(c->step, s.step);
        EXPECT_EQ(*c->zone, s.init);  // init sets every control to its initial value
    }
}

// ---------------------------------------------------------------------------------
// Bit-for-bit against the one-branch-at-a-time model

struct Controls {
    float v[11];
};

float* zone(aulora& p, int i)
{
    float* z[11] = {&p.inDelay,  &p.lfX,     &p.lowRt60,  &p.midRt60,   &p.hfDamping,  &p.eq1Freq,
                    &p.eq1Level, &p.eq2Freq, &p.eq2Level, &p.dryWetMix, &p.outputLevel};
    return z[i];
}
float* zone(Reference& r, int i)
{
    float* z[11] = {&r.Din, &r.fx, &r.Tl, &r.Tm, &r.fh, &r.f1, &r.L1, &r.f2, &r.L2, &r.mix, &r.lev};
    return z[i];
}

// A random setting: mostly inside the declared ranges, sometimes beyond them where
// every formula still holds (decay times from 0.25 s, crossover below half the rate).
Controls randomControls(std::mt19937& gen, float rate)
{
    const float lo[11] = {20, 50, 1, 1, 1500, 40, -15, 40, -15, -1, -70};
    const float hi[11] = {100, 1000, 8, 8, 23520, 2500, 15, 2500, 15, 1, 40};
    const float wideLo[11] = {0, 1, 0.25f, 0.25f, 0, 1, -40, 1, -40, -3, -100};
    const float wideHi[11] = {300, 0.45f * rate, 50, 50, 3 * rate, 0.45f * rate,
                              40,  0.45f * rate, 40, 3,  60};
    std::uniform_real_distribution<float> unit(0.0f, 1.0f);
    Controls c;
    for (int i = 0; i < 11; ++i) {
        const bool wide = unit(gen) < 0.15f;
        const float a = wide ? wideLo[i] : lo[i], b = wide ? wideHi[i] : hi[i];
        c.v[i] = a + (b - a) * unit(gen);
    }
    return c;
}

TEST(AuloraModel, MatchesBitForBitWithChangingControlsAndBlockSizes)
{
    // 88200 Hz has an allpass offset of 18 samples and 1 Hz offsets of 0: there every
    // block runs one sample at a time, as do the odd block sizes and, below, a
    // pre-delay within a block of the pre-delay line's length.
    // Every instruction set the machine has runs the same model: SSE2 four samples to a
    // vector, AVX2 eight and AVX-512 sixteen, each falling back to the narrower ones for
    // chunks that are not a multiple of its width.
    for (int set = 0; set <= widestSet(); ++set)
        for (int rate : {44100, 48000, 96000, 192000, 22050, 8000, 88200, 1}) {
            SCOPED_TRACE(rate);
            SCOPED_TRACE(set);
            auto p = fresh(rate, set);
            std::unique_ptr<Reference> ref(new Reference);
            ref->init(rate);
            ref->limited = rate == 1;  // at 1 Hz the formulas themselves leave the finite numbers
            std::mt19937 gen(static_cast<unsigned>(rate));
            std::uniform_int_distribution<int> blockSize(1, 300);
            std::uniform_int_distribution<int> kind(0, 3);
            const size_t total = 6 * static_cast<size_t>(std::max(rate, 44100));
            std::vector<float> l(512), r(512), pl(512), pr(512), rl(512), rr(512);
            size_t done = 0;
            int blocks = 0;
            while (done < total) {
                const int n = blockSize(gen);
                if (blocks % 7 == 0) {
                    const Controls c = randomControls(gen, static_cast<float>(rate));
                    for (int i = 0; i < 11; ++i) *zone(*p, i) = *zone(*ref, i) = c.v[i];
                    if (blocks % 3 == 0 && rate == 48000) p->inDelay = ref->Din = 169.5f;  // 8136
                }
                // signal: noise, a lone impulse, silence, or a loud burst
                const int what = kind(gen);
                auto x = noise(n, gen(), what == 3 ? 4.0f : 0.5f);
                auto xr = noise(n, gen(), 0.5f);
                if (what == 1) std::fill(x.begin(), x.end(), 0.0f), x[0] = 1.0f;
                if (what == 2)
                    std::fill(x.begin(), x.end(), 0.0f), std::fill(xr.begin(), xr.end(), 0.0f);
                std::copy(x.begin(), x.end(), l.begin());
                std::copy(xr.begin(), xr.end(), r.begin());
                ref->run(n, l.data(), r.data(), rl.data(), rr.data());
                if (blocks % 5 == 0) {
                    // outputs in the input buffers
                    std::copy(l.begin(), l.begin() + n, pl.begin());
                    std::copy(r.begin(), r.begin() + n, pr.begin());
                    float* io[2] = {pl.data(), pr.data()};
                    p->compute(n, io, io);
                } else {
                    float* ins[2] = {l.data(), r.data()};
                    float* outs[2] = {pl.data(), pr.data()};
                    p->compute(n, ins, outs);
                }
                if (blocks % 11 == 0) {
                    float* none[2] = {nullptr, nullptr};
                    p->compute(0, none, none);  // an empty block changes nothing
                    p->compute(-3, none, none);
                }
                ASSERT_EQ(0, std::memcmp(pl.data(), rl.data(), n * sizeof(float)))
                    << "block " << blocks;
                ASSERT_EQ(0, std::memcmp(pr.data(), rr.data(), n * sizeof(float)))
                    << "block " << blocks;
                done += n;
                ++blocks;
            }
        }
}

TEST(AuloraModel, InitResetsEverythingIncludingControls)
{
    auto used = fresh(48000);
    used->midRt60 = 7.0f;
    used->dryWetMix = 0.8f;
    used->outputLevel = 3.0f;
    const auto x = noise(20000, 5);
    render(*used, x, x, 64);
    used->init(48000);
    auto clean = fresh(48000);
    const auto y = noise(30000, 6);
    const Stereo a = render(*used, y, y, 64), b = render(*clean, y, y, 64);
    EXPECT_EQ(0, std::memcmp(a.left.data(), b.left.data(), y.size() * 4));
    EXPECT_EQ(0, std::memcmp(a.right.data(), b.right.data(), y.size() * 4));
    EXPECT_EQ(used->midRt60, 2.0f);
}

// ---------------------------------------------------------------------------------
// Worked values

TEST(AuloraResponse, ImpulseAtDefaultsGivesTheDryShareAtOnce)
{
    for (int rate : {44100, 48000}) {
        auto p = fresh(rate);
        const auto x = unitImpulse(64);
        const std::vector<float> silent(64, 0.0f);
        const Stereo out = render(*p, x, silent, 64);
        EXPECT_EQ(out.left[0], 0.5f * powf(10.0f, -0.001f));
        EXPECT_NEAR(out.left[0], 0.49885f, 5e-6);
        EXPECT_EQ(bitsOf(out.right[0]), 0u);
    }
}

// The first sample at which an impulse on the left changes the output, after the dry
// sample itself: compared with the same run without the impulse, since the network's
// anti-denormal offsets circulate either way.
size_t firstWetSample(int rate, float inDelay, std::vector<float>* left = nullptr,
                      std::vector<float>* right = nullptr)
{
    auto withImpulse = fresh(rate), without = fresh(rate);
    withImpulse->inDelay = without->inDelay = inDelay;
    const size_t n = 12000;
    const auto x = unitImpulse(n);
    const std::vector<float> silent(n, 0.0f);
    const Stereo a = render(*withImpulse, x, silent, 64), b = render(*without, silent, silent, 64);
    for (size_t i = 1; i < n; ++i)
        if (bitsOf(a.left[i]) != bitsOf(b.left[i]) || bitsOf(a.right[i]) != bitsOf(b.right[i])) {
            if (left) *left = a.left;
            if (right) *right = a.right;
            return i;
        }
    return 0;
}

TEST(AuloraResponse, WetSignalStartsAfterThePreDelay)
{
    struct Case {
        int rate;
        float inDelay;
        size_t din;
    } cases[] = {
        {48000, 60, 2880}, {44100, 60, 2646}, {96000, 100, 1408}, {48000, 20, 960}, {44100, 0, 0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.rate) + " Hz, " + std::to_string(c.inDelay) + " ms");
        if (c.din == 0) {
            // no pre-delay: the allpasses' direct path reaches the output with the dry
            // sample itself
            auto p = fresh(c.rate), q = fresh(c.rate);
            p->inDelay = 0.0f;
            const Stereo a = render(*p, unitImpulse(64), std::vector<float>(64, 0.0f), 64);
            const Stereo b = render(*q, unitImpulse(64), std::vector<float>(64, 0.0f), 64);
            EXPECT_NE(bitsOf(a.right[0]), 0u);
            EXPECT_NE(bitsOf(a.left[0]), bitsOf(b.left[0]));
            continue;
        }
        EXPECT_EQ(firstWetSample(c.rate, c.inDelay), c.din);
    }
}

TEST(AuloraResponse, FirstWetSampleIsOppositeInTheTwoChannels)
{
    std::vector<float> l, r;
    const size_t at = firstWetSample(48000, 60, &l, &r);
    ASSERT_EQ(at, 2880u);
    // Only row 2 of the matrix carries the impulse there, entering the left pick-off
    // with + and the right with -: 4 * 0.6 * 0.3 = 0.72 through the pick-off gain.
    EXPECT_NE(l[at], 0.0f);
    EXPECT_EQ(l[at], -r[at]);
    // the two equaliser sections at 0 dB pass 0.72 * 0.37 with a factor near 1
    // (the first output sample of an allpass is its coefficient k), times wet and gain
    EXPECT_GT(std::fabs(l[at]), 1e-3f);
}

TEST(AuloraResponse, MixExtremesOnceSettled)
{
    const int rate = 48000, settle = 30000, n = 20000;
    for (float mix : {-1.0f, 1.0f}) {
        SCOPED_TRACE(mix);
        auto p = fresh(rate), silentTwin = fresh(rate);
        p->dryWetMix = silentTwin->dryWetMix = mix;
        auto x = noise(settle + n, 9);
        auto xr = noise(settle + n, 10);
        std::fill(x.begin(), x.begin() + settle, 0.0f);
        std::fill(xr.begin(), xr.begin() + settle, 0.0f);
        const Stereo out = render(*p, x, xr, 64);
        const float gain = powf(10.0f, -20.0f * 0.05f);  // the level, settled
        if (mix < 0) {
            // the input times the level gain; what remains of the wet signal is the
            // smoother's distance from -1 (3e-5)
            for (int i = settle; i < settle + n; ++i) {
                ASSERT_NEAR(out.left[i], x[i] * gain, 3e-6f) << i;
                ASSERT_NEAR(out.right[i], xr[i] * gain, 3e-6f) << i;
            }
        } else {
            // the wet signal alone: the output at a sample does not move with the input
            // of that same sample (the wet path is at least a pre-delay late)
            auto y = x, yr = xr;
            for (int i = settle; i < settle + n; i += 97) y[i] += 1.0f, yr[i] -= 1.0f;
            auto q = fresh(rate);
            q->dryWetMix = mix;
            const Stereo bumped = render(*q, y, yr, 64);
            for (int i = settle; i < settle + 2000; i += 97) {
                ASSERT_NEAR(bumped.left[i], out.left[i], 3e-6f) << i;
                ASSERT_NEAR(bumped.right[i], out.right[i], 3e-6f) << i;
            }
            double energy = 0;
            for (int i = settle; i < settle + n; ++i) energy += double(out.left[i]) * out.left[i];
            EXPECT_GT(energy, 1e-3);  // and the wet signal is there
        }
    }
}

TEST(AuloraResponse, ControlChangeActsFromTheNextBlock)
{
    auto a = fresh(48000), b = fresh(48000);
    const auto x = noise(48000, 3), xr = noise(48000, 4);
    const int split = 64 * 200;
    const std::vector<float> x1(x.begin(), x.begin() + split), xr1(xr.begin(), xr.begin() + split);
    const std::vector<float> x2(x.begin() + split, x.end()), xr2(xr.begin() + split, xr.end());
    render(*a, x1, xr1, 64);
    render(*b, x1, xr1, 64);
    b->midRt60 = 6.0f;
    b->eq1Level = 9.0f;
    const Stereo ra = render(*a, x2, xr2, 64), rb = render(*b, x2, xr2, 64);
    // the changed decay and equaliser act on the very first sample of the block
    EXPECT_NE(bitsOf(ra.left[0]), bitsOf(rb.left[0]));
}

// ---------------------------------------------------------------------------------
// Values far outside the ranges: never a lasting NaN, never a lasting silence

bool allFinite(const std::vector<float>& v, size_t from = 0, size_t to = SIZE_MAX)
{
    for (size_t i = from; i < std::min(to, v.size()); ++i)
        if (!std::isfinite(v[i])) return false;
    return true;
}

double energy(const std::vector<float>& v, size_t from, size_t to)
{
    double e = 0;
    for (size_t i = from; i < to; ++i) e += double(v[i]) * v[i];
    return e;
}

// Equal bits, or both NaN (a NaN's payload is no part of the behaviour).
bool sameSample(float a, float b)
{
    return bitsOf(a) == bitsOf(b) || (std::isnan(a) && std::isnan(b));
}

// Runs processor and limited model side by side in blocks of 64 and reports the first
// sample where they differ (or SIZE_MAX).
size_t firstDifference(aulora& p, Reference& ref, const std::vector<float>& l,
                       const std::vector<float>& r, Stereo& out)
{
    out = Stereo{std::vector<float>(l.size()), std::vector<float>(l.size())};
    std::vector<float> rl(64), rr(64);
    for (size_t i = 0; i < l.size(); i += 64) {
        const int n = static_cast<int>(std::min<size_t>(64, l.size() - i));
        float* ins[2] = {const_cast<float*>(&l[i]), const_cast<float*>(&r[i])};
        float* outs[2] = {&out.left[i], &out.right[i]};
        p.compute(n, ins, outs);
        ref.run(n, &l[i], &r[i], rl.data(), rr.data());
        for (int j = 0; j < n; ++j)
            if (!sameSample(out.left[i + j], rl[j]) || !sameSample(out.right[i + j], rr[j]))
                return i + j;
    }
    return SIZE_MAX;
}

TEST(AuloraLimits, BadValuesFollowTheRulesAndLeaveNoLastingNanOrSilence)
{
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    struct Case {
        const char* what;
        int control;
        float value;
        bool finiteMeanwhile;  // is the output finite while the value holds?
    } cases[] = {
        {"Mid RT60 0", 3, 0.0f, true},
        {"Mid RT60 -2", 3, -2.0f, true},
        {"Mid RT60 0.1", 3, 0.1f, true},
        {"Mid RT60 NaN", 3, nan, true},
        {"Mid RT60 inf", 3, inf, true},
        {"Mid RT60 1e9", 3, 1e9f, true},
        {"Low RT60 0", 2, 0.0f, true},
        {"Low RT60 -0", 2, -0.0f, true},
        {"Low RT60 -5", 2, -5.0f, true},
        {"Low RT60 NaN", 2, nan, true},
        {"LF X 0", 1, 0.0f, true},
        {"LF X -300", 1, -300.0f, true},
        {"LF X 30000", 1, 30000.0f, true},
        {"LF X NaN", 1, nan, true},
        {"HF Damping NaN", 4, nan, true},
        {"HF Damping inf", 4, inf, true},
        {"In Delay NaN", 0, nan, true},
        {"In Delay -1e30", 0, -1e30f, true},
        {"Eq1 Level -1000", 6, -1000.0f, false},
        {"Eq1 Level NaN", 6, nan, false},
        {"Eq2 Level 1e30", 8, 1e30f, false},
        {"Eq1 Freq 0", 5, 0.0f, false},
        {"Eq2 Freq -500", 7, -500.0f, false},
        {"Dry/Wet Mix NaN", 9, nan, false},
        {"Dry/Wet Mix 1e38", 9, 1e38f, false},
        {"Level NaN", 10, nan, false},
        {"Level 3e38", 10, 3e38f, false},
        {"Level -inf", 10, -inf, false},
    };
    const int rate = 48000;
    const size_t before = 24000, during = 48000, after = 96000;
    const auto x = noise(before + during + after, 21);
    const auto xr = noise(before + during + after, 22);
    auto slice = [&](const std::vector<float>& v, size_t from, size_t to) {
        return std::vector<float>(v.begin() + from, v.begin() + to);
    };
    // what a healthy object gives over the last half second
    auto healthy = fresh(rate);
    const Stereo good = render(*healthy, x, xr, 64);
    const size_t end = before + during + after;
    const double goodEnergy = energy(good.left, end - 24000, end);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // the cases take the machine's instruction sets in turn
        auto p = fresh(rate, static_cast<int>(&c - cases) % (widestSet() + 1));
        std::unique_ptr<Reference> ref(new Reference);
        ref->init(rate);
        ref->limited = true;
        Stereo out;
        const float normal = *zone(*p, c.control);
        ASSERT_EQ(firstDifference(*p, *ref, slice(x, 0, before), slice(xr, 0, before), out),
                  SIZE_MAX);
        *zone(*p, c.control) = *zone(*ref, c.control) = c.value;
        ASSERT_EQ(firstDifference(*p, *ref, slice(x, before, before + during),
                                  slice(xr, before, before + during), out),
                  SIZE_MAX);
        if (c.finiteMeanwhile) {
            EXPECT_TRUE(allFinite(out.left) && allFinite(out.right));
        }
        *zone(*p, c.control) = *zone(*ref, c.control) = normal;
        ASSERT_EQ(firstDifference(*p, *ref, slice(x, before + during, end),
                                  slice(xr, before + during, end), out),
                  SIZE_MAX);
        // back to normal: finite after a short moment for the smoothers, and as loud
        // as an object that never saw the value
        EXPECT_TRUE(allFinite(out.left, 8192) && allFinite(out.right, 8192));
        const double e = energy(out.left, after - 24000, after);
        EXPECT_GT(e, 0.5 * goodEnergy);
        EXPECT_LT(e, 2.0 * goodEnergy);
    }
}

TEST(AuloraLimits, ShortDecayTimesActAsAQuarterSecond)
{
    const auto x = noise(30000, 50), xr = noise(30000, 51);
    auto quarter = fresh(48000);
    quarter->midRt60 = quarter->lowRt60 = 0.25f;
    const Stereo want = render(*quarter, x, xr, 64);
    for (float t : {0.0f, -0.0f, 0.1f, -3.0f, -std::numeric_limits<float>::infinity(),
                    std::numeric_limits<float>::quiet_NaN()}) {
        SCOPED_TRACE(t);
        auto p = fresh(48000);
        p->midRt60 = p->lowRt60 = t;
        const Stereo got = render(*p, x, xr, 64);
        EXPECT_EQ(0, std::memcmp(got.left.data(), want.left.data(), x.size() * 4));
        EXPECT_EQ(0, std::memcmp(got.right.data(), want.right.data(), x.size() * 4));
    }
}

TEST(AuloraLimits, UnstableCrossoverMeansNoLowBand)
{
    // Without a low band every frequency decays with the mid-band time: the same as
    // a low-band time equal to the mid-band one.
    const auto x = noise(30000, 52), xr = noise(30000, 53);
    auto flat = fresh(48000);
    flat->lowRt60 = flat->midRt60;
    const Stereo want = render(*flat, x, xr, 64);
    for (float f : {0.0f, -200.0f, 24000.0f, 30000.0f, std::numeric_limits<float>::quiet_NaN()}) {
        SCOPED_TRACE(f);
        auto p = fresh(48000);
        p->lfX = f;
        const Stereo got = render(*p, x, xr, 64);
        EXPECT_EQ(0, std::memcmp(got.left.data(), want.left.data(), x.size() * 4));
        EXPECT_EQ(0, std::memcmp(got.right.data(), want.right.data(), x.size() * 4));
    }
}

TEST(AuloraLimits, RateOfOneHzFollowsTheRules)
{
    auto p = fresh(1);
    std::unique_ptr<Reference> ref(new Reference);
    ref->init(1);
    ref->limited = true;
    const auto x = noise(20000, 30), xr = noise(20000, 31);
    Stereo out;
    EXPECT_EQ(firstDifference(*p, *ref, x, xr, out), SIZE_MAX);
    EXPECT_TRUE(allFinite(out.left) && allFinite(out.right));
}

TEST(AuloraLimits, NanInputIsForgottenOnceItHasPassed)
{
    for (int set = 0; set <= widestSet(); ++set) {
        SCOPED_TRACE(set);
        auto p = fresh(48000, set), healthy = fresh(48000);
        std::unique_ptr<Reference> ref(new Reference);
        ref->init(48000);
        ref->limited = true;
        auto x = noise(96000, 40);
        auto y = x;
        y[1000] = std::numeric_limits<float>::quiet_NaN();
        Stereo out;
        EXPECT_EQ(firstDifference(*p, *ref, y, x, out), SIZE_MAX);
        const Stereo good = render(*healthy, x, x, 64);
        // NaN in the dry sample and in the block where the pre-delay delivers it, then
        // a network that starts again
        EXPECT_TRUE(allFinite(out.left, 1001, 1000 + 2880));
        EXPECT_TRUE(allFinite(out.left, 1000 + 2880 + 64));
        const double e = energy(out.left, 72000, 96000), g = energy(good.left, 72000, 96000);
        EXPECT_GT(e, 0.5 * g);
        EXPECT_LT(e, 2.0 * g);
    }
}

}  // namespace
