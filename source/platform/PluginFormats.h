// The plug-in formats a processor hosts: the Audio Unit format first, VST3 second, and on Linux
// LV2, the platform's own format, third (its lilv world made on first use: LazyLv2Format).
#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

namespace brellin::platform
{
void addPluginFormats (juce::AudioPluginFormatManager&);
} // namespace brellin::platform
