// Sieve: cost of one instance per sample, in blocks of 64 samples of noise at 48000 Hz,
// centred on 1000 Hz with Q 3.
#include "Sieve.cpp"
#include "mono_bench.h"

static void BM_Sieve(benchmark::State& state)
{
    runMono<Sieve>(state, {{"frq", 1000.0f}, {"Q", 3.0f}});
}
BENCHMARK(BM_Sieve);
