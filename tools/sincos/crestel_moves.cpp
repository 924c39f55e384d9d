// A one-off measurement on x86: how crestel~'s outputs move when its cosine and sine of
// w come from common::sinCosExtended (correctly rounded) instead of glibc's sincosl, over
// every float frq in [0, 20000] at 44100 and 48000 Hz (gain_dB 6, Q 1.4): the w whose c
// or s changes, the designs whose coefficients change, and for every SAMPLE-th moved
// design 2048 samples of noise rendered through both.
//
//   g++ -O2 -std=c++17 -ffp-contract=off -pthread -DTORVIK_PROCESSOR_ONLY -Ibinding
//       -Icommon -Iprocessors tools/sincos/crestel_moves.cpp -o build/crestel_moves
//   build/crestel_moves [THREADS] [STRIDE] [SAMPLE]        (one command line)
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <vector>

#include "crestel.cpp"

namespace {

// The using declarations make the parameters and shape public here, so that main can set frq,
// gainDb and Q and call shape on a design it has altered. One Probe serves a worker for a whole
// rate, both making the designs and rendering them.
struct Probe : crestelIn<long double> {
    using crestelIn<long double>::frq;
    using crestelIn<long double>::gainDb;
    using crestelIn<long double>::Q;
    using crestelIn<long double>::shape;
    // Runs the input through the given design.
    void render(const Design& f, const std::vector<float>& in, std::vector<float>& out)
    {
        // Both renders of a pair go through this one object, so init runs again at its own rate
        // before the given design is put in.
        init(sampleRate);
        frq = 1000.0f;
        gainDb = 6.0f;
        Q = 1.4f;
        designed = f;
        // Records the parameters' bits as those the design was made from (frq, Q, gainDb in that
        // order), so that f stands as the current design. What counts is that record and
        // parameters agree: 1000 Hz need not be the frq f belongs to, and main sets frq again
        // before its next design().
        std::memcpy(&designedFrom[0], &frq, 4);
        std::memcpy(&designedFrom[1], &Q, 4);
        std::memcpy(&designedFrom[2], &gainDb, 4);
        designValid = true;
        // The length must be a multiple of 64, with out at least as long, since compute gets 64
        // samples at a time: 2048 make 32 blocks.
        for (size_t at = 0; at < in.size(); at += 64) {
            float* i = const_cast<float*>(in.data() + at);
            float* o = out.data() + at;
            compute(64, &i, &o);
        }
    }
};

// An x87 long double keeps its value in 10 bytes; the rest of its storage is padding, which may
// differ between equal values. Comparing bits also tells +0 from -0.
bool same(long double a, long double b) { return std::memcmp(&a, &b, 10) == 0; }
bool same(float a, float b) { return std::memcmp(&a, &b, 4) == 0; }

// From +0 upwards the patterns rise with the value, so main can step through neighbouring floats
// by counting.
uint32_t floatBits(float f)
{
    uint32_t u;
    std::memcpy(&u, &f, 4);
    return u;
}

struct Tally {
    long long frqs = 0, ws = 0, movedW = 0, movedS = 0, movedC = 0;
    long long movedK = 0, movedA2 = 0, movedExtended = 0, movedAnyCoefficient = 0;
    long long rendered = 0, renderedMoved = 0, samplesMoved = 0, samples = 0, maxUlps = 0;
};

}  // namespace

int main(int argc, char** argv)
{
    const int threads = argc > 1 ? std::atoi(argv[1]) : 6;
    // STRIDE and SAMPLE must not be 0, as both are divisors of a % below.
    const uint32_t stride = argc > 2 ? uint32_t(std::atol(argv[2])) : 1;
    const long long sample = argc > 3 ? std::atoll(argv[3]) : 1;
    std::vector<float> noise(2048);
    uint32_t r = 1;
    for (float& x : noise) {
        // Unsigned arithmetic wraps modulo 2^32, and the fixed seed gives the same noise in every
        // run. The first r is 1015568748, which scales to about 0.4729; the range is about -1 to
        // 1.
        r = r * 1664525u + 1013904223u;
        x = static_cast<float>(static_cast<int32_t>(r)) * 4.656613e-10f;
    }
    // 20000.0f is 0x469C4000, so a stride of 1 visits 1184645121 floats, +0 and 20000 included, in
    // 1130 chunks.
    const uint32_t last = floatBits(20000.0f);
    for (int rate : {44100, 48000}) {
        std::atomic<uint32_t> next(0);
        std::vector<Tally> tallies(threads);
        auto work = [&](int t) {
            Tally& tally = tallies[t];
            Probe p;
            p.init(rate);
            p.gainDb = 6.0f;
            p.Q = 1.4f;
            const float radiansPerHz = 6.2831855f / static_cast<float>(rate);
            std::vector<float> a(noise.size()), b(noise.size());
            const uint32_t chunk = 1u << 20;
            for (;;) {
                const uint64_t start = uint64_t(next.fetch_add(1)) * chunk;
                if (start > last) break;
                const uint64_t end = start + chunk - 1 > last ? last : start + chunk - 1;
                // A NaN pattern that no w can have, so the first frq of a chunk is always taken. A
                // w that straddles two chunks is therefore counted in both.
                uint32_t previousW = 0xFFFFFFFFu;
                uint64_t first = start;
                // Moves up to a multiple of STRIDE, so the floats visited do not depend on the
                // chunk size: with stride 3, the chunk at 1048576 begins at 1048578.
                if (first % stride) first += stride - first % stride;
                for (uint64_t u = first; u <= end; u += stride) {
                    float hz;
                    const uint32_t bits = uint32_t(u);
                    std::memcpy(&hz, &bits, 4);
                    ++tally.frqs;
                    // Two 24-bit significands multiply exactly in a long double, so the cast to
                    // float is the single rounding. As w never falls while hz rises, equal values
                    // are neighbours and remembering one is enough.
                    const float w = static_cast<float>(static_cast<long double>(hz) * radiansPerHz);
                    if (floatBits(w) == previousW) continue;  // the same w as the last frq
                    previousW = floatBits(w);
                    ++tally.ws;
                    long double os, oc;
                    sincosl(static_cast<long double>(w), &os, &oc);
                    common::Extended s, c;
                    common::sinCosExtended(w, s, c);
                    const long double ns = common::extendedFromBits<long double>(s.se, s.sig);
                    const long double nc = common::extendedFromBits<long double>(c.se, c.sig);
                    if (same(os, ns) && same(oc, nc)) continue;
                    ++tally.movedW;
                    tally.movedS += !same(os, ns);
                    tally.movedC += !same(oc, nc);
                    p.frq = hz;
                    const Probe::Design now = p.design();
                    // Starting from a copy and replacing just s and c before shape works out the
                    // coefficients again means that any difference between the two designs comes
                    // from the sine and cosine.
                    Probe::Design before = now;
                    before.s = os;
                    before.c = oc;
                    p.shape(before);
                    const bool k = !same(before.k, now.k), a2 = !same(before.a2, now.a2);
                    const bool extended = !same(before.b0, now.b0) || !same(before.b1, now.b1) ||
                                          !same(before.b2, now.b2) || !same(before.g, now.g);
                    tally.movedK += k;
                    tally.movedA2 += a2;
                    tally.movedExtended += extended;
                    tally.movedAnyCoefficient += k || a2 || extended;
                    // The count is the thread's own: with SAMPLE 100, a thread that has met 250
                    // moved designs has rendered 2. Above 1, the designs chosen can thus vary with
                    // how the chunks fell to the threads.
                    if ((k || a2 || extended) && tally.movedAnyCoefficient % sample == 0) {
                        p.render(before, noise, a);
                        p.render(now, noise, b);
                        ++tally.rendered;
                        long long moved = 0;
                        for (size_t i = 0; i < a.size(); ++i) {
                            if (same(a[i], b[i])) continue;
                            ++moved;
                            // Between floats of one sign, the difference of the patterns is the
                            // number of representable steps. It is taken in long long, so it can
                            // be negative before llabs.
                            const long long d =
                                std::llabs((long long)floatBits(a[i]) - floatBits(b[i]));
                            if (d > tally.maxUlps) tally.maxUlps = d;
                        }
                        tally.samples += a.size();
                        tally.samplesMoved += moved;
                        tally.renderedMoved += moved > 0;
                    }
                }
            }
        };
        std::vector<std::thread> pool;
        for (int t = 0; t < threads; ++t) pool.emplace_back(work, t);
        // The tallies are read without a lock, which is sound once the workers have ended.
        for (auto& th : pool) th.join();
        Tally all;
        for (const Tally& t : tallies) {
            all.frqs += t.frqs, all.ws += t.ws, all.movedW += t.movedW, all.movedS += t.movedS;
            all.movedC += t.movedC, all.movedK += t.movedK, all.movedA2 += t.movedA2;
            all.movedExtended += t.movedExtended, all.movedAnyCoefficient += t.movedAnyCoefficient;
            all.rendered += t.rendered, all.renderedMoved += t.renderedMoved;
            all.samplesMoved += t.samplesMoved, all.samples += t.samples;
            if (t.maxUlps > all.maxUlps) all.maxUlps = t.maxUlps;
        }
        std::printf("%d Hz: %lld frq floats (stride %u), %lld distinct w; c or s moved on %lld w "
                    "(s %lld, c %lld)\n",
                    rate, all.frqs, stride, all.ws, all.movedW, all.movedS, all.movedC);
        // A design can count under several of the groups but once under "any", so the groups may
        // add up to more.
        std::printf("  designs moved: k %lld, a2 %lld, b0/b1/b2/g %lld, any %lld\n", all.movedK,
                    all.movedA2, all.movedExtended, all.movedAnyCoefficient);
        std::printf(
            "  rendered %lld moved designs (2048 samples of noise each): %lld renders differ, "
            "%lld of %lld samples, at most %lld ulps\n",
            all.rendered, all.renderedMoved, all.samplesMoved, all.samples, all.maxUlps);
    }
    return 0;
}
