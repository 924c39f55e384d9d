// One hash of blocks::tangent's output bits over all 2^32 floats (or every stride-th
// piece of 2^20 of them), to compare the builds of several architectures:
//
//   g++ -O2 -std=c++17 -ffp-contract=off -pthread -Iprocessors [-m32 -msse2 -mfpmath=sse]
//     bench/tangent_hash.cpp -o /tmp/tangent_hash && /tmp/tangent_hash [threads [stride]]
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

#include "blocks/tangent.h"

int main(int argc, char** argv)
{
    const int threads = argc > 1 ? std::atoi(argv[1]) : 6;
    const uint64_t stride = argc > 2 ? std::atoi(argv[2]) : 1;
    const uint64_t pieces = 4096, piece = (uint64_t{1} << 32) / pieces;
    std::vector<uint64_t> hashes(pieces, 0);
    std::mutex lock;
    uint64_t next = 0;
    std::vector<std::thread> pool;
    for (int k = 0; k < threads; ++k)
        pool.emplace_back([&] {
            for (;;) {
                uint64_t p;
                {
                    std::lock_guard<std::mutex> guard(lock);
                    p = next;
                    next += stride;
                }
                if (p >= pieces) return;
                uint64_t h = 14695981039346656037ull;  // FNV-1a over the output words
                for (uint64_t i = p * piece; i < (p + 1) * piece; ++i) {
                    const uint32_t in = static_cast<uint32_t>(i);
                    float x;
                    std::memcpy(&x, &in, sizeof x);
                    const float y = blocks::tangent(x);
                    uint32_t out;
                    std::memcpy(&out, &y, sizeof out);
                    h = (h ^ out) * 1099511628211ull;
                }
                hashes[p] = h;
            }
        });
    for (auto& t : pool) t.join();
    uint64_t all = 14695981039346656037ull;
    for (uint64_t p = 0; p < pieces; p += stride) all = (all ^ hashes[p]) * 1099511628211ull;
    std::printf("%016" PRIx64 " (stride %" PRIu64 ")\n", all, stride);
    return 0;
}
