#include "platform/AudioUnitFormat.h"

#include "platform/AudioUnitRegistry.h"

namespace brellin::platform
{
bool StandInAudioUnitFormat::fileMightContainThisPluginType (const juce::String& fileOrIdentifier)
{
    return fileOrIdentifier.startsWith ("AudioUnit:") || fileOrIdentifier.endsWithIgnoreCase (".component");
}

juce::String StandInAudioUnitFormat::getNameOfPluginFromIdentifier (const juce::String& fileOrIdentifier)
{
    return fileOrIdentifier;
}

bool StandInAudioUnitFormat::doesPluginStillExist (const juce::PluginDescription& desc)
{
    return StandInAudioUnits::instance().contains (desc.fileOrIdentifier);
}

void StandInAudioUnitFormat::createPluginInstance (const juce::PluginDescription& desc, double initialSampleRate,
                                                   int initialBufferSize, PluginCreationCallback callback)
{
    std::unique_ptr<juce::AudioPluginInstance> created;

    if (auto factory = StandInAudioUnits::instance().factoryFor (desc.fileOrIdentifier))
        created = factory();

    if (created == nullptr)
    {
        callback (nullptr, unavailableError);
        return;
    }

    created->setRateAndBufferSizeDetails (initialSampleRate, initialBufferSize);
    callback (std::move (created), {});
}
} // namespace brellin::platform
