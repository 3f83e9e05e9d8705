// The Audio Unit format on macOS: JUCE's, which creates the hosted instances and their editors,
// with the catalog's enumeration put in place of its scan (AudioUnitListing over AudioToolbox's
// registry): a catalog lists every installed component without opening one. Built on macOS only.
#pragma once

#include "platform/AudioUnitRegistry.h"

#if JUCE_PLUGINHOST_AU && JUCE_MAC
namespace brellin::platform
{
class AudioUnitFormat final : public juce::AudioUnitPluginFormat
{
public:
    /** The identifiers of the installed components (AudioUnitListing::walk). */
    juce::StringArray searchPathsForPlugins (const juce::FileSearchPath&, bool recursive, bool allowAsync) override;
    /** A component of the last walk described from the registry; anything else (a ".component"
        bundle the user chose) as JUCE describes it. */
    void findAllTypesForFile (juce::OwnedArray<juce::PluginDescription>&, const juce::String& fileOrIdentifier) override;

private:
    AudioUnitListing listing { systemAudioUnitRegistry() };
};
} // namespace brellin::platform
#endif
