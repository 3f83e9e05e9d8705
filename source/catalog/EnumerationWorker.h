// The catalog's enumeration worker: a thread that describes the LV2 plug-ins and makes the saves
// the refreshes ask for, one request after the other, so that neither the DAW's thread nor the
// VST3 scan waits for them. It runs while there is work and ends when there is none (so a process
// that has settled has no such thread); a request starts it again. Owned by the catalog; requests
// may come from any thread.
#pragma once

#include "catalog/HostCatalog.h"

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace brellin
{
class HostCatalog::EnumerationWorker final
{
public:
    /** The thread's name (Linux keeps 15 bytes of it). */
    static constexpr const char* threadName = "Brellin: LV2";

    explicit EnumerationWorker (HostCatalog& owner) : catalog (owner) {}

    ~EnumerationWorker()
    {
        {
            const std::lock_guard<std::mutex> lock (mutex);
            exiting = true; // a description under way stops at the next plug-in
        }

        const std::lock_guard<std::mutex> lock (threadLock);

        if (thread.joinable())
            thread.join();
    }

    /** Never waits for the worker: a thread that found no more work is at most returning. */
    void askFor (bool describeLV2, bool save)
    {
        bool start = false;

        {
            const std::lock_guard<std::mutex> lock (mutex);
            lv2Wanted = lv2Wanted || describeLV2;
            saveWanted = saveWanted || save;
            start = ! running && ! exiting;
            running = running || start;
        }

        if (start)
        {
            const std::lock_guard<std::mutex> lock (threadLock);

            if (thread.joinable())
                thread.join();

            thread = std::thread ([this] {
                juce::Thread::setCurrentThreadName (threadName);
                run();
            });
        }
    }

    bool waitUntilDone (int timeoutMs)
    {
        std::unique_lock<std::mutex> lock (mutex);
        return done.wait_for (lock, std::chrono::milliseconds (timeoutMs), [this] { return ! running; });
    }

private:
    void run();
    bool shouldStop();

    HostCatalog& catalog;
    std::mutex mutex;
    std::condition_variable done;
    bool lv2Wanted = false, saveWanted = false, running = false, exiting = false; // guarded by mutex

    std::mutex threadLock; // taken alone, by whoever starts or joins the thread
    std::thread thread;

    JUCE_DECLARE_NON_COPYABLE (EnumerationWorker)
};
} // namespace brellin
