// The one list, per process, of the plug-ins Brellin can host: Audio Units and (on Linux) LV2
// plug-ins by enumeration, VST3 plug-ins by a background scan, kept in "plugin.xml". Every
// HostProcessor of the process holds it through a juce::SharedResourcePointer; the first one
// creates it, the last one destroys it.
//
// Threads: construction, destruction and the browser's calls happen on the message thread (or
// on whatever thread creates or destroys the processors); the scan runs on the catalog's own
// thread; describing the LV2 plug-ins, the saves after a refresh and the freeing of the entries a
// refresh replaced run on its enumeration worker.
// Its state is private: `list` (scanned and added plug-ins, the blacklist) locks internally, the
// enumerated plug-ins are guarded by `enumeratedLock`, `scanningFile` by `nameLock`, `progress` is
// atomic, and save() is serialised by one lock for the whole process and by a file lock for every
// process of the user. Lock order: the scan's file lock, save()'s process lock, save()'s file
// lock, then the list's own; `nameLock` and `enumeratedLock` are taken alone, with no other lock
// held, and `reasonLock` alone or last, inside save()'s locks (never with the list's).
//
// Every writer shares one catalog: both builds and any number of DAW processes. A save re-reads
// the file and merges under the file lock, and only one VST3 scan at a time runs for the user.
//
// The scan loads no bundle's code in this process: each bundle is probed by brellin-scan, the
// scanner program shipped next to the bundle's module, in a process of its own, and a bundle whose
// probe crashes, hangs or answers garbage is blacklisted with its reason. Only where that program
// is missing (a test build that hosts the catalog in its own executable) are the bundles loaded
// here, on the scan thread, and the status says so. What the bundles gave is saved as the scan
// goes (at once while saves are quick, at least every two seconds), so that a scan cut short (the
// DAW killed) loses little or nothing of what it had done.
//
// The LV2 plug-ins, too, are described by that program, in a process of its own, from the
// enumeration worker; only the descriptions come back, checked. Where it is missing they are not
// described at all (the LV2 entries read from "plugin.xml" stay listed): a manifest is nobody's
// code, but lilv keeps what it parsed, and a broken one could end the DAW.
#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <atomic>
#include <map>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

namespace brellin
{
namespace platform
{
class AudioUnitRegistry;
class FileLock;
} // namespace platform

class HostCatalog final : public juce::ChangeBroadcaster,
                          private juce::Thread
{
public:
    /** Reads "plugin.xml", re-enumerates the Audio Units of the platform's registry, and has the
        enumeration worker describe the installed LV2 plug-ins (once per process: a later catalog
        of the same process takes the last description) and save. Returns without waiting for
        the worker. A scan looks in the VST3 default folders. */
    HostCatalog();
    /** The same, but a scan looks in these folders only (tests use it to leave out the system's plug-ins). */
    explicit HostCatalog (juce::FileSearchPath foldersToScan);
    /** The same, with the Audio Units of this registry, which must outlive the catalog. */
    HostCatalog (juce::FileSearchPath foldersToScan, platform::AudioUnitRegistry& audioUnits);
    /** Stops a running scan, waiting at most 20 s, and the enumeration worker (a description
        under way is dropped; a save asked for by a refresh is still made). */
    ~HostCatalog() override;

    /** The data folder shared by both builds, created if missing. Any thread. */
    static juce::File dataDir();

    /** Writes "plugin.xml" through a temporary file; a failed write leaves the old file as it was.
        Under the catalog's file lock it first reads what the file holds now (another build or
        another process may have written it) and takes from it into this catalog the plug-ins this
        catalog does not list and the blacklisted identifiers it lacks; the file's Audio Units are
        not taken, they follow this catalog's last refresh. What this catalog lists wins. Any thread. */
    void save();

    /** A sorted copy of the plug-ins of one kind, Brellin's own builds and plug-ins without a name left out. Any thread. */
    juce::Array<juce::PluginDescription> plugins (bool instruments) const;

    /** Replaces the Audio Unit entries with what the registry holds now in one pass, broadcasts,
        and has the enumeration worker save. Message thread, or the thread creating the first
        processor. */
    void refreshAudioUnits();

    /** Has the enumeration worker describe the installed LV2 plug-ins again, replace the LV2
        entries with them (plug-ins gone from disk are dropped), save and broadcast; returns at
        once. Asked again while a description runs, it describes once more after it. Any thread. */
    void refreshLV2();

    /** Waits at most timeoutMs until the worker has done the descriptions and saves asked for
        so far; true when it has. Any thread but the message thread of a test that then needs the
        broadcast (the worker never waits for the message thread). */
    bool waitForEnumeration (int timeoutMs) const;

    /** Starts the VST3 scan on the catalog's own thread (low priority) and broadcasts; the scan
        saves and broadcasts again when it ends. Does nothing while a scan runs. Only one scan runs
        at a time for the user: when another catalog (another build, another process) is scanning,
        this one does not start, its status says so (runningElsewhere), and it broadcasts. Message thread. */
    void startScan();
    /** Asks a running scan to stop after the bundle it is loading; returns at once. Message thread. */
    void stopScan();

    struct ScanStatus
    {
        bool running = false;
        juce::String currentFile;      // the bundle the scan is at; empty when none
        float progress = 0.0f;         // 0 to 1; 1 once a scan has ended
        bool runningElsewhere = false; // the last start found another catalog scanning, and did not start
        bool inProcess = false;        // the running (or last) scan loads the bundles in this process: no scanner program
    };

    /** Where the scan is now. Any thread. */
    ScanStatus scanStatus() const;

    /** Adds the first plug-in that one of the platform's formats finds in file (in the formats'
        order), saves and broadcasts, and returns it; nothing when no format finds one, and then the
        catalog is unchanged. The format's check loads the bundle here. Message thread. */
    std::optional<juce::PluginDescription> addPluginFile (const juce::File& file);

    static constexpr const char* catalogFileName = "plugin.xml";
    /** While a bundle is being probed, this file names it: an XML root scanMarkerTag with one child
        scanMarkerBundleTag, whose "id" is the bundle and whose scanMarkerLoadedHereAttribute says
        whether its code runs in the scanning process itself (no scanner program). A scan that
        finds such a bundle there blacklists it: that process died while it loaded. */
    static constexpr const char* scanMarkerFileName = "scansione-in-corso.txt";
    static constexpr const char* scanMarkerTag = "SCANNING";
    static constexpr const char* scanMarkerBundleTag = "BUNDLE";
    static constexpr const char* scanMarkerLoadedHereAttribute = "loadedHere";
    /** Where an unreadable "plugin.xml" is kept before the first save replaces it. */
    static constexpr const char* unreadableCopyFileName = "plugin-illeggibile.xml";
    /** Held by whoever writes "plugin.xml", for the read, merge and write of one save. */
    static constexpr const char* catalogLockFileName = "plugin.lock";
    /** Held by the catalog that is scanning, for the whole scan. */
    static constexpr const char* scanLockFileName = "scansione.lock";
    static constexpr int stopTimeoutMs = 20000;
    /** A bundle's probe that has not answered after this long has hung: it is killed and blacklisted. */
    static constexpr int probeTimeoutMs = 20000;
    /** Next to "plugin.xml", the hidden temporary files a probe answers in are named after this. */
    static constexpr const char* probeAnswerFileName = "scansione.xml";
    /** brellin-scan's description of the installed LV2 plug-ins that has not ended after this long
        has hung: it is killed, and the LV2 entries stay as they were. */
    static constexpr int lv2DescribeTimeoutMs = 120000;
    /** The attribute of a "BLACKLISTED" element of "plugin.xml" that says why the bundle is there. */
    static constexpr const char* blacklistReasonAttribute = "reason";

private:
    class EnumerationWorker;

    /** The VST3 scan, on the catalog's thread. */
    void run() override;

    using Descriptions = std::vector<juce::PluginDescription>;

    /** Replaces every enumerated entry of that format by fresh (those named "Brellin..." left
        out), in one pass. Any thread. */
    void replaceEnumerated (const juce::String& formatName, Descriptions fresh);
    /** Makes these the format's entries, as they are (null: none), and returns the ones they
        replace. Any thread. */
    std::shared_ptr<const Descriptions> setEnumerated (const juce::String& formatName, std::shared_ptr<const Descriptions> entries);
    /** The format's entries now; null when it has none. Any thread. */
    std::shared_ptr<const Descriptions> enumeratedOf (const juce::String& formatName) const;
    /** Every format's entries now, in the formats' order; walked without a lock. Any thread. */
    std::vector<std::shared_ptr<const Descriptions>> enumeratedLists() const;
    Descriptions enumeratedEntries() const;
    /** The LV2 entries at construction: the process's last description, or a new one. */
    void describeLV2AtStart();
    /** Has the worker save soon, and let go of `release` there (entries a refresh replaced, so
        that the caller's thread does not free them); returns at once. */
    void askWorkerToSave (std::shared_ptr<const void> release = {});

    const juce::FileSearchPath scanFolders;
    platform::AudioUnitRegistry& audioUnitRegistry;
    juce::AudioPluginFormatManager fileFormats; // the platform's formats, for addPluginFile

    juce::CriticalSection nameLock;
    juce::KnownPluginList list;
    juce::String scanningFile; // guarded by nameLock
    std::atomic<float> progress { 0.0f };
    std::unique_ptr<platform::FileLock> scanLock; // taken by startScan, let go by the scan's end
    std::atomic<bool> refusedByOtherScan { false };

    // The scanner program and the time a probe may take; tests point these elsewhere before a scan.
    juce::File scannerProgram;
    int probeLimitMs = probeTimeoutMs;
    juce::File scanWith; // what this scan probes with, set by startScan; none: in this process
    std::atomic<bool> scanInProcess { false };
    std::atomic<bool> abandonProbe { false }; // the catalog is going: kill a probe instead of waiting for it

    juce::CriticalSection reasonLock;
    std::map<juce::String, juce::String> blacklistReasons; // guarded by reasonLock; by identifier

    void noteBlacklisted (const juce::String& identifier, const juce::String& reason);

    // Audio Units and LV2 plug-ins: rebuilt whole by each refresh, so kept apart from `list`,
    // whose insertions and removals each walk the whole list. Each format's entries are one
    // list that is never changed once handed over, only replaced, so that readers copy a pointer
    // under the lock and walk the entries after it, and a refresh that finds the same entries
    // keeps the list it has.
    struct EnumeratedFormat
    {
        juce::String formatName;
        std::shared_ptr<const Descriptions> entries;
    };

    mutable juce::CriticalSection enumeratedLock;
    std::vector<EnumeratedFormat> enumerated; // guarded by enumeratedLock

    // The program that describes the LV2 plug-ins, set as the catalog starts (brellin-scan next
    // to our module, as the scan's; none: they are not described, and the entries the catalog
    // read from its file stay), and the time it may take. Read by the enumeration worker.
    juce::File lv2Describer;
    int lv2DescribeLimitMs = lv2DescribeTimeoutMs;
    /** Catalogs created from now on describe with this program and limit instead (tests; nothing:
        the one next to our module again). */
    static void describeLV2WithForNewCatalogs (std::optional<std::pair<juce::File, int>> program);

    /** Whether catalogs describe the installed LV2 plug-ins; only the tests turn it off. */
    static std::atomic<bool> describesInstalledLV2;
    /** Drops the process's last LV2 description, so that the next catalog describes anew (tests). */
    static void forgetLastLV2Description();
    std::unique_ptr<EnumerationWorker> enumerationWorker; // last: it stops first

    /** The tests' way in to the list (tests/support/TestSeam.h); nothing else uses it. */
    friend struct CatalogTestSeam;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (HostCatalog)
};
} // namespace brellin
