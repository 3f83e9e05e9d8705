#include "platform/PluginFormats.h"

#include "platform/LazyLv2Format.h"

#if JUCE_MAC
    #include "platform/AudioUnitFormat.h"
#endif

namespace brellin::platform
{
std::atomic<PluginFormats::MakeFormat> PluginFormats::leading { nullptr };

void addPluginFormats (juce::AudioPluginFormatManager& manager)
{
    if (const auto make = PluginFormats::leading.load(); make != nullptr)
        manager.addFormat (make());

#if JUCE_PLUGINHOST_AU && JUCE_MAC
    manager.addFormat (new AudioUnitFormat());
#endif
    manager.addFormat (new juce::VST3PluginFormat());
#if JUCE_PLUGINHOST_LV2 && JUCE_LINUX
    manager.addFormat (new LazyLv2Format()); // the process's lilv world, made on first use
#endif
}

Unavailability unavailability (const juce::AudioPluginFormatManager& manager, const juce::PluginDescription& desc)
{
    for (auto* format : manager.getFormats())
    {
        if (format->getName() != desc.pluginFormatName)
            continue;

        // A bundle moved or deleted since the project was saved: JUCE would say no format fits.
        if (desc.pluginFormatName == juce::VST3PluginFormat::getFormatName() && juce::File::isAbsolutePath (desc.fileOrIdentifier)
            && ! juce::File (desc.fileOrIdentifier).exists())
            return Unavailability::bundleMissing;

        return Unavailability::none;
    }

    // A project or preset made on a Mac, opened where there are no Audio Units.
    if (desc.pluginFormatName == "AudioUnit")
        return Unavailability::audioUnitsMissing;

    return Unavailability::none;
}

void prepareFormatFor ([[maybe_unused]] const juce::PluginDescription& desc)
{
#if JUCE_PLUGINHOST_LV2 && JUCE_LINUX
    if (desc.pluginFormatName == juce::LV2PluginFormat::getFormatName())
        LazyLv2Format::prepareInBackground();
#endif
}
} // namespace brellin::platform
