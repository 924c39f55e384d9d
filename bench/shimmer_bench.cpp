// shimmer: cost per sample of the chorus, in blocks of 64 samples at 48000 Hz.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <memory>
#include <vector>

#include "shimmer.cpp"

namespace {

// The using-declarations make these members public here, so run can set the controls directly
// instead of through the user interface.
struct Shimmer : shimmer {
    using shimmer::chorusDepth;
    using shimmer::delayTimeMs;
    using shimmer::frequencyHz;
};

void run(benchmark::State& state, float delayMs, float hz)
{
    std::unique_ptr<Shimmer> p(new Shimmer);
    p->init(48000);
    // Set after init, so that init cannot overwrite them; chorusDepth is left as it is.
    p->delayTimeMs = delayMs;
    p->frequencyHz = hz;
    std::vector<float> in(64), out(64);
    uint32_t r = 1;
    for (float& x : in) {
        r = r * 1664525u + 1013904223u;
        // Reading r as signed and scaling by about 2^-31 gives noise in -1 ... 1; the first sample
        // is about 0.473.
        x = static_cast<float>(static_cast<int32_t>(r)) * 4.656613e-10f;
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

void BM_shimmer_defaults(benchmark::State& state) { run(state, 7.0f, 8.0f); }
// At 1000 Hz a cycle lasts 48 samples, less than one block, against 6000 samples at 8 Hz; 25 ms is
// 1200 samples against 336 for 7 ms.
void BM_shimmer_fast_targets(benchmark::State& state) { run(state, 25.0f, 1000.0f); }

}  // namespace

BENCHMARK(BM_shimmer_defaults);
BENCHMARK(BM_shimmer_fast_targets);
