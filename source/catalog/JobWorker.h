// The catalog's worker: a thread that runs its two jobs, describing the LV2 plug-ins and saving,
// as they are asked for, one after the other, so that neither the DAW's thread nor the VST3 scan
// waits for them. Requests for a job not yet started are merged into one. It runs while there is
// work and ends when none has come for lingerMs (so a process that has settled has no such
// thread); a request starts it again. Starting a thread costs the asking thread tens of
// microseconds, as much as a refresh of a hundred Audio Units, so requests that follow each other
// (the catalog's start asks twice, a refresh pressed again) find it still there.
//
// Threads: requests from any thread. `mutex` guards what is asked for and the thread's state;
// `threadLock` is taken alone, by whoever starts or joins the thread. The jobs run with neither held.
#pragma once

#include <juce_core/juce_core.h>

#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace brellin
{
class JobWorker final
{
public:
    /** The thread's name (Linux keeps 15 bytes of it). */
    static constexpr const char* threadName = "Brellin: LV2";
    /** How long the thread waits for another request once it has none before it ends. */
    static constexpr int lingerMs = 500;

    struct Jobs
    {
        /** Describes; true when that changed what is to be saved (a save follows, then changed).
            shouldStop turns true when the worker is going: the description is then dropped. */
        std::function<bool (const std::function<bool()>& shouldStop)> describe;
        std::function<void()> save;
        /** After the save that followed a description that changed something. */
        std::function<void()> changed;
    };

    explicit JobWorker (Jobs jobsToRun);
    /** A description under way is dropped; a save asked for is still made. */
    ~JobWorker();

    /** Never waits for the worker: a thread that found no more work is at most returning. The
        worker lets go of release before it saves. */
    void askFor (bool describe, bool save, std::shared_ptr<const void> release = {});

    /** Waits at most timeoutMs until the jobs asked for so far are done; true when they are. */
    bool waitUntilDone (int timeoutMs);

private:
    void run();
    bool shouldStop();

    const Jobs jobs;
    std::mutex mutex;
    std::condition_variable wake, done; // work asked for or the worker going; the work asked for done
    // Guarded by mutex: what is asked for, whether any of it is still to be done, whether the
    // thread runs, and whether the worker is going.
    bool describeWanted = false, saveWanted = false, busy = false, running = false, exiting = false;
    std::vector<std::shared_ptr<const void>> toRelease;

    std::mutex threadLock;
    std::thread thread;

    JUCE_DECLARE_NON_COPYABLE (JobWorker)
};
} // namespace brellin
