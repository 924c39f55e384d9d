// The software extended format: nanoseconds per operation on operands around 1 (those of
// crestel~'s recursion), beside the x87 unit where there is one, and the correctly
// rounded cosine and sine of a float.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "extended.h"
#include "extended_sincos.h"

namespace {

// 256 operands, each op chained through a dependency-free batch.
template <typename Real> std::vector<Real> operands()
{
    // The generator restarts from 1 on each call, so both formats get the same 256 values and
    // their times compare like with like.
    std::vector<Real> v;
    uint32_t r = 1;
    for (int i = 0; i < 256; ++i) {
        r = r * 1664525u + 1013904223u;
        // The top 24 bits fit a float exactly and scale to 0 ... 1, so operands lie in 0.5 ... 1.5
        // and no divisor is ever zero; the first r, 1015568748, gives 3967065 and then about
        // 0.736.
        v.push_back(Real(static_cast<float>(r >> 8) * 5.9604645e-8f + 0.5f));
    }
    return v;
}

// Op is a template parameter, so each lambda can be inlined and the loop times the arithmetic
// rather than an indirect call.
template <typename Real, typename Op> void operation(benchmark::State& state, Op op)
{
    const std::vector<Real> a = operands<Real>();
    std::vector<Real> out(a.size());
    for (auto _ : state) {
        // Pairing each operand with its neighbour gives 255 operations from 256 values, hence size
        // - 1 items below. No result feeds the next, so this measures throughput, not the latency
        // of a recursion.
        for (size_t i = 0; i + 1 < a.size(); ++i) out[i] = op(a[i], a[i + 1]);
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * (a.size() - 1));
}

template <typename Real> void add(benchmark::State& s)
{
    operation<Real>(s, [](Real x, Real y) { return x + y; });
}
template <typename Real> void subtract(benchmark::State& s)
{
    operation<Real>(s, [](Real x, Real y) { return x - y; });
}
template <typename Real> void multiply(benchmark::State& s)
{
    operation<Real>(s, [](Real x, Real y) { return x * y; });
}
template <typename Real> void divide(benchmark::State& s)
{
    operation<Real>(s, [](Real x, Real y) { return x / y; });
}
template <typename Real> void fromFloat(benchmark::State& s)
{
    // Times the narrowing to float as well as the conversion back; the operands began as floats,
    // so the round trip keeps their values.
    operation<Real>(s, [](Real x, Real) { return Real(static_cast<float>(x)); });
}

void sinCos(benchmark::State& state, float low, float high)
{
    std::vector<float> w;
    // Steps are even and stop one short of high. From 1e6 to 1e30 a step is about 3.9e27, so all
    // arguments but the first are huge.
    for (int i = 0; i < 256; ++i) w.push_back(low + (high - low) * static_cast<float>(i) / 256.0f);
    for (auto _ : state) {
        for (float x : w) {
            common::Extended s, c;
            common::sinCosExtended(x, s, c);
            // Both results must be kept, or the compiler could drop the work behind the unused
            // one. One item is a sine and cosine pair.
            benchmark::DoNotOptimize(s);
            benchmark::DoNotOptimize(c);
        }
    }
    state.SetItemsProcessed(state.iterations() * w.size());
}
void BM_sincos_audio_band(benchmark::State& s) { sinCos(s, 0.0f, 3.1415f); }
void BM_sincos_large(benchmark::State& s) { sinCos(s, 1e6f, 1e30f); }

}  // namespace

BENCHMARK(add<common::Extended>);
BENCHMARK(subtract<common::Extended>);
BENCHMARK(multiply<common::Extended>);
BENCHMARK(divide<common::Extended>);
BENCHMARK(fromFloat<common::Extended>);
#if defined(__i386__) || defined(__x86_64__)
// long double is the x87 format on x86 Linux but can be another one elsewhere, so these run on x86
// only.
BENCHMARK(add<long double>);
BENCHMARK(subtract<long double>);
BENCHMARK(multiply<long double>);
BENCHMARK(divide<long double>);
BENCHMARK(fromFloat<long double>);
#endif
BENCHMARK(BM_sincos_audio_band);
BENCHMARK(BM_sincos_large);
