// The project state through the real VST3 boundary: a DAW hands each built Brellin bundle a state
// naming a fixture plug-in with that plug-in's own settings, sees the fixture's parameters on the
// slots, hears its processing, saves the project and reopens it in a fresh instance, and moves a
// slot itself. And brellin-render, run as a user runs it, rendering through a saved preset.
#include "BuildPaths.h"
#include "DawSide.h"
#include "ProgramRun.h"
#include "Vst3Host.h"
#include "support/TempFolder.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <gtest/gtest.h>

#include <cstring>
#include <functional>

namespace brellin::test
{
namespace
{
constexpr double rate = 48000.0;
constexpr int blockSize = 256;

struct Case
{
    const char* label;
    const char* bundle;
    const char* fixtureTarget;
    bool instrument;
    std::vector<float> settings;        // the fixture's first parameters, normalised
    std::vector<const char*> slotNames; // what the DAW then reads on the first slots
    /** What the fixture makes of the test tone, with slot 1 at value. */
    std::function<float (int ch, juce::int64 sample, float slot1)> expected;
};

const Case cases[] = {
    { "fx", paths::fxBundle, "fixture_trigain", false, { 0.6f, 0.3f, 1.0f }, { "Gain", "Offset", "Invert the polarity of both channels after gain and offset (long" }, [] (int ch, juce::int64 i, float gain) { return -(host::testTone (ch, i) * 2.0f * gain + (0.3f - 0.5f)); } },
    { "instrument", paths::instrumentBundle, "fixture_tonebox", true, { 0.6f }, { "Level" }, [] (int, juce::int64, float level) { return level * (100.0f / 127.0f); } }, // the held middle C
};

std::string nameOf (const ::testing::TestParamInfo<Case>& info) { return info.param.label; }

void PrintTo (const Case& c, std::ostream* os) { *os << c.label; }

class StateRoundTrip : public ::testing::TestWithParam<Case>
{
protected:
    std::unique_ptr<juce::AudioPluginInstance> openBrellin()
    {
        juce::String error;
        auto p = host::loadBundle (juce::File (GetParam().bundle), rate, blockSize, error);
        EXPECT_NE (p, nullptr) << error;

        if (p != nullptr)
        {
            p->enableAllBuses();
            p->prepareToPlay (rate, blockSize);
        }

        return p;
    }

    /** Waits, as a DAW would show it, until the fixture's first parameter name is on slot 1. */
    bool waitForFixture (juce::AudioPluginInstance& brellin)
    {
        return host::pumpUntil ([&] { return brellin.getParameters()[0]->getName (64) == GetParam().slotNames[0]; }, 10000);
    }

    /** Runs blocks of the test tone from the first sample on; checks every sample of every block
        from firstChecked on against the fixture with slot 1 at value. */
    void expectSound (juce::AudioPluginInstance& brellin, float slot1, int firstChecked = 0, int blocks = 4)
    {
        juce::AudioBuffer<float> buffer (2, blockSize);

        for (int b = 0; b < blocks; ++b)
        {
            const auto first = (juce::int64) b * blockSize;
            host::processTone (brellin, buffer, first);

            if (b < firstChecked)
                continue;

            for (int ch = 0; ch < 2; ++ch)
                for (int i = 0; i < blockSize; ++i)
                    ASSERT_NEAR (buffer.getSample (ch, i), GetParam().expected (ch, first + i, slot1), 1.0e-5f)
                        << "block " << b << " channel " << ch << " sample " << i;
        }
    }
};

/** The Brellin block at the start of a component state: the project state as Brellin wrote it,
    without what JUCE's VST3 wrapper appends after it. */
juce::MemoryBlock brellinPart (const juce::MemoryBlock& componentState)
{
    if (componentState.getSize() < 9)
        return {};

    const auto textBytes = (size_t) juce::ByteOrder::littleEndianInt (static_cast<const char*> (componentState.getData()) + 4);
    return juce::MemoryBlock (componentState.getData(), juce::jmin (componentState.getSize(), 9 + textBytes));
}
} // namespace

TEST_P (StateRoundTrip, HostedFixtureSurvivesSaveAndReopenThroughTheBundle)
{
    const auto& c = GetParam();
    const auto bundle = fixtureBundle (c.fixtureTarget);
    const auto fixtureDesc = host::describeBundle (bundle);
    ASSERT_TRUE (fixtureDesc.fileOrIdentifier.isNotEmpty()) << bundle.getFullPathName();

    // The fixture's own state with its settings, as Brellin's hosting stores it.
    juce::MemoryBlock fixtureState;
    {
        juce::String error;
        auto reference = host::loadBundle (bundle, rate, blockSize, error);
        ASSERT_NE (reference, nullptr) << error;

        for (size_t i = 0; i < c.settings.size(); ++i)
            reference->getParameters()[(int) i]->setValueNotifyingHost (c.settings[i]);

        reference->getStateInformation (fixtureState);
    }

    auto brellin = openBrellin();
    ASSERT_NE (brellin, nullptr);
    host::setComponentState (*brellin, host::makeBrellinState (fixtureDesc, fixtureState, true, "Round trip"));

    // The load runs on Brellin's own message thread; the DAW sees the new names on the slots.
    ASSERT_TRUE (waitForFixture (*brellin)) << "slot 1 is \"" << brellin->getParameters()[0]->getName (64) << "\"";

    for (size_t i = 0; i < c.slotNames.size(); ++i)
        EXPECT_EQ (brellin->getParameters()[(int) i]->getName (128), c.slotNames[i]) << "slot " << i + 1;

    expectSound (*brellin, c.settings[0]);

    // The saved project names the fixture with its state, byte for byte.
    const auto saved = host::getComponentState (*brellin);
    juce::PluginDescription savedDesc;
    juce::MemoryBlock savedState;
    ASSERT_TRUE (host::readBrellinState (saved, savedDesc, savedState));
    EXPECT_TRUE (savedDesc.createXml()->isEquivalentTo (fixtureDesc.createXml().get(), false));
    EXPECT_EQ (savedState, fixtureState);

    const auto doc = juce::AudioProcessor::getXmlFromBinary (saved.getData(), (int) saved.getSize());
    ASSERT_NE (doc, nullptr);
    EXPECT_EQ (doc->getStringAttribute ("window"), "1");
    EXPECT_EQ (doc->getStringAttribute ("preset"), "Round trip");

    // Reopened in a fresh instance: the same sound, and the same state again.
    {
        auto reopened = openBrellin();
        ASSERT_NE (reopened, nullptr);
        host::setComponentState (*reopened, saved);
        ASSERT_TRUE (waitForFixture (*reopened));
        expectSound (*reopened, c.settings[0]);
        EXPECT_EQ (brellinPart (host::getComponentState (*reopened)), brellinPart (saved));
    }

    // The DAW moves slot 1: the fixture follows, and the next save carries it.
    brellin->getParameters()[0]->setValueNotifyingHost (0.25f);
    expectSound (*brellin, 0.25f, 1);

    const auto moved = host::getComponentState (*brellin);
    auto reopened = openBrellin();
    ASSERT_NE (reopened, nullptr);
    host::setComponentState (*reopened, moved);
    ASSERT_TRUE (waitForFixture (*reopened));
    expectSound (*reopened, 0.25f);
}

INSTANTIATE_TEST_SUITE_P (Variants, StateRoundTrip, ::testing::ValuesIn (cases), nameOf);

//==============================================================================
namespace
{
/** The RMS level printed after label ("input: ...: RMS -14.9 dBFS"), as a gain. */
float printedRms (const juce::String& output, const juce::String& label)
{
    for (const auto& line : juce::StringArray::fromLines (output))
        if (line.startsWith (label))
            return juce::Decibels::decibelsToGain (line.fromFirstOccurrenceOf ("RMS ", false, false).getFloatValue());

    return -1.0f;
}

/** Renders one second of the test tone through Brellin FX hosting host (a VST3 bundle or an LV2
    URI) with slots set, saves that as a preset, then renders again from the preset alone. */
struct PresetRenders
{
    ProgramRun made, again;
    bool identical = false;
};

PresetRenders renderThroughAPreset (const juce::File& dir, const juce::String& host, const juce::StringArray& sets)
{
    PresetRenders r;
    const auto preset = dir.getChildFile ("made.brellin");
    const auto first = dir.getChildFile ("first.wav");
    const auto second = dir.getChildFile ("second.wav");

    juce::StringArray args { "--bundle", paths::fxBundle, "--host", host };
    for (const auto& s : sets)
        args.addArray ({ "--set", s });
    args.addArray ({ "--tone", "1", "--bits", "32", "--save-preset", preset.getFullPathName(), first.getFullPathName() });
    r.made = runRenderTool (args);

    if (r.made.exitCode != 0 || ! preset.existsAsFile())
        return r;

    r.again = runRenderTool ({ "--bundle", paths::fxBundle, "--preset", preset.getFullPathName(), "--tone", "1", "--bits", "32",
                               second.getFullPathName() });
    juce::MemoryBlock a, b;
    r.identical = r.again.exitCode == 0 && first.loadFileAsData (a) && second.loadFileAsData (b) && a == b;
    return r;
}

juce::File freshRenderFolder()
{
    return makeTemporaryFolder ("brellin-render");
}
} // namespace

TEST (RenderTool, RendersThroughABundleWithASavedPreset)
{
    const auto dir = freshRenderFolder();
    const juce::String triGain = fixtureBundle ("fixture_trigain").getFullPathName();

    // Host Tri Gain, move two slots from the DAW's side, render, save the state as a preset; the
    // preset alone brings back the plug-in and its settings: the very same render.
    const auto r = renderThroughAPreset (dir, triGain, { "1=0.8", "2=0.3" });
    ASSERT_EQ (r.made.exitCode, 0u) << r.made.output;
    EXPECT_TRUE (r.made.output.contains ("hosted: \"Tri Gain\" (VST3")) << r.made.output;
    EXPECT_TRUE (r.made.output.contains ("1 \"Gain\", 2 \"Offset\"")) << r.made.output;
    EXPECT_TRUE (r.identical) << r.again.output;
    EXPECT_TRUE (r.again.output.contains ("preset: made.brellin")) << r.again.output;

    // Tri Gain at gain 0.8 and offset 0.3 on a zero-mean tone: out^2 = (1.6 in)^2 + 0.2^2 on average.
    const auto in = printedRms (r.made.output, "input:");
    const auto out = printedRms (r.made.output, "output:");
    ASSERT_GT (in, 0.0f) << r.made.output;
    EXPECT_NEAR (juce::Decibels::gainToDecibels (out), juce::Decibels::gainToDecibels (std::sqrt (2.56f * in * in + 0.04f)), 0.2f)
        << r.made.output;

    // A file that is not a preset fails, says so, and writes nothing.
    const auto bad = dir.getChildFile ("bad.brellin");
    bad.replaceWithText ("not a preset");
    const auto refused = runRenderTool ({ "--bundle", paths::fxBundle, "--preset", bad.getFullPathName(), "--timeout", "1",
                                          "--tone", "1", dir.getChildFile ("bad.wav").getFullPathName() });
    EXPECT_EQ (refused.exitCode, 1u) << refused.output;
    EXPECT_TRUE (refused.output.contains ("not a Brellin preset")) << refused.output;
    EXPECT_FALSE (dir.getChildFile ("bad.wav").exists());

    dir.deleteRecursively();
}

TEST (RenderTool, AnLv2PluginNamedByItsUriComesBackFromItsPreset)
{
    // mda Overdrive (mda-lv2): deterministic, so the render from the preset must be the same
    // file, which it is only if the preset brought back the moved settings too.
    constexpr const char* overdrive = "http://drobilla.net/plugins/mda/Overdrive";
    if (! juce::File ("/usr/lib/lv2/mda.lv2").isDirectory())
        GTEST_SKIP() << "mda-lv2 is not installed (apt-get install mda-lv2)";

    const auto dir = freshRenderFolder();
    const auto r = renderThroughAPreset (dir, overdrive, { "1=0.9", "3=0.2" });
    ASSERT_EQ (r.made.exitCode, 0u) << r.made.output;
    EXPECT_TRUE (r.made.output.contains ("(LV2, " + juce::String (overdrive) + ")")) << r.made.output;
    EXPECT_TRUE (r.identical) << r.again.output;

    // ... and the settings did change the sound: the same plug-in as it loads sounds otherwise.
    const auto plain = runRenderTool ({ "--bundle", paths::fxBundle, "--host", overdrive, "--tone", "1", "--bits", "32",
                                        dir.getChildFile ("plain.wav").getFullPathName() });
    ASSERT_EQ (plain.exitCode, 0u) << plain.output;
    juce::MemoryBlock a, b;
    ASSERT_TRUE (dir.getChildFile ("first.wav").loadFileAsData (a) && dir.getChildFile ("plain.wav").loadFileAsData (b));
    EXPECT_NE (a, b);

    dir.deleteRecursively();
}
TEST (RenderTool, EndsAsTheDawWouldWithSetsLatencyAndFailures)
{
    // What a DAW ends with: a slot moved to 0 right after the load (the value it had before the
    // load, which Brellin guards against as a late echo for a moment) holds; the latency an LV2
    // limiter reports from its first block is printed and taken out of the file, so the output
    // lines up with the input; a plug-in Brellin refuses is reported at once in Brellin's words.
    const auto dir = freshRenderFolder();
    const auto input = dir.getChildFile ("in.wav");
    {
        juce::AudioBuffer<float> tone (2, 24000);
        for (int ch = 0; ch < 2; ++ch)
            for (int i = 0; i < tone.getNumSamples(); ++i)
                tone.setSample (ch, i, host::testTone (ch, i)); // well under the limiter's threshold
        juce::WavAudioFormat wav;
        std::unique_ptr<juce::AudioFormatWriter> writer (
            wav.createWriterFor (new juce::FileOutputStream (input), 48000.0, 2, 32, {}, 0));
        ASSERT_NE (writer, nullptr);
        writer->writeFromAudioSampleBuffer (tone, 0, tone.getNumSamples());
    }

    const auto readWav = [] (const juce::File& f) {
        juce::WavAudioFormat wav;
        juce::AudioBuffer<float> b;
        if (std::unique_ptr<juce::AudioFormatReader> r (wav.createReaderFor (f.createInputStream().release(), true)); r != nullptr)
        {
            b.setSize ((int) r->numChannels, (int) r->lengthInSamples);
            r->read (&b, 0, b.getNumSamples(), 0, true, true);
        }
        return b;
    };
    const auto in = readWav (input);

    struct Case
    {
        const char* what;
        juce::String host;
        juce::StringArray extra;
        juce::uint32 exitCode;
        const char* printed;
        std::function<void (const juce::AudioBuffer<float>& out)> check;
    };
    const Case cases[] = {
        { "a slot set to 0 right after the load", fixtureBundle ("fixture_trigain").getFullPathName(), { "--set", "1=0" }, 0, "set slot 1 \"Gain\" to 0.000", [] (const juce::AudioBuffer<float>& out) { EXPECT_LT (out.getMagnitude (0, out.getNumSamples()), 1.0e-6f) << "gain 0 is silence"; } },
        { "an LV2 limiter's latency", "http://gareus.org/oss/lv2/dpl#stereo", {}, 0, "latency 64 samples", [&] (const juce::AudioBuffer<float>& out) {
             ASSERT_EQ (out.getNumSamples(), in.getNumSamples());
             float worst = 0.0f;
             for (int ch = 0; ch < 2; ++ch)
                 for (int i = 0; i < in.getNumSamples(); ++i)
                     worst = juce::jmax (worst, std::abs (out.getSample (ch, i) - in.getSample (ch, i)));
             EXPECT_LT (worst, 1.0e-4f) << "the output lines up with the input";
         } },
        { "a plug-in Brellin refuses", "http://gareus.org/oss/lv2/xfade", {}, 1, "Brellin says \"Non riesco a caricare Stereo DJ X-Fade: ha porte audio che non so collegare\"", nullptr },
    };

    if (! juce::File ("/usr/lib/lv2/dpl.lv2").isDirectory())
        GTEST_SKIP() << "x42-plugins is not installed (apt-get install x42-plugins)";

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        const auto out = dir.getChildFile ("out.wav");
        out.deleteFile();
        juce::StringArray args { "--bundle", paths::fxBundle, "--host", c.host, "--bits", "32" };
        args.addArray (c.extra);
        args.addArray ({ input.getFullPathName(), out.getFullPathName() });

        const auto started = juce::Time::getMillisecondCounterHiRes();
        const auto r = runRenderTool (args);
        EXPECT_LT (juce::Time::getMillisecondCounterHiRes() - started, 10000.0) << "within its 20 s wait for the load";
        EXPECT_EQ (r.exitCode, c.exitCode) << r.output;
        EXPECT_TRUE (r.output.contains (c.printed)) << r.output;
        EXPECT_EQ (out.existsAsFile(), c.exitCode == 0);

        if (c.check != nullptr && out.existsAsFile())
            c.check (readWav (out));
    }

    dir.deleteRecursively();
}
} // namespace brellin::test
