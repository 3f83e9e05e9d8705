#include "platform/BlockSignal.h"

#include <cerrno>
#include <ctime>
#include <linux/futex.h>
#include <sys/syscall.h>
#include <unistd.h>

#if defined(__x86_64__) || defined(__i386__)
    #include <immintrin.h>
#endif

namespace brellin::platform
{
namespace
{
// Not FUTEX_PRIVATE_FLAG: the word is shared between processes.
long futex (const SignalWord& word, int op, std::uint32_t value, const timespec* timeout) noexcept
{
    return ::syscall (SYS_futex, reinterpret_cast<const std::uint32_t*> (&word), op, value, timeout, nullptr, 0);
}

inline void pause() noexcept
{
#if defined(__x86_64__) || defined(__i386__)
    _mm_pause();
#endif
}
} // namespace

std::int64_t monotonicNs() noexcept
{
    timespec t {};
    ::clock_gettime (CLOCK_MONOTONIC, &t);
    return (std::int64_t) t.tv_sec * 1000000000 + t.tv_nsec;
}

void signalWord (SignalWord& word, std::uint32_t value) noexcept
{
    word.store (value, std::memory_order_release);
    futex (word, FUTEX_WAKE, 1, nullptr);
}

bool waitForValue (const SignalWord& word, std::uint32_t expected, std::int64_t deadlineNs, std::int64_t spinNs) noexcept
{
    const auto start = monotonicNs();
    const auto spinUntil = start + spinNs;

    for (int i = 0;; ++i)
    {
        if (word.load (std::memory_order_acquire) == expected)
            return true;

        pause();

        if ((i & 63) == 63 && monotonicNs() >= spinUntil)
            break;
    }

    for (;;)
    {
        const auto seen = word.load (std::memory_order_acquire);

        if (seen == expected)
            return true;

        const auto left = deadlineNs - monotonicNs();

        if (left <= 0)
            return false;

        const timespec timeout { (time_t) (left / 1000000000), (long) (left % 1000000000) };

        // Returns at once when the word has moved on from seen meanwhile.
        if (futex (word, FUTEX_WAIT, seen, &timeout) != 0 && errno != EAGAIN && errno != EINTR && errno != ETIMEDOUT)
            return word.load (std::memory_order_acquire) == expected;
    }
}

std::uint32_t waitForChange (const SignalWord& word, std::uint32_t seen) noexcept
{
    for (;;)
    {
        const auto now = word.load (std::memory_order_acquire);

        if (now != seen)
            return now;

        futex (word, FUTEX_WAIT, seen, nullptr);
    }
}
} // namespace brellin::platform
