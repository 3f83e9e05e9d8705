// The installed LV2 plug-ins the bundle tests host, described and hosted directly through JUCE's
// LV2 format in the test process, as a DAW hosting them itself would.
#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

namespace brellin::test
{
/** One LV2 format for the test process: one LV2 world, read once. */
juce::LV2PluginFormat& lv2();

/** The description JUCE's LV2 format gives the plug-in, or an empty one when it is not installed. */
juce::PluginDescription describeLv2 (const juce::String& uri);

/** The plug-in hosted directly, prepared at the DAW side's rate and block size. */
std::unique_ptr<juce::AudioPluginInstance> hostDirectly (const juce::PluginDescription& desc);
} // namespace brellin::test

#define SKIP_WITHOUT(desc, package)        \
    if ((desc).fileOrIdentifier.isEmpty()) \
    GTEST_SKIP() << package << " is not installed (apt-get install " package ")"
