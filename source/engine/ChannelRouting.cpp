/*
 * Moves one block into the hosted plug-in's channels before it runs and back out afterwards. Both
 * directions work from the same ChannelCounts, and comparing channel pointers lets the same loops
 * serve separate buffers and the in-place case.
 */
#include "engine/ChannelRouting.h"

namespace brellin
{
namespace
{
void copyUnlessShared (float* dest, const float* source, int n) noexcept
{
    if (dest != source)
        juce::FloatVectorOperations::copy (dest, source, n);
}
} // namespace

int hostedBlockChannels (const ChannelCounts& c) noexcept
{
    return juce::jmax (c.pluginIns, c.pluginOuts, 1);
}

bool runsInPlace (const ChannelCounts& c, int dawBufferChannels) noexcept
{
    // With 2 DAW outputs, a plug-in with 1 input and 2 outputs can run in place; one with 4 inputs
    // cannot, as its last two would have no channel.
    return c.pluginOuts == c.dawOuts && c.pluginIns <= c.dawOuts && c.dawOuts > 0 && dawBufferChannels >= c.dawOuts;
}

void routeIn (const juce::AudioBuffer<float>& daw, juce::AudioBuffer<float>& hosted, const ChannelCounts& c) noexcept
{
    const auto n = hosted.getNumSamples();

    // In place, a channel is read only after every channel before it was written, and only a
    // channel before it (or itself) is read: ascending order never reads a changed channel.
    for (int k = 0; k < hosted.getNumChannels(); ++k)
    {
        if (k < c.pluginIns && c.dawIns > 0)
        {
            // For a mono input into a stereo plug-in, k = 0 and k = 1 both read channel 0, since
            // dawIns - 1 is 0.
            const auto* source = daw.getReadPointer (juce::jmin (k, c.dawIns - 1));
            copyUnlessShared (hosted.getWritePointer (k), source, n);
        }
        else
        {
            juce::FloatVectorOperations::clear (hosted.getWritePointer (k), n);
        }
    }
}

void routeOut (const juce::AudioBuffer<float>& hosted, juce::AudioBuffer<float>& daw, const ChannelCounts& c) noexcept
{
    const auto n = daw.getNumSamples();

    if (c.pluginOuts <= 0)
    {
        daw.clear();
    }
    else if (c.dawOuts == 1 && c.pluginOuts != 1)
    {
        // The plug-in has at least two outputs here, as 0 and 1 were ruled out, so channel 1
        // exists.
        auto* out = daw.getWritePointer (0);
        juce::FloatVectorOperations::copyWithMultiply (out, hosted.getReadPointer (0), 0.5f, n);
        juce::FloatVectorOperations::addWithMultiply (out, hosted.getReadPointer (1), 0.5f, n);
    }
    else
    {
        for (int k = 0; k < c.dawOuts; ++k)
        {
            const auto* source = hosted.getReadPointer (juce::jmin (k, c.pluginOuts - 1));
            copyUnlessShared (daw.getWritePointer (k), source, n);
        }
    }
}
} // namespace brellin
