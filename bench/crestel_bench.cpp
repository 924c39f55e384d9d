// crestel: cost per sample of the extended-precision peaking equaliser, in blocks of
// 64 samples at 48000 Hz.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <memory>
#include <vector>

#include "crestel.cpp"

namespace {

struct Crestel : crestel {
    using crestel::frq;
    using crestel::gainDb;
    using crestel::Q;
};

void run(benchmark::State& state, float frq, float gain, float level)
{
    std::unique_ptr<Crestel> p(new Crestel);
    p->init(48000);
    p->frq = frq;
    p->gainDb = gain;
    p->Q = 1.4f;
    std::vector<float> in(64), out(64);
    uint32_t r = 1;
    for (float& x : in) {
        r = r * 1664525u + 1013904223u;
        x = level * static_cast<float>(static_cast<int32_t>(r)) * 4.656613e-10f;
    }
    float* i = in.data();
    float* o = out.data();
    for (auto _ : state) {
        p->compute(64, &i, &o);
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * 64);
}

void BM_crestel_peak(benchmark::State& state) { run(state, 1000.0f, 6.0f, 1.0f); }
void BM_crestel_notch(benchmark::State& state) { run(state, 3000.0f, -24.0f, 1.0f); }
// A signal down in the denormal range, which this filter computes rather than flushes.
void BM_crestel_denormal_input(benchmark::State& state) { run(state, 1000.0f, 6.0f, 1e-39f); }

}  // namespace

BENCHMARK(BM_crestel_peak);
BENCHMARK(BM_crestel_notch);
BENCHMARK(BM_crestel_denormal_input);
