// Runs every one of the 2^32 floats through blocks::tangent and compares it with the
// C library's tanf and with tan in quadruple precision (libquadmath's tanq, rounded
// once to a float). A one-off proof on amd64, not part of the build:
//
//   g++ -O2 -std=c++17 -ffp-contract=off -pthread -Iprocessors
//     bench/tangent_exhaustive.cpp -o /tmp/tangent_exhaustive -lquadmath
//   /tmp/tangent_exhaustive [threads [stride]]   (stride: run every stride-th 2^20 floats)
//
// It prints the counts, the inputs whose quadruple tangent lies too near the middle
// between two floats to decide, the inputs where tangent differs from the quadruple
// result, the largest distance of the double quotient from tan x, and the inputs whose
// quotient lies next to the middle between two floats; the undecided and those next to
// a midpoint are for processors/blocks/generate_tangent.py --tan to settle exactly.
#include <quadmath.h>

#include <algorithm>
#include <chrono>
#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

#include "blocks/tangent.h"

namespace {

uint32_t bits_of(float x)
{
    uint32_t b;
    std::memcpy(&b, &x, sizeof b);
    return b;
}

float float_of(uint32_t b)
{
    float x;
    std::memcpy(&x, &b, sizeof x);
    return x;
}

struct Tally {
    uint64_t inputs = 0;
    uint64_t nan_inputs = 0;
    uint64_t differ_from_tanf = 0;  // different bits (any NaN counts as one value)
    uint64_t differ_from_quad = 0;
    uint64_t undecided_quad = 0;    // tanq within its error of a midpoint
    std::vector<uint32_t> flagged;  // the double quotient next to a midpoint
    double worst_error_ulps = 0;    // |quotient - tan x| in units of the quotient
    uint32_t worst_error_input = 0;
    double nearest_midpoint = 1;  // min |tan x - midpoint| / ulp of the float
    uint32_t nearest_midpoint_input = 0;
    std::vector<uint32_t> differ_tanf_examples;
    std::vector<uint32_t> differ_quad;
    std::vector<uint32_t> undecided;
};

// The 29 bits of a double below a float's last place within 64 units of one half: the
// quotient's rounding is at risk there if anywhere (its error is a few units).
bool near_midpoint(double t)
{
    uint64_t b;
    std::memcpy(&b, &t, sizeof b);
    return (b & 0x1fffffffu) - (0x10000000u - 64u) <= 128u;
}

bool same(float a, float b)
{
    if (std::isnan(a) || std::isnan(b)) return std::isnan(a) && std::isnan(b);
    return bits_of(a) == bits_of(b);
}

void run(uint64_t begin, uint64_t end, Tally& t)
{
    for (uint64_t i = begin; i < end; ++i) {
        const uint32_t bits = static_cast<uint32_t>(i);
        const float x = float_of(bits);
        ++t.inputs;
        const float mine = blocks::tangent(x);
        if (std::isnan(x) || std::isinf(x)) {
            t.nan_inputs += std::isnan(x);
            if (!std::isnan(mine)) t.differ_from_quad++, t.differ_quad.push_back(bits);
            if (!std::isnan(tanf(x))) t.differ_from_tanf++;
            continue;
        }
        const float libc = tanf(x);
        if (!same(mine, libc)) {
            ++t.differ_from_tanf;
            if (t.differ_tanf_examples.size() < 64) t.differ_tanf_examples.push_back(bits);
        }
        const __float128 q = tanq(static_cast<__float128>(x));
        const float rounded = static_cast<float>(q);
        if (!same(mine, rounded)) {
            ++t.differ_from_quad;
            t.differ_quad.push_back(bits);
        }
        // how near q is to the middle between rounded and its neighbour towards q
        const float other = nextafterf(rounded, q > rounded ? INFINITY : -INFINITY);
        const __float128 mid = (static_cast<__float128>(rounded) + other) / 2;
        const __float128 ulp = fabsq(static_cast<__float128>(other) - rounded);
        const double distance = static_cast<double>(fabsq(q - mid) / ulp);
        if (distance < t.nearest_midpoint && std::isfinite(other) && other != 0.0f) {
            t.nearest_midpoint = distance;
            t.nearest_midpoint_input = bits;
        }
        // tanq is within a few units of 2^-112 of tan x
        if (fabsq(q - mid) <= fabsq(q) * static_cast<__float128>(0x1p-100)) {
            ++t.undecided_quad;
            t.undecided.push_back(bits);
        }
        const uint32_t abs_bits = bits & 0x7fffffffu;
        if (abs_bits >= 0x39800000u) {
            const double quotient = blocks::tangent_detail::evaluate(abs_bits);
            const double d_ulp =
                std::nextafter(std::fabs(quotient), INFINITY) - std::fabs(quotient);
            const __float128 of_abs = bits >> 31 ? -q : q;  // tan |x|
            const double error =
                static_cast<double>(fabsq(quotient - of_abs) / static_cast<__float128>(d_ulp));
            if (error > t.worst_error_ulps) {
                t.worst_error_ulps = error;
                t.worst_error_input = abs_bits;
            }
            if (near_midpoint(quotient)) t.flagged.push_back(bits);
        }
    }
}

}  // namespace

int main(int argc, char** argv)
{
    const int threads = argc > 1 ? std::atoi(argv[1]) : 6;
    const uint64_t stride = argc > 2 ? std::atoi(argv[2]) : 1;  // every stride-th piece
    const auto start = std::chrono::steady_clock::now();
    // small pieces handed out in turn keep the threads busy to the end
    const uint64_t pieces = 4096, piece = (uint64_t{1} << 32) / pieces;
    std::vector<Tally> tallies(threads);
    std::vector<std::thread> pool;
    std::mutex lock;
    uint64_t next = 0;
    for (int k = 0; k < threads; ++k)
        pool.emplace_back([&, k] {
            for (;;) {
                uint64_t p;
                {
                    std::lock_guard<std::mutex> guard(lock);
                    p = next;
                    next += stride;
                }
                if (p >= pieces) return;
                run(p * piece, (p + 1) * piece, tallies[k]);
            }
        });
    for (auto& th : pool) th.join();
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    Tally all;
    for (auto& t : tallies) {
        all.inputs += t.inputs;
        all.nan_inputs += t.nan_inputs;
        all.differ_from_tanf += t.differ_from_tanf;
        all.differ_from_quad += t.differ_from_quad;
        all.undecided_quad += t.undecided_quad;
        for (auto b : t.flagged) all.flagged.push_back(b);
        if (t.worst_error_ulps > all.worst_error_ulps)
            all.worst_error_ulps = t.worst_error_ulps, all.worst_error_input = t.worst_error_input;
        if (t.nearest_midpoint < all.nearest_midpoint)
            all.nearest_midpoint = t.nearest_midpoint,
            all.nearest_midpoint_input = t.nearest_midpoint_input;
        for (auto b : t.differ_tanf_examples) all.differ_tanf_examples.push_back(b);
        for (auto b : t.differ_quad) all.differ_quad.push_back(b);
        for (auto b : t.undecided) all.undecided.push_back(b);
    }
    std::printf("inputs %" PRIu64 " (NaN %" PRIu64 ") in %.1f s on %d threads\n", all.inputs,
                all.nan_inputs, seconds, threads);
    std::printf("differ from tanf: %" PRIu64 "\n", all.differ_from_tanf);
    std::printf("differ from tanq rounded once: %" PRIu64 "\n", all.differ_from_quad);
    std::printf("tanq undecided (within 2^-100 of a midpoint): %" PRIu64 "\n", all.undecided_quad);
    std::printf("quotients next to a midpoint: %zu\n", all.flagged.size());
    std::printf("largest error of the double quotient: %.3f units of its last place (x %08" PRIx32
                ")\n",
                all.worst_error_ulps, all.worst_error_input);
    std::printf("nearest to a midpoint: %.3g units of the float's last place (x %08" PRIx32 ")\n",
                all.nearest_midpoint, all.nearest_midpoint_input);
    std::sort(all.differ_tanf_examples.begin(), all.differ_tanf_examples.end());
    std::sort(all.differ_quad.begin(), all.differ_quad.end());
    std::sort(all.undecided.begin(), all.undecided.end());
    std::printf("differ from tanf, examples:");
    for (auto b : all.differ_tanf_examples)
        std::printf(" %08" PRIx32 "(%08" PRIx32 "/%08" PRIx32 ")", b,
                    bits_of(blocks::tangent(float_of(b))), bits_of(tanf(float_of(b))));
    std::printf("\ndiffer from tanq:");
    for (auto b : all.differ_quad) std::printf(" %08" PRIx32, b);
    std::sort(all.flagged.begin(), all.flagged.end());
    std::printf("\nquotients next to a midpoint (check with generate_tangent.py --tan):");
    for (auto b : all.flagged) std::printf(" %08" PRIx32, b);
    std::printf("\nundecided:");
    for (auto b : all.undecided) std::printf(" %08" PRIx32, b);
    std::printf("\n");
    return 0;
}
