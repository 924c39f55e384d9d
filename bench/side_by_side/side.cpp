// One side of a side-by-side timing: the processor PROCESSOR_STEM of one revision,
// built into a shared library of its own (loaded with RTLD_LOCAL, so the two revisions'
// inline functions never mix), run as a host runs it: `instances` instances in turn, each
// one 64-sample block of noise at a time at 48000 Hz.
#include <chrono>
#include <memory>
#include <random>
#include <type_traits>
#include <utility>
#include <vector>

#define TORVIK_STRINGIFY2(x) #x
#define TORVIK_STRINGIFY(x) TORVIK_STRINGIFY2(x)
#include TORVIK_STRINGIFY(PROCESSOR_STEM.cpp)

namespace {

typedef PROCESSOR_STEM Processor;

template <typename P, typename = void> struct HasLimit : std::false_type {
};
template <typename P>
struct HasLimit<P, decltype(std::declval<P&>().limitInstructionSet(0), void())> : std::true_type {
};

template <typename P> void limit(P& p, int widest)
{
    if constexpr (HasLimit<P>::value) {
        if (widest >= 0) p.limitInstructionSet(widest);
    }
}

struct Rig {
    std::vector<std::unique_ptr<Processor>> p;
    std::vector<std::vector<float>> in, out;
    std::vector<float*> ins, outs;

    Rig(int instances, int widest)
    {
        for (int k = 0; k < instances; ++k) {
            p.emplace_back(new Processor);
            p.back()->init(48000);
            limit(*p.back(), widest);
        }
        const int nIn = p[0]->getNumInputs(), nOut = p[0]->getNumOutputs();
        std::mt19937 gen(1);
        std::uniform_real_distribution<float> d(-1.0f, 1.0f);
        in.assign(nIn, std::vector<float>(64));
        out.assign(nOut, std::vector<float>(64));
        for (auto& c : in)
            for (auto& v : c) v = d(gen);
        for (auto& c : in) ins.push_back(c.data());
        for (auto& c : out) outs.push_back(c.data());
    }
    void blocks(int n)
    {
        for (int b = 0; b < n; ++b)
            for (auto& q : p) {
                q->compute(64, ins.data(), outs.data());
                asm volatile("" ::: "memory");
            }
    }
};

}  // namespace

extern "C" __attribute__((visibility("default"))) void* side_make(int instances, int widest,
                                                                  int warmBlocks)
{
    Rig* rig = new Rig(instances, widest);
    rig->blocks(warmBlocks);
    return rig;
}

// Nanoseconds a block and instance over `blocks` blocks of every instance.
extern "C" __attribute__((visibility("default"))) double side_run(void* state, int blocks)
{
    Rig* rig = static_cast<Rig*>(state);
    const auto t0 = std::chrono::steady_clock::now();
    rig->blocks(blocks);
    const auto t1 = std::chrono::steady_clock::now();
    return std::chrono::duration<double, std::nano>(t1 - t0).count() /
           (static_cast<double>(blocks) * static_cast<double>(rig->p.size()));
}
