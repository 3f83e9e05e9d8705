#include "platform/PluginFormats.h"

#include "platform/AudioUnitFormat.h"

namespace brellin::platform
{
void addPluginFormats (juce::AudioPluginFormatManager& manager)
{
#if JUCE_PLUGINHOST_AU && JUCE_MAC
    manager.addFormat (new juce::AudioUnitPluginFormat());
#else
    manager.addFormat (new StandInAudioUnitFormat());
#endif
    manager.addFormat (new juce::VST3PluginFormat());
}
} // namespace brellin::platform
