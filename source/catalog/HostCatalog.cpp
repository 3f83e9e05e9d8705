// The catalog's store (reading and writing "plugin.xml", the sorted snapshots) and the VST3 scan.
// The Audio Unit enumeration lives in AudioUnitEnumeration.cpp, the LV2 one and the enumeration
// worker in LV2Enumeration.cpp.
#include "catalog/HostCatalog.h"

#include "catalog/BundleProbe.h"
#include "catalog/BundleSearch.h"
#include "catalog/ScanProtocol.h"
#include "catalog/EnumerationWorker.h"
#include "catalog/LV2Enumeration.h"

#include "platform/AudioUnitRegistry.h"
#include "platform/FileLock.h"
#include "platform/PluginFormats.h"
#include "platform/WholeFile.h"

#include <algorithm>
#include <functional>
#include <iterator>
#include <unordered_map>
#include <vector>

namespace brellin
{
namespace
{
constexpr const char* ownNamePrefix = "Brellin";
constexpr const char* scanThreadName = "Brellin: cerco i plugin VST3";
constexpr int saveLockWaitMs = 2000;
constexpr const char* interruptedReason = "prova mai conclusa in una scansione precedente";

/** The last component of a path or identifier, with its extension. */
juce::String lastPathComponent (const juce::String& path)
{
    return path.replaceCharacter ('\\', '/').fromLastOccurrenceOf ("/", false, false);
}

/** The formats whose entries enumeration rebuilds whole; they are not kept in the list. */
bool isEnumeratedFormat (const juce::String& formatName)
{
    return formatName == "AudioUnit" || formatName == lv2::formatName;
}

/** "plugin.xml" parsed from its text, and never when it declares a document type: our own file
    never does, and JUCE's reader would follow such a declaration to other files and expand its
    entities. Nothing when the file is missing or unreadable. */
std::unique_ptr<juce::XmlElement> readCatalogXml (const juce::File& file)
{
    const auto text = file.loadFileAsString();
    return text.containsIgnoreCase ("<!DOCTYPE") ? nullptr : juce::XmlDocument (text).getDocumentElement();
}

/** What a catalog file holds, read as KnownPluginList::recreateFromXml reads it, and why its
    blacklisted bundles are there, where it says. */
struct CatalogOnDisk
{
    std::vector<juce::PluginDescription> types;
    juce::StringArray blacklist;
    std::map<juce::String, juce::String> reasons;
};

std::map<juce::String, juce::String> blacklistReasonsIn (const juce::XmlElement& xml)
{
    std::map<juce::String, juce::String> reasons;

    for (const auto* e : xml.getChildWithTagNameIterator ("BLACKLISTED"))
        if (const auto reason = e->getStringAttribute (HostCatalog::blacklistReasonAttribute); reason.isNotEmpty())
            reasons.emplace (e->getStringAttribute ("id"), reason);

    return reasons;
}

CatalogOnDisk readCatalogFile (const juce::File& file)
{
    CatalogOnDisk result;
    const auto xml = readCatalogXml (file);

    if (xml == nullptr || ! xml->hasTagName ("KNOWNPLUGINS"))
        return result;

    result.reasons = blacklistReasonsIn (*xml);

    for (const auto* e : xml->getChildIterator())
    {
        if (e->hasTagName ("BLACKLISTED"))
        {
            result.blacklist.add (e->getStringAttribute ("id"));
            continue;
        }

        juce::PluginDescription d;

        if (d.loadFromXml (*e))
            result.types.push_back (std::move (d));
    }

    return result;
}

/** Takes into list what the file holds and list does not: plug-ins of formats that are not
    enumerated (those follow this catalog's refreshes) that list has no entry for (the list's own
    sameness, isDuplicateOf), and blacklisted identifiers. */
void takeInOtherWriters (juce::KnownPluginList& list, const CatalogOnDisk& disk)
{
    const auto ours = list.getTypes();
    std::unordered_map<juce::String, std::vector<int>> oursByIdentifier;

    for (int i = 0; i < ours.size(); ++i)
        oursByIdentifier[ours.getReference (i).fileOrIdentifier].push_back (i);

    for (const auto& d : disk.types)
    {
        if (isEnumeratedFormat (d.pluginFormatName))
            continue;

        bool known = false;

        if (const auto it = oursByIdentifier.find (d.fileOrIdentifier); it != oursByIdentifier.end())
            for (const auto i : it->second)
                known = known || ours.getReference (i).isDuplicateOf (d);

        // (A scan of this catalog that adds the same plug-in between the copy above and this
        // line loses its entry to the file's; the next scan finds it again.)
        if (! known)
            list.addType (d);
    }

    const auto ourBlacklist = list.getBlacklistedFiles();

    for (const auto& id : disk.blacklist)
        if (! ourBlacklist.contains (id))
            list.addToBlacklist (id);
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
    else if (const auto xml = readCatalogXml (marker); xml != nullptr && xml->hasTagName (HostCatalog::scanMarkerTag))
    {
        for (const auto* e : xml->getChildWithTagNameIterator (HostCatalog::scanMarkerBundleTag))
            if (e->getBoolAttribute (HostCatalog::scanMarkerLoadedHereAttribute))
                bundles.add (e->getStringAttribute ("id"));
    }

    bundles.removeEmptyStrings();
    return bundles;
}

/** Names bundle in the scan marker, as XML, so that any file name reads back as it is. */
void markBeingScanned (const juce::File& marker, const juce::String& bundle, bool loadedHere)
{
    juce::XmlElement xml (HostCatalog::scanMarkerTag);
    auto* e = xml.createNewChildElement (HostCatalog::scanMarkerBundleTag);
    e->setAttribute ("id", bundle);
    e->setAttribute (HostCatalog::scanMarkerLoadedHereAttribute, loadedHere);

    xml.writeTo (marker); // through a temporary file: a marker cut short blames no one
}

/** brellin-scan, when it sits next to the module this code was loaded from (in a bundle,
    Contents/<arch>-linux/); none when it does not (a test program that holds the catalog itself). */
juce::File scannerNextToOurModule()
{
    const auto program = juce::File::getSpecialLocation (juce::File::currentExecutableFile).getSiblingFile (scanProtocol::programName);
    return program.existsAsFile() ? program : juce::File();
}

/** The catalog file's root split in two: a copy without the enumerated formats' entries (for the
    list) and those entries. Linear: XmlElement's removals and appends each walk its children. */
std::unique_ptr<juce::XmlElement> withoutEnumerated (const juce::XmlElement& root, std::vector<juce::PluginDescription>& enumerated)
{
    std::vector<const juce::XmlElement*> kept;

    for (const auto* e : root.getChildIterator())
    {
        if (e->hasTagName ("PLUGIN") && isEnumeratedFormat (e->getStringAttribute ("format")))
        {
            if (juce::PluginDescription d; d.loadFromXml (*e))
                enumerated.push_back (std::move (d));
        }
        else
        {
            kept.push_back (e);
        }
    }

    auto copy = std::make_unique<juce::XmlElement> (root.getTagName());

    for (auto it = kept.rbegin(); it != kept.rend(); ++it)
        copy->prependChildElement (new juce::XmlElement (**it));

    return copy;
}
} // namespace

std::atomic<bool> HostCatalog::describesInstalledLV2 { true };

HostCatalog::HostCatalog()
    : HostCatalog (juce::VST3PluginFormat().getDefaultLocationsToSearch())
{
}

HostCatalog::HostCatalog (juce::FileSearchPath foldersToScan)
    : HostCatalog (std::move (foldersToScan), platform::systemAudioUnitRegistry())
{
}

HostCatalog::HostCatalog (juce::FileSearchPath foldersToScan, platform::AudioUnitRegistry& audioUnits)
    : juce::Thread (scanThreadName),
      scanFolders (std::move (foldersToScan)),
      audioUnitRegistry (audioUnits),
      scannerProgram (scannerNextToOurModule())
{
    platform::addPluginFormats (fileFormats);
    platform::removeStaleTemporaryFiles (dataDir(), ".xml");

    const auto file = dataDir().getChildFile (catalogFileName);
    const auto xml = readCatalogXml (file);

    if (xml != nullptr && xml->hasTagName ("KNOWNPLUGINS"))
    {
        // What the last session enumerated is listed until this session's enumeration replaces it.
        Descriptions fromFile;
        list.recreateFromXml (*withoutEnumerated (*xml, fromFile));
        blacklistReasons = blacklistReasonsIn (*xml);

        std::map<juce::String, Descriptions> byFormat;
        juce::StringArray formats; // in the file's order

        for (auto& d : fromFile)
        {
            formats.addIfNotAlreadyThere (d.pluginFormatName);
            byFormat[d.pluginFormatName].push_back (std::move (d));
        }

        for (const auto& format : formats)
            setEnumerated (format, std::make_shared<const Descriptions> (std::move (byFormat[format])));
    }

    // The save below replaces the file with what could be read from it (nothing, when it is
    // broken or not a catalog). Keep a broken file's bytes aside so that nothing the user had is
    // destroyed without a trace.
    if ((xml == nullptr || ! xml->hasTagName ("KNOWNPLUGINS")) && file.getSize() > 0)
        file.copyFileTo (file.getSiblingFile (unreadableCopyFileName));

    enumerationWorker = std::make_unique<EnumerationWorker> (*this);
    refreshAudioUnits();
    describeLV2AtStart();
}

HostCatalog::~HostCatalog()
{
    // A probe still running is killed, not waited for: the DAW is closing Brellin's last instance.
    abandonProbe = true;
    stopThread (stopTimeoutMs);
    enumerationWorker.reset(); // before the members its last save reads
}

juce::File HostCatalog::dataDir()
{
    auto dir = juce::File::getSpecialLocation (juce::File::userApplicationDataDirectory);

#if JUCE_MAC
    dir = dir.getChildFile ("Application Support");
#endif

    dir = dir.getChildFile ("Ardmoor").getChildFile ("Brellin");
    dir.createDirectory(); // a folder that cannot be created makes save() do nothing
    return dir;
}

void HostCatalog::save()
{
    // One lock for the threads of this build in this process, then the file lock for everyone
    // else (the other build, other processes). Readers need no lock: the file is replaced whole,
    // so they see one version or the other.
    static juce::CriticalSection processLock;
    const juce::ScopedLock lock (processLock);

    // Another writer holds the file lock for one read, merge and write, a few milliseconds; one
    // that holds it far longer is stuck (a stopped process), and this save, perhaps on the DAW's
    // user-interface thread, does not wait for it.
    const auto dir = dataDir();
    const platform::FileLock fileLock (dir.getChildFile (catalogLockFileName), saveLockWaitMs);

    // Without the file lock (a stuck writer, or a folder that cannot be written) the merge is still
    // made; the write then fails too, or at worst loses what that other writer writes meanwhile.
    const auto file = dir.getChildFile (catalogFileName);
    const auto disk = readCatalogFile (file);
    takeInOtherWriters (list, disk);

    const auto xml = list.createXml();

    if (xml == nullptr)
        return;

    // Why each bundle is blacklisted, where this catalog or the file's writer knows it; JUCE's
    // reader of the file ignores the attribute.
    {
        const juce::ScopedLock reasonsLock (reasonLock);

        for (const auto& [id, reason] : disk.reasons)
            blacklistReasons.emplace (id, reason);

        for (auto* e : xml->getChildWithTagNameIterator ("BLACKLISTED"))
            if (const auto it = blacklistReasons.find (e->getStringAttribute ("id")); it != blacklistReasons.end())
                e->setAttribute (blacklistReasonAttribute, it->second);
    }

    // The enumerated entries go first (prepended, each in constant time), in their own order.
    const auto ours = enumeratedLists();

    for (auto format = ours.rbegin(); format != ours.rend(); ++format)
        for (auto it = (*format)->rbegin(); it != (*format)->rend(); ++it)
            xml->prependChildElement (it->createXml().release());

    juce::MemoryOutputStream text;
    xml->writeTo (text);
    const auto bytes = text.getMemoryBlock();
    platform::replaceFileWhole (file, bytes.getData(), bytes.getSize());
}

juce::Array<juce::PluginDescription> HostCatalog::plugins (bool instruments) const
{
    juce::Array<juce::PluginDescription> result;

    // A plug-in without a name (an LV2 data file that did not parse, say) would be a blank row.
    const auto listed = [instruments] (const juce::PluginDescription& d) {
        return d.isInstrument == instruments && ! d.name.startsWith (ownNamePrefix) && d.name.containsNonWhitespaceChars();
    };

    for (const auto& d : list.getTypes())
        if (listed (d))
            result.add (d);

    for (const auto& format : enumeratedLists())
        for (const auto& d : *format)
            if (listed (d))
                result.add (d);

    std::sort (result.begin(), result.end(), [] (const juce::PluginDescription& a, const juce::PluginDescription& b) {
        if (const auto c = a.manufacturerName.compareIgnoreCase (b.manufacturerName); c != 0)
            return c < 0;

        if (const auto c = a.name.compareIgnoreCase (b.name); c != 0)
            return c < 0;

        return a.pluginFormatName.compare (b.pluginFormatName) < 0;
    });

    return result;
}

void HostCatalog::replaceEnumerated (const juce::String& formatName, Descriptions fresh)
{
    fresh.erase (std::remove_if (fresh.begin(), fresh.end(),
                                 [&] (const juce::PluginDescription& d) {
                                     return d.pluginFormatName != formatName || d.name.startsWith (ownNamePrefix);
                                 }),
                 fresh.end());

    setEnumerated (formatName, std::make_shared<const Descriptions> (std::move (fresh)));
}

std::shared_ptr<const HostCatalog::Descriptions> HostCatalog::setEnumerated (const juce::String& formatName,
                                                                             std::shared_ptr<const Descriptions> entries)
{
    const juce::ScopedLock lock (enumeratedLock);
    const auto it = std::find_if (enumerated.begin(), enumerated.end(),
                                  [&] (const EnumeratedFormat& f) { return f.formatName == formatName; });

    if (it == enumerated.end())
        enumerated.push_back ({ formatName, std::move (entries) });
    else
        std::swap (it->entries, entries);

    return entries; // the old entries, destroyed by the caller with the lock let go
}

std::shared_ptr<const HostCatalog::Descriptions> HostCatalog::enumeratedOf (const juce::String& formatName) const
{
    const juce::ScopedLock lock (enumeratedLock);

    for (const auto& f : enumerated)
        if (f.formatName == formatName)
            return f.entries;

    return nullptr;
}

std::vector<std::shared_ptr<const HostCatalog::Descriptions>> HostCatalog::enumeratedLists() const
{
    std::vector<std::shared_ptr<const Descriptions>> lists;
    lists.reserve (4); // the formats enumerated: Audio Units and LV2
    const juce::ScopedLock lock (enumeratedLock);

    for (const auto& f : enumerated)
        if (f.entries != nullptr)
            lists.push_back (f.entries);

    return lists;
}

HostCatalog::Descriptions HostCatalog::enumeratedEntries() const
{
    Descriptions all;

    for (const auto& format : enumeratedLists())
        all.insert (all.end(), format->begin(), format->end());

    return all;
}

void HostCatalog::startScan()
{
    if (isThreadRunning())
        return;

    // The lock stays with the scan until it ends. A lock that cannot be made at all (no data
    // folder) does not stop the scan: there is no marker to share either.
    auto lock = std::make_unique<platform::FileLock> (dataDir().getChildFile (scanLockFileName), 0);
    refusedByOtherScan = lock->state() == platform::FileLock::State::heldElsewhere;

    if (refusedByOtherScan)
    {
        sendChangeMessage();
        return;
    }

    scanLock = std::move (lock);
    scanWith = scannerProgram.existsAsFile() ? scannerProgram : juce::File();
    scanInProcess = scanWith == juce::File();
    progress = 0.0f;
    startThread (juce::Thread::Priority::low);
    sendChangeMessage();
}

void HostCatalog::stopScan()
{
    signalThreadShouldExit();
}

HostCatalog::ScanStatus HostCatalog::scanStatus() const
{
    ScanStatus status;
    status.running = isThreadRunning();
    status.progress = progress.load();
    status.runningElsewhere = refusedByOtherScan.load();
    status.inProcess = scanInProcess.load();

    const juce::ScopedLock lock (nameLock);
    status.currentFile = scanningFile;
    return status;
}

std::optional<juce::PluginDescription> HostCatalog::addPluginFile (const juce::File& file)
{
    const auto path = file.getFullPathName();

    for (auto* format : fileFormats.getFormats())
    {
        if (! format->fileMightContainThisPluginType (path))
            continue;

        juce::OwnedArray<juce::PluginDescription> found;
        format->findAllTypesForFile (found, path);

        if (found.isEmpty())
            continue;

        // Only the first plug-in of a bundle that holds several is added.
        const auto desc = *found.getFirst();
        list.addType (desc);
        save();
        sendChangeMessage();
        return desc;
    }

    return std::nullopt;
}

void HostCatalog::noteBlacklisted (const juce::String& identifier, const juce::String& reason)
{
    const juce::ScopedLock lock (reasonLock);
    blacklistReasons.emplace (identifier, reason);
}

void HostCatalog::run()
{
    const auto dir = dataDir();
    const auto marker = dir.getChildFile (scanMarkerFileName);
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
            [this] (const juce::String& id, const juce::String& reason) { noteBlacklisted (id, reason); }));
    else
        list.setCustomScanner (nullptr);

    // A bundle that an earlier scan was loading in its own process when that process died took it
    // down: it is blacklisted, and saved so at once. A bundle that was being probed in a process of
    // its own cannot have killed the DAW, and is simply probed again.
    if (const auto interrupted = bundlesThatEndedAScan (marker); ! interrupted.isEmpty())
    {
        for (const auto& id : interrupted)
        {
            noteBlacklisted (id, interruptedReason);
            list.addToBlacklist (id);
        }

        save();
    }

    marker.deleteFile();

    juce::VST3PluginFormat format;
    const auto bundles = findVst3Bundles (scanFolders, [this] { return threadShouldExit(); });

    for (int i = 0; i < bundles.size() && ! threadShouldExit(); ++i)
    {
        const auto& bundle = bundles[i];

        {
            const juce::ScopedLock lock (nameLock);
            scanningFile = bundle;
        }

        // Our own bundles (both builds) would only list themselves.
        if (lastPathComponent (bundle).startsWith (ownNamePrefix))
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
    sendChangeMessage();
}
} // namespace brellin
