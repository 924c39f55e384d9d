// Which LF X values of aulora~ change their crossover when the C library's tanf gives
// way to blocks::tangent: every float LF X from 0 to half the rate at 44100 and 48000 Hz
// (the control's range), the tangent t, and la and lb as the processor computes them.
// A one-off count on amd64, not part of the build:
//
//   g++ -O2 -std=c++17 -ffp-contract=off -pthread -Iprocessors
//     bench/tangent_controls.cpp -o /tmp/tangent_controls && /tmp/tangent_controls
#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <thread>
#include <vector>

#include "blocks/tangent.h"

namespace {

struct Crossover {
    float la, lb;
};

Crossover crossover(float t)
{
    const float u = 1.0f / t;
    Crossover c{(u - 1.0f) / (1.0f + u), 1.0f / (1.0f + u)};
    if (!(c.la > -1.0f && c.la < 1.0f) || !std::isfinite(c.lb)) c.la = c.lb = 0.0f;
    return c;
}

uint32_t bits_of(float x)
{
    uint32_t b;
    std::memcpy(&b, &x, sizeof b);
    return b;
}

struct Count {
    uint64_t values = 0, t = 0, la = 0, lb = 0, either = 0;
    float first = -1, last = -1;
};

}  // namespace

int main()
{
    for (int rate : {44100, 48000}) {
        const float halfStep = 3.1415927f / static_cast<float>(rate);
        const uint32_t top = bits_of(static_cast<float>(rate) / 2);
        const int threads = 6;
        std::vector<Count> counts(threads);
        std::vector<std::thread> pool;
        for (int k = 0; k < threads; ++k)
            pool.emplace_back([&, k] {
                Count& c = counts[k];
                for (uint32_t b = k; b <= top; b += threads) {
                    float f;
                    std::memcpy(&f, &b, sizeof f);
                    const float x = f * halfStep;
                    const float before = std::tan(x), after = blocks::tangent(x);
                    ++c.values;
                    if (bits_of(before) == bits_of(after)) continue;
                    ++c.t;
                    const Crossover p = crossover(before), q = crossover(after);
                    const bool la = bits_of(p.la) != bits_of(q.la),
                               lb = bits_of(p.lb) != bits_of(q.lb);
                    c.la += la;
                    c.lb += lb;
                    c.either += la || lb;
                    if (la || lb) {
                        if (c.first < 0 || f < c.first) c.first = f;
                        if (f > c.last) c.last = f;
                    }
                }
            });
        for (auto& th : pool) th.join();
        Count all;
        for (auto& c : counts) {
            all.values += c.values, all.t += c.t, all.la += c.la, all.lb += c.lb;
            all.either += c.either;
            if (c.first >= 0 && (all.first < 0 || c.first < all.first)) all.first = c.first;
            if (c.last > all.last) all.last = c.last;
        }
        std::printf("%d Hz: %" PRIu64 " LF X values 0 ... %d; t moves for %" PRIu64
                    " (%.4f %%), la for %" PRIu64 ", lb for %" PRIu64 ", either for %" PRIu64
                    " (%.4f %%), lowest %.9g, highest %.9g\n",
                    rate, all.values, rate / 2, all.t, 100.0 * all.t / all.values, all.la, all.lb,
                    all.either, 100.0 * all.either / all.values, all.first, all.last);
        // whole numbers of Hz, as the slider and typed values give them
        int whole = 0, wholeMoved = 0;
        std::printf("  whole Hz where t moves (la/lb moved):");
        for (int f = 0; f <= rate / 2; ++f) {
            const float x = static_cast<float>(f) * halfStep;
            const float before = std::tan(x), after = blocks::tangent(x);
            ++whole;
            if (bits_of(before) == bits_of(after)) continue;
            ++wholeMoved;
            const Crossover p = crossover(before), q = crossover(after);
            const bool moved = bits_of(p.la) != bits_of(q.la) || bits_of(p.lb) != bits_of(q.lb);
            if (wholeMoved <= 40) std::printf(" %d%s", f, moved ? "*" : "");
        }
        std::printf("\n  %d of %d whole values move t\n", wholeMoved, whole);
    }
    return 0;
}
