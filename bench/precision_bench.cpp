// The block conversions of double-precision Pd: one block of 64 doubles of noise rounded
// to floats and one block of 64 floats widened back, per sample, as a Pd64 object with
// one input and one output pays for them on every tick; beside a copy of a block of
// floats, which is what single-precision Pd pays instead of the widening. Also the
// second look that a block holding a zero gets, and the exact path of a block holding a
// denormal.
#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

#include "precision.h"

namespace {

struct Blocks {
    std::vector<double> in, out;
    std::vector<float> narrowed;
    explicit Blocks(double special) : in(64), out(64), narrowed(64)
    {
        uint32_t s = 1;
        for (double& v : in) {
            s = s * 1664525u + 1013904223u;
            v = static_cast<int32_t>(s) * 4.656612873077393e-10;
        }
        if (special != 1.0) in[17] = special;
    }
};

void convert(benchmark::State& state, double special)
{
    Blocks b(special);
    _mm_setcsr(_mm_getcsr() | precision::kFlushToZero | precision::kDenormalsAreZero);
    for (auto _ : state) {
        precision::narrow(b.narrowed.data(), b.in.data(), 64);
        benchmark::ClobberMemory();
        precision::widen(b.out.data(), b.narrowed.data(), 64);
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * 64);
}

}  // namespace

static void BM_precision_noise(benchmark::State& state) { convert(state, 1.0); }
static void BM_precision_block_with_a_zero(benchmark::State& state) { convert(state, 0.0); }
static void BM_precision_block_with_a_denormal(benchmark::State& state) { convert(state, 1e-40); }

static void BM_float_block_copy(benchmark::State& state)
{
    std::vector<float> a(64, 0.5f), b(64);
    for (auto _ : state) {
        std::memcpy(b.data(), a.data(), sizeof(float) * 64);
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * 64);
}

BENCHMARK(BM_precision_noise);
BENCHMARK(BM_precision_block_with_a_zero);
BENCHMARK(BM_precision_block_with_a_denormal);
BENCHMARK(BM_float_block_copy);
