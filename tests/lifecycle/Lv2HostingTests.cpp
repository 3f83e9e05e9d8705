// LV2 plug-ins from Debian's packages (mda-lv2, x42-plugins, dragonfly-reverb-lv2) hosted by the
// processor through JUCE 7.0.5's LV2 format: the channels every port gets whatever the DAW's
// layout, a plug-in whose ports JUCE cannot map refused instead of run, values the DAW set kept
// across a re-prepare and a save, a missing URI, and the format's lilv world made only for a
// processor that hosts LV2, one for all of them, which DAW threads use in turn, built while a
// project a DAW thread hands over waits for the message thread; a latency the plug-in reports in
// a block reaches the DAW, and its block allocates nothing; where a block with automation points
// is cut into sub-blocks.
#include "engine/ProjectState.h"
#include "lifecycle/LifecycleSupport.h"
#include "platform/LazyLv2Format.h"
#include "support/AllocationCounter.h"
#include "support/TestSeam.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <thread>
#include <vector>

namespace brellin::test
{
namespace
{
constexpr const char* overdriveUri = "http://drobilla.net/plugins/mda/Overdrive";
constexpr const char* hallUri = "https://github.com/michaelwillis/dragonfly-reverb";
constexpr const char* xfadeUri = "http://gareus.org/oss/lv2/xfade";
constexpr const char* jx10Uri = "http://drobilla.net/plugins/mda/JX10";

/** A plug-in this variant takes from a project (the instrument refuses an effect without MIDI),
    and the name of its first parameter. */
struct VariantLv2
{
    const char* uri;
    const char* firstParameter;
};

VariantLv2 variantLv2 (const char* effectUri, const char* effectFirstParameter)
{
    return isInstrumentBuild() ? VariantLv2 { jx10Uri, "OSC Mix" } : VariantLv2 { effectUri, effectFirstParameter };
}

/** The description JUCE's LV2 format gives a URI, or an empty one. */
juce::PluginDescription describeLv2 (const char* uri)
{
    juce::LV2PluginFormat format;
    juce::OwnedArray<juce::PluginDescription> found;
    format.findAllTypesForFile (found, uri);
    return found.isEmpty() ? juce::PluginDescription() : *found.getFirst();
}

#define SKIP_WITHOUT(desc, package)        \
    if ((desc).fileOrIdentifier.isEmpty()) \
    GTEST_SKIP() << package << " is not installed (apt-get install " package ")"

juce::MidiBuffer noteOn()
{
    juce::MidiBuffer midi;
    midi.addEvent (juce::MidiMessage::noteOn (1, 60, (juce::uint8) 100), 0);
    return midi;
}

bool allFinite (const juce::AudioBuffer<float>& b)
{
    for (int ch = 0; ch < b.getNumChannels(); ++ch)
        for (int i = 0; i < b.getNumSamples(); ++i)
            if (! std::isfinite (b.getSample (ch, i)))
                return false;

    return true;
}

platform::LazyLv2Format& lv2FormatOf (HostProcessor& p)
{
    return *dynamic_cast<platform::LazyLv2Format*> (p.formats().getFormat (2));
}
} // namespace

TEST (Lv2Hosting, EveryDawLayoutGivesEveryPortAChannel)
{
    // JUCE connects a port beyond the buffer's channels to nullptr: a stereo plug-in given one
    // channel crashes in its first block. Whatever the DAW's layout, the hosted plug-in's ports
    // all get a channel.
    struct Layout
    {
        int ins, outs;
    };
    const Layout layouts[] = { { 1, 1 }, { 1, 2 }, { 2, 2 }, { 0, 1 }, { 0, 2 } };

    const struct
    {
        const char* uri;
        bool instrument;
    } plugins[] = { { overdriveUri, false }, { hallUri, false }, { "http://drobilla.net/plugins/mda/JX10", true } };

    for (const auto& [uri, instrument] : plugins)
    {
        const auto desc = describeLv2 (uri);
        SKIP_WITHOUT (desc, "mda-lv2 dragonfly-reverb-lv2");

        for (const auto& l : layouts)
        {
            if ((l.ins == 0) != isInstrumentBuild())
                continue;

            SCOPED_TRACE (desc.name + " in a " + juce::String (l.ins) + " in, " + juce::String (l.outs) + " out layout");
            HostProcessor p;
            juce::AudioProcessor::BusesLayout layout;
            if (l.ins > 0)
                layout.inputBuses.add (juce::AudioChannelSet::canonicalChannelSet (l.ins));
            layout.outputBuses.add (juce::AudioChannelSet::canonicalChannelSet (l.outs));
            ASSERT_TRUE (p.setBusesLayout (layout));
            p.prepareToPlay (48000.0, 256);
            ASSERT_TRUE (loadAndWait (p, desc)) << p.status();

            juce::AudioBuffer<float> buffer (juce::jmax (l.ins, l.outs), 256);
            for (int block = 0; block < 8; ++block)
            {
                for (int ch = 0; ch < buffer.getNumChannels(); ++ch)
                    for (int i = 0; i < 256; ++i)
                        buffer.setSample (ch, i, ch < l.ins ? 0.3f * std::sin (0.05f * (float) (block * 256 + i)) : 0.0f);

                auto midi = noteOn();
                p.processBlock (buffer, midi);
            }

            EXPECT_TRUE (allFinite (buffer));
            if (instrument || ! isInstrumentBuild()) // the instrument gives a hosted effect silence
            {
                EXPECT_GT (buffer.getRMSLevel (l.outs - 1, 0, 256), 1.0e-4f) << "the plug-in's output reaches the DAW";
            }
        }
    }
}

TEST (Lv2Hosting, PortsJuceCannotMapAreRefusedNotRun)
{
    // x42's xfade has two left and two right inputs, none grouped: JUCE 7.0.5 maps none of its
    // ports and would connect all of them to nullptr.
    const auto desc = describeLv2 (xfadeUri);
    SKIP_WITHOUT (desc, "x42-plugins");
    const auto overdrive = describeLv2 (overdriveUri);

    HostProcessor p;
    prepareStereo (p);
    EXPECT_FALSE (loadAndWait (p, desc));
    EXPECT_EQ (p.status(), "Non riesco a caricare " + desc.name + ": ha porte audio che non so collegare");

    // A plug-in already hosted keeps playing.
    ASSERT_TRUE (loadAndWait (p, overdrive)) << p.status();
    loadAndWait (p, desc);
    EXPECT_TRUE (p.status().startsWith ("Non riesco a caricare " + desc.name)) << p.status();
    ASSERT_NE (p.hostedInstance(), nullptr);
    EXPECT_EQ (p.hostedInstance()->getName(), overdrive.name);
    EXPECT_EQ (p.description().fileOrIdentifier, overdriveUri);
    processTestSignal (p);
}

TEST (Lv2Hosting, AMissingUriGivesTheLoadFailure)
{
    auto desc = describeLv2 (overdriveUri);
    SKIP_WITHOUT (desc, "mda-lv2");
    desc.fileOrIdentifier = "http://drobilla.net/plugins/mda/NotInstalled";
    desc.name = "Not Installed";

    HostProcessor p;
    prepareStereo (p);
    EXPECT_FALSE (loadAndWait (p, desc));
    EXPECT_EQ (p.status(), "Non riesco a caricare Not Installed: Unable to locate plugin with the requested URI");
}

TEST (Lv2Hosting, ValuesTheDawSetSurviveAPrepareAndASave)
{
    // JUCE's LV2 instance moves a value into the plug-in's port only inside a block, and
    // re-prepares and saves from the ports: without a block in between both lose the value.
    const auto plugin = variantLv2 (overdriveUri, "Drive");
    const auto desc = describeLv2 (plugin.uri);
    SKIP_WITHOUT (desc, "mda-lv2");

    struct Case
    {
        const char* what;
        std::function<void (HostProcessor&)> between;
    };
    const Case cases[] = {
        { "a re-prepare at the same rate", [] (HostProcessor& p) { p.prepareToPlay (48000.0, 256); } },
        { "a re-prepare at another rate", [] (HostProcessor& p) { p.prepareToPlay (44100.0, 512); } },
        { "a release and a prepare", [] (HostProcessor& p) { p.releaseResources(); p.prepareToPlay (48000.0, 256); } },
        { "nothing", [] (HostProcessor&) {} },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        HostProcessor p;
        prepareStereo (p);
        ASSERT_TRUE (loadAndWait (p, desc)) << p.status();
        ASSERT_EQ (p.slot (0).getName (64), plugin.firstParameter);

        p.slot (0).setValue (0.7f); // as the DAW does, between blocks
        c.between (p);
        EXPECT_NEAR (p.hostedInstance()->getParameters()[0]->getValue(), 0.7f, 1.0e-6f);

        juce::MemoryBlock saved;
        p.getStateInformation (saved);

        HostProcessor reopened;
        prepareStereo (reopened);
        reopened.setStateInformation (saved.getData(), (int) saved.getSize());
        pumpUntil ([&] { return reopened.hostedInstance() != nullptr && ! reopened.isLoading(); }, 10000);
        ASSERT_NE (reopened.hostedInstance(), nullptr) << reopened.status();
        EXPECT_NEAR (reopened.hostedInstance()->getParameters()[0]->getValue(), 0.7f, 1.0e-6f);
        EXPECT_NEAR (reopened.slot (0).getValue(), 0.7f, 1.0e-6f);
    }
}

TEST (Lv2Hosting, APresetRestoresTheSettings)
{
    const auto plugin = variantLv2 (hallUri, "");
    const auto desc = describeLv2 (plugin.uri);
    SKIP_WITHOUT (desc, "mda-lv2 dragonfly-reverb-lv2");

    HostProcessor p;
    prepareStereo (p);
    ASSERT_TRUE (loadAndWait (p, desc)) << p.status();
    auto& hostedParams = p.hostedInstance()->getParameters();
    ASSERT_GT (hostedParams.size(), 3);
    const auto target = juce::jlimit (0.0f, 1.0f, 1.0f - hostedParams[1]->getValue()); // far from its default
    p.slot (1).setValue (target);
    p.savePreset ("Sala");

    HostProcessor other;
    prepareStereo (other);
    other.loadPreset (HostProcessor::presetDir().getChildFile ("Sala.brellin"));
    pumpUntil ([&] { return other.hostedInstance() != nullptr && ! other.isLoading(); }, 10000);
    ASSERT_NE (other.hostedInstance(), nullptr) << other.status();
    EXPECT_EQ (other.presetName(), "Sala");
    EXPECT_EQ (other.description().fileOrIdentifier, plugin.uri);
    EXPECT_NEAR (other.hostedInstance()->getParameters()[1]->getValue(), target, 1.0e-5f);
    EXPECT_EQ (other.slot (1).getText (other.slot (1).getValue(), 32), hostedParams[1]->getText (target, 32));
}

TEST (Lv2Hosting, TheLilvWorldIsMadeOnlyForLv2)
{
    // Each LV2 format reads every installed bundle's manifest: a processor that hosts a VST3
    // plug-in, or nothing, never makes one.
    const auto desc = describeLv2 (overdriveUri);
    SKIP_WITHOUT (desc, "mda-lv2");

    HostProcessor p;
    prepareStereo (p);
    ASSERT_TRUE (loadAndWait (p, fixtureDesc ("fixture_trigain"))) << p.status();
    EXPECT_FALSE (lv2FormatOf (p).isLoaded());
    EXPECT_TRUE (p.formats().getFormat (2)->fileMightContainThisPluginType (overdriveUri));
    EXPECT_FALSE (p.formats().getFormat (2)->fileMightContainThisPluginType ("/usr/lib/vst3/ZamTube.vst3"));
    EXPECT_FALSE (lv2FormatOf (p).isLoaded());

    ASSERT_TRUE (loadAndWait (p, desc)) << p.status();
    EXPECT_TRUE (lv2FormatOf (p).isLoaded());
    EXPECT_EQ (p.status(), desc.name + juce::String::fromUTF8 ("  \xc2\xb7  ") + "LV2");
}

TEST (Lv2Hosting, ALatencyThePluginReportsInABlockReachesTheDaw)
{
    // An LV2 plug-in reports its latency through an output port, so JUCE learns it after a block,
    // on the audio thread; the DAW hears of it from Brellin's message thread soon after.
    const auto desc = describeLv2 ("http://gareus.org/oss/lv2/dpl#stereo");
    SKIP_WITHOUT (desc, "x42-plugins");

    HostProcessor p;
    prepareStereo (p);
    DawSpy daw;
    p.addListener (&daw);
    ASSERT_TRUE (loadAndWait (p, desc)) << p.status();
    const auto changesBefore = daw.latencyChanges.load();

    // The DAW's audio thread: the block in which the latency port changes asks the message
    // thread for the update, which must neither wait nor allocate there.
    ASSERT_EQ (p.hostedInstance()->getLatencySamples(), 0) << "known before the plug-in ran";
    std::size_t allocations = 0;
    std::thread ([&] {
        juce::AudioBuffer<float> buffer (2, 256);
        juce::MidiBuffer midi;
        fillTestSignal (buffer);
        const ScopedAllocationCount counter;
        p.processBlock (buffer, midi);
        allocations = counter.count();
    }).join();
    EXPECT_TRUE (pumpUntil ([&] { return p.getLatencySamples() == 64; }, 1000)) << p.getLatencySamples();
    EXPECT_GT (daw.latencyChanges.load(), changesBefore);
    p.removeListener (&daw);

    if (ScopedAllocationCount::available())
    {
        EXPECT_EQ (allocations, 0u) << "in the block that reported the latency";
    }
}

TEST (Lv2Hosting, AProjectFromADawThreadHasTheWorldBuiltWhileItWaits)
{
    // A DAW's thread hands over a project naming an LV2 plug-in; the restore waits for the
    // message thread (busy here: this test holds it), and the lilv world the load needs is built
    // meanwhile on a thread of its own, not by the message thread once it gets there.
    const auto plugin = variantLv2 (overdriveUri, "Drive");
    const auto desc = describeLv2 (plugin.uri);
    SKIP_WITHOUT (desc, "mda-lv2");

    HostProcessor p;
    prepareStereo (p);
    const auto worldsBefore = platform::LazyLv2Format::worldsBuilt();

    ProjectState project;
    project.hasPlugin = true;
    project.plugin = desc;
    const auto block = writeProjectState (project);
    std::thread ([&] { p.setStateInformation (block.getData(), (int) block.getSize()); }).join();

    // Not pumped: nothing here runs on the message thread.
    for (int waited = 0; platform::LazyLv2Format::worldsBuilt() == worldsBefore && waited < 10000; waited += 10)
        juce::Thread::sleep (10);

    EXPECT_EQ (platform::LazyLv2Format::worldsBuilt() - worldsBefore, 1) << "built while the restore waited";
    EXPECT_FALSE (lv2FormatOf (p).isLoaded()) << "the restore has not run yet";

    EXPECT_TRUE (pumpUntil ([&] { return p.hostedInstance() != nullptr && ! p.isLoading(); }, 10000)) << p.status();
    EXPECT_EQ (p.description().fileOrIdentifier, plugin.uri);
    EXPECT_EQ (platform::LazyLv2Format::worldsBuilt() - worldsBefore, 1) << "and used by the load";
}

TEST (Lv2Hosting, ProcessorsShareOneWorldThatDawThreadsUseInTurn)
{
    // Every processor's instance comes from one lilv world, which the instances use after
    // instantiation too (a prepare re-instantiates, a save and a restore make lilv nodes). Here
    // two DAW threads prepare and save their own processor at once, in a loop, while the message
    // thread restores a third: the world is built once, and each save and restore is whole.
    const auto desc = describeLv2 (overdriveUri);
    SKIP_WITHOUT (desc, "mda-lv2");

    const auto worldsBefore = platform::LazyLv2Format::worldsBuilt();
    std::array<HostProcessor, 3> processors;

    for (auto& p : processors)
    {
        prepareStereo (p);
        ASSERT_TRUE (loadAndWait (p, desc)) << p.status();
    }

    EXPECT_LE (platform::LazyLv2Format::worldsBuilt() - worldsBefore, 1) << "one world for every processor";

    processors[2].slot (0).setValue (0.25f);
    juce::MemoryBlock project;
    processors[2].getStateInformation (project);

    std::atomic<int> running { 2 }, badSaves { 0 };
    const auto daw = [&] (HostProcessor& p, float drive) {
        p.slot (0).setValue (drive);

        for (int i = 0; i < 30; ++i)
        {
            p.prepareToPlay (i % 2 == 0 ? 44100.0 : 48000.0, 256);
            juce::MemoryBlock saved;
            p.getStateInformation (saved);
            const auto state = readProjectState (saved.getData(), (int) saved.getSize());

            if (! state || ! state->hasPlugin || state->pluginState.isEmpty() || ! state->slots
                || std::abs ((*state->slots)[0] - drive) > 1.0e-6f)
                ++badSaves;
        }

        --running;
    };

    std::thread first (daw, std::ref (processors[0]), 0.6f);
    std::thread second (daw, std::ref (processors[1]), 0.9f);
    int restores = 0;

    pumpUntil ([&] {
        if (running > 0)
        {
            processors[2].setStateInformation (project.getData(), (int) project.getSize()); // here, on the message thread
            ++restores;
        }

        return running == 0;
    },
               60000);
    first.join();
    second.join();

    EXPECT_EQ (badSaves.load(), 0);
    EXPECT_GT (restores, 0);
    EXPECT_NEAR (processors[2].hostedInstance()->getParameters()[0]->getValue(), 0.25f, 1.0e-6f);

    for (auto& p : processors)
    {
        auto out = processTestSignal (p);
        EXPECT_TRUE (allFinite (out));
    }

    EXPECT_LE (platform::LazyLv2Format::worldsBuilt() - worldsBefore, 1);
}

TEST (Lv2Hosting, AQueueSentAgainInTheBlockPlaysOnlyItsLastTime)
{
    // The SDK says a block carries one queue per parameter; a DAW that sends Drive's and Muffle's
    // queues 80 times each hands over more runs of points than there are slots. Each slot plays
    // its last queue's points, from where the queue before left it, as Overdrive run directly in
    // those sub-blocks does; the block is the DAW's audio thread's, as JUCE's wrapper gives it:
    // each queue's points, then the slot's change to its last one.
    const auto desc = describeLv2 (overdriveUri);
    SKIP_WITHOUT (desc, "mda-lv2");

    HostProcessor p;
    prepareStereo (p);
    ASSERT_TRUE (loadAndWait (p, desc)) << p.status();

    struct Point
    {
        int offset;
        float value;
    };
    constexpr int repeats = 80;
    static_assert (2 * repeats > SlotCount, "more runs than slots");
    const auto queue = [] (int slot, int r) {
        const auto v = 0.1f + 0.01f * (float) r + 0.05f * (float) slot;
        return std::vector<Point> { { 32 * (1 + (r + slot) % 4), v }, { 160, v + 0.05f }, { 192 + 32 * slot, v + 0.1f } };
    };
    const std::vector<Point> last[2] { { { 64, 0.2f }, { 160, 0.8f } }, { { 96, 0.9f }, { 224, 0.1f } } };
    const float before[2] { queue (0, repeats - 1).back().value, queue (1, repeats - 1).back().value };

    juce::AudioBuffer<float> viaBrellin (2, 256);
    fillTestSignal (viaBrellin, 3);
    const auto input = viaBrellin;

    std::thread audio ([&] {
        for (int r = 0; r <= repeats; ++r)
        {
            for (int slot = 0; slot < 2; ++slot)
            {
                const auto points = r < repeats ? queue (slot, r) : last[slot];

                for (const auto& point : points)
                    p.addParameterPoint (slot, point.offset, point.value);

                p.slot (slot).setValue (points.back().value);
            }
        }

        juce::MidiBuffer midi;
        p.processBlock (viaBrellin, midi);
    });
    audio.join();

    // Directly: Drive and Muffle where the queues before the last left them, then a run up to
    // each of the last queues' points.
    juce::String error;
    juce::LV2PluginFormat format;
    auto direct = format.createInstanceFromDescription (desc, 48000.0, 256, error);
    ASSERT_NE (direct, nullptr) << error;
    direct->prepareToPlay (48000.0, 256);
    auto expected = input;

    if (isInstrumentBuild())
        expected.clear(); // the instrument gives its plug-in no input

    const struct
    {
        int offset, slot;
        float value;
    } steps[] = { { 0, 0, before[0] }, { 0, 1, before[1] }, { 64, 0, 0.2f }, { 96, 1, 0.9f }, { 160, 0, 0.8f }, { 224, 1, 0.1f } };
    int from = 0;

    for (const auto& step : steps)
    {
        if (step.offset > from)
        {
            juce::AudioBuffer<float> part (expected.getArrayOfWritePointers(), 2, from, step.offset - from);
            juce::MidiBuffer midi;
            direct->processBlock (part, midi);
            from = step.offset;
        }

        direct->getParameters()[step.slot]->setValue (step.value);
    }

    juce::AudioBuffer<float> rest (expected.getArrayOfWritePointers(), 2, from, 256 - from);
    juce::MidiBuffer midi;
    direct->processBlock (rest, midi);

    double changed = 0.0;

    for (int ch = 0; ch < 2; ++ch)
    {
        for (int i = 0; i < 256; ++i)
        {
            ASSERT_NEAR (viaBrellin.getSample (ch, i), expected.getSample (ch, i), 1.0e-6f) << "channel " << ch << " sample " << i;
            changed = juce::jmax (changed, (double) std::abs (expected.getSample (ch, i) - input.getSample (ch, i)));
        }
    }

    EXPECT_GT (changed, 1.0e-3); // Overdrive's sound is not its input
    EXPECT_NEAR (p.hostedInstance()->getParameters()[0]->getValue(), 0.8f, 1.0e-6f);
    EXPECT_NEAR (p.hostedInstance()->getParameters()[1]->getValue(), 0.1f, 1.0e-6f);
}

TEST (Lv2Hosting, SubBlocksEndAtTheNextPointAndNoneIsShorterThanTheMinimum)
{
    static_assert (HostedPlugin::lv2MinimumSubBlock == 32, "the table's figures are for 32 samples");

    const struct
    {
        int start, nextPoint, blockLength, end;
    } table[] = {
        { 0, -1, 256, 256 },  // no point left: to the block's end
        { 0, 100, 256, 100 }, // at the point
        { 0, 32, 256, 32 },
        { 100, 177, 256, 177 },
        { 0, 250, 256, 224 },   // the last sub-block would be 6 samples: it starts 32 before the end
        { 192, 240, 256, 224 }, // the same, with just room for it
        { 200, 240, 256, 256 }, // no room for another: the point takes effect at 200
        { 0, 40, 63, 63 },      // a block shorter than two sub-blocks runs whole
        { 0, 5, 17, 17 },
        { 0, -1, 1, 1 },
    };

    for (const auto& row : table)
    {
        const auto end = HostedPlugin::lv2SubBlockEnd (row.start, row.nextPoint, row.blockLength);
        EXPECT_EQ (end, row.end) << "from " << row.start << " with the next point at " << row.nextPoint << " in a block of "
                                 << row.blockLength;
        EXPECT_TRUE (end - row.start >= HostedPlugin::lv2MinimumSubBlock || end == row.blockLength);
        EXPECT_TRUE (row.blockLength - end >= HostedPlugin::lv2MinimumSubBlock || end == row.blockLength);
    }
}
} // namespace brellin::test
