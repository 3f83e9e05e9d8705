// The LV2 description, and the catalog's enumeration worker: the thread that describes the LV2
// plug-ins and makes the saves a refresh asks for, so that neither the DAW's thread nor the
// VST3 scan ever waits for them.
#include "catalog/LV2Enumeration.h"

#include "catalog/EnumerationWorker.h"
#include "catalog/HostCatalog.h"
#include "platform/LazyLv2Format.h"

#include <mutex>
#include <optional>

namespace brellin::lv2
{
juce::FileSearchPath searchPath (juce::FileSearchPath defaultFolders)
{
    return platform::lv2SearchPath (std::move (defaultFolders));
}

Described describeInstalled (const std::function<bool()>& shouldStop)
{
    Described result;

#if JUCE_PLUGINHOST_LV2
    juce::LV2PluginFormat format; // its constructor reads the manifests of JUCE's default folders

    // A second pass is needed even with nothing more to read: JUCE resolves plug-in classes (and
    // so the category and the instrument flag) only against the LV2 specifications it loads after
    // its constructor's pass, and lilv takes those in at the end of a pass; a plug-in described
    // before stays a "Plugin" and no instrument. This pass reads only the folders the first did
    // not (LV2_PATH's): a bundle read twice is reloaded, with a warning on stderr per plug-in.
    const auto uris = format.searchPathsForPlugins (platform::lv2PathFoldersBeyond (format.getDefaultLocationsToSearch()), true, false);

    for (const auto& uri : uris)
    {
        if (shouldStop())
            return result;

        juce::OwnedArray<juce::PluginDescription> found;
        format.findAllTypesForFile (found, uri);

        for (const auto* d : found)
            result.plugins.push_back (*d);
    }

    result.complete = true;
#else
    juce::ignoreUnused (shouldStop);
#endif

    return result;
}
} // namespace brellin::lv2

namespace brellin
{
namespace
{
/** The last complete description in this process: one description per process, whatever the
    number of catalogs created one after the other; a refresh replaces it. */
struct LastDescription
{
    std::mutex lock;
    std::optional<std::vector<juce::PluginDescription>> plugins;
};

LastDescription& lastDescription()
{
    static LastDescription last;
    return last;
}
} // namespace

void HostCatalog::EnumerationWorker::run()
{
    for (;;)
    {
        bool describe = false, save = false;
        std::vector<std::shared_ptr<const void>> released; // let go of before the work below

        {
            std::unique_lock<std::mutex> lock (mutex);

            // Once the catalog goes, only a save still asked for is made.
            const auto workAskedFor = [this] { return (lv2Wanted && ! exiting) || saveWanted; };

            if (! workAskedFor())
            {
                busy = false;
                done.notify_all();
                wake.wait_for (lock, std::chrono::milliseconds (lingerMs), [&] { return exiting || workAskedFor(); });
            }

            describe = lv2Wanted && ! exiting;
            save = saveWanted;
            lv2Wanted = saveWanted = false;
            std::swap (released, toRelease);

            if (! describe && ! save)
            {
                busy = running = false;
                done.notify_all();
                return;
            }
        }

        released.clear();
        bool replaced = false;

        if (describe)
        {
            auto described = lv2::describeInstalled ([this] { return shouldStop(); });

            if (described.complete)
            {
                {
                    const std::lock_guard<std::mutex> lastLock (lastDescription().lock);
                    lastDescription().plugins = described.plugins;
                }

                catalog.replaceEnumerated (lv2::formatName, std::move (described.plugins));
                replaced = save = true;
            }
        }

        if (save)
            catalog.save();

        if (replaced)
            catalog.sendChangeMessage();
    }
}

bool HostCatalog::EnumerationWorker::shouldStop()
{
    const std::lock_guard<std::mutex> lock (mutex);
    return exiting;
}

void HostCatalog::describeLV2AtStart()
{
    if (! describesInstalledLV2)
    {
        askWorkerToSave();
        return;
    }

    std::optional<std::vector<juce::PluginDescription>> last;

    {
        const std::lock_guard<std::mutex> lock (lastDescription().lock);
        last = lastDescription().plugins;
    }

    if (last.has_value())
    {
        replaceEnumerated (lv2::formatName, std::move (*last));
        sendChangeMessage();
        askWorkerToSave();
    }
    else
    {
        enumerationWorker->askFor (true, true);
    }
}

void HostCatalog::forgetLastLV2Description()
{
    const std::lock_guard<std::mutex> lock (lastDescription().lock);
    lastDescription().plugins.reset();
}

void HostCatalog::askWorkerToSave (std::shared_ptr<const void> release)
{
    enumerationWorker->askFor (false, true, std::move (release));
}

void HostCatalog::refreshLV2()
{
    if (describesInstalledLV2)
        enumerationWorker->askFor (true, true);
}

bool HostCatalog::waitForEnumeration (int timeoutMs) const
{
    return enumerationWorker->waitUntilDone (timeoutMs);
}
} // namespace brellin
