// The channels between the DAW's buffer and the hosted plug-in's, for a table of channel counts:
// what each of the plug-in's inputs hears, what each of the DAW's outputs gets, and that running
// in place on the DAW's buffer gives what a block of the plug-in's own gives.
#include "engine/ChannelRouting.h"

#include <gtest/gtest.h>

#include <vector>

namespace brellin::test
{
namespace
{
constexpr int silence = -1;
constexpr int meanOfFirstTwo = -2; // the mean of the plug-in's outputs 0 and 1
constexpr int n = 16;

float dawSample (int channel, int i) { return 100.0f * (float) (channel + 1) + (float) i; }
float pluginSample (int channel, int i) { return 1000.0f * (float) (channel + 1) + (float) i; }

struct Case
{
    const char* what;
    ChannelCounts counts;
    bool inPlace;
    std::vector<int> inputFrom;  // per channel of the plug-in's block: the DAW channel it hears
    std::vector<int> outputFrom; // per DAW output: the plug-in channel it gets
};

const Case cases[] = {
    { "stereo into stereo", { 2, 2, 2, 2 }, true, { 0, 1 }, { 0, 1 } },
    { "a mono DAW input on both inputs", { 1, 2, 2, 2 }, true, { 0, 0 }, { 0, 1 } },
    { "a stereo plug-in on a mono track", { 1, 1, 2, 2 }, false, { 0, 0 }, { meanOfFirstTwo } },
    { "a mono plug-in on a stereo track", { 2, 2, 1, 1 }, false, { 0 }, { 0, 0 } },
    { "a mono plug-in on a mono track", { 1, 1, 1, 1 }, true, { 0 }, { 0 } },
    { "a mono-in stereo-out plug-in", { 2, 2, 1, 2 }, true, { 0, silence }, { 0, 1 } },
    { "a mono-out plug-in after a mono input", { 1, 2, 2, 1 }, false, { 0, 0 }, { 0, 0 } },
    { "a plug-in with no outputs", { 2, 2, 2, 0 }, false, { 0, 1 }, { silence, silence } },
    { "a plug-in with four inputs", { 2, 2, 4, 2 }, false, { 0, 1, 1, 1 }, { 0, 1 } },
    { "a plug-in with four outputs", { 2, 2, 2, 4 }, false, { 0, 1, silence, silence }, { 0, 1 } },
    { "an instrument", { 0, 2, 0, 2 }, true, { silence, silence }, { 0, 1 } },
    { "an effect with no DAW input", { 0, 2, 2, 2 }, true, { silence, silence }, { 0, 1 } },
    { "a mono instrument on a mono output", { 0, 1, 0, 1 }, true, { silence }, { 0 } },
    { "a buffer with more channels than outputs", { 2, 1, 1, 1 }, true, { 0 }, { 0 } },
};

juce::AudioBuffer<float> dawBuffer (const ChannelCounts& c)
{
    juce::AudioBuffer<float> b (juce::jmax (c.dawIns, c.dawOuts, 1), n);

    for (int ch = 0; ch < b.getNumChannels(); ++ch)
        for (int i = 0; i < n; ++i)
            b.setSample (ch, i, dawSample (ch, i));

    return b;
}

void expectInputs (const juce::AudioBuffer<float>& block, const Case& c)
{
    ASSERT_EQ (block.getNumChannels(), (int) c.inputFrom.size());

    for (int k = 0; k < block.getNumChannels(); ++k)
        for (int i = 0; i < n; ++i)
            ASSERT_EQ (block.getSample (k, i), c.inputFrom[(size_t) k] == silence ? 0.0f : dawSample (c.inputFrom[(size_t) k], i))
                << "plug-in input " << k << " sample " << i;
}

/** What the plug-in would produce: a signal of its own on every channel of its block. */
void produce (juce::AudioBuffer<float>& block)
{
    for (int k = 0; k < block.getNumChannels(); ++k)
        for (int i = 0; i < n; ++i)
            block.setSample (k, i, pluginSample (k, i));
}

void expectOutputs (const juce::AudioBuffer<float>& daw, const Case& c)
{
    ASSERT_EQ (c.counts.dawOuts, (int) c.outputFrom.size());

    for (int ch = 0; ch < c.counts.dawOuts; ++ch)
    {
        for (int i = 0; i < n; ++i)
        {
            const auto from = c.outputFrom[(size_t) ch];
            const auto expected = from == silence          ? 0.0f
                                  : from == meanOfFirstTwo ? 0.5f * pluginSample (0, i) + 0.5f * pluginSample (1, i)
                                                           : pluginSample (from, i);
            ASSERT_FLOAT_EQ (daw.getSample (ch, i), expected) << "DAW output " << ch << " sample " << i;
        }
    }

    // A plug-in with no outputs leaves no input behind in the DAW's buffer either.
    if (c.counts.pluginOuts == 0)
    {
        for (int ch = 0; ch < daw.getNumChannels(); ++ch)
            for (int i = 0; i < n; ++i)
                ASSERT_EQ (daw.getSample (ch, i), 0.0f) << "DAW channel " << ch;
    }
}
} // namespace

TEST (ChannelRouting, TableOfChannelCounts)
{
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        auto daw = dawBuffer (c.counts);
        EXPECT_EQ (runsInPlace (c.counts, daw.getNumChannels()), c.inPlace);
        ASSERT_EQ (hostedBlockChannels (c.counts), (int) c.inputFrom.size());

        // A block of its own, holding what the last block left in it.
        juce::AudioBuffer<float> block (hostedBlockChannels (c.counts), n);
        for (int k = 0; k < block.getNumChannels(); ++k)
            juce::FloatVectorOperations::fill (block.getWritePointer (k), 7.0f, n);

        routeIn (daw, block, c.counts);
        expectInputs (block, c);
        produce (block);
        routeOut (block, daw, c.counts);
        expectOutputs (daw, c);

        if (! c.inPlace)
            continue;

        // In place: the plug-in's block is the DAW's first outputs.
        SCOPED_TRACE ("in place");
        auto shared = dawBuffer (c.counts);
        juce::AudioBuffer<float> view (shared.getArrayOfWritePointers(), c.counts.dawOuts, n);
        routeIn (shared, view, c.counts);
        expectInputs (view, c);
        produce (view);
        routeOut (view, shared, c.counts);
        expectOutputs (shared, c);
    }
}

TEST (ChannelRouting, NotInPlaceOnAShortBuffer)
{
    // A DAW buffer with fewer channels than its outputs (or no outputs) has no room for the
    // plug-in's outputs.
    EXPECT_FALSE (runsInPlace ({ 2, 2, 2, 2 }, 1));
    EXPECT_FALSE (runsInPlace ({ 2, 0, 0, 0 }, 2));
    EXPECT_TRUE (runsInPlace ({ 2, 2, 2, 2 }, 2));
}
} // namespace brellin::test
