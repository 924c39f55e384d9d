// A one-off survey of common::sinCosExtended over every non-negative finite float (or a
// stride through them): how many inputs the narrow pass decides, how many need the wide
// one, and how the results differ from glibc's sincosl (inputs and ulps). On every
// CHECK-th input, and on every input that needed the wide pass, the narrow result is
// compared with the wide one; the inputs that needed the wide pass and a sample of the
// others are written to FILE for tools/sincos/reference.py.
//
//   g++ -O2 -std=c++17 -ffp-contract=off -pthread -Icommon tools/sincos/survey.cpp
//       -o build/sincos_survey   (one command)
//   build/sincos_survey [THREADS] [STRIDE] [CHECK] [FILE]
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

#include "extended_sincos.h"

using common::Extended;

namespace {

// Distance in units in the last place of two finite extended numbers.
unsigned __int128 key(Extended x)
{
    // Puts the exponent above the 63 fraction bits and drops the integer bit, so that neighbouring
    // magnitudes get neighbouring keys. The number just below 1.0 has an exponent one lower and
    // all fraction bits set, hence a key one less than that of 1.0. The sign is left to ulps, and
    // the sum of widths is why 64 bits do not suffice.
    const unsigned __int128 magnitude =
        (static_cast<unsigned __int128>(x.exponent()) << 63) | (x.sig & ~Extended::kIntegerBit);
    return magnitude;
}

long long ulps(Extended a, Extended b)
{
    // With opposite signs the way leads through zero, so the two magnitudes add up. The result
    // must fit a long long, which suits close numbers: a whole power of two already spans 2^63
    // steps.
    if (a.negative() != b.negative()) return (long long)(key(a) + key(b));
    const unsigned __int128 ka = key(a), kb = key(b);
    return (long long)(ka > kb ? ka - kb : kb - ka);
}

// Each worker fills its own, and add merges them after the join: counts are summed, while the two
// maxima keep the larger value.
struct Tally {
    long long inputs = 0, narrow = 0, wide = 0, undecided = 0;
    long long checked = 0, checkFailures = 0;
    long long sinDiffer = 0, cosDiffer = 0, eitherDiffer = 0;
    long long sinUlps[4] = {}, cosUlps[4] = {};  // 1, 2, 3, more
    long long maxSinUlps = 0, maxCosUlps = 0;
    void add(const Tally& t)
    {
        inputs += t.inputs, narrow += t.narrow, wide += t.wide, undecided += t.undecided;
        checked += t.checked, checkFailures += t.checkFailures;
        sinDiffer += t.sinDiffer, cosDiffer += t.cosDiffer, eitherDiffer += t.eitherDiffer;
        for (int i = 0; i < 4; ++i) sinUlps[i] += t.sinUlps[i], cosUlps[i] += t.cosUlps[i];
        if (t.maxSinUlps > maxSinUlps) maxSinUlps = t.maxSinUlps;
        if (t.maxCosUlps > maxCosUlps) maxCosUlps = t.maxCosUlps;
    }
};

bool same(Extended a, Extended b) { return a.se == b.se && a.sig == b.sig; }

}  // namespace

int main(int argc, char** argv)
{
    const int threads = argc > 1 ? std::atoi(argv[1]) : 6;
    // STRIDE and CHECK are both divisors below, so neither may be 0.
    const uint32_t stride = argc > 2 ? uint32_t(std::atol(argv[2])) : 1;
    const uint32_t check = argc > 3 ? uint32_t(std::atol(argv[3])) : 4096;
    const char* file = argc > 4 ? argv[4] : "sincos_cases.txt";
    // The pattern of the largest finite float; the next one is infinity. With stride 1 that makes
    // 2139095040 inputs, exactly 2040 chunks.
    const uint32_t last = 0x7F7FFFFFu;
    std::FILE* out = std::fopen(file, "w");
    // Guards the output file alone; the tallies are per thread and the chunk counter is atomic.
    std::mutex lock;
    std::vector<Tally> tallies(threads);
    std::atomic<uint32_t> nextChunk(0);
    const uint32_t chunk = 1u << 20;
    auto work = [&](int t) {
        Tally& tally = tallies[t];
        for (;;) {
            const uint64_t start = uint64_t(nextChunk.fetch_add(1)) * chunk;
            if (start > last) break;
            const uint64_t end = start + chunk - 1 > last ? last : start + chunk - 1;
            // 64-bit counting lets u step past the last pattern without wrapping. Starts are
            // rounded up to multiples of STRIDE: with 1000, the chunk at 1048576 begins at
            // 1049000.
            uint64_t first = start;
            if (first % stride) first += stride - first % stride;
            for (uint64_t u = first; u <= end; u += stride) {
                const uint32_t bits = uint32_t(u);
                float w;
                std::memcpy(&w, &bits, 4);
                Extended s, c;
                const common::SinCosPath path = common::sinCosExtended(w, s, c);
                ++tally.inputs;
                if (path == common::SinCosPath::Narrow) ++tally.narrow;
                if (path == common::SinCosPath::Wide) ++tally.wide;
                if (path == common::SinCosPath::Undecided) ++tally.undecided;
                // Chosen by the pattern and not by a running count, so the same inputs are
                // compared however the threads share the work. With stride 3 and CHECK 4096, it
                // picks the multiples of 12288.
                const bool sample = bits % check == 0;
                // Zero would be picked for any CHECK, as 0 % check is 0, so it is excluded
                // explicitly.
                if (bits != 0 && (sample || path != common::SinCosPath::Narrow)) {
                    // Nothing the call returns is looked at. Were a result left unset, it would
                    // still be the indefinite value, and a finite s or c would then count as a
                    // failure.
                    Extended ws = Extended::indefinite(), wc = ws;
                    common::sincos_detail::sinCosAtWidth<8>(bits, ws, wc);
                    ++tally.checked;
                    if (!same(ws, s) || !same(wc, c)) ++tally.checkFailures;
                    // Taken after the costly wide pass, so threads wait just for the write. Lines
                    // stay whole, but their order can change from run to run.
                    std::lock_guard<std::mutex> guard(lock);
                    std::fprintf(out, "%08x %04x %016llx %04x %016llx %s\n", bits, s.se,
                                 (unsigned long long)s.sig, c.se, (unsigned long long)c.sig,
                                 path == common::SinCosPath::Narrow ? "narrow" : "wide");
                }
                long double gs, gc;
                sincosl(static_cast<long double>(w), &gs, &gc);
                // Brings glibc's results into the same form as s and c, so that same and ulps
                // apply to both.
                const Extended hs = common::extendedBits(gs), hc = common::extendedBits(gc);
                const long long ds = same(hs, s) ? 0 : ulps(hs, s);
                const long long dc = same(hc, c) ? 0 : ulps(hc, c);
                if (ds) {
                    ++tally.sinDiffer;
                    // The index is ds - 1 up to 3 and stays at 3 beyond: 1 ulp goes to slot 0, 3
                    // ulps to slot 2, 4 or more to slot 3.
                    ++tally.sinUlps[ds > 3 ? 3 : ds - 1];
                    if (ds > tally.maxSinUlps) tally.maxSinUlps = ds;
                }
                if (dc) {
                    ++tally.cosDiffer;
                    ++tally.cosUlps[dc > 3 ? 3 : dc - 1];
                    if (dc > tally.maxCosUlps) tally.maxCosUlps = dc;
                }
                // Counts an input once even if both results differ, so this can be less than the
                // sine and cosine counts together.
                if (ds || dc) ++tally.eitherDiffer;
            }
        }
    };
    std::vector<std::thread> pool;
    for (int t = 0; t < threads; ++t) pool.emplace_back(work, t);
    // The join comes before fclose and the summing, since workers write to both the file and the
    // tallies.
    for (auto& p : pool) p.join();
    std::fclose(out);
    Tally all;
    for (const Tally& t : tallies) all.add(t);
    std::printf("inputs %lld (stride %u): narrow %lld, wide %lld, undecided %lld\n", all.inputs,
                stride, all.narrow, all.wide, all.undecided);
    std::printf("narrow against wide: %lld compared, %lld differ\n", all.checked,
                all.checkFailures);
    std::printf("against glibc sincosl: %lld inputs differ (sin %lld, cos %lld)\n",
                all.eitherDiffer, all.sinDiffer, all.cosDiffer);
    std::printf("  sin by 1/2/3/>3 ulps: %lld %lld %lld %lld (max %lld)\n", all.sinUlps[0],
                all.sinUlps[1], all.sinUlps[2], all.sinUlps[3], all.maxSinUlps);
    std::printf("  cos by 1/2/3/>3 ulps: %lld %lld %lld %lld (max %lld)\n", all.cosUlps[0],
                all.cosUlps[1], all.cosUlps[2], all.cosUlps[3], all.maxCosUlps);
    // Undecided inputs or a mismatch between the passes make the exit status 1; differences from
    // glibc are reported without affecting it.
    return all.undecided || all.checkFailures ? 1 : 0;
}
