#include "platform/MessageThreadWakeup.h"

#include <algorithm>
#include <cerrno>
#include <mutex>
#include <thread>
#include <vector>

#if JUCE_MAC
    #include <dispatch/dispatch.h>
#else
    #include <semaphore.h>
#endif

namespace brellin::platform
{
namespace
{
/** A counting semaphore whose post never waits (safe on an audio thread). */
class Semaphore final
{
public:
#if JUCE_MAC
    Semaphore() : sem (dispatch_semaphore_create (0))
    {}
    ~Semaphore() { dispatch_release (sem); }
    void post() noexcept { dispatch_semaphore_signal (sem); }
    void wait() noexcept { dispatch_semaphore_wait (sem, DISPATCH_TIME_FOREVER); }

private:
    dispatch_semaphore_t sem;
#else
    Semaphore()
    {
        sem_init (&sem, 0, 0);
    }
    ~Semaphore() { sem_destroy (&sem); }
    void post() noexcept { sem_post (&sem); }

    void wait() noexcept
    {
        while (sem_wait (&sem) != 0 && errno == EINTR)
        {
        }
    }

private:
    sem_t sem;
#endif
};
} // namespace

/** The process's one thread that passes requests on to the message thread, running while some
    MessageThreadWakeup exists. */
class WakeupThread final
{
public:
    static WakeupThread& get()
    {
        static WakeupThread instance;
        return instance;
    }

    ~WakeupThread() { stop(); }

    void add (MessageThreadWakeup& w)
    {
        {
            const std::lock_guard<std::mutex> lock (mutex);
            owners.push_back (&w);
        }

        runWhileOwned();
    }

    void remove (MessageThreadWakeup& w)
    {
        {
            const std::lock_guard<std::mutex> lock (mutex);
            owners.erase (std::remove (owners.begin(), owners.end(), &w), owners.end());
        }

        runWhileOwned();
    }

    void post() noexcept { semaphore.post(); }

private:
    WakeupThread() = default;

    void run()
    {
        for (;;)
        {
            semaphore.wait();

            if (quit.load())
                return;

            // Under the lock, so that no owner is destroyed while it is handed on.
            const std::lock_guard<std::mutex> lock (mutex);

            for (auto* w : owners)
                if (w->requested.exchange (false))
                    w->triggerAsyncUpdate();
        }
    }

    /** Starts the thread when some owner exists, ends it when none does; whichever add or
        remove comes last decides, as each looks at the owners again under threadMutex. */
    void runWhileOwned()
    {
        const std::lock_guard<std::mutex> lock (threadMutex);
        bool owned = false;
        {
            const std::lock_guard<std::mutex> ownersLock (mutex);
            owned = ! owners.empty();
        }

        if (owned && ! thread.joinable())
        {
            quit = false;
            thread = std::thread ([this] { run(); });
        }
        else if (! owned && thread.joinable())
        {
            stopLocked();
        }
    }

    void stop()
    {
        const std::lock_guard<std::mutex> lock (threadMutex);

        if (thread.joinable())
            stopLocked();
    }

    void stopLocked()
    {
        quit = true;
        semaphore.post();
        thread.join();
    }

    std::mutex mutex; // owners
    std::vector<MessageThreadWakeup*> owners;
    Semaphore semaphore;

    std::mutex threadMutex; // thread, quit
    std::atomic<bool> quit { false };
    std::thread thread;
};

MessageThreadWakeup::MessageThreadWakeup (std::function<void()> workIn)
    : work (std::move (workIn))
{
    WakeupThread::get().add (*this);
}

MessageThreadWakeup::~MessageThreadWakeup()
{
    stop();
}

void MessageThreadWakeup::stop()
{
    WakeupThread::get().remove (*this);
    cancelPendingUpdate();
}

void MessageThreadWakeup::request() noexcept
{
    if (! requested.exchange (true))
        WakeupThread::get().post();
}

void MessageThreadWakeup::handleAsyncUpdate()
{
    work();
}
} // namespace brellin::platform
