// Runs one object through a full crossfade on the fake host, beside a twin that stays
// on, and checks every output sample against the crossfade's weights: Real is float
// for the current binding and the extended arithmetic (long double on x86, or
// common::Extended) for the earlier revision.
#pragma once
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "fakepd.h"
#include "torvik_record.h"

inline t_torvik* record_of(fakepd::Object* o) { return static_cast<t_torvik*>(fakepd::record(o)); }

inline uint32_t float_bits(float v)
{
    uint32_t b;
    std::memcpy(&b, &v, sizeof b);
    return b;
}

// Deterministic test signal, different per channel and tick.
inline void fill_inputs(fakepd::Object* o, int inputs, int tick)
{
    for (int i = 0; i < inputs; ++i) {
        auto& v = fakepd::input(o, i);
        for (size_t j = 0; j < v.size(); ++j)
            v[j] =
                0.001f * static_cast<float>((tick * 37 + static_cast<int>(j) * 11 + i * 5) % 401) -
                0.2f;
    }
}

// `object` receives `switch_message` before tick 0; `twin` is the same processor,
// never switched, so its outputs are what the processor produces.
template <typename Real>
void check_crossfade(fakepd::Object* object, fakepd::Object* twin, bool fading_in, int ticks)
{
    t_torvik* x = record_of(object);
    const int n = fakepd::output(object, 0).size();
    const int ins = x->num_inputs, outs = x->num_outputs;
    const bool dry = ins == outs;
    for (int t = 0; t < ticks; ++t) {
        ASSERT_GT(x->fade_count, 0) << "tick " << t;
        const int count = x->fade_count, length = x->fade_length;
        fill_inputs(object, ins, t);
        fill_inputs(twin, ins, t);
        std::vector<std::vector<float>> in(ins);
        for (int i = 0; i < ins; ++i) in[i] = fakepd::input(object, i);
        fakepd::tick(object);
        fakepd::tick(twin);

        const Real d = Real(1) / Real(length);
        const float r = static_cast<float>(d / Real(n));
        Real f(static_cast<float>(Real(count) * d));
        for (int j = 0; j < n; ++j) {
            const Real g = Real(1) - f;
            for (int i = 0; i < outs; ++i) {
                const Real p(fakepd::output(twin, i)[j]);
                const Real dry_sample = dry ? Real(in[i][j]) : Real(0);
                Real mixed = fading_in ? (dry ? g * p + f * dry_sample : g * p)
                                       : (dry ? g * dry_sample + f * p : f * p);
                const float expected = static_cast<float>(mixed);
                ASSERT_EQ(float_bits(fakepd::output(object, i)[j]), float_bits(expected))
                    << "tick " << t << " sample " << j << " output " << i;
            }
            f = f - Real(r);
        }
    }
}
