// LV2 plug-ins from Debian's packages (mda-lv2, x42-plugins, dragonfly-reverb-lv2) hosted by the
// processor through JUCE 7.0.5's LV2 format: the channels every port gets whatever the DAW's
// layout, a plug-in whose ports JUCE cannot map refused instead of run, values the DAW set kept
// across a re-prepare and a save, a missing URI, and the format's lilv world made only for a
// processor that hosts LV2.
#include "lifecycle/LifecycleSupport.h"
#include "platform/LazyLv2Format.h"
#include "support/TestSeam.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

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
} // namespace brellin::test
