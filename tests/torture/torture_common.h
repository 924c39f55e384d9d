// Shared parts of the torture drivers: the byte source that every program is decoded
// from, hostile values, allocation counting through the sanitizer's hooks, and the
// report of a fault (the trace of the program and the file it is saved in).
#pragma once

#include <cfloat>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#define TORTURE_TEXT2(x) #x
#define TORTURE_TEXT(x) TORTURE_TEXT2(x)

// The sanitizer runtime's hooks (gcc ships no header for the first).
extern "C" int __sanitizer_install_malloc_and_free_hooks(void (*)(const volatile void*, size_t),
                                                         void (*)(const volatile void*));
extern "C" void __sanitizer_set_death_callback(void (*)(void));

namespace {

const char* const kObject = TORTURE_OBJECT;
const char* program_name = "torture";

// ---------------------------------------------------------------------------------
// Allocation counting: the sanitizer's allocator calls these on every malloc, new,
// free and delete of the process.

volatile unsigned long allocations = 0;
volatile unsigned long releases = 0;

extern "C" void count_allocation(const volatile void*, size_t) { allocations = allocations + 1; }
extern "C" void count_release(const volatile void*) { releases = releases + 1; }

// ---------------------------------------------------------------------------------
// The program being run, kept for the report of a fault.

const uint8_t* program_bytes = nullptr;
size_t program_size = 0;
bool tracing = false;
std::vector<std::string> trace;

void note(const char* format, ...) __attribute__((format(printf, 1, 2)));
void note(const char* format, ...)
{
    if (!tracing) return;
    char line[512];
    va_list args;
    va_start(args, format);
    std::vsnprintf(line, sizeof line, format, args);
    va_end(args);
    trace.push_back(line);
    std::fprintf(stderr, "  %s\n", line);
}

const char* crash_file()
{
    static char name[256];
    const char* dir = std::getenv("TORTURE_CRASH_DIR");
    std::snprintf(name, sizeof name, "%s/torture-%s.bin", dir ? dir : ".",
                  TORTURE_TEXT(TORTURE_SETUP));
    return name;
}

void save_program()
{
    if (!program_bytes) return;
    if (FILE* f = std::fopen(crash_file(), "wb")) {
        std::fwrite(program_bytes, 1, program_size, f);
        std::fclose(f);
        std::fprintf(stderr,
                     "torture: the program is saved in %s; replay it with\n"
                     "  %s --trace %s\n",
                     crash_file(), program_name, crash_file());
    }
}

// Called by the sanitizers before they end the process, and by fault().
void on_death() { save_program(); }

[[noreturn]] void fault(const char* format, ...) __attribute__((format(printf, 1, 2)));
[[noreturn]] void fault(const char* format, ...)
{
    char line[1024];
    va_list args;
    va_start(args, format);
    std::vsnprintf(line, sizeof line, format, args);
    va_end(args);
    std::fprintf(stderr, "torture: FAULT in %s: %s\n", kObject, line);
#ifndef TORTURE_LIBFUZZER
    save_program();
#endif
    std::abort();
}

// ---------------------------------------------------------------------------------
// Byte source: every byte string decodes to a program; past its end it reads zeros.

class Source {
public:
    Source(const uint8_t* data, size_t size) : data_(data), size_(size) {}
    bool empty() const { return at_ >= size_; }
    uint8_t byte() { return at_ < size_ ? data_[at_++] : 0; }
    uint32_t word()
    {
        uint32_t v = 0;
        for (int i = 0; i < 4; ++i) v = v << 8 | byte();
        return v;
    }
    // A number in 0 ... k - 1 (k > 0).
    uint32_t below(uint32_t k)
    {
        if (k <= 1) return 0;
        const uint32_t v =
            k <= 256 ? byte() : (static_cast<uint32_t>(byte()) << 8 | byte()) << 8 | byte();
        return v % k;
    }
    float unit()
    {
        return static_cast<float>(static_cast<uint32_t>(byte()) << 8 | byte()) / 65535.0f;
    }
    bool percent(uint32_t p) { return below(100) < p; }

private:
    const uint8_t* data_;
    size_t size_;
    size_t at_ = 0;
};

// ---------------------------------------------------------------------------------
// Values

const float kNaN = std::numeric_limits<float>::quiet_NaN();
const float kInf = std::numeric_limits<float>::infinity();

float hostile_value(Source& in)
{
    static const float pool[] = {
        kNaN,     -kNaN,         kInf,           -kInf,         1e30f,   -1e30f,   FLT_MAX,
        -FLT_MAX, FLT_MIN,       -FLT_MIN,       1e-40f,        -1e-40f, 1.4e-45f, -1.4e-45f,
        0.0f,     -0.0f,         1.0f,           -1.0f,         0.5f,    0.7f,     -0.7f,
        2.0f,     2147483648.0f, -2147483904.0f, 4294967296.0f, 1e10f,   -1e10f,   16777217.0f,
        65536.0f, 32768.0f,      131072.0f,      1e6f,          -1e6f,   0.001f,   1e-7f};
    const uint32_t k = in.below(sizeof pool / sizeof pool[0] + 2);
    if (k < sizeof pool / sizeof pool[0]) return pool[k];
    if (k == sizeof pool / sizeof pool[0]) {  // any bit pattern
        const uint32_t bits = in.word();
        float f;
        std::memcpy(&f, &bits, sizeof f);
        return f;
    }
    return (in.unit() * 2.0f - 1.0f) * 100000.0f;
}

#ifndef TORTURE_LIBFUZZER
std::vector<uint8_t> read_file(const char* path)
{
    std::vector<uint8_t> bytes;
    if (FILE* f = std::fopen(path, "rb")) {
        uint8_t buffer[4096];
        size_t n;
        while ((n = std::fread(buffer, 1, sizeof buffer, f)) > 0)
            bytes.insert(bytes.end(), buffer, buffer + n);
        std::fclose(f);
    } else {
        std::fprintf(stderr, "torture: cannot read %s\n", path);
        std::exit(2);
    }
    return bytes;
}

// The deterministic run's command line: NAME [--messages N] [--seed S] [--trace FILE]
// [FILE ...]. --trace replays one program with a note of every step and sends no more.
struct RunOptions {
    unsigned long target = 20000;  // messages to send
    uint64_t seed = 1;
    std::vector<const char*> replays;  // programs to run first
};

RunOptions parse_run_options(int argc, char** argv)
{
    program_name = argv[0];
    RunOptions o;
    for (int i = 1; i < argc; ++i) {
        if (!std::strcmp(argv[i], "--messages") && i + 1 < argc)
            o.target = std::strtoul(argv[++i], nullptr, 10);
        else if (!std::strcmp(argv[i], "--seed") && i + 1 < argc)
            o.seed = std::strtoull(argv[++i], nullptr, 10);
        else if (!std::strcmp(argv[i], "--trace") && i + 1 < argc) {
            tracing = true;
            o.replays.push_back(argv[++i]);
            o.target = 0;
        } else
            o.replays.push_back(argv[i]);
    }
    return o;
}

uint64_t splitmix(uint64_t& state)
{
    uint64_t z = (state += 0x9e3779b97f4a7c15ull);
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ull;
    z = (z ^ (z >> 27)) * 0x94d049bb133111ebull;
    return z ^ (z >> 31);
}

#endif

}  // namespace
