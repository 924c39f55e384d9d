// coil2: cost of one instance per sample, in blocks of 64 at 48000 Hz.
#include "coil2.cpp"
#include "mono_bench.h"

static void BM_coil2(benchmark::State& state)
{
    runMono<coil2>(state, {{"delay1", 90},
                           {"delay2", 17},
                           {"delay3", 11},
                           {"fb1", 0.6f},
                           {"fb2", -0.5f},
                           {"fb3", 0.4f}});
}
BENCHMARK(BM_coil2);
