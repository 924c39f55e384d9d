// blocks::tangent against the C library's tanf, per call: the crossover arguments of
// aulora~ (LF X from 50 Hz to 20 kHz at 48000 Hz, 0.003 ... 1.31), arguments that need
// the reduction (pi/4 ... 100) and arguments of every size (2^-10 ... 2^100).
#include <benchmark/benchmark.h>

#include <cmath>
#include <random>
#include <vector>

#include "blocks/tangent.h"

namespace {

std::vector<float> arguments(int range)
{
    std::mt19937 gen(3);
    std::vector<float> v(1024);
    std::uniform_real_distribution<float> crossover(50.0f, 20000.0f), reduced(0.8f, 100.0f),
        exponent(-10.0f, 100.0f);
    for (auto& x : v)
        x = range == 0   ? crossover(gen) * (3.1415927f / 48000.0f)
            : range == 1 ? reduced(gen)
                         : std::exp2(exponent(gen));
    return v;
}

template <float (*tangent)(float)> void run(benchmark::State& state)
{
    const std::vector<float> v = arguments(static_cast<int>(state.range(0)));
    size_t i = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(tangent(v[i]));
        i = (i + 1) & 1023;
    }
    state.SetItemsProcessed(state.iterations());
}

float libraryTangent(float x) { return std::tan(x); }

void BM_tangent(benchmark::State& state) { run<blocks::tangent>(state); }
void BM_tanf(benchmark::State& state) { run<libraryTangent>(state); }

}  // namespace

BENCHMARK(BM_tangent)->Arg(0)->Arg(1)->Arg(2);
BENCHMARK(BM_tanf)->Arg(0)->Arg(1)->Arg(2);
