// How one block's channels travel between the DAW's buffer and the hosted plug-in's: pure
// functions over buffers and channel counts, for whatever runs the hosted plug-in. Audio thread
// safe: they neither allocate nor wait.
#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

namespace brellin
{
/** The DAW's main channel counts and the hosted plug-in's total ones. */
struct ChannelCounts
{
    int dawIns = 0;
    int dawOuts = 0;
    int pluginIns = 0;
    int pluginOuts = 0;
};

/** The channels of the block the hosted plug-in runs on: one per input and output it has, and one
    at least. */
int hostedBlockChannels (const ChannelCounts&) noexcept;

/** Whether the hosted plug-in can run on the DAW's buffer in place, on its first dawOuts
    channels: its outputs are the DAW's and its inputs fit in them. */
bool runsInPlace (const ChannelCounts&, int dawBufferChannels) noexcept;

/** Fills each channel k of hosted, whose samples are daw's, with what the plug-in's input k hears:
    the DAW's input k (its last input, usually a mono one, beyond it); silence on channels that are
    only outputs, and on all of them when either side has no input. hosted may share channels with
    daw (in place): a channel already where it belongs stays untouched. */
void routeIn (const juce::AudioBuffer<float>& daw, juce::AudioBuffer<float>& hosted, const ChannelCounts&) noexcept;

/** Gives the DAW's outputs what the plug-in produced: output k from the plug-in's output k (its
    last one beyond it), a mono DAW output the mean of its first two, silence in the whole buffer
    when it has no output. Shared channels stay untouched, as in routeIn. */
void routeOut (const juce::AudioBuffer<float>& hosted, juce::AudioBuffer<float>& daw, const ChannelCounts&) noexcept;
} // namespace brellin
