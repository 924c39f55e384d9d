// Times two builds of one processor in one process, in turns (A B B A), so that a
// machine whose speed drifts from minute to minute weighs on both alike. Prints each
// side's median time a block and instance and the median of B's time over A's, with
// its quartiles.
#include <dlfcn.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <vector>

namespace {

struct Side {
    void* (*make)(int, int, int);
    double (*run)(void*, int);
    void* state;
};

bool open(const char* path, Side& side)
{
    void* library = dlopen(path, RTLD_NOW | RTLD_LOCAL);
    if (!library) {
        std::fprintf(stderr, "%s\n", dlerror());
        return false;
    }
    side.make = reinterpret_cast<void* (*)(int, int, int)>(dlsym(library, "side_make"));
    side.run = reinterpret_cast<double (*)(void*, int)>(dlsym(library, "side_run"));
    return side.make && side.run;
}

double median(std::vector<double> v, double at = 0.5)
{
    std::sort(v.begin(), v.end());
    return v[static_cast<size_t>(at * static_cast<double>(v.size() - 1) + 0.5)];
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc != 8) {
        std::fprintf(stderr,
                     "usage: %s A.so B.so instances widest warm-blocks blocks-a-turn rounds\n",
                     argv[0]);
        return 2;
    }
    Side a, b;
    if (!open(argv[1], a) || !open(argv[2], b)) return 1;
    const int instances = std::atoi(argv[3]), widest = std::atoi(argv[4]);
    const int warm = std::atoi(argv[5]), blocks = std::atoi(argv[6]), rounds = std::atoi(argv[7]);
    a.state = a.make(instances, widest, warm);
    b.state = b.make(instances, widest, warm);
    std::vector<double> ta, tb, ratio;
    for (int r = 0; r < rounds; ++r) {
        const double a1 = a.run(a.state, blocks), b1 = b.run(b.state, blocks);
        const double b2 = b.run(b.state, blocks), a2 = a.run(a.state, blocks);
        ta.push_back((a1 + a2) / 2);
        tb.push_back((b1 + b2) / 2);
        ratio.push_back((b1 + b2) / (a1 + a2));
    }
    std::printf(
        "A %.1f ns  B %.1f ns  (a block and instance, medians)  B/A %.3f (quartiles %.3f %.3f)\n",
        median(ta), median(tb), median(ratio), median(ratio, 0.25), median(ratio, 0.75));
    return 0;
}
