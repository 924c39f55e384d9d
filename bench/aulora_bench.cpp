// aulora: cost of one instance per sample, in blocks of 64 at 48000 Hz.
//
// BM_aulora_steady runs with the controls at rest once the level smoother has settled
// (the usual case); BM_aulora_moving keeps the level moving, so the output gain is
// recomputed every sample; BM_aulora_coefficients changes a control every block;
// BM_aulora_many runs 32 instances in turn, as a host does, so that their delay lines
// no longer share the caches (items are samples of one instance);
// BM_aulora_instruction_set/N is BM_aulora_steady with the chunk of one instruction set
// (0 SSE2, 1 AVX2, 2 AVX-512; a set the machine lacks reports an error instead).
#include <benchmark/benchmark.h>

#include <memory>
#include <random>
#include <vector>

#include "aulora.cpp"

namespace {

struct Fixture {
    static constexpr int block = 64;
    std::unique_ptr<aulora> p{new aulora};
    std::vector<float> in[2], out[2];
    float* ins[2];
    float* outs[2];

    Fixture()
    {
        p->init(48000);
        std::mt19937 gen(1);
        std::uniform_real_distribution<float> d(-1.0f, 1.0f);
        for (int c = 0; c < 2; ++c) {
            in[c].resize(block);
            for (auto& v : in[c]) v = d(gen);
            out[c].assign(block, 0.0f);
            ins[c] = in[c].data();
            outs[c] = out[c].data();
        }
    }

    void run() { p->compute(block, ins, outs); }
};

void BM_aulora_steady(benchmark::State& state)
{
    Fixture f;
    for (int i = 0; i < 48000 / Fixture::block; ++i) f.run();  // one second to settle
    for (auto _ : state) {
        f.run();
        benchmark::DoNotOptimize(f.out[0].data());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * Fixture::block);
}
BENCHMARK(BM_aulora_steady);

void BM_aulora_moving(benchmark::State& state)
{
    Fixture f;
    long n = 0;
    for (auto _ : state) {
        f.p->outputLevel = (n++ & 1) ? -20.0f : 0.0f;  // never settles
        f.run();
        benchmark::DoNotOptimize(f.out[0].data());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * Fixture::block);
}
BENCHMARK(BM_aulora_moving);

void BM_aulora_coefficients(benchmark::State& state)
{
    Fixture f;
    for (int i = 0; i < 48000 / Fixture::block; ++i) f.run();
    long n = 0;
    for (auto _ : state) {
        f.p->midRt60 = (n++ & 1) ? 2.0f : 2.5f;
        f.run();
        benchmark::DoNotOptimize(f.out[0].data());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * Fixture::block);
}
BENCHMARK(BM_aulora_coefficients);

void BM_aulora_many(benchmark::State& state)
{
    std::vector<std::unique_ptr<Fixture>> all;
    for (int i = 0; i < 32; ++i) all.emplace_back(new Fixture);
    for (int i = 0; i < 48000 / Fixture::block; ++i)
        for (auto& f : all) f->run();
    for (auto _ : state) {
        for (auto& f : all) {
            f->run();
            benchmark::DoNotOptimize(f->out[0].data());
        }
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * Fixture::block * static_cast<long>(all.size()));
}
BENCHMARK(BM_aulora_many);

void BM_aulora_instruction_set(benchmark::State& state)
{
    Fixture f;
    const int set = static_cast<int>(state.range(0));
    if (set > f.p->instructionSet()) {
        state.SkipWithError("this processor lacks the instruction set");
        return;
    }
    f.p->limitInstructionSet(set);
    for (int i = 0; i < 48000 / Fixture::block; ++i) f.run();
    for (auto _ : state) {
        f.run();
        benchmark::DoNotOptimize(f.out[0].data());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * Fixture::block);
}
BENCHMARK(BM_aulora_instruction_set)->Arg(0)->Arg(1)->Arg(2);

}  // namespace
