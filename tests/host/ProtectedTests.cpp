// Protected hosting through the built bundles, from the DAW's thread: a project with
// isolated="1" runs its plug-in in brellin-guest and sounds as the same project in the DAW's
// process.
#include "BuildPaths.h"
#include "DawSide.h"
#include "Vst3Host.h"
#include "support/ChildProcesses.h"

#include <gtest/gtest.h>

namespace brellin::test
{
namespace
{
/** block with its root's isolated attribute set ("1") or removed. */
juce::MemoryBlock withIsolation (const juce::MemoryBlock& block, bool isolated)
{
    auto xml = juce::AudioProcessor::getXmlFromBinary (block.getData(), (int) block.getSize());

    if (xml == nullptr)
        return {};

    if (isolated)
        xml->setAttribute ("isolated", "1");
    else
        xml->removeAttribute ("isolated");

    juce::MemoryBlock out;
    juce::AudioProcessor::copyXmlToBinary (*xml, out);
    return out;
}

/** What the DAW hears of blocks of the test tone through a project; guests: how many brellin-guest
    processes ran meanwhile. */
std::vector<float> soundOf (const char* bundle, const juce::MemoryBlock& project, const juce::String& firstName, int blocks,
                            size_t& guests)
{
    DawSide daw (bundle);

    if (! daw.isOpen())
        return {};

    daw.open (project);

    if (! daw.waitForSlotName (0, firstName, 20000))
        return {};

    guests = childrenNamed ("brellin-guest").size();
    std::vector<float> samples;

    for (int b = 0; b < blocks; ++b)
    {
        const auto& out = daw.processBlocks (1);

        for (int ch = 0; ch < out.getNumChannels(); ++ch)
            samples.insert (samples.end(), out.getReadPointer (ch), out.getReadPointer (ch) + out.getNumSamples());
    }

    return samples;
}
} // namespace

TEST (Protected, TriGainInTheGuestSoundsAsInTheDawsProcess)
{
    const auto project = host::makeBrellinState (fixtureDescription ("fixture_trigain"), fixtureStateWith ("fixture_trigain", { 0.8f, 0.3f, 1.0f }));
    size_t guestsInProcess = 0, guestsProtected = 0;
    const auto inProcess = soundOf (paths::fxBundle, withIsolation (project, false), "Gain", 8, guestsInProcess);
    const auto inGuest = soundOf (paths::fxBundle, withIsolation (project, true), "Gain", 8, guestsProtected);
    EXPECT_EQ (guestsInProcess, 0u);
    EXPECT_EQ (guestsProtected, 1u);
    EXPECT_TRUE (childrenNamed ("brellin-guest").empty()) << "the guest ends with its Brellin";
    ASSERT_FALSE (inProcess.empty());
    ASSERT_EQ (inGuest.size(), inProcess.size());
    EXPECT_TRUE (inGuest == inProcess);
}
} // namespace brellin::test
