/*
 * Looks up LV2 plug-ins by URI and instantiates them, both through one shared format object.
 */
#include "Lv2Plugins.h"

#include "DawSide.h"

#include <gtest/gtest.h>

namespace brellin::test
{
juce::LV2PluginFormat& lv2()
{
    static juce::LV2PluginFormat format;
    return format;
}

juce::PluginDescription describeLv2 (const juce::String& uri)
{
    juce::OwnedArray<juce::PluginDescription> found;
    lv2().findAllTypesForFile (found, uri);
    // Copied out, since the array deletes its descriptions on return.
    return found.isEmpty() ? juce::PluginDescription() : *found.getFirst();
}

std::unique_ptr<juce::AudioPluginInstance> hostDirectly (const juce::PluginDescription& desc)
{
    juce::String error;
    auto p = lv2().createInstanceFromDescription (desc, DawSide::sampleRate, DawSide::blockSize, error);
    // EXPECT records the failure without leaving the function, so callers can receive null.
    EXPECT_NE (p, nullptr) << error;
    if (p != nullptr)
        p->prepareToPlay (DawSide::sampleRate, DawSide::blockSize);
    return p;
}
} // namespace brellin::test
