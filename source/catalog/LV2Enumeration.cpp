// The catalog's enumeration worker: the thread that has the LV2 plug-ins described (by
// brellin-scan, in a process of its own: LV2Description.cpp) and makes the saves a refresh asks
// for, so that neither the DAW's thread nor the VST3 scan ever waits for them.
#include "catalog/LV2Enumeration.h"

#include "catalog/EnumerationWorker.h"
#include "catalog/HostCatalog.h"

#include <mutex>
#include <optional>
#include <tuple>
#include <utility>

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

/** The program catalogs created from now on describe with, where a test chose one. */
struct ChosenDescriber
{
    std::mutex lock;
    std::optional<std::pair<juce::File, int>> program; // and its time limit
};

ChosenDescriber& chosenDescriber()
{
    static ChosenDescriber chosen;
    return chosen;
}

/** Next to "plugin.xml", the hidden temporary files the description answers in are named after this. */
constexpr const char* lv2AnswerFileName = "descrizione-lv2.xml";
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
            // Only the descriptions reach this process. When the program fails (a crash, a hang,
            // garbage) the entries the catalog has stay, and the next refresh tries again.
            auto described = lv2::describeInChild (catalog.lv2Describer, catalog.lv2DescribeLimitMs,
                                                   dataDir().getChildFile (lv2AnswerFileName), [this] { return shouldStop(); });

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
    {
        const std::lock_guard<std::mutex> lock (chosenDescriber().lock);

        if (const auto& chosen = chosenDescriber().program; chosen.has_value())
            std::tie (lv2Describer, lv2DescribeLimitMs) = *chosen;
        else
            lv2Describer = scannerProgram;
    }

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

void HostCatalog::describeLV2WithForNewCatalogs (std::optional<std::pair<juce::File, int>> program)
{
    const std::lock_guard<std::mutex> lock (chosenDescriber().lock);
    chosenDescriber().program = std::move (program);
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
