// LV2 controls and outputs through the built bundles, from a DAW's thread (never Brellin's message
// thread): a slot's value reaches the port as the port declares it (toggled, enumeration,
// integer, logarithmic), the plug-in then sounds as lv2apply makes it sound with that port value,
// the DAW reads back after saving and reopening the project what it read before, and a drum kit
// with many outputs plays its first ports through Brellin Instrument.
#include "BuildPaths.h"
#include "DawSide.h"
#include "Lv2Plugins.h"
#include "Vst3Host.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <gtest/gtest.h>

namespace brellin::test
{
namespace
{
constexpr const char* comboUri = "http://drobilla.net/plugins/mda/Combo";
constexpr const char* routeUri = "http://gareus.org/oss/lv2/stereoroute";
constexpr const char* compressorUri = "http://gareus.org/oss/lv2/darc#stereo";
constexpr const char* compDelayUri = "http://lsp-plug.in/plugins/lv2/comp_delay_mono";
constexpr const char* multiKitUris[] = { "http://gareus.org/oss/lv2/avldrums#BlackPearlMulti",
                                         "http://gareus.org/oss/lv2/avldrums#RedZeppelinMulti" };

/** The value a port has in an LV2 plug-in's saved state (the Turtle text lilv writes), or NaN. */
double portValueInState (const juce::MemoryBlock& state, const juce::String& symbol)
{
    const auto text = state.toString();
    const auto at = text.indexOf ("lv2:symbol \"" + symbol + "\"");
    const auto value = at < 0 ? -1 : text.indexOf (at, "pset:value");

    if (value < 0)
        return std::numeric_limits<double>::quiet_NaN();

    auto p = text.getCharPointer() + value + (int) std::strlen ("pset:value");
    return juce::CharacterFunctions::readDoubleValue (p);
}

/** The slot the DAW sees a parameter through, by its name, once Brellin hosts the plug-in. */
int slotNamed (DawSide& daw, const juce::String& name)
{
    int found = -1;
    DawSide::pumpUntil ([&] {
        for (int i = 0; i < DawSide::slotCount && found < 0; ++i)
            if (daw.slot (i).getName (64) == name)
                found = i;

        return found >= 0;
    });
    return found;
}

/** The test tone the DAW side feeds Brellin, on the plug-in's inputs (channel 0 for a mono one),
    in a WAV file for lv2apply. */
bool writeTone (const juce::File& file, int channels, int samples)
{
    juce::AudioBuffer<float> tone (channels, samples);

    for (int ch = 0; ch < channels; ++ch)
        for (int i = 0; i < samples; ++i)
            tone.setSample (ch, i, host::testTone (ch, i));

    file.deleteFile();
    std::unique_ptr<juce::OutputStream> out (file.createOutputStream().release());
    std::unique_ptr<juce::AudioFormatWriter> writer (
        juce::WavAudioFormat().createWriterFor (out.get(), DawSide::sampleRate, (unsigned int) channels, 32, {}, 0));

    if (writer == nullptr)
        return false;

    out.release(); // the writer owns it now
    return writer->writeFromAudioSampleBuffer (tone, 0, samples);
}

/** What lv2apply (Debian's lilv-utils) makes of the file with one port set: the plug-in run
    directly, outside JUCE. Empty when it could not run. */
juce::AudioBuffer<float> runLv2apply (const juce::String& uri, const juce::File& in, const juce::String& symbol, double portValue)
{
    const auto out = in.getSiblingFile ("lv2apply-out.wav");
    out.deleteFile();
    juce::ChildProcess lv2apply;

    if (! lv2apply.start (juce::StringArray { "lv2apply", "-i", in.getFullPathName(), "-o", out.getFullPathName(), "-c",
                                              symbol, juce::String (portValue, 9), uri })
        || ! lv2apply.waitForProcessToFinish (30000) || lv2apply.getExitCode() != 0)
        return {};

    juce::WavAudioFormat wav;
    std::unique_ptr<juce::AudioFormatReader> reader (wav.createReaderFor (out.createInputStream().release(), true));

    if (reader == nullptr)
        return {};

    juce::AudioBuffer<float> result ((int) reader->numChannels, (int) reader->lengthInSamples);
    reader->read (&result, 0, result.getNumSamples(), 0, true, true);
    return result;
}

bool lv2applyInstalled()
{
    return juce::File ("/usr/bin/lv2apply").existsAsFile();
}
} // namespace

TEST (Lv2Controls, SlotValuesReachThePortsAsTheyDeclare)
{
    if (! lv2applyInstalled())
        GTEST_SKIP() << "lilv-utils is not installed (apt-get install lilv-utils)";

    struct Case
    {
        const char* uri;
        const char* package;
        const char* name;   // the parameter the slot carries
        const char* symbol; // its port
        float slotValue;
        double portValue;
        const char* text;
    };
    // Plug-ins lv2apply can run (DPF's, as Dragonfly's and zam's, need a feature it lacks).
    const Case cases[] = {
        // lv2:toggled
        { comboUri, "mda-lv2", "Stereo", "stereo", 0.3f, 0.0, "Off" },
        { comboUri, "mda-lv2", "Stereo", "stereo", 0.7f, 1.0, "On" },
        { compDelayUri, "lsp-plugins-lv2", "Bypass", "enabled", 0.3f, 1.0, "Off" }, // lv2:enabled
        // lv2:enumeration
        { comboUri, "mda-lv2", "Model", "model", 0.3f, 0.33333333, "Small radio speaker" },
        { routeUri, "x42-plugins", "Channel Assignment", "routing", 0.3f, 2.0, "Downmix to Mono -0dB" },
        // lv2:integer
        { compDelayUri, "lsp-plugins-lv2", "Samples", "samp", 0.00193f, 19.0, "19" },
        // pprops:logarithmic, 30 ms to 3 s
        { compressorUri, "x42-plugins", "Release Time", "release", 0.25f, 0.0948683, "0.0948" },
    };
    constexpr int blocks = 24;
    const juce::TemporaryFile tone (".wav");

    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String (c.uri) + " \"" + c.name + "\" at " + juce::String (c.slotValue));
        const auto desc = describeLv2 (c.uri);
        SKIP_WITHOUT (desc, "mda-lv2 x42-plugins lsp-plugins-lv2");

        // The DAW moves the slot and reads back what it set; the text it shows is the port's.
        juce::MemoryBlock project;
        float before = -1.0f;
        {
            DawSide daw (paths::fxBundle);
            daw.open (host::makeBrellinState (desc, {}));
            const auto index = slotNamed (daw, c.name);
            ASSERT_GE (index, 0);
            daw.setSlot (index, c.slotValue);
            daw.processBlocks (2);
            before = daw.slotValues()[(size_t) index];
            EXPECT_NEAR (before, c.slotValue, 1.0e-6f);
            EXPECT_TRUE (DawSide::pumpUntil ([&] { return daw.slot (index).getText (before, 64).startsWith (c.text); }))
                << daw.slot (index).getText (before, 64);
            project = daw.save();
        }

        juce::PluginDescription saved;
        juce::MemoryBlock state;
        ASSERT_TRUE (host::readBrellinState (project, saved, state));
        EXPECT_NEAR (portValueInState (state, c.symbol), c.portValue, 1.0e-4 * std::abs (c.portValue) + 1.0e-6)
            << "the port got another value";

        // Reopened, the DAW reads the same value at once and once the plug-in is back, and Brellin
        // reports no other.
        DawSide reopened (paths::fxBundle);
        reopened.open (project);
        const auto atOnce = reopened.slotValues();
        const auto index = slotNamed (reopened, c.name);
        ASSERT_GE (index, 0);
        EXPECT_EQ (atOnce[(size_t) index], before);
        DawSide::pumpUntil ([] { return false; }, 300);
        EXPECT_EQ (reopened.slotValues()[(size_t) index], before);

        for (const auto& report : reopened.reports())
        {
            if (report.index == index)
            {
                EXPECT_NEAR (report.value, before, 1.0e-6f) << "the DAW was told another value";
            }
        }

        // The plug-in through Brellin sounds as the plug-in run by lv2apply with the port at that
        // value (a mono plug-in gets the DAW's first channel, and fills both of its outputs).
        const auto ins = desc.numInputChannels;
        ASSERT_TRUE (writeTone (tone.getFile(), ins, blocks * DawSide::blockSize));
        const auto direct = runLv2apply (c.uri, tone.getFile(), c.symbol, c.portValue);
        ASSERT_EQ (direct.getNumSamples(), blocks * DawSide::blockSize) << "lv2apply did not run";

        for (int b = 0; b < blocks; ++b)
        {
            const auto& out = reopened.processBlocks (1);

            for (int ch = 0; ch < 2; ++ch)
                for (int i = 0; i < DawSide::blockSize; ++i)
                    ASSERT_NEAR (out.getSample (ch, i),
                                 direct.getSample (juce::jmin (ch, direct.getNumChannels() - 1), b * DawSide::blockSize + i), 1.0e-5f)
                        << "block " << b << " channel " << ch << " sample " << i;
        }
    }
}

TEST (Lv2Controls, MultiOutputDrumsSoundThroughTheInstrument)
{
    for (const auto* uri : multiKitUris)
    {
        const auto desc = describeLv2 (uri);
        SKIP_WITHOUT (desc, "avldrums.lv2");
        SCOPED_TRACE (desc.name);

        // Offline, the kit is loaded in the block that asks for it, in Brellin and directly alike.
        DawSide daw (paths::instrumentBundle);
        ASSERT_TRUE (daw.isOpen());
        daw.instance().setNonRealtime (true);
        daw.instance().prepareToPlay (DawSide::sampleRate, DawSide::blockSize); // a DAW's offline render starts so
        daw.open (host::makeBrellinState (desc, {}));
        auto direct = hostDirectly (desc);
        ASSERT_NE (direct, nullptr);
        direct->setNonRealtime (true);

        juce::AudioBuffer<float> viaBrellin (2, DawSide::blockSize);
        juce::AudioBuffer<float> ports (direct->getTotalNumOutputChannels(), DawSide::blockSize);
        const auto play = [&] (juce::AudioPluginInstance& p, juce::AudioBuffer<float>& buffer, int note) {
            buffer.clear();
            juce::MidiBuffer midi;
            if (note > 0)
                midi.addEvent (juce::MidiMessage::noteOn (10, note, (juce::uint8) 100), 0);
            p.processBlock (buffer, midi);
        };

        // Brellin hosts it once a kick comes out of its first output.
        ASSERT_TRUE (DawSide::pumpUntil ([&] {
            play (daw.instance(), viaBrellin, 36);
            return viaBrellin.getMagnitude (0, 0, DawSide::blockSize) > 0.0f;
        }));

        for (int b = 0; b < 400; ++b) // both ring out
        {
            play (daw.instance(), viaBrellin, 0);
            play (*direct, ports, 0);
        }

        // Each note sounds through Brellin's two outputs as on the kit's first two ports: the
        // kick and the snare, with the hi-hat in their microphones.
        for (const auto note : { 36, 38, 42 })
        {
            SCOPED_TRACE ("note " + juce::String (note));
            float peak = 0.0f;

            for (int b = 0; b < 60; ++b)
            {
                play (daw.instance(), viaBrellin, b == 0 ? note : 0);
                play (*direct, ports, b == 0 ? note : 0);
                peak = juce::jmax (peak, viaBrellin.getMagnitude (0, DawSide::blockSize));

                for (int ch = 0; ch < 2; ++ch)
                    for (int i = 0; i < DawSide::blockSize; ++i)
                        ASSERT_NEAR (viaBrellin.getSample (ch, i), ports.getSample (ch, i), 1.0e-6f)
                            << "block " << b << " channel " << ch << " sample " << i;
            }

            EXPECT_GT (juce::Decibels::gainToDecibels (peak), -60.0f);
        }
    }
}
} // namespace brellin::test
