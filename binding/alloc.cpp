/*
 * Forwards to malloc, realloc and free, but both allocating calls first step one shared countdown:
 * set to 2, it lets one call through and fails the second.
 */
#include "alloc.h"

#include <cstdlib>

namespace {
long fail_countdown = 0;

bool fails_now()
{
    if (fail_countdown <= 0) return false;
    return --fail_countdown == 0;
}
}  // namespace

void* torvik_alloc(std::size_t size) { return fails_now() ? nullptr : std::malloc(size); }

void* torvik_realloc(void* memory, std::size_t size)
{
    return fails_now() ? nullptr : std::realloc(memory, size);
}

void torvik_release(void* memory) { std::free(memory); }

void torvik_fail_allocation(long countdown) { fail_countdown = countdown; }
