// coil1: cost of one instance per sample, in blocks of 64 at 48000 Hz, at a typical
// setting and at the init values (delay1 = delay2: no pre- or post-delay, so every
// sample's result feeds the next one through the whole structure).
#include "coil1.cpp"
#include "mono_bench.h"

static void BM_coil1(benchmark::State& state)
{
    runMono<coil1>(state, {{"delay1", 60}, {"delay2", 17}, {"fb1", 0.6f}, {"fb2", -0.5f}});
}
BENCHMARK(BM_coil1);

static void BM_coil1_init_values(benchmark::State& state) { runMono<coil1>(state, {}); }
BENCHMARK(BM_coil1_init_values);
