// Stand-in for the Audio Unit plug-in format where the platform has no Audio Units.
// It accepts "AudioUnit:..." identifiers and ".component" paths, finds nothing in files, and
// creates only stand-in components that carry an instance factory (StandInAudioUnits).
#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

namespace brellin::platform
{
class StandInAudioUnitFormat final : public juce::AudioPluginFormat
{
public:
    static constexpr const char* formatName = "AudioUnit";
    static constexpr const char* unavailableError = "Audio Unit non disponibile su questo sistema";

    juce::String getName() const override { return formatName; }

    void findAllTypesForFile (juce::OwnedArray<juce::PluginDescription>&, const juce::String&) override {}
    bool fileMightContainThisPluginType (const juce::String& fileOrIdentifier) override;
    juce::String getNameOfPluginFromIdentifier (const juce::String& fileOrIdentifier) override;
    bool pluginNeedsRescanning (const juce::PluginDescription&) override { return false; }
    bool doesPluginStillExist (const juce::PluginDescription&) override;
    bool canScanForPlugins() const override { return false; }
    bool isTrivialToScan() const override { return true; }
    juce::StringArray searchPathsForPlugins (const juce::FileSearchPath&, bool, bool) override { return {}; }
    juce::FileSearchPath getDefaultLocationsToSearch() override { return {}; }

private:
    void createPluginInstance (const juce::PluginDescription&, double initialSampleRate, int initialBufferSize,
                               PluginCreationCallback) override;
    bool requiresUnblockedMessageThreadDuringCreation (const juce::PluginDescription&) const override { return false; }
};
} // namespace brellin::platform
