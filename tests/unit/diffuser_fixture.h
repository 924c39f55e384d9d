// Small helpers shared by the tests of the allpass diffusers: a processor with its
// control zones found by label, and block-wise runs over an input signal.
#pragma once
#include <gtest/gtest.h>
#if defined(__SSE__)
#include <xmmintrin.h>
#endif

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "recording_ui.h"

template <class Processor> class Rig {
public:
    explicit Rig(int rate) : p(new Processor)
    {
        p->init(rate);
        p->buildUserInterface(&ui);
    }

    float& control(const std::string& label)
    {
        const RecordedControl* c = ui.find(label);
        if (c == nullptr) {
            ADD_FAILURE() << "no control " << label;
            static float dummy;
            return dummy;
        }
        return *c->zone;
    }

    void set(const std::map<std::string, float>& values)
    {
        for (const auto& kv : values) control(kv.first) = kv.second;
    }

    // Runs `in` through the processor in blocks of `block` samples.
    std::vector<float> run(const std::vector<float>& in, int block = 64)
    {
        std::vector<float> out(in.size());
        for (size_t k = 0; k < in.size(); k += size_t(block)) {
            const int n = int(std::min(in.size() - k, size_t(block)));
            float* i = const_cast<float*>(in.data() + k);
            float* o = out.data() + k;
            p->compute(n, &i, &o);
        }
        return out;
    }

    std::unique_ptr<Processor> p;
    RecordingUI ui;
};

// The x86 truncating conversion itself (cvttss2si), for the reference models; where
// there is none, its result written out: toward zero in range, else -2^31 (NaN too).
#if defined(__SSE__)
inline int32_t x86_truncate(float v) { return _mm_cvtt_ss2si(_mm_set_ss(v)); }
#else
inline int32_t x86_truncate(float v)
{
    return v > -2147483904.0f && v < 2147483648.0f ? static_cast<int32_t>(v) : INT32_MIN;
}
#endif

// The linear tap written out for the reference models: the integer part, the two
// weights, and the near and far positions in a line of N samples at counter t.
struct ReferenceTaps {
    struct Tap {
        int32_t i;
        float w0, w1;
    };
    static Tap tap(float P)
    {
        const int32_t i = x86_truncate(P);
        return {i, float(int32_t(uint32_t(i) + 1u)) - P, P - float(i)};
    }
    static uint32_t nearAt(int32_t t, const Tap& a, uint32_t N)
    {
        return (uint32_t(t) - (uint32_t(a.i) & (N - 1))) & (N - 1);
    }
    static uint32_t farAt(int32_t t, const Tap& a, uint32_t N)
    {
        return (uint32_t(t) - ((uint32_t(a.i) + 1u) & (N - 1))) & (N - 1);
    }
};

// Picks control values for randomised runs from fixed tables, reproducibly.
struct Picker {
    uint32_t state;
    uint32_t next()
    {
        state = state * 1103515245u + 12345u;
        return state >> 8;
    }
    template <class T, size_t N> T from(const T (&values)[N]) { return values[next() % N]; }
};

inline std::vector<float> impulse(size_t length, size_t at = 0)
{
    std::vector<float> x(length, 0.0f);
    x[at] = 1.0f;
    return x;
}

// Uniform noise in [-1, 1) from a fixed seed.
inline std::vector<float> noise(size_t length, uint32_t seed = 1)
{
    std::vector<float> x(length);
    for (auto& v : x) {
        seed = seed * 1664525u + 1013904223u;
        v = float(int32_t(seed)) * (1.0f / 2147483648.0f);
    }
    return x;
}

// Bitwise equality, except that any two NaNs count as equal.
inline ::testing::AssertionResult sameSamples(const std::vector<float>& a,
                                              const std::vector<float>& b)
{
    if (a.size() != b.size()) return ::testing::AssertionFailure() << "lengths differ";
    for (size_t k = 0; k < a.size(); ++k) {
        if (std::isnan(a[k]) && std::isnan(b[k])) continue;
        if (std::memcmp(&a[k], &b[k], sizeof(float)) != 0)
            return ::testing::AssertionFailure()
                   << "sample " << k << ": " << a[k] << " vs " << b[k];
    }
    return ::testing::AssertionSuccess();
}

// Checks a response that is zero except at the listed samples.
inline void expectSparse(const std::vector<float>& h, const std::map<size_t, float>& peaks,
                         float tolerance, const std::string& what)
{
    for (size_t n = 0; n < h.size(); ++n) {
        const auto it = peaks.find(n);
        const float expected = it == peaks.end() ? 0.0f : it->second;
        if (it == peaks.end())
            EXPECT_EQ(h[n], 0.0f) << what << ", sample " << n;
        else
            EXPECT_NEAR(h[n], expected, tolerance * std::max(1.0f, std::fabs(expected)))
                << what << ", sample " << n;
    }
}

inline double energy(const std::vector<float>& h)
{
    double e = 0.0;
    for (float v : h) e += double(v) * v;
    return e;
}

struct ControlSpec {
    const char* kind;
    const char* label;
    float init, min, max, step;
};

// The root box, the controls in order with their ranges, and nothing else.
inline void expectControls(const RecordingUI& ui, const std::string& box,
                           const std::vector<ControlSpec>& specs)
{
    ASSERT_EQ(ui.controls.size(), specs.size());
    EXPECT_EQ(ui.opened, 1);
    EXPECT_EQ(ui.closed, 1);
    EXPECT_TRUE(ui.declares.empty());
    ASSERT_FALSE(ui.calls.empty());
    EXPECT_EQ(ui.calls.front(), "vbox:" + box);
    EXPECT_EQ(ui.calls.back(), "close");
    for (size_t k = 0; k < specs.size(); ++k) {
        const RecordedControl& c = ui.controls[k];
        const ControlSpec& s = specs[k];
        EXPECT_EQ(c.kind, s.kind) << s.label;
        EXPECT_EQ(c.label, s.label);
        EXPECT_EQ(c.boxes, box) << s.label;
        EXPECT_EQ(c.init, s.init) << s.label;
        EXPECT_EQ(c.min, s.min) << s.label;
        EXPECT_EQ(c.max, s.max) << s.label;
        EXPECT_EQ(c.step, s.step) << s.label;
        EXPECT_EQ(*c.zone, s.init) << s.label << " starts at its init value";
    }
}
