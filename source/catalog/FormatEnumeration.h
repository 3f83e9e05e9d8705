// Plug-ins that enter the catalog as JUCE's scanners take them from a format: the format lists
// its identifiers (searchPathsForPlugins) and describes each one (findAllTypesForFile). The
// Audio Units come in so: on macOS their format walks the system's component registry and opens
// no component (platform/AudioUnitFormat.h); where the platform has no Audio Units there is no
// such format.
#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <vector>

namespace brellin
{
/** Every plug-in format lists, each identifier once, in the place it first came, with the last
    description given for it: what adding them to a KnownPluginList one after the other would
    leave. Linear in the plug-ins. The thread the format allows. */
std::vector<juce::PluginDescription> enumeratePlugins (juce::AudioPluginFormat& format);
} // namespace brellin
