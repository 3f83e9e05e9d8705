/*
 * Answers plug-in searches from the listing's walk of the registry, and turns to JUCE for an
 * identifier the last walk did not record.
 */
#include "platform/AudioUnitFormat.h"

#if JUCE_PLUGINHOST_AU && JUCE_MAC
namespace brellin::platform
{
juce::StringArray AudioUnitFormat::searchPathsForPlugins (const juce::FileSearchPath&, bool, bool)
{
    return listing.walk();
}

void AudioUnitFormat::findAllTypesForFile (juce::OwnedArray<juce::PluginDescription>& results, const juce::String& fileOrIdentifier)
{
    if (! listing.describe (fileOrIdentifier, results))
        juce::AudioUnitPluginFormat::findAllTypesForFile (results, fileOrIdentifier);
}
} // namespace brellin::platform
#endif
