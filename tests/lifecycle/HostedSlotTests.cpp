// The 128 slots bound to plug-ins hosted through the real VST3 format: names and values, both
// directions of values and gestures, the echo guard against a plug-in that reports from inside
// the host's call, latency and tail, an idle processor doing no work, and unbinding.
#include "support/TestSeam.h"
#include "TestPlugins.h"
#include "lifecycle/LifecycleSupport.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace brellin::test
{
namespace
{
/** Every slot mirrors the hosted parameter with the same index, or is unbound past the end. */
void expectSlotsMirror (HostProcessor& p)
{
    const auto& hosted = p.hostedInstance()->getParameters();

    for (int i = 0; i < SlotCount; ++i)
    {
        SCOPED_TRACE ("slot " + juce::String (i + 1));

        if (i < hosted.size())
        {
            EXPECT_EQ (HostProcessorTestSeam::boundParams (p)[i], hosted[i]);
            EXPECT_EQ (p.slot (i).getName (100), hosted[i]->getName (64).substring (0, 64));
            EXPECT_FLOAT_EQ (p.slot (i).getValue(), hosted[i]->getValue());
        }
        else
        {
            EXPECT_EQ (HostProcessorTestSeam::boundParams (p)[i], nullptr);
            EXPECT_EQ (p.slot (i).getName (100), "- " + juce::String (i + 1));
            EXPECT_EQ (p.slot (i).getValue(), 0.0f);
            EXPECT_EQ (p.slot (i).getText (0.5f, 10), "50%");
        }
    }
}
} // namespace

TEST (HostedSlots, NamesValuesAndUnboundRest)
{
    HostProcessor p;
    prepareStereo (p);
    DawSpy daw;
    p.addListener (&daw);

    struct Case
    {
        const char* fixture;
        std::vector<std::pair<int, juce::String>> names; // slot index, name
        int hostedCount;                                 // what the VST3 format lists: the plug-in's own, then the wrapper's
    };
    const Case cases[] = {
        // JUCE's wrapper adds "Bypass" after a plug-in's own parameters, and (for a plug-in
        // with MIDI input) 2080 MIDI-controller parameters after that.
        { "fixture_trigain", { { 0, "Gain" }, { 1, "Offset" }, { 2, TriGain::longName().substring (0, 64) }, { 3, "Bypass" }, { 4, "MIDI CC 0|0" } }, 3 + 1 + 2080 },
        { "fixture_lagtail", { { 0, "Latency" }, { 1, "Tail" }, { 2, "Bypass" } }, 3 },
        { "fixture_manyknobs", { { 0, "Knob 1" }, { 126, "Knob 127" }, { 127, "Knob 128" } }, ManyKnobs::numKnobs + 1 },
        { "fixture_ecolink", { { 0, "Step" }, { 1, "Gain" } }, 2 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.fixture);
        const auto infoBefore = daw.infoChanges.load();
        ASSERT_TRUE (loadAndWait (p, fixtureDesc (c.fixture)));
        EXPECT_GT (daw.infoChanges.load(), infoBefore) << "the DAW is told the parameter information changed";
        ASSERT_EQ (p.hostedInstance()->getParameters().size(), c.hostedCount);
        expectSlotsMirror (p);

        for (const auto& [index, name] : c.names)
            EXPECT_EQ (p.slot (index).getName (100), name) << "slot " << index + 1;
    }

    EXPECT_EQ (TriGain::longName().length(), 80);
    EXPECT_NEAR (p.slot (1).getValue(), 0.5f, 1.0e-6f); // Eco Link's Gain starts at 0.5

    // Knob 150 of Many Knobs lies beyond the slots: its changes never reach the DAW.
    ASSERT_TRUE (loadAndWait (p, fixtureDesc ("fixture_manyknobs")));
    const auto reportsBefore = daw.changes().size();
    p.hostedInstance()->getParameters()[149]->setValueNotifyingHost (0.9f);
    p.hostedInstance()->getParameters()[127]->setValueNotifyingHost (0.9f);
    pumpFor (50);
    const auto reports = daw.changes();
    ASSERT_EQ (reports.size(), reportsBefore + 1);
    EXPECT_EQ (reports.back().index, 127);

    // Unloading unbinds every slot and tells the DAW.
    const auto infoBefore = daw.infoChanges.load();
    p.unloadPlugin();
    EXPECT_GT (daw.infoChanges.load(), infoBefore);

    for (int i = 0; i < SlotCount; ++i)
    {
        EXPECT_EQ (HostProcessorTestSeam::boundParams (p)[i], nullptr);
        EXPECT_EQ (p.slot (i).getName (100), "- " + juce::String (i + 1));
        EXPECT_EQ (p.slot (i).getValue(), 0.0f);
    }

    p.removeListener (&daw);
}

TEST (HostedSlots, DawChangesReachThePluginWithoutEcho)
{
    // Eco Link answers every value the host sets with a report of its own, from inside the
    // host's call: "Step" reports the value rounded to a quarter, "Gain" the value itself.
    HostProcessor p;
    prepareStereo (p);
    ASSERT_TRUE (loadAndWait (p, fixtureDesc ("fixture_ecolink")));
    ASSERT_EQ (p.slot (0).getName (64), "Step");
    DawSpy daw;
    p.addListener (&daw);

    p.slot (0).setValue (0.3f);
    p.slot (1).setValue (0.6f);

    // The plug-in received both (its reports set the hosted parameters to what it holds) ...
    EXPECT_FLOAT_EQ (p.hostedInstance()->getParameters()[0]->getValue(), 0.25f);
    EXPECT_FLOAT_EQ (p.hostedInstance()->getParameters()[1]->getValue(), 0.6f);
    // ... the slots keep what the DAW sent, and no report went back to the DAW.
    EXPECT_FLOAT_EQ (p.slot (0).getValue(), 0.3f);
    EXPECT_FLOAT_EQ (p.slot (1).getValue(), 0.6f);
    pumpFor (50);
    EXPECT_TRUE (daw.changes().empty()) << "an echo reached the DAW";

    // The processor got Gain too: out = in * 2 * 0.6 (the instrument variant feeds it silence).
    juce::AudioBuffer<float> input (2, 256);
    fillTestSignal (input);
    const auto out = processTestSignal (p);
    for (int i = 0; i < 256; ++i)
        ASSERT_NEAR (out.getSample (1, i), isInstrumentBuild() ? 0.0f : 1.2f * input.getSample (1, i), 1.0e-5f);

    // From a DAW thread the value reaches the plug-in later, on the message thread, where no
    // guard is active: the report of the value itself is dropped by the tolerance, while the
    // rounded Step is a real change inside the plug-in and goes to the DAW, once.
    std::thread ([&] {
        p.slot (1).setValue (0.4f);
        p.slot (0).setValue (0.6f);
    }).join();

    ASSERT_TRUE (pumpUntil ([&] { return p.hostedInstance()->getParameters()[0]->getValue() == 0.5f; }));
    pumpFor (100);
    const auto reports = daw.changes();
    ASSERT_EQ (reports.size(), 1u);
    EXPECT_EQ (reports[0].index, 0);
    EXPECT_FLOAT_EQ (reports[0].value, 0.5f);
    EXPECT_FLOAT_EQ (p.slot (0).getValue(), 0.5f);
    EXPECT_FLOAT_EQ (p.slot (1).getValue(), 0.4f);
    EXPECT_FLOAT_EQ (p.hostedInstance()->getParameters()[1]->getValue(), 0.4f);

    p.removeListener (&daw);
}

TEST (HostedSlots, PluginChangesAndGesturesReachTheDaw)
{
    HostProcessor p;
    prepareStereo (p);
    ASSERT_TRUE (loadAndWait (p, fixtureDesc ("fixture_trigain")));
    DawSpy daw;
    p.addListener (&daw);

    // What the VST3 host context does when the plug-in calls beginEdit, performEdit, endEdit.
    auto* offset = p.hostedInstance()->getParameters()[1];
    offset->beginChangeGesture();
    offset->setValueNotifyingHost (0.7f);
    offset->setValueNotifyingHost (0.7000005f); // within the tolerance of what the slot holds
    offset->endChangeGesture();

    const auto reports = daw.changes();
    ASSERT_EQ (reports.size(), 1u);
    EXPECT_EQ (reports[0].index, 1);
    EXPECT_FLOAT_EQ (reports[0].value, 0.7f);
    EXPECT_FLOAT_EQ (p.slot (1).getValue(), 0.7f);
    EXPECT_EQ (daw.gestures(), (std::vector<int> { 1, -2 }));

    // Reported from another thread, as plug-ins do from their own threads.
    std::thread ([&] { offset->setValueNotifyingHost (0.2f); }).join();
    ASSERT_EQ (daw.changes().size(), 2u);
    EXPECT_FLOAT_EQ (p.slot (1).getValue(), 0.2f);

    p.removeListener (&daw);
}

TEST (HostedSlots, NothingRunsWhileNothingChanges)
{
    // Sixty-four idle instances must cost the DAW nothing: no timer per instance. The slots'
    // update runs after a change only, whichever thread makes it.
    HostProcessor p;
    prepareStereo (p);
    ASSERT_TRUE (loadAndWait (p, fixtureDesc ("fixture_trigain")));

    std::atomic<int> updates { 0 };
    auto& bank = HostProcessorTestSeam::slots (p);
    bank.afterUpdate = [&updates, previous = bank.afterUpdate] {
        ++updates;
        previous();
    };

    // The DAW's audio runs throughout, as it does with the transport stopped.
    std::atomic<bool> stop { false };
    std::thread audio ([&] {
        while (! stop)
        {
            processTestSignal (p, 256);
            std::this_thread::sleep_for (std::chrono::milliseconds (5));
        }
    });

    pumpUntil ([] { return false; }, HostProcessor::timerPeriodMs + 200); // what the load left to do
    const auto settled = updates.load();
    pumpUntil ([] { return false; }, 1000);
    EXPECT_EQ (updates.load(), settled) << "an idle processor did periodic work";
    EXPECT_FALSE (HostProcessorTestSeam::lateLookPending (p));

    // A DAW thread moves a slot: the update follows, and the DAW's thread then reads the bound
    // parameter's own text for the new value (off the message thread, from the slot's cache).
    std::thread ([&] { p.slot (0).setValue (0.3f); }).join();
    EXPECT_TRUE (pumpUntil ([&] { return updates.load() > settled; }, 1000));
    juce::String text;
    std::thread ([&] { text = p.slot (0).getText (0.3f, SlotBank::maxTextLength); }).join();
    EXPECT_EQ (text, p.hostedInstance()->getParameters()[0]->getText (0.3f, SlotBank::maxTextLength));

    // And then nothing again.
    pumpUntil ([] { return false; }, HostProcessor::timerPeriodMs + 200);
    const auto after = updates.load();
    pumpUntil ([] { return false; }, 600);
    EXPECT_EQ (updates.load(), after);
    EXPECT_FALSE (HostProcessorTestSeam::lateLookPending (p));

    stop = true;
    audio.join();
}

TEST (HostedSlots, LatencyAndTailReachTheDaw)
{
    HostProcessor p;
    prepareStereo (p);
    DawSpy daw;
    p.addListener (&daw);

    // At once after the swap: Lag Tail starts at 100 samples and 2 s.
    ASSERT_TRUE (loadAndWait (p, fixtureDesc ("fixture_lagtail")));
    EXPECT_EQ (p.getLatencySamples(), 100);
    EXPECT_DOUBLE_EQ (p.getTailLengthSeconds(), 2.0);
    EXPECT_GE (daw.latencyChanges.load(), 1);

    // The DAW moves both parameters; the plug-in changes its latency and tail while it runs.
    // Its latency comes with a restart; the tail is read once more a moment after the change.
    const auto latencyChangesBefore = daw.latencyChanges.load();
    p.slot (0).setValue (0.5f);
    p.slot (1).setValue (0.5f);
    processTestSignal (p);
    EXPECT_TRUE (pumpUntil ([&] { return p.getLatencySamples() == 500; }, 3 * HostProcessor::timerPeriodMs));
    EXPECT_TRUE (pumpUntil ([&] { return p.getTailLengthSeconds() == 5.0; }, 3 * HostProcessor::timerPeriodMs));
    EXPECT_GT (daw.latencyChanges.load(), latencyChangesBefore);

    // A swap to a plug-in without latency, then an unload: at once each time.
    ASSERT_TRUE (loadAndWait (p, fixtureDesc ("fixture_trigain")));
    EXPECT_EQ (p.getLatencySamples(), 0);
    EXPECT_EQ (p.getTailLengthSeconds(), 0.0);
    ASSERT_TRUE (loadAndWait (p, fixtureDesc ("fixture_lagtail")));
    EXPECT_EQ (p.getLatencySamples(), 100);
    p.unloadPlugin();
    EXPECT_EQ (p.getLatencySamples(), 0);
    EXPECT_EQ (p.getTailLengthSeconds(), 0.0);

    p.removeListener (&daw);
}
} // namespace brellin::test
