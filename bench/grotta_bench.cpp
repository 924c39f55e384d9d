// grotta: cost of one instance per sample, in blocks of 64 at 48000 Hz.
#include <benchmark/benchmark.h>

#include <memory>
#include <random>
#include <vector>

#include "grotta.cpp"

// There is no warm-up: timing starts from the state init leaves, and the same noise block is fed
// in every iteration.
static void BM_grotta(benchmark::State& state)
{
    const int block = 64;
    std::unique_ptr<grotta> p(new grotta);
    p->init(48000);
    std::mt19937 gen(1);
    std::uniform_real_distribution<float> d(-1.0f, 1.0f);
    std::vector<float> in(block), out[4];
    for (auto& v : in) v = d(gen);
    for (auto& o : out) o.assign(block, 0.0f);
    float* ins[1] = {in.data()};
    // compute takes one pointer per channel, here one input and four outputs; the vectors must not
    // be resized once these are taken.
    float* outs[4] = {out[0].data(), out[1].data(), out[2].data(), out[3].data()};
    for (auto _ : state) {
        p->compute(block, ins, outs);
        benchmark::DoNotOptimize(out[0].data());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * block);
}
BENCHMARK(BM_grotta);
