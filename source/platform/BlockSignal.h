// The hand-over of one audio block between two processes: a 32-bit counter in shared memory that
// one side advances and the other waits on (a futex on Linux; macOS will need its own). Neither
// side allocates or takes a lock; a wait may spin briefly before it sleeps.
#pragma once

#include <atomic>
#include <cstdint>

namespace brellin::platform
{
using SignalWord = std::atomic<std::uint32_t>;
static_assert (sizeof (SignalWord) == sizeof (std::uint32_t) && SignalWord::is_always_lock_free);

/** Stores value into word and wakes the other process's waiter, if any. Any thread. */
void signalWord (SignalWord& word, std::uint32_t value) noexcept;

/** Waits until word holds expected, at most until deadlineNs on monotonicNs's clock, spinning
    first for at most spinNs; true once it holds it. Any thread, the audio thread included. */
bool waitForValue (const SignalWord& word, std::uint32_t expected, std::int64_t deadlineNs, std::int64_t spinNs) noexcept;

/** Waits, with no time limit, until word no longer holds seen; returns what it holds then. For the
    guest's serving thread. */
std::uint32_t waitForChange (const SignalWord& word, std::uint32_t seen) noexcept;

/** The monotonic clock, in nanoseconds. */
std::int64_t monotonicNs() noexcept;
} // namespace brellin::platform
