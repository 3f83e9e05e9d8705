// The background VST3 scan of a catalog: a thread of its own that searches the scan folders,
// probes each bundle that is new or changed, adds what it found to the catalog's list,
// blacklists with its reason a bundle that crashed, hung or answered garbage, and saves as it
// goes. Only one scan at a time runs for the user, under the scan's file lock.
//
// The scan loads no bundle's code in this process: each bundle is probed by brellin-scan, the
// scanner program shipped next to the bundle's module, in a process of its own. Only where that
// program is missing (a test build that hosts the catalog in its own executable) are the bundles
// loaded here, on the scan thread, and the status says so. What the bundles gave is saved as the
// scan goes (at once while saves are quick, at least every two seconds), so that a scan cut short
// (the DAW killed) loses little or nothing of what it had done. While a bundle is probed, the
// scan marker names it.
//
// Threads: start, stop and destruction on the message thread (or the thread that destroys the
// catalog); the status from any thread. `nameLock` guards `scanningFile` and is taken alone; the
// rest is atomic or set by start() while no scan runs. The scan's file lock is held for the whole
// scan, before any lock its saves take.
#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <atomic>
#include <memory>

namespace brellin
{
namespace platform
{
class FileLock;
} // namespace platform

class CatalogFile;
class EnumeratedPlugins;

class Vst3Scan final : private juce::Thread
{
public:
    /** While a bundle is being probed, this file names it: an XML root markerTag with one child
        markerBundleTag, whose "id" is the bundle and whose markerLoadedHereAttribute says whether
        its code runs in the scanning process itself (no scanner program). A scan that finds such a
        bundle there blacklists it: that process died while it loaded. */
    static constexpr const char* markerFileName = "scansione-in-corso.txt";
    static constexpr const char* markerTag = "SCANNING";
    static constexpr const char* markerBundleTag = "BUNDLE";
    static constexpr const char* markerLoadedHereAttribute = "loadedHere";
    /** Held by the catalog that is scanning, for the whole scan. */
    static constexpr const char* lockFileName = "scansione.lock";
    static constexpr int stopTimeoutMs = 20000;
    /** A bundle's probe that has not answered after this long has hung: it is killed and blacklisted. */
    static constexpr int probeTimeoutMs = 20000;
    /** Next to "plugin.xml", the hidden temporary files a probe answers in are named after this. */
    static constexpr const char* probeAnswerFileName = "scansione.xml";

    struct Status
    {
        bool running = false;
        juce::String currentFile;      // the bundle the scan is at; empty when none
        float progress = 0.0f;         // 0 to 1; 1 once a scan has ended
        bool runningElsewhere = false; // the last start found another catalog scanning, and did not start
        bool inProcess = false;        // the running (or last) scan loads the bundles in this process: no scanner program
    };

    /** brellin-scan, when it sits next to the module this code was loaded from (in a bundle,
        Contents/<arch>-linux/); none when it does not (a test program that holds the catalog itself). */
    static juce::File scannerNextToOurModule();

    /** A scan of these folders into list, saved through file with enumerated; changes (a start,
        a refusal, the end) are broadcast through changes. All must outlive the scan. */
    Vst3Scan (juce::FileSearchPath foldersToScan, juce::KnownPluginList& list, CatalogFile& file,
              const EnumeratedPlugins& enumerated, juce::ChangeBroadcaster& changes);
    /** Stops a running scan, killing a probe under way, and waits at most stopTimeoutMs. */
    ~Vst3Scan() override;

    /** Starts the scan (low priority) and broadcasts; the scan saves and broadcasts again when it
        ends. Does nothing while a scan runs. When another catalog (another build, another process)
        is scanning, this one does not start, its status says so, and it broadcasts. */
    void start();
    /** Asks a running scan to stop after the bundle it is loading; returns at once. */
    void stop();
    Status status() const;

private:
    void run() override;
    void save();

    const juce::FileSearchPath folders;
    juce::KnownPluginList& list;
    CatalogFile& file;
    const EnumeratedPlugins& enumerated;
    juce::ChangeBroadcaster& changes;

    juce::CriticalSection nameLock;
    juce::String scanningFile; // guarded by nameLock
    std::atomic<float> progress { 0.0f };
    std::unique_ptr<platform::FileLock> scanLock; // taken by start, let go by the scan's end
    std::atomic<bool> refusedByOtherScan { false };

    // The scanner program and the time a probe may take; tests point these elsewhere before a scan.
    juce::File scannerProgram;
    int probeLimitMs = probeTimeoutMs;
    juce::File scanWith; // what this scan probes with, set by start; none: in this process
    std::atomic<bool> scanInProcess { false };
    std::atomic<bool> abandonProbe { false }; // the catalog is going: kill a probe instead of waiting for it

    friend struct CatalogTestSeam;

    JUCE_DECLARE_NON_COPYABLE (Vst3Scan)
};
} // namespace brellin
