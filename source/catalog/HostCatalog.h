// The one list, per process, of the plug-ins Brellin can host: Audio Units (on macOS) and LV2
// plug-ins (on Linux) by enumeration, VST3 plug-ins by a background scan, kept in "plugin.xml". Every
// HostProcessor of the process holds it through a juce::SharedResourcePointer; the first one
// creates it, the last one destroys it.
//
// It is a front over parts with one job each, which it owns: the file (CatalogFile: "plugin.xml"
// read, merged and written, the blacklist's reasons), the Audio Units and LV2 plug-ins that
// enumeration rebuilds whole (EnumeratedPlugins, filled by enumeratePlugins and by the LV2
// description), the VST3 scan (Vst3Scan: its thread, the probes, the marker) and a worker
// (JobWorker) that describes the LV2 plug-ins and makes the saves the refreshes ask for.
//
// Threads: construction, destruction and the browser's calls happen on the message thread (or
// on whatever thread creates or destroys the processors); the scan runs on its own thread;
// describing the LV2 plug-ins, the saves after a refresh and the freeing of the entries a
// refresh replaced run on the worker. Each part keeps its own locks, noted where it is
// declared: `list` (scanned and added plug-ins, the blacklist) locks internally. Lock order: the
// scan's file lock ("scansione.lock"), CatalogFile::save's process lock, its file lock
// ("plugin.lock"), then one at a time the list's own, the enumerated plug-ins' lock or the
// blacklist reasons' lock; the scan's name lock and the worker's locks are taken alone, with no
// other lock held.
//
// Every writer shares one catalog: both builds and any number of DAW processes. A save re-reads
// the file and merges under the file lock, and only one VST3 scan at a time runs for the user.
//
// The scan loads no bundle's code in this process (Vst3Scan.h says how). The LV2 plug-ins, too,
// are described by brellin-scan, in a process of its own, from the worker; only the descriptions
// come back, checked. Where it is missing they are not described at all (the LV2 entries read
// from "plugin.xml" stay listed): a manifest is nobody's code, but lilv keeps what it parsed, and
// a broken one could end the DAW.
#pragma once

#include "catalog/CatalogFile.h"
#include "catalog/EnumeratedPlugins.h"
#include "catalog/Vst3Scan.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <atomic>
#include <functional>
#include <memory>
#include <optional>

namespace brellin
{
class JobWorker;

class HostCatalog final : public juce::ChangeBroadcaster
{
public:
    /** Reads "plugin.xml", re-enumerates the Audio Units of the platform's format, and has the
        enumeration worker describe the installed LV2 plug-ins (once per process: a later catalog
        of the same process takes the last description) and save. Returns without waiting for
        the worker. A scan looks in the VST3 default folders. */
    HostCatalog();
    /** The same, but a scan looks in these folders only (tests use it to leave out the system's plug-ins). */
    explicit HostCatalog (juce::FileSearchPath foldersToScan);
    /** The same, with the Audio Units that this format lists (a format named "AudioUnit", which
        must outlive the catalog) instead of the platform's. */
    HostCatalog (juce::FileSearchPath foldersToScan, juce::AudioPluginFormat& audioUnits);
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

    /** Replaces the Audio Unit entries with those the Audio Unit format lists now (none where the
        platform has no Audio Units), broadcasts, and has the enumeration worker save. Message
        thread, or the thread creating the first processor. */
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

    using ScanStatus = Vst3Scan::Status;

    /** Where the scan is now. Any thread. */
    ScanStatus scanStatus() const;

    /** Adds the first plug-in that one of the platform's formats finds in file (in the formats'
        order), saves and broadcasts, and returns it; nothing when no format finds one, and then the
        catalog is unchanged. The format's check loads the bundle here. Message thread. */
    std::optional<juce::PluginDescription> addPluginFile (const juce::File& file);

    static constexpr const char* catalogFileName = CatalogFile::fileName;
    static constexpr const char* scanMarkerFileName = Vst3Scan::markerFileName;
    static constexpr const char* scanMarkerTag = Vst3Scan::markerTag;
    static constexpr const char* scanMarkerBundleTag = Vst3Scan::markerBundleTag;
    static constexpr const char* scanMarkerLoadedHereAttribute = Vst3Scan::markerLoadedHereAttribute;
    static constexpr const char* unreadableCopyFileName = CatalogFile::unreadableCopyFileName;
    static constexpr const char* catalogLockFileName = CatalogFile::lockFileName;
    static constexpr const char* scanLockFileName = Vst3Scan::lockFileName;
    static constexpr int stopTimeoutMs = Vst3Scan::stopTimeoutMs;
    static constexpr int probeTimeoutMs = Vst3Scan::probeTimeoutMs;
    static constexpr const char* probeAnswerFileName = Vst3Scan::probeAnswerFileName;
    /** brellin-scan's description of the installed LV2 plug-ins that has not ended after this long
        has hung: it is killed, and the LV2 entries stay as they were. */
    static constexpr int lv2DescribeTimeoutMs = 120000;
    static constexpr const char* blacklistReasonAttribute = CatalogFile::blacklistReasonAttribute;

private:
    HostCatalog (juce::FileSearchPath foldersToScan, juce::AudioPluginFormat* audioUnits);

    /** The LV2 entries at construction: the process's last description, or a new one. */
    void describeLV2AtStart();
    /** The worker's description: brellin-scan describes, and a complete answer replaces the LV2
        entries; true when it did. */
    bool describeLV2 (const std::function<bool()>& shouldStop);
    /** Has the worker save soon, and let go of `release` there (entries a refresh replaced, so
        that the caller's thread does not free them); returns at once. */
    void askWorkerToSave (std::shared_ptr<const void> release = {});

    CatalogFile file;
    EnumeratedPlugins enumerated;
    juce::KnownPluginList list;
    juce::AudioPluginFormatManager fileFormats; // the platform's formats, for addPluginFile
    juce::AudioPluginFormat* audioUnitFormat;   // the one refreshAudioUnits lists; none without Audio Units
    std::unique_ptr<Vst3Scan> scan;

    // The program that describes the LV2 plug-ins, set as the catalog starts (brellin-scan next
    // to our module, as the scan's; none: they are not described, and the entries the catalog
    // read from its file stay), and the time it may take. Read by the worker.
    juce::File lv2Describer;
    int lv2DescribeLimitMs = lv2DescribeTimeoutMs;

    /** Whether catalogs describe the installed LV2 plug-ins; only the tests turn it off. */
    static std::atomic<bool> describesInstalledLV2;
    std::unique_ptr<JobWorker> worker; // stopped after the scan, before the parts its last save reads

    /** The tests' way in to the list (tests/support/TestSeam.h); nothing else uses it. */
    friend struct CatalogTestSeam;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (HostCatalog)
};
} // namespace brellin
