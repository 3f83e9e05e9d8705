// One bundle of the VST3 scan, probed by brellin-scan in a process of its own (ScanProtocol.h):
// what it found, or why the bundle is to be blacklisted. Used by the catalog's scan thread.
#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <functional>
#include <vector>

namespace brellin
{
struct ProbeResult
{
    enum class Kind
    {
        listed,    // the bundle's plug-ins, in found
        noPlugIns, // it loaded, or failed to load, without crashing, and holds nothing to list
        rejected,  // it crashed, hung or answered garbage: blacklist it, for reason
        notProbed  // nothing was learnt (the program did not start, or the probe was abandoned)
    };

    Kind kind = Kind::notProbed;
    std::vector<juce::PluginDescription> found;
    juce::String reason; // for rejected, in the catalog's words ("prova senza risposta entro 20 s"); ASCII,
                         // so that it reads as it is in "plugin.xml"
};

/** Runs scanner on bundle, at most timeoutMs, and reads its answer from a hidden temporary file
    next to resultFile (removed again). shouldAbandon is asked while the probe runs; when it turns
    true the probe is killed and nothing is learnt. Blocks; the scan thread. */
ProbeResult probeBundle (const juce::File& scanner, const juce::String& bundle, const juce::File& resultFile,
                         int timeoutMs, const std::function<bool()>& shouldAbandon);
} // namespace brellin
