// quiver: cost of one instance per sample, in blocks of 64 at 48000 Hz, with the delay
// settled on its target and while it glides (a new target every block).
#include "mono_bench.h"
#include "quiver.cpp"

static void BM_quiver_settled(benchmark::State& state) { runMono<quiver>(state, {}); }
BENCHMARK(BM_quiver_settled);

static void BM_quiver_gliding(benchmark::State& state)
{
    bool flip = false;
    runMono<quiver>(state, {}, [&flip](Zones& ui) {
        *ui.zone["ap1samps"] = flip ? 2734.0f : 2000.0f;
        flip = !flip;
    });
}
BENCHMARK(BM_quiver_gliding);
