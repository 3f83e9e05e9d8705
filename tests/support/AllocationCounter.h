// Counts heap allocations made by the current thread while a ScopedAllocationCount is alive.
#pragma once

#include <cstddef>

namespace brellin::test
{
class ScopedAllocationCount
{
public:
    ScopedAllocationCount();
    ~ScopedAllocationCount();
    std::size_t count() const;
    /** False in sanitizer builds, which replace the allocator. */
    static bool available();

private:
    std::size_t start;
};
} // namespace brellin::test
