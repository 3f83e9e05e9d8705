/*
 * Joins the catalog's parts: the saved file fills the lists first, then Audio Units are enumerated
 * on the calling thread while LV2 descriptions go to the worker. Refreshes replace a format's
 * whole list and leave the save to the worker, whereas adding a single file saves on the calling
 * thread. Readers get a merged, sorted copy of scanned and enumerated entries.
 */
#include "catalog/HostCatalog.h"

#include "catalog/FormatEnumeration.h"
#include "catalog/JobWorker.h"
#include "catalog/LV2Enumeration.h"
#include "catalog/OwnBuilds.h"

#include "platform/PluginFormats.h"

#include <algorithm>
#include <tuple>
#include <utility>

namespace brellin
{
std::atomic<bool> HostCatalog::describesInstalledLV2 { true };

HostCatalog::HostCatalog()
    : HostCatalog (juce::VST3PluginFormat().getDefaultLocationsToSearch())
{
}

HostCatalog::HostCatalog (juce::FileSearchPath foldersToScan)
    : HostCatalog (std::move (foldersToScan), nullptr)
{
}

HostCatalog::HostCatalog (juce::FileSearchPath foldersToScan, juce::AudioPluginFormat& audioUnits)
    : HostCatalog (std::move (foldersToScan), &audioUnits)
{
}

// The other constructors end here; a null audioUnits means the platform's format is looked up
// below. The scan is handed list, file and enumerated, which are declared before it and so already
// exist.
HostCatalog::HostCatalog (juce::FileSearchPath foldersToScan, juce::AudioPluginFormat* audioUnits)
    : audioUnitFormat (audioUnits),
      scan (std::make_unique<Vst3Scan> (std::move (foldersToScan), list, file, enumerated, *this))
{
    platform::addPluginFormats (fileFormats);

    // A format passed in ends the loop before its first turn, and a match ends it at the next
    // test. With no match the pointer stays null, which refreshAudioUnits() accepts.
    for (int i = 0; audioUnitFormat == nullptr && i < fileFormats.getNumFormats(); ++i)
        if (fileFormats.getFormat (i)->getName() == EnumeratedPlugins::audioUnitFormatName)
            audioUnitFormat = fileFormats.getFormat (i);

    // Must come before the worker exists and before the refreshes, since read() allows no other
    // thread on these lists and would bring back older entries.
    file.read (list, enumerated);

    worker = std::make_unique<JobWorker> (JobWorker::Jobs {
        [this] (const std::function<bool()>& shouldStop) { return describeLV2 (shouldStop); },
        [this] { save(); },
        [this] { sendChangeMessage(); } });

    // Both calls need the worker just made, because they end by asking it for work.
    refreshAudioUnits();
    describeLV2AtStart();
}

HostCatalog::~HostCatalog()
{
    // The explicit order matters: left to member destruction, the worker, declared last, would go
    // before the scan.
    scan.reset();
    worker.reset(); // before the parts its last save reads
}

juce::File HostCatalog::dataDir()
{
    return CatalogFile::dataFolder();
}

void HostCatalog::save()
{
    file.save (list, enumerated);
}

juce::Array<juce::PluginDescription> HostCatalog::plugins (bool instruments) const
{
    juce::Array<juce::PluginDescription> result;

    // A plug-in without a name (an LV2 data file that did not parse, say) would be a blank row.
    const auto listed = [instruments] (const juce::PluginDescription& d) {
        return d.isInstrument == instruments && ! isOwnBuild (d.name) && d.name.containsNonWhitespaceChars();
    };

    for (const auto& d : list.getTypes())
        if (listed (d))
            result.add (d);

    // The pointers returned by lists() keep each list alive through the loop, even if a refresh
    // replaces it meanwhile.
    for (const auto& format : enumerated.lists())
        for (const auto& d : *format)
            if (listed (d))
                result.add (d);

    // Manufacturer and name ignore case, so "Acme" and "acme" count as one maker and the name
    // decides. For equal names the format decides, "AudioUnit" before "VST3".
    std::sort (result.begin(), result.end(), [] (const juce::PluginDescription& a, const juce::PluginDescription& b) {
        if (const auto c = a.manufacturerName.compareIgnoreCase (b.manufacturerName); c != 0)
            return c < 0;

        if (const auto c = a.name.compareIgnoreCase (b.name); c != 0)
            return c < 0;

        return a.pluginFormatName.compare (b.pluginFormatName) < 0;
    });

    return result;
}

void HostCatalog::refreshAudioUnits()
{
    // Without a format the fresh list is empty, so replacing also clears Audio Units read from the
    // file.
    auto fresh = audioUnitFormat != nullptr ? enumeratePlugins (*audioUnitFormat) : EnumeratedPlugins::Descriptions();
    auto replaced = enumerated.replace (EnumeratedPlugins::audioUnitFormatName, std::move (fresh));
    sendChangeMessage();
    askWorkerToSave (std::move (replaced)); // the replaced entries are freed there, not here
}

void HostCatalog::describeLV2AtStart()
{
    // A chosen pair sets both program and time limit; otherwise the limit stays at 120000 ms. Both
    // are set before the first description is requested, as the worker reads them.
    if (const auto chosen = lv2::SharedDescription::describerForNewCatalogs(); chosen.has_value())
        std::tie (lv2Describer, lv2DescribeLimitMs) = *chosen;
    else
        lv2Describer = Vst3Scan::scannerNextToOurModule();

    if (! describesInstalledLV2)
    {
        askWorkerToSave();
        return;
    }

    // A description already made in this process is reused, so no child process is started and
    // just a save is asked for.
    if (auto last = lv2::SharedDescription::last(); last.has_value())
    {
        enumerated.replace (lv2::formatName, std::move (*last));
        sendChangeMessage();
        askWorkerToSave();
    }
    else
    {
        worker->askFor (true, true);
    }
}

bool HostCatalog::describeLV2 (const std::function<bool()>& shouldStop)
{
    // Only the descriptions reach this process. When the program fails (a crash, a hang,
    // garbage) the entries the catalog has stay, and the next refresh tries again.
    auto described = lv2::describeInChild (lv2Describer, lv2DescribeLimitMs, dataDir().getChildFile (lv2::answerFileName), shouldStop);

    if (! described.complete)
        return false;

    // Has to precede the replacement, which moves the plug-ins out of described.
    lv2::SharedDescription::remember (described.plugins);
    enumerated.replace (lv2::formatName, std::move (described.plugins));
    return true;
}

void HostCatalog::askWorkerToSave (std::shared_ptr<const void> release)
{
    worker->askFor (false, true, std::move (release));
}

void HostCatalog::refreshLV2()
{
    if (describesInstalledLV2)
        worker->askFor (true, true);
}

bool HostCatalog::waitForEnumeration (int timeoutMs) const
{
    return worker->waitUntilDone (timeoutMs);
}

void HostCatalog::startScan()
{
    scan->start();
}

void HostCatalog::stopScan()
{
    scan->stop();
}

HostCatalog::ScanStatus HostCatalog::scanStatus() const
{
    return scan->status();
}

std::optional<juce::PluginDescription> HostCatalog::addPluginFile (const juce::File& fileToAdd)
{
    const auto path = fileToAdd.getFullPathName();

    for (auto* format : fileFormats.getFormats())
    {
        // Skips formats that rule the path out, before the costlier search for its types.
        if (! format->fileMightContainThisPluginType (path))
            continue;

        juce::OwnedArray<juce::PluginDescription> found;
        format->findAllTypesForFile (found, path);

        if (found.isEmpty())
            continue;

        // Only the first plug-in of a bundle that holds several is added.
        const auto desc = *found.getFirst();
        // The description was copied because found deletes its own at the end of this pass. It
        // enters the list before the save, so the file written includes it.
        list.addType (desc);
        save();
        sendChangeMessage();
        return desc;
    }

    return std::nullopt;
}
} // namespace brellin
