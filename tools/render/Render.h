// brellin-render's work: a Brellin bundle loaded through JUCE's VST3 hosting as a DAW loads it, handed
// a project state (a preset's bytes, or one naming a plug-in to host), waited on until the plug-in
// inside it is hosted, and run over an audio file. Everything runs on the tool's main thread, which
// is JUCE's message thread in this process; Brellin does its loading on its own message thread.
#pragma once

#include <juce_audio_formats/juce_audio_formats.h>
#include <juce_audio_processors/juce_audio_processors.h>

#include <optional>
#include <vector>

namespace brellin::render
{
struct Options
{
    juce::File bundle;                             // the Brellin bundle (.vst3)
    juce::File preset;                             // a ".brellin" preset to restore, or
    juce::String hostPlugin;                       // a VST3 bundle's path, or an LV2 plug-in's URI, to host with its defaults
    std::vector<std::pair<int, float>> slotValues; // slot number (1-based), normalised value
    juce::File savePreset;                         // where to write Brellin's state after the render, if set
    juce::File input;                              // the audio file to process, or
    double toneSeconds = 0.0;                      // a generated stereo test tone of this length
    juce::File output;                             // the processed audio (WAV)
    double sampleRate = 48000.0;                   // for the tone; a file keeps its own rate
    int blockSize = 512;
    int bits = 0;                 // 16, 24 or 32 (float); 0: the input's, or 24
    int note = -1;                // a MIDI note held for the whole render (instruments)
    double timeoutSeconds = 20.0; // how long to wait for the hosted plug-in
};

/** Parses the command line; returns an error text, or nothing when options is complete. */
std::optional<juce::String> parseArguments (const juce::StringArray& args, Options& options);

/** Whether --host names an LV2 plug-in by its URI rather than a VST3 bundle by its path. */
bool isPluginUri (const juce::String&);

/** The usage text. */
juce::String usage();

/** Runs the whole render, printing what it does to stdout; returns the process exit code. */
int run (const Options&);

/** The bytes a Brellin block occupies at the start of a component state (Brellin's state block,
    without what the VST3 wrapper appends), or an empty block when it does not start with one. */
juce::MemoryBlock brellinBlockOf (const juce::MemoryBlock& componentState);
} // namespace brellin::render
