// The hand-over of one audio block between two processes: a 32-bit counter in shared memory that
// one side advances and the other waits on (a futex on Linux; macOS will need its own). Neither
// side allocates or takes a lock. A waiter spins before it sleeps, and says when it sleeps, so
// that a signal to a waiter still spinning costs no system call.
#pragma once

#include <atomic>
#include <cstdint>

namespace brellin::platform
{
/** One counter and its waiter's state; one waiting thread at a time. A cache line of its own, so
    that the side spinning on it is not disturbed by writes to its neighbours. */
struct alignas (64) SignalWord
{
    std::atomic<std::uint32_t> value { 0 };
    std::atomic<std::uint32_t> sleeping { 0 }; // 1 while the waiter is, or is about to be, in the kernel

    std::uint32_t load() const noexcept { return value.load (std::memory_order_acquire); }
};
static_assert (std::atomic<std::uint32_t>::is_always_lock_free);

/** Stores value into word and wakes its waiter if it sleeps. Any thread. */
void signalWord (SignalWord& word, std::uint32_t value) noexcept;

/** Waits until word holds expected, at most until deadlineNs on monotonicNs's clock, spinning
    first for at most spinNs; true once it holds it. Any thread, the audio thread included. */
bool waitForValue (SignalWord& word, std::uint32_t expected, std::int64_t deadlineNs, std::int64_t spinNs) noexcept;

/** Waits, with no time limit, until word no longer holds seen; returns what it holds then.
    With spinUntilNs later than sleepUntilNs, it sleeps until sleepUntilNs (or a change), then
    spins until spinUntilNs, then sleeps again: a change that comes while it spins is seen at
    once, with no wake-up. For the guest's serving thread, which knows when the next block is due. */
std::uint32_t waitForChange (SignalWord& word, std::uint32_t seen, std::int64_t sleepUntilNs = 0,
                             std::int64_t spinUntilNs = 0) noexcept;

/** Makes the calling thread's timed sleeps end as close to their time as the system can (Linux's
    timer slack, 50 µs by default, to 1 ns). */
void preciseTimersForThisThread() noexcept;

/** The monotonic clock, in nanoseconds. */
std::int64_t monotonicNs() noexcept;
} // namespace brellin::platform
