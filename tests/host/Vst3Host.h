// What a DAW sees of a VST3 bundle: its factory's classes, and an instance loaded through JUCE's
// VST3 hosting, driven with buses, parameters, audio and state.
#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <memory>
#include <vector>

namespace brellin::host
{
/** One class of a module's factory, as IPluginFactory2 reports it. */
struct FactoryClass
{
    juce::String cid;           // 32 hex digits
    juce::String category, name, vendor, version, sdkVersion, subCategories;
    juce::uint32 classFlags = 0;
    int cardinality = 0;
};

struct FactoryInfo
{
    juce::String vendor, url, email;
    juce::int32 flags = 0;
    std::vector<FactoryClass> classes;
    juce::String error; // set when the module could not be read
};

/** Reads a bundle's factory directly (dlopen + GetPluginFactory), without JUCE's hosting. */
FactoryInfo readFactory (const juce::File& bundle);

/** Loads the first plug-in of a bundle through JUCE's VST3 format. */
std::unique_ptr<juce::AudioPluginInstance> loadBundle (const juce::File& bundle, double sampleRate, int blockSize,
                                                      juce::String& error);

/** Processes numBlocks blocks of a stereo test signal through p; returns the peak absolute output. */
float peakOfProcessedSignal (juce::AudioPluginInstance& p, int blockSize, int numBlocks);
} // namespace brellin::host
