// Loading, replacing and unloading hosted plug-ins through the real VST3 format and the stand-in
// Audio Unit format: what the user reads in the status line, what the DAW hears, and the order
// and lifetime rules of asynchronous creation.
#include "support/TestSeam.h"
#include "TestPlugins.h"
#include "lifecycle/LifecycleSupport.h"
#include "support/StandInAudioUnits.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <thread>

namespace brellin::test
{
namespace
{
const juce::String dot = juce::String::fromUTF8 ("  \xc2\xb7  ");

/** Output of TriGain for input x: x * 2 * gain + (offset - 0.5), negated when invert is above 0.5.
    The instrument variant gives its hosted effect silence. */
float triGainOut (float x, float gain, float offset, bool invert)
{
    const auto in = isInstrumentBuild() ? 0.0f : x;
    return (invert ? -1.0f : 1.0f) * (in * 2.0f * gain + offset - 0.5f);
}

/** Expects that the block processed by p is TriGain's output with these settings. */
void expectTriGain (HostProcessor& p, float gain, float offset, bool invert)
{
    juce::AudioBuffer<float> input (2, 256);
    fillTestSignal (input);
    const auto out = processTestSignal (p);

    for (int ch = 0; ch < 2; ++ch)
        for (int i = 0; i < 256; ++i)
            ASSERT_NEAR (out.getSample (ch, i), triGainOut (input.getSample (ch, i), gain, offset, invert), 1.0e-5f)
                << "channel " << ch << " sample " << i;
}

/** Expects the fallback: the input unchanged (effect) or silence (instrument). */
void expectFallback (HostProcessor& p)
{
    juce::AudioBuffer<float> input (2, 256);
    fillTestSignal (input);
    const auto out = processTestSignal (p);

    for (int ch = 0; ch < 2; ++ch)
        for (int i = 0; i < 256; ++i)
            ASSERT_EQ (out.getSample (ch, i), isInstrumentBuild() ? 0.0f : input.getSample (ch, i));
}

/** A stand-in Audio Unit that the registry lists but nothing can create, as on a Mac whose
    component has been removed since the catalog was made. */
juce::PluginDescription registerUncreatableAudioUnit (const juce::String& name, const char (&subtype)[5])
{
    StandInAudioUnits::Entry entry;
    entry.codes = { platform::effectType, platform::fourCC (subtype), platform::fourCC ("Tstx") };
    entry.name = ("Test: " + name).toStdString();
    StandInAudioUnits::instance().add (entry);

    juce::PluginDescription d;
    d.name = name;
    d.pluginFormatName = "AudioUnit";
    d.fileOrIdentifier = platform::audioUnitIdentifier (entry.codes);
    return d;
}

/** A TriGain state block with these settings, as the fixture writes it. */
juce::MemoryBlock triGainState (float gain, float offset, float invert)
{
    TriGain settings;
    settings.gain->setValueNotifyingHost (gain);
    settings.offset->setValueNotifyingHost (offset);
    settings.invert->setValueNotifyingHost (invert);
    juce::MemoryBlock block;
    settings.getStateInformation (block);
    return block;
}
} // namespace

TEST (HostedVst3, LoadPlayChangeAndUnload)
{
    HostProcessor p;
    prepareStereo (p);
    DawSpy daw;
    p.addListener (&daw);

    const auto desc = fixtureDesc ("fixture_trigain");
    ASSERT_EQ (desc.name, "Tri Gain");

    p.loadPlugin (desc, {});
    EXPECT_EQ (p.status(), "Carico Tri Gain...");
    EXPECT_TRUE (p.isLoading());
    EXPECT_EQ (p.description().name, "Tri Gain");
    EXPECT_EQ (p.hostedInstance(), nullptr) << "creation is asynchronous";
    expectFallback (p);

    ASSERT_TRUE (pumpUntil ([&] { return ! p.isLoading(); }));
    ASSERT_NE (p.hostedInstance(), nullptr);
    EXPECT_EQ (p.status(), "Tri Gain" + dot + "VST3");
    EXPECT_EQ (p.description().fileOrIdentifier, desc.fileOrIdentifier);
    EXPECT_EQ (p.hostedInstance()->getSampleRate(), 48000.0);
    EXPECT_EQ (p.hostedInstance()->getBlockSize(), 256);
    EXPECT_GE (daw.infoChanges.load(), 1);
    EXPECT_GE (daw.latencyChanges.load(), 1);
    expectTriGain (p, 0.5f, 0.5f, false);

    // The DAW moves the gain and the polarity: the hosted plug-in's output follows.
    p.slot (0).setValue (0.75f);
    p.slot (2).setValue (1.0f);
    expectTriGain (p, 0.75f, 0.5f, true);

    // A load with the state block of the running instance: the new instance plays those
    // settings from its first block, and the slots show them.
    juce::MemoryBlock state;
    p.hostedInstance()->getStateInformation (state);
    p.slot (0).setValue (0.25f);
    p.slot (2).setValue (0.0f);
    expectTriGain (p, 0.25f, 0.5f, false);

    ASSERT_TRUE (loadAndWait (p, desc, state));
    EXPECT_EQ (p.status(), "Tri Gain" + dot + "VST3");
    EXPECT_TRUE (HostProcessorTestSeam::pendingState (p).isEmpty());
    EXPECT_FLOAT_EQ (p.slot (0).getValue(), 0.75f);
    EXPECT_FLOAT_EQ (p.slot (2).getValue(), 1.0f);
    expectTriGain (p, 0.75f, 0.5f, true);

    p.unloadPlugin();
    EXPECT_EQ (p.status(), "Nessun plugin caricato");
    EXPECT_EQ (p.hostedInstance(), nullptr);
    EXPECT_FALSE (p.isLoading());
    EXPECT_TRUE (p.description().fileOrIdentifier.isEmpty());
    expectFallback (p);
    p.removeListener (&daw);
}

TEST (HostedVst3, InstrumentSoundsOnMidiNotes)
{
    HostProcessor p;
    prepareStereo (p);
    ASSERT_TRUE (loadAndWait (p, fixtureDesc ("fixture_tonebox")));
    EXPECT_EQ (p.status(), "Tone Box" + dot + "VST3");

    const auto level = 0.5f, velocity = 0.8f;
    juce::AudioBuffer<float> buffer (2, 256);
    juce::MidiBuffer midi;
    midi.addEvent (juce::MidiMessage::noteOn (1, 60, velocity), 100);
    buffer.clear();
    p.processBlock (buffer, midi);

    for (int ch = 0; ch < 2; ++ch)
    {
        for (int i = 0; i < 100; ++i)
            ASSERT_EQ (buffer.getSample (ch, i), 0.0f) << "before the note, sample " << i;
        for (int i = 100; i < 256; ++i)
            ASSERT_NEAR (buffer.getSample (ch, i), level * velocity, 1.0e-2f) << "during the note, sample " << i;
    }

    midi.clear();
    midi.addEvent (juce::MidiMessage::noteOff (1, 60), 10);
    p.processBlock (buffer, midi);
    EXPECT_NEAR (buffer.getSample (0, 5), level * velocity, 1.0e-2f);
    EXPECT_EQ (buffer.getMagnitude (10, 246), 0.0f) << "silence after the note-off";
}

TEST (HostedVst3, OutputChannelCountsOfThePlugin)
{
    struct Case
    {
        const char* fixture;
        int pluginOutputs;
    };
    const Case cases[] = { { "fixture_monolevel", 1 }, { "fixture_silentsink", 0 } };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.fixture);
        HostProcessor p;
        prepareStereo (p);
        ASSERT_TRUE (loadAndWait (p, fixtureDesc (c.fixture)));
        ASSERT_EQ (p.hostedInstance()->getTotalNumOutputChannels(), c.pluginOutputs);

        juce::AudioBuffer<float> input (2, 256);
        fillTestSignal (input);
        const auto out = processTestSignal (p);

        for (int i = 0; i < 256; ++i)
        {
            // Mono Level: out = 0.5 * in + 0.25 on its one channel, copied to both DAW outputs;
            // the instrument variant gives it no input. Silent Sink: nothing comes out.
            const auto x = isInstrumentBuild() || p.hostedInstance()->getTotalNumInputChannels() == 0 ? 0.0f : input.getSample (0, i);
            const auto expected = c.pluginOutputs == 0 ? 0.0f : 0.5f * x + 0.25f;
            ASSERT_NEAR (out.getSample (0, i), expected, 1.0e-5f) << "sample " << i;
            ASSERT_NEAR (out.getSample (1, i), expected, 1.0e-5f) << "sample " << i;
        }
    }
}

TEST (HostedVst3, FailedLoadsKeepThePreviousPlugin)
{
    const auto noFactory = registerUncreatableAudioUnit ("Senza Fabbrica", "nofa");
    juce::PluginDescription unknownFormat;
    unknownFormat.name = "Strano";
    unknownFormat.pluginFormatName = "LADSPA";
    unknownFormat.fileOrIdentifier = "/usr/lib/ladspa/strano.so";

    struct Case
    {
        juce::PluginDescription desc;
        juce::String status;
    };
    const Case cases[] = {
        { brokenDesc(), "Non riesco a caricare Rotto: Unable to load VST-3 plug-in file" },
        { unknownFormat, "Non riesco a caricare Strano: No compatible plug-in format exists for this plug-in" },
        { noFactory, "Non riesco a caricare Senza Fabbrica: Audio Unit non disponibile su questo sistema" },
    };

    for (const auto hostedBefore : { false, true })
    {
        for (const auto& c : cases)
        {
            SCOPED_TRACE (c.desc.name + (hostedBefore ? " over Tri Gain" : " from empty"));
            HostProcessor p;
            prepareStereo (p);
            const auto tri = fixtureDesc ("fixture_trigain");

            if (hostedBefore)
            {
                ASSERT_TRUE (loadAndWait (p, tri));
                p.slot (0).setValue (0.75f);
            }

            auto* previous = p.hostedInstance();

            p.loadPlugin (c.desc, triGainState (0.1f, 0.1f, 0.1f));
            EXPECT_EQ (p.status(), "Carico " + c.desc.name + "...");
            EXPECT_EQ (p.description().name, c.desc.name);

            if (hostedBefore)
                expectTriGain (p, 0.75f, 0.5f, false); // still playing while the load runs

            ASSERT_TRUE (pumpUntil ([&] { return ! p.isLoading(); }));
            EXPECT_EQ (p.status(), c.status);
            EXPECT_EQ (p.hostedInstance(), previous);
            EXPECT_TRUE (HostProcessorTestSeam::pendingState (p).isEmpty());

            if (hostedBefore)
            {
                EXPECT_EQ (p.description().fileOrIdentifier, tri.fileOrIdentifier);
                EXPECT_EQ (p.slot (0).getName (64), "Gain");
                expectTriGain (p, 0.75f, 0.5f, false);
            }
            else
            {
                EXPECT_TRUE (p.description().fileOrIdentifier.isEmpty());
                expectFallback (p);
            }
        }
    }
}

TEST (StandInAudioUnit, LoadsWithItsStatusAndPlays)
{
    const auto desc = registerStandInAudioUnit ("Tri Gain AU", "tgau", false, [] {
        auto plugin = std::make_unique<TriGain>();
        plugin->offset->setValueNotifyingHost (0.75f);
        return std::unique_ptr<juce::AudioProcessor> (std::move (plugin));
    });

    HostProcessor p;
    prepareStereo (p);
    p.loadPlugin (desc, {});
    EXPECT_EQ (p.status(), "Carico Tri Gain AU...");
    ASSERT_TRUE (pumpUntil ([&] { return ! p.isLoading(); }));
    ASSERT_NE (p.hostedInstance(), nullptr);
    EXPECT_EQ (p.status(), "Tri Gain AU" + dot + "AU");
    EXPECT_EQ (p.description().pluginFormatName, "AudioUnit");
    expectTriGain (p, 0.5f, 0.75f, false);

    // From Audio Unit to VST3 and back to nothing.
    ASSERT_TRUE (loadAndWait (p, fixtureDesc ("fixture_trigain")));
    EXPECT_EQ (p.status(), "Tri Gain" + dot + "VST3");
    expectTriGain (p, 0.5f, 0.5f, false);
    p.unloadPlugin();
    EXPECT_EQ (p.status(), "Nessun plugin caricato");
}

//==============================================================================
TEST (LoadOrder, ASecondLoadSupersedesTheFirst)
{
    InstanceCounts first, second;
    const auto a = registerCountedAudioUnit ("Primo", "prim", first);
    const auto b = registerCountedAudioUnit ("Secondo", "seco", second);
    const auto state = triGainState (0.25f, 0.5f, 0.0f);

    HostProcessor p;
    prepareStereo (p);
    first.owner = second.owner = &p;

    p.loadPlugin (a, {});
    p.loadPlugin (b, state);
    EXPECT_EQ (p.status(), "Carico Secondo...");
    EXPECT_EQ (p.description().name, "Secondo");

    ASSERT_TRUE (pumpUntil ([&] { return ! p.isLoading() && first.destroyed == 1; }));
    EXPECT_EQ (p.status(), "Secondo" + dot + "AU");
    EXPECT_EQ (p.description().name, "Secondo");
    EXPECT_EQ (first.created.load(), 1);
    EXPECT_EQ (first.prepared.load(), 0) << "the superseded instance is destroyed unused";
    EXPECT_EQ (first.stateSet.load(), 0);
    EXPECT_EQ (second.created.load(), 1);
    EXPECT_EQ (second.prepared.load(), 1);
    EXPECT_EQ (second.stateSet.load(), 1) << "the second load's state reaches the second plug-in";
    expectTriGain (p, 0.25f, 0.5f, false);

    // Loading the same plug-in again makes a new instance; the old one goes after the exchange,
    // and none of the heavy work happens under the instance lock.
    auto* before = p.hostedInstance();
    ASSERT_TRUE (loadAndWait (p, b));
    EXPECT_NE (p.hostedInstance(), before);
    EXPECT_EQ (second.created.load(), 2);
    EXPECT_EQ (second.destroyed.load(), 1);
    EXPECT_EQ (first.ranUnderInstanceLock.load() + second.ranUnderInstanceLock.load(), 0);

    // Through the VST3 format as well: only the second one ends up hosted.
    p.loadPlugin (fixtureDesc ("fixture_trigain"), {});
    p.loadPlugin (fixtureDesc ("fixture_manyknobs"), {});
    ASSERT_TRUE (pumpUntil ([&] { return ! p.isLoading(); }));
    pumpFor (50);
    EXPECT_EQ (p.status(), "Many Knobs" + dot + "VST3");
    EXPECT_EQ (p.hostedInstance()->getName(), "Many Knobs");
    EXPECT_EQ (second.destroyed.load(), 2);
    first.owner = second.owner = nullptr;
}

TEST (LoadOrder, UnloadBeforeTheResultArrives)
{
    InstanceCounts counts;
    const auto desc = registerCountedAudioUnit ("Tardivo", "tard", counts);

    for (const auto hostedBefore : { false, true })
    {
        SCOPED_TRACE (hostedBefore ? "over a hosted plug-in" : "from empty");
        HostProcessor p;
        prepareStereo (p);

        if (hostedBefore)
        {
            ASSERT_TRUE (loadAndWait (p, fixtureDesc ("fixture_trigain")));
        }

        const auto createdBefore = counts.created.load();
        p.loadPlugin (desc, triGainState (0.9f, 0.9f, 0.9f));
        p.loadPlugin (fixtureDesc ("fixture_manyknobs"), {});
        p.unloadPlugin();

        EXPECT_EQ (p.status(), "Nessun plugin caricato");
        EXPECT_FALSE (p.isLoading());
        EXPECT_EQ (p.hostedInstance(), nullptr);
        EXPECT_TRUE (HostProcessorTestSeam::pendingState (p).isEmpty());

        pumpFor (200);
        EXPECT_EQ (p.status(), "Nessun plugin caricato");
        EXPECT_EQ (p.hostedInstance(), nullptr) << "a result after the unload is dropped";
        EXPECT_EQ (counts.created.load(), createdBefore + 1);
        EXPECT_EQ (counts.destroyed.load(), counts.created.load());
        EXPECT_EQ (counts.prepared.load(), 0);
        expectFallback (p);
    }
}

TEST (LoadOrder, ProcessorDestroyedWhileCreationsArePending)
{
    InstanceCounts counts;
    const auto au = registerCountedAudioUnit ("Orfano", "orfa", counts);
    juce::PluginDescription unknownFormat;
    unknownFormat.name = "Strano";
    unknownFormat.pluginFormatName = "LADSPA";

    {
        auto p = std::make_unique<HostProcessor>();
        p->loadPlugin (fixtureDesc ("fixture_trigain"), {});
        p->loadPlugin (au, {});
        p->loadPlugin (unknownFormat, {});

        // Re-posted from a DAW thread, still queued when the processor goes.
        std::thread ([&] {
            p->loadPlugin (au, {});
            p->unloadPlugin();
        }).join();

        p.reset();
    }

    // Every queued creation and re-post now runs against a destroyed processor; under the
    // address sanitizer any touch of it is a failure.
    pumpFor (300);
    EXPECT_EQ (counts.prepared.load(), 0);
    EXPECT_EQ (counts.destroyed.load(), counts.created.load());

    // The process goes on working.
    HostProcessor next;
    prepareStereo (next);
    ASSERT_TRUE (loadAndWait (next, au));
    EXPECT_EQ (next.status(), "Orfano" + dot + "AU");
}

TEST (LoadOrder, LoadAndUnloadFromADawThread)
{
    HostProcessor p;
    prepareStereo (p);
    const auto tri = fixtureDesc ("fixture_trigain");
    const auto many = fixtureDesc ("fixture_manyknobs");

    std::thread ([&] {
        p.loadPlugin (tri, {});
        p.loadPlugin (many, {});
    }).join();

    // Nothing has happened yet: the calls only posted themselves to the message thread.
    EXPECT_EQ (p.status(), "Nessun plugin caricato");
    EXPECT_FALSE (p.isLoading());

    ASSERT_TRUE (pumpUntil ([&] { return p.hostedInstance() != nullptr && ! p.isLoading(); }));
    pumpFor (50);
    EXPECT_EQ (p.status(), "Many Knobs" + dot + "VST3") << "posted loads run in posting order";

    std::thread ([&] { p.unloadPlugin(); }).join();
    EXPECT_NE (p.hostedInstance(), nullptr);
    ASSERT_TRUE (pumpUntil ([&] { return p.hostedInstance() == nullptr; }));
    EXPECT_EQ (p.status(), "Nessun plugin caricato");
}
} // namespace brellin::test
