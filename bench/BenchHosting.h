// What the in-process benchmarks share: the fixture bundles, and a HostProcessor laid out,
// prepared and hosting one of them, as the DAW and the browser leave it.
#pragma once

#include "plugin/HostProcessor.h"

#include <juce_audio_processors/juce_audio_processors.h>

namespace brellin::bench
{
/** The bundle of a fixture target of the test tree ("fixture_trigain"), or of the benchmarks'
    own Tri Gain without MIDI input ("bench_trigain_nomidi"). */
juce::File fixtureBundle (const char* target);

/** The first plug-in description of a bundle. */
juce::PluginDescription describe (const juce::File& bundle);

/** Sets the processor's layout (inputs: 0 for none, 1 or 2; outputs 1 or 2) and prepares it. */
void prepare (HostProcessor&, int inputs, int outputs, int blockSize, double sampleRate = 48000.0);

/** Loads desc into the processor (with state) and pumps the message loop until it is hosted.
    Message thread. False when nothing was hosted within 20 s. */
bool host (HostProcessor&, const juce::PluginDescription& desc, const juce::MemoryBlock& state = {});

/** Pumps the message loop until pred holds or timeoutMs passes; returns pred(). */
bool pumpUntil (const std::function<bool()>& pred, int timeoutMs);
} // namespace brellin::bench
