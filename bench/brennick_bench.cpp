// brennick: cost of one instance per sample, in blocks of 64 at 48000 Hz, past the
// first draws of the random factors: with the controls fixed (a path's delays still
// glide for 0.3 s and 0.6 s after each draw, so some always move) and with a control
// change every block (every ramp restarts each block); and the first 1000 blocks after
// set-up, before the first draws, where every delay is still 0.
#include <benchmark/benchmark.h>

#include <memory>
#include <random>
#include <string>
#include <vector>

#include "brennick.cpp"
#include "zones.h"

namespace {

struct Rig {
    std::unique_ptr<brennick> p{new brennick};
    std::vector<float> in[2], out[4];
    float* ins[2];
    float* outs[4];
    Rig()
    {
        p->init(48000);
        std::mt19937 gen(1);
        std::uniform_real_distribution<float> d(-1.0f, 1.0f);
        for (int c = 0; c < 2; ++c) {
            in[c].resize(64);
            for (auto& v : in[c]) v = d(gen);
            ins[c] = in[c].data();
        }
        for (int c = 0; c < 4; ++c) {
            out[c].assign(64, 0.0f);
            outs[c] = out[c].data();
        }
    }
    void block() { p->compute(64, ins, outs); }
};

void BM_brennick_fixed_controls(benchmark::State& state)
{
    Rig rig;
    for (int b = 0; b < 60000 * 2 / 64; ++b) rig.block();  // past the first draws
    for (auto _ : state) {
        rig.block();
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * 64);
}

void BM_brennick_control_change_every_block(benchmark::State& state)
{
    Rig rig;
    Zones room;
    rig.p->buildUserInterface(&room);
    float* size = room.zone.at("room size");
    for (int b = 0; b < 60000 * 2 / 64; ++b) rig.block();
    int b = 0;
    for (auto _ : state) {
        *size = (b++ & 1) ? 40.0f : 60.0f;
        rig.block();
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * 64);
}

void BM_brennick_first_1000_blocks(benchmark::State& state)
{
    Rig rig;
    for (auto _ : state) {
        state.PauseTiming();
        rig.p->init(48000);
        state.ResumeTiming();
        for (int b = 0; b < 1000; ++b) rig.block();
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * 64000);
}

}  // namespace

BENCHMARK(BM_brennick_fixed_controls);
BENCHMARK(BM_brennick_control_change_every_block);
BENCHMARK(BM_brennick_first_1000_blocks);
