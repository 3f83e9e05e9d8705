// The catalog's enumeration worker: a thread that describes the LV2 plug-ins and makes the saves
// the refreshes ask for, one request after the other, so that neither the DAW's thread nor the
// VST3 scan waits for them. It runs while there is work and ends when none has come for lingerMs
// (so a process that has settled has no such thread); a request starts it again. Starting a thread
// costs the asking thread tens of microseconds, as much as a refresh of a hundred Audio Units, so
// requests that follow each other (the catalog's start asks twice, a refresh pressed again) find
// it still there. Owned by the catalog; requests may come from any thread.
#pragma once

#include "catalog/HostCatalog.h"

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace brellin
{
class HostCatalog::EnumerationWorker final
{
public:
    /** The thread's name (Linux keeps 15 bytes of it). */
    static constexpr const char* threadName = "Brellin: LV2";
    /** How long the thread waits for another request once it has none before it ends. */
    static constexpr int lingerMs = 500;

    explicit EnumerationWorker (HostCatalog& owner) : catalog (owner) {}

    ~EnumerationWorker()
    {
        {
            const std::lock_guard<std::mutex> lock (mutex);
            exiting = true; // a description under way stops at the next plug-in
        }

        wake.notify_all(); // a thread waiting for work ends at once

        const std::lock_guard<std::mutex> lock (threadLock);

        if (thread.joinable())
            thread.join();
    }

    /** Never waits for the worker: a thread that found no more work is at most returning. The
        worker lets go of release before it saves. */
    void askFor (bool describeLV2, bool save, std::shared_ptr<const void> release = {})
    {
        bool start = false;

        {
            const std::lock_guard<std::mutex> lock (mutex);
            lv2Wanted = lv2Wanted || describeLV2;
            saveWanted = saveWanted || save;

            if (release != nullptr)
                toRelease.push_back (std::move (release));

            start = ! running && ! exiting;
            running = running || start;
            busy = busy || (running && (describeLV2 || save));
        }

        if (! start)
        {
            wake.notify_one(); // a thread waiting for work takes it
            return;
        }

        const std::lock_guard<std::mutex> lock (threadLock);

        if (thread.joinable())
            thread.join();

        thread = std::thread ([this] {
            juce::Thread::setCurrentThreadName (threadName);
            run();
        });
    }

    bool waitUntilDone (int timeoutMs)
    {
        std::unique_lock<std::mutex> lock (mutex);
        return done.wait_for (lock, std::chrono::milliseconds (timeoutMs), [this] { return ! busy; });
    }

private:
    void run();
    bool shouldStop();

    HostCatalog& catalog;
    std::mutex mutex;
    std::condition_variable wake, done; // work asked for or the catalog going; the work asked for done
    // Guarded by mutex: what is asked for, whether any of it is still to be done, whether the
    // thread runs, and whether the catalog is going.
    bool lv2Wanted = false, saveWanted = false, busy = false, running = false, exiting = false;
    std::vector<std::shared_ptr<const void>> toRelease;

    std::mutex threadLock; // taken alone, by whoever starts or joins the thread
    std::thread thread;

    JUCE_DECLARE_NON_COPYABLE (EnumerationWorker)
};
} // namespace brellin
