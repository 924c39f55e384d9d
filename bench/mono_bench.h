// Shared driver of the benchmarks of one-input, one-output processors (Sieve~ and the
// diffusers): one instance at 48000 Hz, blocks of 64 samples of noise, controls set by
// label before the run (and, if asked, changed before every block); reports items =
// samples.
#pragma once
#include <benchmark/benchmark.h>

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "zones.h"

struct NoChange {
    void operator()(Zones&) const {}
};

// `between` runs before every block, for control changes during the run.
template <class Processor, class Between = NoChange>
void runMono(benchmark::State& state, const std::map<std::string, float>& controls,
             Between between = Between())
{
    constexpr int block = 64;
    std::unique_ptr<Processor> p(new Processor);
    p->init(48000);
    Zones ui;
    p->buildUserInterface(&ui);
    for (const auto& kv : controls) {
        if (ui.zone.count(kv.first) == 0) {
            state.SkipWithError(("no control " + kv.first).c_str());
            return;
        }
        *ui.zone[kv.first] = kv.second;
    }
    std::vector<float> in(block * 16), out(block);
    uint32_t s = 1;
    for (auto& v : in) {
        s = s * 1664525u + 1013904223u;
        v = float(int32_t(s)) * (1.0f / 2147483648.0f);
    }
    size_t at = 0;
    for (auto _ : state) {
        between(ui);
        float* i = in.data() + at;
        float* o = out.data();
        p->compute(block, &i, &o);
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
        at = (at + block) % in.size();
    }
    state.SetItemsProcessed(state.iterations() * block);
}
