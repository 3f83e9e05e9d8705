/*
 * Finds fixture bundles by target name and readies a HostProcessor for measuring: prepare() sets
 * its buses and block size, then host() loads a plug-in and waits for it.
 */
#include "BenchHosting.h"

#include "BenchPaths.h"
#include "BuildPaths.h"
#include "Vst3Host.h"

namespace brellin::bench
{
juce::File fixtureBundle (const char* target)
{
    if (juce::String (target) == "bench_trigain_nomidi")
        return juce::File (paths::triGainNoMidiBundle);

    // Entries with a null target are skipped before the comparison; a name found nowhere gives an
    // empty File.
    for (const auto& f : test::paths::fixtures)
        if (f.target != nullptr && juce::String (f.target) == target)
            return juce::File (f.bundle);

    return {};
}

juce::PluginDescription describe (const juce::File& bundle)
{
    return brellin::host::describeBundle (bundle);
}

void prepare (HostProcessor& p, int inputs, int outputs, int blockSize, double sampleRate)
{
    // Any count but 1 gives stereo, hence the separate test for 0 inputs below.
    const auto setOf = [] (int channels) {
        return channels == 1 ? juce::AudioChannelSet::mono() : juce::AudioChannelSet::stereo();
    };

    juce::AudioProcessor::BusesLayout layout;

    if (inputs > 0)
        layout.inputBuses.add (setOf (inputs));

    layout.outputBuses.add (setOf (outputs));
    p.setBusesLayout (layout);
    p.prepareToPlay (sampleRate, blockSize);
}

bool host (HostProcessor& p, const juce::PluginDescription& desc, const juce::MemoryBlock& state)
{
    p.loadPlugin (desc, state);
    pumpUntil ([&] { return ! p.isLoading(); }, 20000);
    // The wait also ends when loading fails or time runs out, so the instance decides the result.
    return p.hostedInstance() != nullptr;
}

bool pumpUntil (const std::function<bool()>& pred, int timeoutMs)
{
    return brellin::host::pumpUntil (pred, timeoutMs);
}
} // namespace brellin::bench
