// The block hand-over's signal words, between a DAW-like thread and a serving thread as the guest
// runs one: every block handed over is seen and every answer reaches the waiting side, whether
// the other side is still spinning, asleep until the block is due, or asleep with no limit; a
// wake-up lost on the way shows as a wait that reaches its deadline.
#include "platform/BlockSignal.h"
#include "support/Watchdog.h"

#include <gtest/gtest.h>

#include <thread>

namespace brellin::test
{
namespace
{
void pauseUntil (std::int64_t ns)
{
    while (platform::monotonicNs() < ns)
        std::this_thread::yield();
}
} // namespace

TEST (BlockSignal, NoHandOverIsLostWhereverTheOtherSideWaits)
{
    struct Case
    {
        const char* label;
        int dueInUs;   // when the next block is announced as due, after the last answer (0: not announced)
        int postInUs;  // when it is handed over, after the last answer
        int leadUs;    // how long before it is due the serving side wakes to spin
        int windowUs;  // how long it spins
        int dawSpinUs; // how long the waiting side spins before it sleeps
    };
    const Case cases[] = {
        { "handed over early: the serving side sleeps until it is due", 2000, 0, 100, 200, 0 },
        { "handed over while the serving side spins", 400, 400, 200, 400, 0 },
        { "handed over late: the serving side has gone back to sleep", 100, 600, 50, 100, 0 },
        { "not announced: plain sleeps", 0, 300, 0, 0, 0 },
        { "the answer comes while the waiting side spins", 300, 300, 100, 200, 5000 },
    };

    const Watchdog watchdog ("the hand-over", 60);

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.label);
        platform::SignalWord posted, done;
        std::atomic<std::int64_t> dueNs { 0 };
        std::atomic<bool> stop { false };
        std::atomic<int> seenInOrder { 0 };
        constexpr int rounds = 300;

        std::thread serving ([&] {
            platform::preciseTimersForThisThread();

            for (std::uint32_t seen = 0;;)
            {
                const auto due = dueNs.load();
                const auto next = platform::waitForChange (posted, seen, due > 0 ? due - c.leadUs * 1000 : 0,
                                                           due > 0 ? due - c.leadUs * 1000 + c.windowUs * 1000 : 0);

                if (stop.load())
                    return;

                if (next == seen + 1)
                    seenInOrder.fetch_add (1);

                seen = next;
                platform::signalWord (done, seen);
            }
        });

        int answered = 0;

        for (std::uint32_t block = 1; block <= (std::uint32_t) rounds; ++block)
        {
            const auto start = platform::monotonicNs();
            pauseUntil (start + c.postInUs * 1000);
            dueNs.store (c.dueInUs > 0 ? start + (std::int64_t) (c.dueInUs + c.postInUs) * 1000 : 0);
            platform::signalWord (posted, block);

            if (platform::waitForValue (done, block, platform::monotonicNs() + 2000000000, c.dawSpinUs * 1000))
                ++answered;
            else
                break;
        }

        stop.store (true);
        platform::signalWord (posted, posted.load() + 1);
        serving.join();

        EXPECT_EQ (answered, rounds);
        EXPECT_EQ (seenInOrder.load(), rounds);
    }
}

TEST (BlockSignal, AWaitEndsAtItsDeadlineWhenNoAnswerComes)
{
    platform::SignalWord done;

    for (const auto spinUs : { 0, 300 })
    {
        SCOPED_TRACE (spinUs);
        const auto start = platform::monotonicNs();
        EXPECT_FALSE (platform::waitForValue (done, 1, start + 2000000, (std::int64_t) spinUs * 1000));
        EXPECT_GE (platform::monotonicNs(), start + 2000000);
        EXPECT_EQ (done.sleeping.load(), 0u) << "a waiter that gave up still says it sleeps";
    }
}
} // namespace brellin::test
