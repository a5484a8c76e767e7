#pragma once

// Counts the allocations of this process at malloc, calloc and realloc (and
// so at operator new, which calls malloc), by replacing the C library's
// entry points in the program that links alloccount.cpp.
namespace bench {

[[nodiscard]] long Allocations() noexcept;

} // namespace bench
