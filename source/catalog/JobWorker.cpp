/*
 * Runs describe and save jobs on one lazily started thread. Requests set flags under the mutex;
 * run() takes and clears them in one step, works unlocked, then looks again. The running flag
 * decides whether askFor starts a thread or wakes the present one, and busy is what waitUntilDone
 * watches.
 */
#include "catalog/JobWorker.h"

#include <chrono>
#include <utility>

namespace brellin
{
JobWorker::JobWorker (Jobs jobsToRun)
    : jobs (std::move (jobsToRun))
{
}

JobWorker::~JobWorker()
{
    {
        const std::lock_guard<std::mutex> lock (mutex);
        exiting = true; // a description under way stops at the next plug-in
    }

    wake.notify_all(); // a thread waiting for work ends at once

    // Taken only after mutex is released: the worker needs mutex to finish, so joining while
    // holding it would deadlock.
    const std::lock_guard<std::mutex> lock (threadLock);

    if (thread.joinable())
        thread.join();
}

void JobWorker::askFor (bool describe, bool save, std::shared_ptr<const void> release)
{
    bool start = false;

    {
        const std::lock_guard<std::mutex> lock (mutex);
        describeWanted = describeWanted || describe;
        saveWanted = saveWanted || save;

        if (release != nullptr)
            toRelease.push_back (std::move (release));

        start = ! running && ! exiting;
        // Set before the thread exists, so of several simultaneous callers just one starts it.
        running = running || start;
        // Without a running thread nothing would clear busy, so a request refused during exit
        // leaves it alone.
        busy = busy || (running && (describe || save));
    }

    if (! start)
    {
        wake.notify_one(); // a thread waiting for work takes it
        return;
    }

    const std::lock_guard<std::mutex> lock (threadLock);

    // running was false, so the old thread is past its last locked section and this join is short;
    // assigning over a joinable std::thread would terminate the process.
    if (thread.joinable())
        thread.join();

    thread = std::thread ([this] {
        juce::Thread::setCurrentThreadName (threadName);
        run();
    });
}

bool JobWorker::waitUntilDone (int timeoutMs)
{
    std::unique_lock<std::mutex> lock (mutex);
    return done.wait_for (lock, std::chrono::milliseconds (timeoutMs), [this] { return ! busy; });
}

void JobWorker::run()
{
    for (;;)
    {
        bool describe = false, save = false;
        std::vector<std::shared_ptr<const void>> released; // let go of before the work below

        {
            std::unique_lock<std::mutex> lock (mutex);

            // Once the worker goes, only a save still asked for is made.
            const auto workAskedFor = [this] { return (describeWanted && ! exiting) || saveWanted; };

            if (! workAskedFor())
            {
                busy = false;
                done.notify_all();
                wake.wait_for (lock, std::chrono::milliseconds (lingerMs), [&] { return exiting || workAskedFor(); });
            }

            describe = describeWanted && ! exiting;
            save = saveWanted;
            // Cleared before the work, so a request arriving during a job gets another round.
            describeWanted = saveWanted = false;
            std::swap (released, toRelease);

            if (! describe && ! save)
            {
                // Cleared under the lock that found no work: a later request sees running false
                // and starts a new thread.
                busy = running = false;
                done.notify_all();
                return;
            }
        }

        released.clear();
        const auto changed = describe && jobs.describe ([this] { return shouldStop(); });
        save = save || changed;

        if (save)
            jobs.save();

        if (changed)
            jobs.changed();
    }
}

bool JobWorker::shouldStop()
{
    const std::lock_guard<std::mutex> lock (mutex);
    return exiting;
}
} // namespace brellin
