// The binding's allocator: the system allocator, with a fault-injection switch that
// host-free tests use to fail one chosen allocation.
#pragma once
#include <cstddef>

void* torvik_alloc(std::size_t size);
void* torvik_realloc(void* memory, std::size_t size);
void torvik_release(void* memory);

// Test hook: the allocation `countdown` calls from now fails (1 = the next one);
// 0 turns failures off. Returns nothing; never used by the libraries themselves.
void torvik_fail_allocation(long countdown);
