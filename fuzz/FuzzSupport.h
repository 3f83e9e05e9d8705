// What the fuzz targets share: JUCE started once with the fuzzing thread as the message thread, a
// small plug-in that the stand-in Audio Unit format can create, and the starting corpus.
#pragma once

#include "plugin/HostProcessor.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <vector>

namespace brellin::fuzz
{
/** Starts JUCE's GUI runtime once for the process, on the calling thread, with HOME at a
    temporary folder removed at exit. */
void startJuce();

/** Runs queued message-thread work until none is left, for at most maxMs. */
void drainMessages (int maxMs = 200);

/** The fuzz plug-in's description, registered with the stand-in Audio Unit registry on first use. */
const juce::PluginDescription& fuzzPlugin();
/** A new instance of the fuzz plug-in: stereo, three parameters, a 12-byte state. */
std::unique_ptr<juce::AudioPluginInstance> makeFuzzPlugin();

/** Well-formed state blocks of every kind the product reads, the product's own output among them. */
std::vector<juce::MemoryBlock> seedBlocks();

/** When BRELLIN_FUZZ_WRITE_SEEDS names a folder, writes each seed there (transformed by wrap) and exits. */
void writeSeedsIfAsked (const std::function<juce::MemoryBlock (const juce::MemoryBlock&, int index)>& wrap);

/** Stops the process the way libFuzzer reports a crash, with a reason. */
[[noreturn]] void fail (const char* why);
} // namespace brellin::fuzz
