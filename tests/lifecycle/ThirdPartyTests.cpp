// Plug-ins that neither JUCE nor we wrote: Debian's zam-plugins (DPF, VST3), mono and stereo,
// some with a sidechain input and read-only meters. Brellin fits their buses, adapts its audio
// path to their channel counts, binds the slots to their parameters, and their output follows
// the settings the DAW makes through the slots.
#include "support/TestSeam.h"
#include "lifecycle/LifecycleSupport.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

namespace brellin::test
{
namespace
{
/** A 1 kHz sine at -20 dBFS on both channels. */
void fillSine (juce::AudioBuffer<float>& b, int startSample)
{
    for (int ch = 0; ch < b.getNumChannels(); ++ch)
        for (int i = 0; i < b.getNumSamples(); ++i)
            b.setSample (ch, i, 0.1f * std::sin (juce::MathConstants<float>::twoPi * 1000.0f * (float) (startSample + i) / 48000.0f));
}

/** The output level relative to the input, in dB, over the last of several blocks. */
float gainDb (HostProcessor& p, int channel)
{
    juce::AudioBuffer<float> buffer (2, 480);
    juce::MidiBuffer midi;
    float in = 0.0f, out = 0.0f;

    for (int block = 0; block < 40; ++block)
    {
        fillSine (buffer, block * 480);
        in = buffer.getRMSLevel (0, 0, 480);
        p.processBlock (buffer, midi);
        out = buffer.getRMSLevel (channel, 0, 480);
    }

    return juce::Decibels::gainToDecibels (out / in, -200.0f);
}

int slotNamed (HostProcessor& p, const juce::String& name)
{
    for (int i = 0; i < SlotCount; ++i)
        if (p.slot (i).getName (64) == name)
            return i;

    return -1;
}
} // namespace

TEST (ThirdParty, ZamPluginsThroughTheSlots)
{
    struct Case
    {
        const char* bundle;
        int mainInputs, outputs;
        bool sidechain;
        const char* gainParameter; // a dB setting, 0 dB at its default
        float settingValue;        // normalised value to set through the slot
    };
    const Case cases[] = {
        { "ZamGEQ31", 1, 1, false, "Master Gain", 0.75f },
        { "ZamComp", 1, 1, true, "Makeup", 0.5f },
        { "ZamCompX2", 2, 2, true, "Makeup", 0.5f },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.bundle);
        const juce::File bundle ("/usr/lib/vst3/" + juce::String (c.bundle) + ".vst3");

        if (! bundle.isDirectory())
            GTEST_SKIP() << "zam-plugins is not installed (apt-get install zam-plugins)";

        HostProcessor p;
        prepareStereo (p, 48000.0, 480);
        const auto desc = describeVst3 (bundle);
        ASSERT_TRUE (loadAndWait (p, desc)) << p.status();
        EXPECT_EQ (p.status(), desc.name + juce::String::fromUTF8 ("  \xc2\xb7  ") + "VST3");

        // Buses: the main input kept at the plug-in's own width (it refuses ours), the
        // sidechain switched off, the main output as the plug-in has it.
        auto& inst = *p.hostedInstance();
        EXPECT_EQ (inst.getBusCount (true), c.sidechain ? 2 : 1);
        if (c.sidechain)
        {
            EXPECT_FALSE (inst.getBus (true, 1)->isEnabled());
        }
        // The instrument variant asks for no input; a plug-in that insists keeps its own (and
        // gets silence).
        if (isInstrumentBuild())
        {
            EXPECT_LE (inst.getTotalNumInputChannels(), c.mainInputs);
        }
        else
        {
            EXPECT_EQ (inst.getTotalNumInputChannels(), c.mainInputs);
        }
        EXPECT_EQ (inst.getTotalNumOutputChannels(), c.outputs);

        // The slots mirror the plug-in's parameters, read-only meters included.
        const auto& hosted = inst.getParameters();
        ASSERT_GT (hosted.size(), 3);
        for (int i = 0; i < juce::jmin (SlotCount, hosted.size()); ++i)
            ASSERT_EQ (p.slot (i).getName (64), hosted[i]->getName (64));
        for (int i = hosted.size(); i < SlotCount; ++i)
            ASSERT_EQ (HostProcessorTestSeam::boundParams (p)[i], nullptr);

        const auto slot = slotNamed (p, c.gainParameter);
        ASSERT_GE (slot, 0);

        if (isInstrumentBuild())
        {
            continue; // the instrument gives a hosted effect silence: nothing to measure
        }

        EXPECT_NEAR (gainDb (p, 0), 0.0f, 0.5f);
        EXPECT_NEAR (gainDb (p, 1), 0.0f, 0.5f) << "a mono plug-in's output fills both DAW channels";

        // The DAW sets the gain through the slot; the plug-in says in dB what that means.
        p.slot (slot).setValue (c.settingValue);
        const auto expectedDb = hosted[slot]->getText (c.settingValue, 32).getFloatValue();
        ASSERT_GT (std::abs (expectedDb), 1.0f) << "the setting should change the level";
        EXPECT_NEAR (gainDb (p, 0), expectedDb, 0.5f);
        EXPECT_NEAR (gainDb (p, 1), expectedDb, 0.5f);
        EXPECT_NEAR (p.slot (slot).getValue(), c.settingValue, 1.0e-6f);
    }
}
} // namespace brellin::test
