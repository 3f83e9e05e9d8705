// Audio Units enter the catalog as JUCE's scanners take plug-ins from a format: the Audio Unit
// format lists its identifiers (searchPathsForPlugins) and describes each one
// (findAllTypesForFile). On macOS that format walks the system's component registry and opens no
// component (platform/AudioUnitFormat.h); where the platform has no Audio Units there is no such
// format, and a refresh leaves none listed.
#include "catalog/HostCatalog.h"

#include <unordered_map>

namespace brellin
{
void HostCatalog::refreshAudioUnits()
{
    Descriptions fresh;

    if (audioUnitFormat != nullptr)
    {
        // Each identifier once, in the place it first came, with the last description given for
        // it: what adding them to a KnownPluginList one after the other would leave.
        std::unordered_map<juce::String, std::size_t> placeOf;

        for (const auto& identifier : audioUnitFormat->searchPathsForPlugins ({}, true, false))
        {
            juce::OwnedArray<juce::PluginDescription> found;
            audioUnitFormat->findAllTypesForFile (found, identifier);

            for (auto* d : found)
            {
                if (const auto it = placeOf.find (d->fileOrIdentifier); it != placeOf.end())
                {
                    fresh[it->second] = std::move (*d);
                }
                else
                {
                    placeOf.emplace (d->fileOrIdentifier, fresh.size());
                    fresh.push_back (std::move (*d));
                }
            }
        }
    }

    auto replaced = replaceEnumerated (audioUnitFormatName, std::move (fresh));
    sendChangeMessage();
    askWorkerToSave (std::move (replaced)); // the replaced entries are freed there, not here
}
} // namespace brellin
