// The plug-in formats a processor hosts: the Audio Unit format first, VST3 second, and on Linux
// LV2, the platform's own format, third (its lilv world made on first use: LazyLv2Format).
#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

namespace brellin::platform
{
void addPluginFormats (juce::AudioPluginFormatManager&);
/** Starts, on a thread of its own, what creating desc will need first and takes long to make (the
    process's LV2 world), so that the load itself waits less. Any thread; returns at once. */
void prepareFormatFor (const juce::PluginDescription& desc);
} // namespace brellin::platform
