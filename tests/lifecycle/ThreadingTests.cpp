// The threads around a hosted plug-in: an audio thread that keeps processing while the message
// thread loads, swaps and unloads, and a DAW thread whose calls (texts, preparation, state) run
// into swaps of real VST3 plug-ins, which take the message-manager lock inside those calls, and
// the DAW's automation points on the audio thread through swaps. They are meant for the thread
// sanitizer build too.
#include "support/TestSeam.h"
#include "lifecycle/LifecycleSupport.h"
#include "support/TestSupport.h"
#include "support/Watchdog.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <thread>

namespace brellin::test
{
namespace
{
/** The plug-ins a swap loop cycles through; the stand-in Audio Unit's code must be new to the
    process, as the registry keeps what was registered. */
std::vector<juce::PluginDescription> swapTargets (InstanceCounts& counts, const char (&subtype)[5])
{
    return { fixtureDesc ("fixture_trigain"), fixtureDesc ("fixture_lagtail"), fixtureDesc ("fixture_ecolink"),
             registerCountedAudioUnit ("Giro", subtype, counts), fixtureDesc ("fixture_manyknobs") };
}
} // namespace

TEST (AudioThread, KeepsProcessingWhileTheMessageThreadSwaps)
{
    HostProcessor p;
    prepareStereo (p, 48000.0, 128);
    InstanceCounts counts;
    auto targets = swapTargets (counts, "gir1");

    // Tri Gain at gain 0.75 and offset 0.75, as a state block: a slot change made while the
    // audio thread runs may meet the lock held by a block, and is then not forwarded.
    ASSERT_TRUE (loadAndWait (p, targets[0]));
    p.slot (0).setValue (0.75f);
    p.slot (1).setValue (0.75f);
    juce::MemoryBlock louder;
    p.hostedInstance()->getStateInformation (louder);
    p.unloadPlugin();

    std::atomic<bool> stop { false };
    std::atomic<int> blocks { 0 }, changedBlocks { 0 };
    std::atomic<double> longestBlockMs { 0.0 };

    std::thread audio ([&] {
        juce::AudioBuffer<float> buffer (2, 128), input (2, 128);
        fillTestSignal (input);
        juce::MidiBuffer midi;

        while (! stop)
        {
            buffer.makeCopyOf (input, true);
            const auto start = juce::Time::getMillisecondCounterHiRes();
            p.processBlock (buffer, midi);
            const auto ms = juce::Time::getMillisecondCounterHiRes() - start;

            if (ms > longestBlockMs)
                longestBlockMs = ms;

            // The fallback passes the input (effect) or silence (instrument); the louder Tri
            // Gain gives neither.
            if (std::abs (buffer.getSample (0, 10) - (isInstrumentBuild() ? 0.0f : input.getSample (0, 10))) > 1.0e-3f)
                ++changedBlocks;

            ++blocks;
        }
    });

    const Watchdog watchdog ("the swap loop", 120);
    int swaps = 0, heldPhases = 0;

    for (int round = 0; round < 24; ++round)
    {
        if (round % 6 == 5)
        {
            p.unloadPlugin();
        }
        else
        {
            const auto& target = targets[(size_t) round % targets.size()];
            ASSERT_TRUE (loadAndWait (p, target, target.name == "Tri Gain" ? louder : juce::MemoryBlock()));
        }

        ++swaps;

        // Hold the instance lock as a long preparation would: blocks must go on meanwhile.
        if (round % 4 == 1)
        {
            const juce::SpinLock::ScopedLockType lock (HostProcessorTestSeam::instanceLock (p));
            const auto before = blocks.load();
            const auto until = juce::Time::getMillisecondCounterHiRes() + 10000.0;

            while (blocks.load() < before + 5 && juce::Time::getMillisecondCounterHiRes() < until)
                std::this_thread::yield();

            EXPECT_GE (blocks.load(), before + 5) << "a block waited for the instance lock";
            ++heldPhases;
        }

        pumpFor (5);
    }

    stop = true;
    audio.join();

    EXPECT_EQ (swaps, 24);
    EXPECT_EQ (heldPhases, 6);
    EXPECT_GT (blocks.load(), 100);
    EXPECT_GT (changedBlocks.load(), 0) << "the hosted plug-ins never processed a block";
    // Loads take tens of milliseconds; a block that had waited for one would show it. This is a
    // generous bound for slow sanitizer builds, not a speed requirement.
    EXPECT_LT (longestBlockMs.load(), 250.0);
    EXPECT_EQ (p.hostedInstance(), nullptr) << "the last round unloads";
    EXPECT_EQ (counts.destroyed.load(), counts.created.load());
}

TEST (AudioThread, AutomationPointsGoOnThroughSwaps)
{
    // The DAW's automation of slots 1 and 2, four points a block, as JUCE's VST3 wrapper hands
    // it over (every point, then the slot's change to the last one), while the message thread
    // swaps between plug-ins that take points (Point Log), that take values only (Tri Gain) and
    // an LV2 plug-in run in sub-blocks, and a DAW thread moves slot 3.
    HostProcessor p;
    prepareStereo (p, 48000.0, 128);
    std::vector<juce::PluginDescription> targets { fixtureDesc ("fixture_pointlog"), fixtureDesc ("fixture_trigain") };
    {
        juce::LV2PluginFormat lv2;
        juce::OwnedArray<juce::PluginDescription> found;
        lv2.findAllTypesForFile (found, "http://drobilla.net/plugins/mda/Overdrive");

        if (! found.isEmpty())
            targets.push_back (*found.getFirst());
    }

    std::atomic<bool> stop { false }, pointLogHosted { false };
    std::atomic<int> blocks { 0 }, pointLogBlocks { 0 }, exactBlocks { 0 };
    // Every point a value not seen before: none is a DAW echo of what a load told it.
    const auto valueAt = [] (int block, int k) { return 0.1f + 2.0e-6f * (float) ((4 * block + k) % 100000); };

    std::thread audio ([&] {
        juce::AudioBuffer<float> buffer (2, 128);
        juce::MidiBuffer midi;

        for (int b = 0; ! stop; ++b)
        {
            const auto sawPointLog = pointLogHosted.load();

            for (int slot = 0; slot < 2; ++slot)
            {
                for (int k = 0; k < 4; ++k)
                    p.addParameterPoint (slot, 32 * k, valueAt (b, k));

                p.slot (slot).setValue (valueAt (b, 3));
            }

            buffer.clear();
            p.processBlock (buffer, midi);
            ++blocks;

            // Point Log plays each point from its offset on.
            if (sawPointLog && pointLogHosted.load())
            {
                ++pointLogBlocks;
                bool exact = true;

                for (int k = 0; k < 4; ++k)
                    for (int ch = 0; ch < 2; ++ch)
                        exact = exact && std::abs (buffer.getSample (ch, 32 * k + 5) - valueAt (b, k)) < 1.0e-6f;

                exactBlocks += exact ? 1 : 0;
            }
        }
    });

    std::thread daw ([&] {
        for (int i = 0; ! stop; ++i)
        {
            p.slot (2).setValue ((float) (i % 100) / 100.0f);
            std::this_thread::yield();
        }
    });

    const Watchdog watchdog ("the swap loop", 120);

    for (int round = 0; round < 12; ++round)
    {
        const auto& target = targets[(size_t) round % targets.size()];
        pointLogHosted = false;
        ASSERT_TRUE (loadAndWait (p, target)) << target.name;
        pointLogHosted = target.name == "Point Log";

        // Long enough for blocks to run with each plug-in in.
        const auto before = blocks.load();
        const auto until = juce::Time::getMillisecondCounterHiRes() + 10000.0;

        while (blocks.load() < before + 20 && juce::Time::getMillisecondCounterHiRes() < until)
            pumpFor (1);
    }

    pointLogHosted = false;
    p.unloadPlugin();
    stop = true;
    audio.join();
    daw.join();

    EXPECT_GT (pointLogBlocks.load(), 0);
    // Only a block that met a swap may miss its points.
    EXPECT_GE (exactBlocks.load(), pointLogBlocks.load() - 8) << "of " << pointLogBlocks.load() << " blocks with Point Log";
}

TEST (AudioThread, TheOfflineFlagDoesNotWaitForTheLock)
{
    // JUCE's VST3 wrapper passes the offline flag before every block, on the audio thread.
    HostProcessor p;
    prepareStereo (p);
    ASSERT_TRUE (loadAndWait (p, fixtureDesc ("fixture_trigain")));

    LockHeldElsewhere holder (HostProcessorTestSeam::instanceLock (p));
    p.setNonRealtime (true);
    EXPECT_FALSE (holder.released()) << "setNonRealtime waited for the instance lock";
    EXPECT_TRUE (p.isNonRealtime());
    holder.release();

    // The hosted plug-in gets the flag with its next block.
    processTestSignal (p);
    EXPECT_TRUE (p.hostedInstance()->isNonRealtime());
    p.setNonRealtime (false);
    EXPECT_FALSE (p.hostedInstance()->isNonRealtime());
}

TEST (DawThread, TextsPreparationAndStateDuringSwapsAllFinish)
{
    HostProcessor p;
    prepareStereo (p);
    InstanceCounts counts;
    const auto targets = swapTargets (counts, "gir2");
    ASSERT_TRUE (loadAndWait (p, targets[0]));

    std::atomic<bool> stop { false };
    std::atomic<int> rounds { 0 };

    const Watchdog watchdog ("the DAW thread against the swaps", 120);

    std::thread daw ([&] {
        while (! stop)
        {
            for (int i = 0; i < 4; ++i)
                p.slot (i).getText (0.5f, 16);

            p.slot (1).setValue (0.25f);
            juce::MemoryBlock state;
            p.getStateInformation (state);
            p.prepareToPlay (48000.0, 256);
            p.releaseResources();
            p.prepareToPlay (48000.0, 256);
            ++rounds;
        }
    });

    for (int round = 0; round < 16; ++round)
    {
        if (round % 5 == 4)
            p.unloadPlugin();
        else
            loadAndWait (p, targets[(size_t) round % targets.size()]);

        // Let the DAW thread in between swaps, as a DAW's message loop would.
        const auto before = rounds.load();
        pumpUntil ([&] { return rounds.load() > before; }, 10000);
    }

    // The DAW thread may be waiting for the message-manager lock: dispatch until it has ended.
    stop = true;
    std::atomic<bool> joined { false };
    std::thread joiner ([&] {
        daw.join();
        joined = true;
    });
    pumpUntil ([&] { return joined.load(); }, 60000);
    joiner.join();

    EXPECT_GT (rounds.load(), 16);
    // The last round hosts Tri Gain, prepared as the DAW last asked.
    ASSERT_NE (p.hostedInstance(), nullptr);
    EXPECT_EQ (p.hostedInstance()->getSampleRate(), 48000.0);
    EXPECT_EQ (p.hostedInstance()->getBlockSize(), 256);
}
} // namespace brellin::test
