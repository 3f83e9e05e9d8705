#include "catalog/Vst3Scan.h"

#include "catalog/BundleProbe.h"
#include "catalog/BundleSearch.h"
#include "catalog/CatalogFile.h"
#include "catalog/OwnBuilds.h"
#include "catalog/ScanProtocol.h"

#include "platform/FileLock.h"

#include <functional>
#include <utility>

namespace brellin
{
namespace
{
constexpr const char* scanThreadName = "Brellin: cerco i plugin VST3";
constexpr const char* interruptedReason = "prova mai conclusa in una scansione precedente";

/** The last component of a path or identifier, with its extension. */
juce::String lastPathComponent (const juce::String& path)
{
    return path.replaceCharacter ('\\', '/').fromLastOccurrenceOf ("/", false, false);
}

/** The scan's way of looking into a bundle: brellin-scan probes it in a process of its own. JUCE's
    list blacklists a bundle for which this returns false; the reason goes to onRejected first. */
class ProbeInChildProcess final : public juce::KnownPluginList::CustomScanner
{
public:
    using Rejected = std::function<void (const juce::String& identifier, const juce::String& reason)>;

    /** whileProbing is called every few milliseconds while a probe runs, on the scan thread; when
        it returns true the probe is abandoned. */
    ProbeInChildProcess (juce::File program, juce::File answerFile, int limitMs, std::function<bool()> whileProbing, Rejected rejected)
        : scanner (std::move (program)),
          answer (std::move (answerFile)),
          timeoutMs (limitMs),
          shouldAbandon (std::move (whileProbing)),
          onRejected (std::move (rejected))
    {
    }

    bool findPluginTypesFor (juce::AudioPluginFormat&, juce::OwnedArray<juce::PluginDescription>& result,
                             const juce::String& identifier) override
    {
        auto probe = probeBundle (scanner, identifier, answer, timeoutMs, shouldAbandon);

        if (probe.kind == ProbeResult::Kind::rejected)
        {
            onRejected (identifier, probe.reason);
            return false;
        }

        for (auto& d : probe.found)
            result.add (new juce::PluginDescription (std::move (d)));

        return true;
    }

private:
    const juce::File scanner, answer;
    const int timeoutMs;
    const std::function<bool()> shouldAbandon;
    const Rejected onRejected;
};

/** When the scan saves what it has found: at once after its first find, then as soon as the last
    save is long enough ago that saving stays a small share of the scan's time (a catalog of
    thousands of entries takes a few hundred milliseconds to save), and at least every two
    seconds. A DAW killed in the middle of a scan so loses little or nothing of it. The scan thread. */
class ScanSaves
{
public:
    explicit ScanSaves (std::function<void()> write)
        : save (std::move (write))
    {
    }

    void found()
    {
        unsaved = true;
        saveIfDue();
    }

    void saveIfDue()
    {
        if (unsaved && juce::Time::getMillisecondCounterHiRes() - lastEndMs >= juce::jmin (4.0 * lastTookMs, maxIntervalMs))
            saveNow();
    }

    /** Before a bundle is loaded in the scanning process, which it may take down with it. */
    void saveAllFound()
    {
        if (unsaved)
            saveNow();
    }

private:
    void saveNow()
    {
        const auto startMs = juce::Time::getMillisecondCounterHiRes();
        unsaved = false;
        save();
        lastEndMs = juce::Time::getMillisecondCounterHiRes();
        lastTookMs = lastEndMs - startMs;
    }

    static constexpr double maxIntervalMs = 2000.0;
    const std::function<void()> save;
    bool unsaved = false;
    double lastEndMs = 0.0, lastTookMs = 0.0;
};

/** The bundles a scan marker names as loaded in the scanning process: that process died while it
    loaded them. An earlier version's marker is one identifier a line, each loaded by the process
    that wrote it. */
juce::StringArray bundlesThatEndedAScan (const juce::File& marker)
{
    const auto text = marker.loadFileAsString();
    juce::StringArray bundles;

    if (! text.trimStart().startsWithChar ('<'))
    {
        bundles.addLines (text);
    }
    else if (const auto xml = CatalogFile::parse (marker); xml != nullptr && xml->hasTagName (Vst3Scan::markerTag))
    {
        for (const auto* e : xml->getChildWithTagNameIterator (Vst3Scan::markerBundleTag))
            if (e->getBoolAttribute (Vst3Scan::markerLoadedHereAttribute))
                bundles.add (e->getStringAttribute ("id"));
    }

    bundles.removeEmptyStrings();
    return bundles;
}

/** Names bundle in the scan marker, as XML, so that any file name reads back as it is. */
void markBeingScanned (const juce::File& marker, const juce::String& bundle, bool loadedHere)
{
    juce::XmlElement xml (Vst3Scan::markerTag);
    auto* e = xml.createNewChildElement (Vst3Scan::markerBundleTag);
    e->setAttribute ("id", bundle);
    e->setAttribute (Vst3Scan::markerLoadedHereAttribute, loadedHere);

    xml.writeTo (marker); // through a temporary file: a marker cut short blames no one
}
} // namespace

juce::File Vst3Scan::scannerNextToOurModule()
{
    const auto program = juce::File::getSpecialLocation (juce::File::currentExecutableFile).getSiblingFile (scanProtocol::programName);
    return program.existsAsFile() ? program : juce::File();
}

Vst3Scan::Vst3Scan (juce::FileSearchPath foldersToScan, juce::KnownPluginList& listToFill, CatalogFile& catalogFile,
                    const EnumeratedPlugins& enumeratedPlugins, juce::ChangeBroadcaster& changeBroadcaster)
    : juce::Thread (scanThreadName),
      folders (std::move (foldersToScan)),
      list (listToFill),
      file (catalogFile),
      enumerated (enumeratedPlugins),
      changes (changeBroadcaster),
      scannerProgram (scannerNextToOurModule())
{
}

Vst3Scan::~Vst3Scan()
{
    // A probe still running is killed, not waited for: the DAW is closing Brellin's last instance.
    abandonProbe = true;
    stopThread (stopTimeoutMs);
}

void Vst3Scan::start()
{
    if (isThreadRunning())
        return;

    // The lock stays with the scan until it ends. A lock that cannot be made at all (no data
    // folder) does not stop the scan: there is no marker to share either.
    auto lock = std::make_unique<platform::FileLock> (CatalogFile::dataFolder().getChildFile (lockFileName), 0);
    refusedByOtherScan = lock->state() == platform::FileLock::State::heldElsewhere;

    if (refusedByOtherScan)
    {
        changes.sendChangeMessage();
        return;
    }

    scanLock = std::move (lock);
    scanWith = scannerProgram.existsAsFile() ? scannerProgram : juce::File();
    scanInProcess = scanWith == juce::File();
    progress = 0.0f;
    startThread (juce::Thread::Priority::low);
    changes.sendChangeMessage();
}

void Vst3Scan::stop()
{
    signalThreadShouldExit();
}

Vst3Scan::Status Vst3Scan::status() const
{
    Status status;
    status.running = isThreadRunning();
    status.progress = progress.load();
    status.runningElsewhere = refusedByOtherScan.load();
    status.inProcess = scanInProcess.load();

    const juce::ScopedLock lock (nameLock);
    status.currentFile = scanningFile;
    return status;
}

void Vst3Scan::save()
{
    file.save (list, enumerated);
}

void Vst3Scan::run()
{
    const auto dir = CatalogFile::dataFolder();
    const auto marker = dir.getChildFile (markerFileName);
    const auto loadedHere = scanWith == juce::File();

    ScanSaves saves ([this] { save(); });

    // With the scanner program, the list hands each bundle to it; this process then only searches
    // the folders, keeps the marker and saves while the probes run. Without it, the bundles are
    // loaded here.
    if (! loadedHere)
        list.setCustomScanner (std::make_unique<ProbeInChildProcess> (
            scanWith, dir.getChildFile (probeAnswerFileName), probeLimitMs,
            [this, &saves] {
                saves.saveIfDue();
                return abandonProbe.load();
            },
            [this] (const juce::String& id, const juce::String& reason) { file.noteBlacklisted (id, reason); }));
    else
        list.setCustomScanner (nullptr);

    // A bundle that an earlier scan was loading in its own process when that process died took it
    // down: it is blacklisted, and saved so at once. A bundle that was being probed in a process of
    // its own cannot have killed the DAW, and is simply probed again.
    if (const auto interrupted = bundlesThatEndedAScan (marker); ! interrupted.isEmpty())
    {
        for (const auto& id : interrupted)
        {
            file.noteBlacklisted (id, interruptedReason);
            list.addToBlacklist (id);
        }

        save();
    }

    marker.deleteFile();

    juce::VST3PluginFormat format;
    const auto bundles = findVst3Bundles (folders, [this] { return threadShouldExit(); });

    for (int i = 0; i < bundles.size() && ! threadShouldExit(); ++i)
    {
        const auto& bundle = bundles[i];

        {
            const juce::ScopedLock lock (nameLock);
            scanningFile = bundle;
        }

        // Our own bundles (both builds) would only list themselves.
        if (isOwnBuild (lastPathComponent (bundle)))
            continue;

        if (! list.isListingUpToDate (bundle, format) && ! list.getBlacklistedFiles().contains (bundle))
        {
            if (loadedHere)
                saves.saveAllFound();

            markBeingScanned (marker, bundle, loadedHere);
            const auto blacklistedBefore = list.getBlacklistedFiles().size();
            juce::OwnedArray<juce::PluginDescription> found;
            list.scanAndAddFile (bundle, true, found, format);
            marker.deleteFile();

            if (! found.isEmpty() || list.getBlacklistedFiles().size() != blacklistedBefore)
                saves.found();
        }

        progress = (float) (i + 1) / (float) bundles.size();
    }

    list.scanFinished();
    list.setCustomScanner (nullptr);
    progress = 1.0f;

    {
        const juce::ScopedLock lock (nameLock);
        scanningFile.clear();
    }

    save();
    scanLock.reset(); // the next scan, here or elsewhere, may start
    changes.sendChangeMessage();
}
} // namespace brellin
