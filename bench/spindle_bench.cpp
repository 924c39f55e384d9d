// spindle: cost of one instance per sample, in blocks of 64 at 48000 Hz.
#include "mono_bench.h"
#include "spindle.cpp"

static void BM_spindle(benchmark::State& state)
{
    runMono<spindle>(state, {{"delay1", 20},
                             {"delay2", 47},
                             {"delay3", 13},
                             {"delay4", 113},
                             {"fb2", 0.6f},
                             {"fb4", -0.5f}});
}
BENCHMARK(BM_spindle);
