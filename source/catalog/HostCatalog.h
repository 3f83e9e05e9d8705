// The one list, per process, of the plug-ins Brellin can host: Audio Units by enumeration, VST3
// plug-ins by a background scan, kept in "plugin.xml". Every HostProcessor of the process holds it
// through a juce::SharedResourcePointer; the first one creates it, the last one destroys it.
//
// Threads: construction, destruction and the browser's calls happen on the message thread (or
// on whatever thread creates or destroys the processors); run() is the scan thread. `list` locks
// internally, `scanningFile` is guarded by `nameLock`, `progress` is atomic, and save() is
// serialised by one lock for the whole process.
#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <atomic>

namespace brellin
{
namespace platform
{
class AudioUnitRegistry;
}

class HostCatalog final : public juce::ChangeBroadcaster,
                          public juce::Thread
{
public:
    /** Reads "plugin.xml", re-enumerates the Audio Units of the platform's registry and saves.
        A scan looks in the VST3 default folders. */
    HostCatalog();
    /** The same, but a scan looks in these folders only (tests use it to leave out the system's plug-ins). */
    explicit HostCatalog (juce::FileSearchPath foldersToScan);
    /** The same, with the Audio Units of this registry, which must outlive the catalog. */
    HostCatalog (juce::FileSearchPath foldersToScan, platform::AudioUnitRegistry& audioUnits);
    /** Stops a running scan, waiting at most 20 s; does not save. */
    ~HostCatalog() override;

    /** The data folder shared by both builds, created if missing. Any thread. */
    static juce::File dataDir();

    /** Writes "plugin.xml" through a temporary file; a failed write leaves the old file as it was. Any thread. */
    void save();

    /** A sorted copy of the plug-ins of one kind, Brellin's own builds left out. Any thread. */
    juce::Array<juce::PluginDescription> plugins (bool instruments) const;

    /** Replaces the Audio Unit entries with what the registry holds now, saves, and broadcasts.
        Message thread, or the thread creating the first processor. */
    void refreshAudioUnits();

    /** The VST3 scan. The scan thread only: start it with startThread (Priority::low). */
    void run() override;

    juce::CriticalSection nameLock;
    juce::KnownPluginList list;
    juce::String scanningFile;          // guarded by nameLock
    std::atomic<float> progress { 0.0f };

    static constexpr const char* catalogFileName = "plugin.xml";
    static constexpr const char* scanMarkerFileName = "scansione-in-corso.txt";
    /** Where an unreadable "plugin.xml" is kept before the first save replaces it. */
    static constexpr const char* unreadableCopyFileName = "plugin-illeggibile.xml";
    static constexpr int stopTimeoutMs = 20000;

private:
    const juce::FileSearchPath scanFolders;
    platform::AudioUnitRegistry& audioUnitRegistry;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (HostCatalog)
};
} // namespace brellin
