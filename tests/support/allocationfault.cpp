/*
 * Replaces the global allocation functions so that a test can make large requests fail. Each
 * operator new goes through Allocate, which throws std::bad_alloc once a request reaches the
 * threshold in failingFrom and otherwise takes its block from malloc. Threshold and count are
 * shared by the whole process, so only one FailingAllocations should live at a time: constructing
 * one zeroes the count and destroying one ends the refusals.
 */
#include "allocationfault.h"

#include <atomic>
#include <cstdlib>
#include <limits>
#include <new>

namespace {

std::atomic<std::size_t> failingFrom{std::numeric_limits<std::size_t>::max()};
std::atomic<long> refused{0};

void* Allocate(std::size_t size) {
    if (size >= failingFrom.load(std::memory_order_relaxed)) {
        refused.fetch_add(1, std::memory_order_relaxed);
        throw std::bad_alloc();
    }
    // malloc(0) may return null, which would pass for a failure below.
    void* block = std::malloc(size == 0 ? 1 : size);
    if (block == nullptr) {
        throw std::bad_alloc();
    }
    return block;
}

} // namespace

namespace testsupport {

FailingAllocations::FailingAllocations(std::size_t fromBytes) noexcept {
    // Zeroed before the threshold is set, so no refusal under the new threshold is wiped out.
    refused.store(0);
    failingFrom.store(fromBytes);
}

FailingAllocations::~FailingAllocations() {
    failingFrom.store(std::numeric_limits<std::size_t>::max());
}

long FailingAllocations::Refused() const noexcept {
    return refused.load();
}

} // namespace testsupport

// The replacements: every form of new allocates with malloc, every delete frees.
void* operator new(std::size_t size) {
    return Allocate(size);
}
void* operator new[](std::size_t size) {
    return Allocate(size);
}
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
    // An exception leaving a noexcept function would end the program, so failure becomes null
    // here.
    try {
        return Allocate(size);
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
    try {
        return Allocate(size);
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}
void operator delete(void* block) noexcept {
    std::free(block);
}
void operator delete[](void* block) noexcept {
    std::free(block);
}
void operator delete(void* block, std::size_t) noexcept {
    std::free(block);
}
void operator delete[](void* block, std::size_t) noexcept {
    std::free(block);
}
void operator delete(void* block, const std::nothrow_t&) noexcept {
    std::free(block);
}
void operator delete[](void* block, const std::nothrow_t&) noexcept {
    std::free(block);
}
