#include "platform/PluginFormats.h"

#include "platform/AudioUnitFormat.h"
#include "platform/LazyLv2Format.h"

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
#if JUCE_PLUGINHOST_LV2 && JUCE_LINUX
    manager.addFormat (new LazyLv2Format()); // the process's lilv world, made on first use
#endif
}

void prepareFormatFor ([[maybe_unused]] const juce::PluginDescription& desc)
{
#if JUCE_PLUGINHOST_LV2 && JUCE_LINUX
    if (desc.pluginFormatName == juce::LV2PluginFormat::getFormatName())
        LazyLv2Format::prepareInBackground();
#endif
}
} // namespace brellin::platform
