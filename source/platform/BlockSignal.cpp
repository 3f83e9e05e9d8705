#include "platform/BlockSignal.h"

#include <algorithm>
#include <ctime>
#include <linux/futex.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <unistd.h>

#if defined(__x86_64__) || defined(__i386__)
    #include <immintrin.h>
#endif

namespace brellin::platform
{
namespace
{
timespec toTimespec (std::int64_t ns) noexcept
{
    return { (time_t) (ns / 1000000000), (long) (ns % 1000000000) };
}

/** Sleeps while word holds seen, at most until untilNs (absolute, CLOCK_MONOTONIC; 0: no
    limit), telling a signaller that it sleeps. Not FUTEX_PRIVATE_FLAG: the word is shared
    between processes. */
void sleepWhile (SignalWord& word, std::uint32_t seen, std::int64_t untilNs) noexcept
{
    // Paired with signalWord: either the signaller sees sleeping set and wakes the futex, or this
    // side sees the new value (here, or in the kernel's own check of the word) and does not sleep.
    word.sleeping.store (1, std::memory_order_seq_cst);

    if (word.value.load (std::memory_order_seq_cst) == seen)
    {
        const auto at = toTimespec (untilNs);
        ::syscall (SYS_futex, reinterpret_cast<std::uint32_t*> (&word.value), FUTEX_WAIT_BITSET, seen,
                   untilNs > 0 ? &at : nullptr, nullptr, FUTEX_BITSET_MATCH_ANY);
    }

    word.sleeping.store (0, std::memory_order_relaxed);
}

inline void pause() noexcept
{
#if defined(__x86_64__) || defined(__i386__)
    _mm_pause();
#endif
}

/** Spins until done (given what word holds) or the clock passes untilNs; what word holds then. */
template <typename Done>
std::uint32_t spinUntil (const SignalWord& word, Done done, std::int64_t untilNs) noexcept
{
    for (int i = 0;; ++i)
    {
        const auto now = word.load();

        if (done (now))
            return now;

        pause();

        if ((i & 63) == 63 && monotonicNs() >= untilNs)
            return word.load();
    }
}
} // namespace

std::int64_t monotonicNs() noexcept
{
    timespec t {};
    ::clock_gettime (CLOCK_MONOTONIC, &t);
    return (std::int64_t) t.tv_sec * 1000000000 + t.tv_nsec;
}

void preciseTimersForThisThread() noexcept
{
    ::prctl (PR_SET_TIMERSLACK, 1UL, 0UL, 0UL, 0UL);
}

void signalWord (SignalWord& word, std::uint32_t value) noexcept
{
    word.value.store (value, std::memory_order_seq_cst);

    if (word.sleeping.load (std::memory_order_seq_cst) != 0)
        ::syscall (SYS_futex, reinterpret_cast<std::uint32_t*> (&word.value), FUTEX_WAKE, 1, nullptr, nullptr, 0);
}

bool waitForValue (SignalWord& word, std::uint32_t expected, std::int64_t deadlineNs, std::int64_t spinNs) noexcept
{
    const auto holdsExpected = [expected] (std::uint32_t v) { return v == expected; };

    for (auto seen = spinUntil (word, holdsExpected, std::min (monotonicNs() + spinNs, deadlineNs));;)
    {
        if (seen == expected)
            return true;

        if (monotonicNs() >= deadlineNs)
            return false;

        sleepWhile (word, seen, deadlineNs);
        seen = word.load();
    }
}

std::uint32_t waitForChange (SignalWord& word, std::uint32_t seen, std::int64_t sleepUntilNs, std::int64_t spinUntilNs) noexcept
{
    if (spinUntilNs > sleepUntilNs)
    {
        if (sleepUntilNs > monotonicNs())
            sleepWhile (word, seen, sleepUntilNs);

        if (const auto now = spinUntil (word, [seen] (std::uint32_t v) { return v != seen; }, spinUntilNs); now != seen)
            return now;
    }

    for (;;)
    {
        if (const auto now = word.load(); now != seen)
            return now;

        sleepWhile (word, seen, 0);
    }
}
} // namespace brellin::platform
