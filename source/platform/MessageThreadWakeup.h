// Asks the message thread for a piece of work from any thread, the DAW's audio thread included,
// without a timer: the request is a flag and, for the first request since the work last ran, a
// semaphore post, neither of which waits or allocates. One thread per process sleeps on the
// semaphore and hands each requested owner's work to the message thread. Nothing runs while
// nothing is requested. Owned by whoever does the work; made and destroyed on any thread.
#pragma once

#include <juce_events/juce_events.h>

#include <atomic>
#include <functional>

namespace brellin::platform
{
class MessageThreadWakeup final : private juce::AsyncUpdater
{
public:
    /** work runs on the message thread, once for any number of requests made before it starts. */
    explicit MessageThreadWakeup (std::function<void()> work);
    ~MessageThreadWakeup() override;

    /** Any thread; never waits, never allocates. */
    void request() noexcept;
    /** No work runs after this returns unless it has already started; requests are ignored.
        For an owner that is going away. Any thread. */
    void stop();

private:
    friend class WakeupThread;

    void handleAsyncUpdate() override;

    const std::function<void()> work;
    std::atomic<bool> requested { false };

    JUCE_DECLARE_NON_COPYABLE (MessageThreadWakeup)
};
} // namespace brellin::platform
