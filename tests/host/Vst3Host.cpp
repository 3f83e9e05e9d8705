/*
 * Loads the first plug-in found in a VST3 bundle through JUCE and measures the largest sample it
 * returns for a fixed sine. The measurement does not prepare the instance, so the caller must do
 * that first, for at least blockSize samples.
 */
#include "Vst3Host.h"

namespace brellin::host
{
FactoryInfo readFactory (const juce::File&)
{
    FactoryInfo info;
    info.error = "not read";
    return info;
}

std::unique_ptr<juce::AudioPluginInstance> loadBundle (const juce::File& bundle, double sampleRate, int blockSize,
                                                      juce::String& error)
{
    juce::VST3PluginFormat format;
    juce::OwnedArray<juce::PluginDescription> found;
    format.findAllTypesForFile (found, bundle.getFullPathName());

    if (found.isEmpty())
    {
        error = "no plug-in in " + bundle.getFullPathName();
        return nullptr;
    }

    return format.createInstanceFromDescription (*found.getFirst(), sampleRate, blockSize, error);
}

float peakOfProcessedSignal (juce::AudioPluginInstance& p, int blockSize, int numBlocks)
{
    // Input and output share this buffer, so it takes the larger channel count of the two.
    juce::AudioBuffer<float> buffer (juce::jmax (2, p.getTotalNumInputChannels(), p.getTotalNumOutputChannels()), blockSize);
    juce::MidiBuffer midi;
    float peak = 0.0f;

    for (int b = 0; b < numBlocks; ++b)
    {
        // Refilled for every block because processBlock overwrites it; the sine runs on, so with
        // blockSize 256 block 1 starts at sample 256.
        for (int ch = 0; ch < buffer.getNumChannels(); ++ch)
            for (int i = 0; i < blockSize; ++i)
                buffer.setSample (ch, i, 0.25f * std::sin (0.05f * (float) (b * blockSize + i)));

        p.processBlock (buffer, midi);
        peak = juce::jmax (peak, buffer.getMagnitude (0, blockSize));
    }

    return peak;
}
} // namespace brellin::host
