/*
 * Puts wrappers in place of the C library's allocation functions; they call noteAllocation, then
 * forward to glibc's own entry points. While the counting flag is set, each call adds to a
 * process-wide total and a per-thread tally, and the first one records its call stack.
 * ProcessAllocationCount works on these globals, so two counts at once would overwrite each other.
 * The stack becomes text only when firstAllocation is called.
 */
#include "ProcessAllocations.h"

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <dlfcn.h>
#include <execinfo.h>
#include <sstream>
#include <thread>

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    #define BRELLIN_COUNT_PROCESS_ALLOCATIONS 0
#elif defined(__has_feature)
    #if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
        #define BRELLIN_COUNT_PROCESS_ALLOCATIONS 0
    #endif
#endif

#ifndef BRELLIN_COUNT_PROCESS_ALLOCATIONS
    #define BRELLIN_COUNT_PROCESS_ALLOCATIONS 1
#endif

namespace
{
std::atomic<bool> counting { false };
std::atomic<std::size_t> allocations { 0 };
thread_local std::size_t allocationsOnThread = 0; // touched only while counting

// The first allocation's call stack, taken inside the allocator (backtrace() itself allocates
// only on its very first call, which the count's constructor makes).
constexpr int maxFrames = 24;
void* firstFrames[maxFrames];
std::atomic<int> firstFrameCount { 0 };
std::atomic<bool> firstOnCountingThread { false };
std::thread::id countingThread;

inline void noteAllocation() noexcept
{
    // Acquire pairs with the store that ends the constructor, so a thread that sees true also sees
    // the reset figures and countingThread.
    if (! counting.load (std::memory_order_acquire))
        return;

    ++allocationsOnThread;

    // fetch_add returns the old value, so a single caller per count sees 0 and writes the frame
    // buffer, without a lock.
    if (allocations.fetch_add (1) == 0)
    {
        firstOnCountingThread = std::this_thread::get_id() == countingThread;
        firstFrameCount = backtrace (firstFrames, maxFrames);
    }
}
} // namespace

#if BRELLIN_COUNT_PROCESS_ALLOCATIONS
extern "C"
{
    // glibc's own names for its allocator. Forwarding to malloc itself would re-enter the wrapper
    // without end. free needs no wrapper, as the blocks still come from glibc's heap.
    void* __libc_malloc (std::size_t);
    void* __libc_calloc (std::size_t, std::size_t);
    void* __libc_realloc (void*, std::size_t);
    void* __libc_memalign (std::size_t, std::size_t);

    #define BRELLIN_EXPORTED __attribute__ ((visibility ("default")))

    BRELLIN_EXPORTED void* malloc (std::size_t size)
    {
        noteAllocation();
        return __libc_malloc (size);
    }

    BRELLIN_EXPORTED void* calloc (std::size_t n, std::size_t size)
    {
        noteAllocation();
        return __libc_calloc (n, size);
    }

    BRELLIN_EXPORTED void* realloc (void* p, std::size_t size)
    {
        noteAllocation();
        return __libc_realloc (p, size);
    }

    BRELLIN_EXPORTED void* memalign (std::size_t alignment, std::size_t size)
    {
        noteAllocation();
        return __libc_memalign (alignment, size);
    }

    BRELLIN_EXPORTED void* aligned_alloc (std::size_t alignment, std::size_t size)
    {
        noteAllocation();
        return __libc_memalign (alignment, size);
    }

    BRELLIN_EXPORTED int posix_memalign (void** result, std::size_t alignment, std::size_t size)
    {
        noteAllocation();

        // Errors are returned and leave *result untouched. With 8-byte pointers an alignment of 24
        // passes the first test (24 % 8 is 0), but 24 & 23 is 16, so it is refused as no power of
        // two.
        if (alignment % sizeof (void*) != 0 || (alignment & (alignment - 1)) != 0)
            return EINVAL;

        auto* p = __libc_memalign (alignment, size);

        if (p == nullptr)
            return ENOMEM;

        *result = p;
        return 0;
    }
}
#endif

namespace brellin::test
{
ProcessAllocationCount::ProcessAllocationCount()
{
    void* warmUp[4];
    backtrace (warmUp, 4);

    countingThread = std::this_thread::get_id();
    allocations = 0;
    firstFrameCount = 0;
    startOnThisThread = allocationsOnThread;
    // Set last: the warm-up's allocation and the resets above must be over before counting begins.
    counting = true;
}

ProcessAllocationCount::~ProcessAllocationCount()
{
    stop();
}

void ProcessAllocationCount::stop()
{
    counting = false;
}

std::size_t ProcessAllocationCount::total() const
{
    return allocations.load();
}

std::size_t ProcessAllocationCount::onThisThread() const
{
    // The thread's tally is not reset between counts, so its starting value is subtracted: 5 left
    // by an earlier count and 8 now give 3.
    return allocationsOnThread - startOnThisThread;
}

std::string ProcessAllocationCount::firstAllocation() const
{
    const auto frames = firstFrameCount.load();

    if (frames == 0)
        return {};

    std::ostringstream out;
    out << (firstOnCountingThread ? "on the counting thread" : "on another thread") << ":\n";

    for (int i = 1; i < frames; ++i) // frame 0 is noteAllocation itself
    {
        Dl_info info {};
        out << "    ";

        // An address that dladdr can place in no module is printed as a raw pointer instead.
        if (dladdr (firstFrames[i], &info) != 0 && info.dli_fname != nullptr)
        {
            // The offset is for addr2line; the nearest exported symbol may be a neighbour of a hidden function.
            out << info.dli_fname << " +0x" << std::hex
                << (reinterpret_cast<std::uintptr_t> (firstFrames[i]) - reinterpret_cast<std::uintptr_t> (info.dli_fbase)) << std::dec;

            if (info.dli_sname != nullptr)
                out << " (near " << info.dli_sname << ")";
        }
        else
        {
            out << firstFrames[i];
        }

        out << "\n";
    }

    return out.str();
}

bool ProcessAllocationCount::available()
{
    return BRELLIN_COUNT_PROCESS_ALLOCATIONS != 0;
}
} // namespace brellin::test
