// Counts every heap allocation made in this process, by any thread and any module, while a
// ProcessAllocationCount is alive. The executable that links ProcessAllocations.cpp defines malloc
// and its relatives and exports them (ENABLE_EXPORTS), so the bundles it loads, the JUCE copies
// inside them and the C++ runtime (whose operator new calls malloc) all allocate through them.
#pragma once

#include <cstddef>
#include <string>

namespace brellin::test
{
class ProcessAllocationCount
{
public:
    /** Starts counting. One count at a time in the process. */
    ProcessAllocationCount();
    /** Stops counting, if stop() has not. */
    ~ProcessAllocationCount();
    /** Stops counting; the figures stay readable. */
    void stop();

    ProcessAllocationCount (const ProcessAllocationCount&) = delete;
    ProcessAllocationCount& operator= (const ProcessAllocationCount&) = delete;

    /** Allocations so far, every thread of the process. */
    std::size_t total() const;
    /** Allocations so far made by the thread that started the count. Call it on that thread. */
    std::size_t onThisThread() const;
    /** Where the first allocation of the count came from: its thread, then one line per frame
        (module, offset, the nearest exported symbol). Empty when there was none. */
    std::string firstAllocation() const;

    /** False in sanitizer builds, which bring their own allocator: then nothing is counted. */
    static bool available();

private:
    std::size_t startOnThisThread;
};
} // namespace brellin::test
