// The catalog's store (reading and writing "plugin.xml", the sorted snapshots) and the VST3 scan.
// The Audio Unit enumeration lives in AudioUnitEnumeration.cpp.
#include "catalog/HostCatalog.h"

#include "platform/AudioUnitRegistry.h"
#include "platform/PluginFormats.h"
#include "platform/WholeFile.h"

namespace brellin
{
namespace
{
constexpr const char* ownNamePrefix = "Brellin";
constexpr const char* scanThreadName = "Brellin: cerco i plugin VST3";

/** The last component of a path or identifier, with its extension. */
juce::String lastPathComponent (const juce::String& path)
{
    return path.replaceCharacter ('\\', '/').fromLastOccurrenceOf ("/", false, false);
}

} // namespace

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
      audioUnitRegistry (audioUnits)
{
    platform::addPluginFormats (fileFormats);
    platform::removeStaleTemporaryFiles (dataDir(), ".xml");

    // Parsed from its text, and never when it declares a document type: our own file never does,
    // and JUCE's reader would follow such a declaration to other files and expand its entities.
    const auto file = dataDir().getChildFile (catalogFileName);
    const auto text = file.loadFileAsString();
    const auto xml = text.containsIgnoreCase ("<!DOCTYPE") ? nullptr : juce::XmlDocument (text).getDocumentElement();

    if (xml != nullptr)
        list.recreateFromXml (*xml);

    // The save below replaces the file with what could be read from it (nothing, when it is
    // broken or not a catalog). Keep a broken file's bytes aside so that nothing the user had is
    // destroyed without a trace.
    if ((xml == nullptr || ! xml->hasTagName ("KNOWNPLUGINS")) && file.getSize() > 0)
        file.copyFileTo (file.getSiblingFile (unreadableCopyFileName));

    refreshAudioUnits();
}

HostCatalog::~HostCatalog()
{
    stopThread (stopTimeoutMs);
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
    // One lock for every catalog of this process (both builds have their own copy of this code,
    // and so their own lock; they only ever replace the file whole, so readers see one or the other).
    static juce::CriticalSection fileLock;
    const juce::ScopedLock lock (fileLock);

    const auto xml = list.createXml();

    if (xml == nullptr)
        return;

    juce::MemoryOutputStream text;
    xml->writeTo (text);
    const auto bytes = text.getMemoryBlock();
    platform::replaceFileWhole (dataDir().getChildFile (catalogFileName), bytes.getData(), bytes.getSize());
}

juce::Array<juce::PluginDescription> HostCatalog::plugins (bool instruments) const
{
    juce::Array<juce::PluginDescription> result;

    for (const auto& d : list.getTypes())
        if (d.isInstrument == instruments && ! d.name.startsWith (ownNamePrefix))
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

void HostCatalog::startScan()
{
    if (isThreadRunning())
        return;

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

void HostCatalog::run()
{
    {
        juce::VST3PluginFormat format;
        juce::PluginDirectoryScanner scanner (list, format, scanFolders, true,
                                              dataDir().getChildFile (scanMarkerFileName), true);

        while (! threadShouldExit())
        {
            const auto next = scanner.getNextPluginFileThatWillBeScanned();

            {
                const juce::ScopedLock lock (nameLock);
                scanningFile = next;
            }

            // Our own bundles (both builds) would only list themselves.
            if (lastPathComponent (next).startsWith (ownNamePrefix))
            {
                if (! scanner.skipNextFile())
                    break;

                continue;
            }

            juce::String nameBeingScanned;

            if (! scanner.scanNextFile (true, nameBeingScanned))
                break;

            progress = scanner.getProgress();
        }
    }

    progress = 1.0f;

    {
        const juce::ScopedLock lock (nameLock);
        scanningFile.clear();
    }

    save();
    sendChangeMessage();
}
} // namespace brellin
