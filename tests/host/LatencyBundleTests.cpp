// The hosted plug-in's latency and tail, as the DAW reads them from the built bundle: the values
// the plug-in reports when it loads, and again after the DAW moves the slots they follow, in
// the DAW's process and protected alike. A guest adds no latency of its own: the reported
// figures are the plug-in's, and what the DAW hears of the pass-through lines up with its input.
#include "BuildPaths.h"
#include "DawSide.h"
#include "Vst3Host.h"

#include <gtest/gtest.h>

namespace brellin::test
{
namespace
{
// Lag Tail: latency = Latency * 1000 samples, tail = Tail * 10 s, the audio passed unchanged.
constexpr int samplesPerLatency = 1000;
constexpr double secondsPerTail = 10.0;

struct Case
{
    const char* label;
    bool isolated;
};

const Case cases[] = { { "in_process", false }, { "protected", true } };

void PrintTo (const Case& c, std::ostream* os) { *os << c.label; }

std::string nameOf (const ::testing::TestParamInfo<Case>& info) { return info.param.label; }

class Latency : public ::testing::TestWithParam<Case>
{
protected:
    juce::MemoryBlock project (float latency, float tail) const
    {
        const auto block = host::makeBrellinState (fixtureDescription ("fixture_lagtail"), fixtureStateWith ("fixture_lagtail", { latency, tail }));
        return withIsolation (block, GetParam().isolated);
    }

    /** Waits, running the DAW's loop and a block now and then (a plug-in reports a new latency
        from its block), until the DAW reads these figures; says what it read otherwise. */
    static ::testing::AssertionResult reads (DawSide& daw, int latency, double tail)
    {
        const auto there = [&] {
            return daw.instance().getLatencySamples() == latency && std::abs (daw.instance().getTailLengthSeconds() - tail) < 1.0e-6;
        };

        for (int tries = 0; tries < 100 && ! there(); ++tries)
        {
            daw.processBlocks (1);
            DawSide::pumpUntil (there, 50);
        }

        if (there())
            return ::testing::AssertionSuccess();

        return ::testing::AssertionFailure() << "the DAW reads a latency of " << daw.instance().getLatencySamples() << " samples and a tail of "
                                             << daw.instance().getTailLengthSeconds() << " s, not " << latency << " and " << tail << " (its slots 1 and 2 read "
                                             << daw.slot (0).getValue() << " and " << daw.slot (1).getValue() << ")";
    }

    /** The last block the DAW heard is its input, sample for sample. */
    static ::testing::AssertionResult passesInTime (DawSide& daw)
    {
        const auto& out = daw.processBlocks (1);
        const auto first = daw.position() - DawSide::blockSize;

        for (int ch = 0; ch < 2; ++ch)
            for (int i = 0; i < DawSide::blockSize; ++i)
                if (out.getSample (ch, i) != host::testTone (ch, first + i))
                    return ::testing::AssertionFailure() << "channel " << ch << " sample " << first + i << ": " << out.getSample (ch, i)
                                                         << ", the input was " << host::testTone (ch, first + i);

        return ::testing::AssertionSuccess();
    }
};

TEST_P (Latency, ThePluginsLatencyAndTailReachTheDawWhenItLoadsAndAsTheyChange)
{
    // Offline, as a bounce: a protected block has no real-time deadline to miss here.
    DawSide daw (paths::fxBundle, true);
    ASSERT_TRUE (daw.isOpen());
    ASSERT_EQ (daw.instance().getLatencySamples(), 0) << "nothing hosted yet";

    daw.open (project (0.25f, 0.5f));
    ASSERT_TRUE (daw.waitForSlotName (0, "Latency"));
    EXPECT_TRUE (reads (daw, samplesPerLatency / 4, secondsPerTail / 2));
    EXPECT_TRUE (passesInTime (daw));

    // The DAW moves the slots the two figures follow, carried by its next blocks.
    daw.setSlot (0, 0.5f);
    daw.setSlot (1, 0.1f);
    EXPECT_TRUE (reads (daw, samplesPerLatency / 2, secondsPerTail / 10));
    EXPECT_TRUE (passesInTime (daw));

    // Back to none: a DAW that compensated the old figure must hear of the new one too. (Later
    // than a second after the load: until then Brellin takes a 0, the slots' value before the
    // load, for a DAW's late echo of it.)
    DawSide::pumpUntil ([] { return false; }, 1200);
    daw.setSlot (0, 0.0f);
    daw.setSlot (1, 0.0f);
    EXPECT_TRUE (reads (daw, 0, 0.0));
    EXPECT_TRUE (passesInTime (daw));
}

INSTANTIATE_TEST_SUITE_P (Hosted, Latency, ::testing::ValuesIn (cases), nameOf);
} // namespace
} // namespace brellin::test
