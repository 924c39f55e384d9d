// crestel: cost per sample of the extended-precision peaking equaliser, in blocks of
// 64 samples at 48000 Hz, in the build's arithmetic (the x87 unit on x86) and in the
// software extended format that other architectures use; and the cost of a new design
// (the correctly rounded cosine and sine among it) when a control moves.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <memory>
#include <vector>

#include "crestel.cpp"

namespace {

template <typename Real> struct Exposed : crestelIn<Real> {
    using crestelIn<Real>::frq;
    using crestelIn<Real>::gainDb;
    using crestelIn<Real>::Q;
};
typedef Exposed<common::ExtendedReal> Crestel;

template <typename Processor = Crestel>
void run(benchmark::State& state, float frq, float gain, float level)
{
    std::unique_ptr<Processor> p(new Processor);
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
void BM_crestel_peak_software(benchmark::State& state)
{
    run<Exposed<common::Extended>>(state, 1000.0f, 6.0f, 1.0f);
}
void BM_crestel_denormal_input_software(benchmark::State& state)
{
    run<Exposed<common::Extended>>(state, 1000.0f, 6.0f, 1e-39f);
}

// A design for a frequency that moves every call.
template <typename Real> void design(benchmark::State& state)
{
    Exposed<Real> p;
    p.init(48000);
    p.gainDb = 6.0f;
    float frq = 20.0f;
    for (auto _ : state) {
        p.frq = frq;
        benchmark::DoNotOptimize(p.design());
        frq = frq < 20000.0f ? frq * 1.001f : 20.0f;
    }
}
void BM_crestel_design(benchmark::State& state) { design<common::ExtendedReal>(state); }
void BM_crestel_design_software(benchmark::State& state) { design<common::Extended>(state); }
void BM_crestel_notch(benchmark::State& state) { run(state, 3000.0f, -24.0f, 1.0f); }
// A signal down in the denormal range, which this filter computes rather than flushes.
void BM_crestel_denormal_input(benchmark::State& state) { run(state, 1000.0f, 6.0f, 1e-39f); }

}  // namespace

BENCHMARK(BM_crestel_peak);
BENCHMARK(BM_crestel_notch);
BENCHMARK(BM_crestel_denormal_input);
BENCHMARK(BM_crestel_peak_software);
BENCHMARK(BM_crestel_denormal_input_software);
BENCHMARK(BM_crestel_design);
BENCHMARK(BM_crestel_design_software);
