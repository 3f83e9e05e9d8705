/*
 * Gathers a format's descriptions in order of first appearance, with a map from identifier to
 * position so that a repeat overwrites its earlier entry without a search.
 */
#include "catalog/FormatEnumeration.h"

#include <unordered_map>
#include <utility>

namespace brellin
{
std::vector<juce::PluginDescription> enumeratePlugins (juce::AudioPluginFormat& format)
{
    std::vector<juce::PluginDescription> result;
    std::unordered_map<juce::String, std::size_t> placeOf;

    for (const auto& identifier : format.searchPathsForPlugins ({}, true, false))
    {
        juce::OwnedArray<juce::PluginDescription> found;
        format.findAllTypesForFile (found, identifier);

        for (auto* d : found)
        {
            if (const auto it = placeOf.find (d->fileOrIdentifier); it != placeOf.end())
            {
                // Descriptions for A, B and A again leave A's second one at index 0 and B at 1.
                result[it->second] = std::move (*d);
            }
            else
            {
                placeOf.emplace (d->fileOrIdentifier, result.size());
                result.push_back (std::move (*d));
            }
        }
    }

    return result;
}
} // namespace brellin
