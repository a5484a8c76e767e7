#pragma once

// Makes large allocations fail in the test program that links
// allocationfault.cpp, which replaces the global operator new and delete:
// while a FailingAllocations lives, every operator new of at least its
// bytes throws std::bad_alloc, as on a system out of memory. Allocations by
// malloc are left alone.
#include <cstddef>

namespace testsupport {

class FailingAllocations {
public:
    explicit FailingAllocations(std::size_t fromBytes) noexcept;
    ~FailingAllocations();
    FailingAllocations(const FailingAllocations&) = delete;
    FailingAllocations& operator=(const FailingAllocations&) = delete;

    // How many allocations were refused while it lived so far.
    [[nodiscard]] long Refused() const noexcept;
};

} // namespace testsupport
