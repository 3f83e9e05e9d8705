// LV2 plug-ins from Debian's packages hosted inside the built bundles, seen from a DAW's thread
// (never Brellin's message thread): the sound equals the plug-in hosted directly, an LV2
// instrument plays, the slots carry the LV2 parameters' names and texts, a project brings back
// the plug-in's settings, and a missing URI or ports JUCE cannot map leave Brellin hosting
// nothing, with its audio untouched.
#include "BuildPaths.h"
#include "DawSide.h"
#include "Lv2Plugins.h"
#include "Vst3Host.h"

#include <gtest/gtest.h>

namespace brellin::test
{
namespace
{
constexpr const char* overdriveUri = "http://drobilla.net/plugins/mda/Overdrive";
constexpr const char* hallUri = "https://github.com/michaelwillis/dragonfly-reverb";
constexpr const char* jx10Uri = "http://drobilla.net/plugins/mda/JX10";
constexpr const char* xfadeUri = "http://gareus.org/oss/lv2/xfade";

/** Hosts desc in the bundle through a project, and waits until its first parameter names slot 1. */
void openHosting (DawSide& daw, const juce::PluginDescription& desc, const juce::String& firstName,
                  const juce::MemoryBlock& state = {})
{
    daw.open (host::makeBrellinState (desc, state));
    ASSERT_TRUE (daw.waitForSlotName (0, firstName)) << daw.slot (0).getName (64);
}

/** Blocks through Brellin and through the directly hosted plug-in, the same input (the test tone,
    or silence for an instrument) and the same held note: every sample equal. */
void expectSameSound (DawSide& daw, juce::AudioPluginInstance& direct, bool silentInput, int blocks)
{
    juce::AudioBuffer<float> buffer (2, DawSide::blockSize);

    for (int b = 0; b < blocks; ++b)
    {
        const auto first = daw.position();
        const auto& viaBrellin = daw.processBlocks (1);

        for (int ch = 0; ch < 2; ++ch)
            for (int i = 0; i < DawSide::blockSize; ++i)
                buffer.setSample (ch, i, silentInput ? 0.0f : host::testTone (ch, first + i));

        juce::MidiBuffer midi;
        midi.addEvent (juce::MidiMessage::noteOn (1, 60, (juce::uint8) 100), 0);
        direct.processBlock (buffer, midi);

        for (int ch = 0; ch < 2; ++ch)
            for (int i = 0; i < DawSide::blockSize; ++i)
                ASSERT_NEAR (viaBrellin.getSample (ch, i), buffer.getSample (ch, i), 1.0e-6f)
                    << "block " << b << " channel " << ch << " sample " << i;
    }

    EXPECT_GT (host::rmsOf (buffer), 1.0e-3f) << "the plug-in makes a sound";
}
} // namespace

TEST (Lv2InBundles, EffectsSoundAsWhenHostedDirectly)
{
    struct Case
    {
        const char* uri;
        const char* package;
        int slot;    // a parameter the DAW moves through its slot, or -1
        float value; // normalised
    };
    const Case cases[] = {
        { overdriveUri, "mda-lv2", 0, 0.6f },
        { hallUri, "dragonfly-reverb-lv2", -1, 0.0f },
        { hallUri, "dragonfly-reverb-lv2", 3, 0.2f },
    };

    for (const auto& c : cases)
    {
        const auto desc = describeLv2 (c.uri);
        SKIP_WITHOUT (desc, "mda-lv2 dragonfly-reverb-lv2");
        SCOPED_TRACE (desc.name + (c.slot >= 0 ? " with slot " + juce::String (c.slot + 1) + " moved" : juce::String()));

        auto direct = hostDirectly (desc);
        ASSERT_NE (direct, nullptr);
        DawSide daw (paths::fxBundle);
        ASSERT_TRUE (daw.isOpen());
        openHosting (daw, desc, direct->getParameters()[0]->getName (64));

        if (c.slot >= 0)
        {
            daw.setSlot (c.slot, c.value); // carried by the next block
            direct->getParameters()[c.slot]->setValue (c.value);
        }

        expectSameSound (daw, *direct, false, 40);
    }
}

TEST (Lv2InBundles, TheInstrumentPlaysAnLv2Synth)
{
    const auto desc = describeLv2 (jx10Uri);
    SKIP_WITHOUT (desc, "mda-lv2");

    auto direct = hostDirectly (desc);
    ASSERT_NE (direct, nullptr);
    DawSide daw (paths::instrumentBundle);
    ASSERT_TRUE (daw.isOpen());
    openHosting (daw, desc, "OSC Mix");
    expectSameSound (daw, *direct, true, 40);
}

TEST (Lv2InBundles, SlotsCarryTheLv2ParametersNamesAndTexts)
{
    const auto desc = describeLv2 (hallUri);
    SKIP_WITHOUT (desc, "dragonfly-reverb-lv2");

    auto direct = hostDirectly (desc);
    ASSERT_NE (direct, nullptr);
    const auto& params = direct->getParameters();
    DawSide daw (paths::fxBundle);
    openHosting (daw, desc, params[0]->getName (64));

    for (int i = 0; i < 128; ++i)
    {
        const auto expected = i < params.size() ? params[i]->getName (64) : "- " + juce::String (i + 1);
        EXPECT_EQ (daw.slot (i).getName (64), expected) << "slot " << i + 1;
    }

    // The DAW moves "Size" and then shows the plug-in's own text for the value.
    daw.setSlot (3, 0.25f);
    daw.processBlocks (1);
    const auto text = params[3]->getText (0.25f, 32);
    ASSERT_TRUE (text.isNotEmpty());
    EXPECT_TRUE (DawSide::pumpUntil ([&] { return daw.slot (3).getText (daw.slot (3).getValue(), 32) == text; }))
        << daw.slot (3).getText (daw.slot (3).getValue(), 32).toStdString() << " instead of " << text;
}

TEST (Lv2InBundles, AProjectBringsBackTheSettings)
{
    const auto desc = describeLv2 (hallUri);
    SKIP_WITHOUT (desc, "dragonfly-reverb-lv2");

    juce::MemoryBlock project;
    {
        DawSide daw (paths::fxBundle);
        openHosting (daw, desc, "Dry Level");
        daw.setSlot (3, 0.2f);  // Size
        daw.setSlot (13, 0.7f); // and another, saved at once, with no block after it
        daw.processBlocks (1);
        daw.setSlot (0, 0.3f);
        project = daw.save();
    }

    juce::PluginDescription saved;
    juce::MemoryBlock state;
    ASSERT_TRUE (host::readBrellinState (project, saved, state));
    EXPECT_EQ (saved.pluginFormatName, "LV2");
    EXPECT_EQ (saved.fileOrIdentifier, hallUri);

    DawSide reopened (paths::fxBundle);
    reopened.open (project);
    ASSERT_TRUE (reopened.waitForSlotName (0, "Dry Level"));
    ASSERT_TRUE (DawSide::pumpUntil ([&] { return std::abs (reopened.slotValues()[0] - 0.3f) < 1.0e-5f; }));
    EXPECT_NEAR (reopened.slotValues()[3], 0.2f, 1.0e-5f);
    EXPECT_NEAR (reopened.slotValues()[13], 0.7f, 1.0e-5f);

    auto direct = hostDirectly (desc);
    ASSERT_NE (direct, nullptr);
    for (const auto& [index, value] : { std::pair { 0, 0.3f }, { 3, 0.2f }, { 13, 0.7f } })
        direct->getParameters()[index]->setValue (value);

    expectSameSound (reopened, *direct, false, 40);
}

TEST (Lv2InBundles, WhatCannotBeHostedLeavesTheAudioUntouched)
{
    // A URI that is not installed fails to load; x42's xfade, whose ports JUCE 7.0.5 cannot map,
    // is refused instead of crashing the DAW in its first block.
    auto missing = describeLv2 (overdriveUri);
    SKIP_WITHOUT (missing, "mda-lv2");
    missing.fileOrIdentifier = "http://drobilla.net/plugins/mda/NotInstalled";
    missing.name = "Not Installed";
    const auto xfade = describeLv2 (xfadeUri);
    SKIP_WITHOUT (xfade, "x42-plugins");

    for (const auto& desc : { missing, xfade })
    {
        SCOPED_TRACE (desc.name);
        DawSide daw (paths::fxBundle);
        daw.open (host::makeBrellinState (desc, {}));

        // Brellin names the plug-in while it loads, and still once the load has failed: the
        // project keeps it for a machine that can host it.
        DawSide::pumpUntil ([] { return false; }, 1000);
        juce::PluginDescription named;
        juce::MemoryBlock state;
        EXPECT_TRUE (host::readBrellinState (daw.save(), named, state));
        EXPECT_EQ (named.fileOrIdentifier, desc.fileOrIdentifier);
        EXPECT_EQ (daw.slot (0).getName (64), "- 1");

        const auto first = daw.position();
        const auto& out = daw.processBlocks (4);
        const auto last = first + 3 * DawSide::blockSize;
        for (int ch = 0; ch < 2; ++ch)
            for (int i = 0; i < DawSide::blockSize; ++i)
                ASSERT_EQ (out.getSample (ch, i), host::testTone (ch, last + i));
    }
}
} // namespace brellin::test
