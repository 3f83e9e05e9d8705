// Counts calls to operator new and to malloc/calloc/realloc (JUCE's HeapBlock uses malloc) made by
// the current thread. Sanitizer builds bring their own allocator: there nothing is counted and
// available() is false.
#include "support/AllocationCounter.h"

#include <cstdlib>
#include <new>

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    // With the macro already defined as 0, the fallback #ifndef further down leaves it alone.
    #define BRELLIN_COUNT_ALLOCATIONS 0
#elif defined(__has_feature)
    #if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
        #define BRELLIN_COUNT_ALLOCATIONS 0
    #endif
#endif

#ifndef BRELLIN_COUNT_ALLOCATIONS
    // Also reached by a compiler that has __has_feature but runs without a sanitizer: the #elif
    // branch is taken there and defines nothing.
    #define BRELLIN_COUNT_ALLOCATIONS 1
#endif

namespace
{
thread_local bool counting = false;
// Never reset: each scope remembers the total it started from and reports the difference.
thread_local std::size_t allocations = 0;

inline void noteAllocation() noexcept
{
    if (counting)
        ++allocations;
}
} // namespace

#if BRELLIN_COUNT_ALLOCATIONS
extern "C"
{
    // The C library's own entry points. The replacements must call these, since calling malloc by
    // its plain name would recurse into themselves.
    void* __libc_malloc (std::size_t);
    void* __libc_calloc (std::size_t, std::size_t);
    void* __libc_realloc (void*, std::size_t);

    void* malloc (std::size_t size)
    {
        noteAllocation();
        return __libc_malloc (size);
    }

    void* calloc (std::size_t n, std::size_t size)
    {
        noteAllocation();
        return __libc_calloc (n, size);
    }

    // Counted as one allocation whether the block moves or is resized in place.
    void* realloc (void* p, std::size_t size)
    {
        noteAllocation();
        return __libc_realloc (p, size);
    }
}

namespace
{
void* allocate (std::size_t size)
{
    // malloc may return null for zero bytes, which would look like exhausted memory, so one byte
    // is asked for. This malloc is the counted one above, so a new counts once, through it.
    if (auto* p = std::malloc (size == 0 ? 1 : size))
        return p;

    throw std::bad_alloc();
}

void* allocateNoThrow (std::size_t size) noexcept
{
    return std::malloc (size == 0 ? 1 : size);
}
} // namespace

void* operator new (std::size_t size) { return allocate (size); }
void* operator new[] (std::size_t size) { return allocate (size); }
void* operator new (std::size_t size, const std::nothrow_t&) noexcept { return allocateNoThrow (size); }
void* operator new[] (std::size_t size, const std::nothrow_t&) noexcept { return allocateNoThrow (size); }
// Matches the malloc behind every replaced new; the two sets must stay paired.
void operator delete (void* p) noexcept { std::free (p); }
void operator delete[] (void* p) noexcept { std::free (p); }
void operator delete (void* p, std::size_t) noexcept { std::free (p); }
void operator delete[] (void* p, std::size_t) noexcept { std::free (p); }
#endif

namespace brellin::test
{
ScopedAllocationCount::ScopedAllocationCount() : start (allocations) { counting = true; }
ScopedAllocationCount::~ScopedAllocationCount() { counting = false; }
// Starting at 7, three allocations make the total 10 and the result 3. Call it on the thread that
// made the object, because another thread would subtract start from its own total.
std::size_t ScopedAllocationCount::count() const { return allocations - start; }
bool ScopedAllocationCount::available() { return BRELLIN_COUNT_ALLOCATIONS != 0; }
} // namespace brellin::test
