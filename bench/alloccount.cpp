/*
 * Passes every heap call on to glibc and adds one to a shared counter for each request, so callers
 * take the difference of two readings.
 */
#include "alloccount.h"

#include <atomic>
#include <cstddef>

// glibc's own allocator under its second names: the replacements count and
// hand on.
extern "C" {
void* __libc_malloc(std::size_t size);                    // NOLINT(bugprone-reserved-identifier)
void* __libc_calloc(std::size_t count, std::size_t size); // NOLINT(bugprone-reserved-identifier)
void* __libc_realloc(void* pointer, std::size_t size);    // NOLINT(bugprone-reserved-identifier)
void __libc_free(void* pointer);                          // NOLINT(bugprone-reserved-identifier)
}

namespace {
// Constant-initialized, so it already counts correctly when static constructors allocate.
std::atomic<long> allocations{0};
}

extern "C" void* malloc(std::size_t size) {
    // Relaxed order is enough for a bare tally; failed requests count too.
    allocations.fetch_add(1, std::memory_order_relaxed);
    return __libc_malloc(size);
}

extern "C" void* calloc(std::size_t count, std::size_t size) {
    allocations.fetch_add(1, std::memory_order_relaxed);
    return __libc_calloc(count, size);
}

extern "C" void* realloc(void* pointer, std::size_t size) {
    // Counts one even when the block is resized in place.
    allocations.fetch_add(1, std::memory_order_relaxed);
    return __libc_realloc(pointer, size);
}

// Not counted, so the total isn't the number of live blocks.
extern "C" void free(void* pointer) {
    __libc_free(pointer);
}

namespace bench {

long Allocations() noexcept {
    return allocations.load(std::memory_order_relaxed);
}

} // namespace bench
