// JUCE's LV2 hosting as Brellin uses it, on installed plug-ins: a parameter's value, its steps,
// its texts and its value for a text follow what the port declares (toggled, enumeration,
// integer, logarithmic), the DAW's automation of such slots allocates nothing on the audio
// thread, and the first bus holds the plug-in's main group or, when it names none, its first
// ports.
#include "lifecycle/LifecycleSupport.h"
#include "support/AllocationCounter.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <thread>

namespace brellin::test
{
namespace
{
constexpr auto comboUri = "http://drobilla.net/plugins/mda/Combo";
constexpr auto earlyUri = "urn:dragonfly:early";
constexpr auto zamEq2Uri = "urn:zamaudio:ZamEQ2";
constexpr auto compDelayUri = "http://lsp-plug.in/plugins/lv2/comp_delay_mono";
constexpr auto multiKitUri = "http://gareus.org/oss/lv2/avldrums#BlackPearlMulti";
constexpr auto stereoKitUri = "http://gareus.org/oss/lv2/avldrums#BlackPearl";
constexpr double rate = 48000.0;
constexpr int blockSize = 256;

std::unique_ptr<juce::AudioPluginInstance> createLv2 (const char* uri)
{
    juce::LV2PluginFormat format;
    juce::OwnedArray<juce::PluginDescription> found;
    format.findAllTypesForFile (found, uri);

    if (found.isEmpty())
        return nullptr;

    juce::String error;
    auto instance = format.createInstanceFromDescription (*found[0], rate, blockSize, error);
    EXPECT_NE (instance, nullptr) << error;
    return instance;
}

juce::AudioProcessorParameter* parameterNamed (juce::AudioPluginInstance& p, const juce::String& name)
{
    for (auto* param : p.getParameters())
        if (param->getName (64) == name)
            return param;

    return nullptr;
}

constexpr int continuous = 0x7fffffff; // JUCE's default number of steps
} // namespace

TEST (Lv2PortValues, ParametersFollowWhatThePortDeclares)
{
    struct Case
    {
        const char* uri;
        const char* package;
        const char* name;
        float value;    // what a host sets
        float readBack; // what the parameter then gives: the value of the step it selected
        const char* text;
        int steps;
        bool discrete, boolean;
    };
    const juce::String modelSteps[] = { "D.I. (flat frequency response)",
                                        "Tradtional speaker simulator",
                                        "Small radio speaker",
                                        "Small combo (close mic)",
                                        "Small combo (far mic)",
                                        "Large stack (front mic)",
                                        "Large stack (side mic, scooped mids)" };
    const Case cases[] = {
        // lv2:toggled: off below one half.
        { comboUri, "mda-lv2", "Stereo", 0.3f, 0.0f, "Off", 2, true, true },
        { comboUri, "mda-lv2", "Stereo", 0.49f, 0.0f, "Off", 2, true, true },
        { comboUri, "mda-lv2", "Stereo", 0.5f, 1.0f, "On", 2, true, true },
        // lv2:enumeration: seven scale points, a seventh of the range each.
        { comboUri, "mda-lv2", "Model", 0.1f, 0.0f, "D.I. (flat frequency response)", 7, true, false },
        { comboUri, "mda-lv2", "Model", 0.3f, 2.0f / 6.0f, "Small radio speaker", 7, true, false },
        { comboUri, "mda-lv2", "Model", 0.5f, 0.5f, "Small combo (close mic)", 7, true, false },
        { comboUri, "mda-lv2", "Model", 1.0f, 1.0f, "Large stack (side mic, scooped mids)", 7, true, false },
        { comboUri, "mda-lv2", "Model", std::numeric_limits<float>::quiet_NaN(), 0.0f, "D.I. (flat frequency response)", 7, true,
          false }, // a broken host's value selects the first step
        // lv2:integer, 0 to 7, with a scale point for each program: rounded, and read as its label.
        { earlyUri, "dragonfly-reverb-lv2", "Program", 0.7f, 5.0f / 7.0f, "Floor Thirteen", 8, true, false },
        { earlyUri, "dragonfly-reverb-lv2", "Program", 0.3f, 2.0f / 7.0f, "Concert Venue", 8, true, false },
        // pprops:logarithmic, 20 Hz to 14 kHz: the middle of the travel is their geometric mean.
        { zamEq2Uri, "zam-plugins", "Frequency 1", 0.5f, 0.5f, "529.15", continuous, false, false },
        { zamEq2Uri, "zam-plugins", "Frequency 1", 0.25f, 0.25f, "102.87", continuous, false, false },
        // lsp's "Enabled" port (lv2:enabled, toggled) is JUCE's bypass parameter: 0.3 does not bypass.
        { compDelayUri, "lsp-plugins-lv2", "Bypass", 0.3f, 0.0f, "Off", 2, true, true },
        { compDelayUri, "lsp-plugins-lv2", "Bypass", 0.7f, 1.0f, "On", 2, true, true },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String (c.uri) + " \"" + c.name + "\" at " + juce::String (c.value));
        auto p = createLv2 (c.uri);

        if (p == nullptr)
            GTEST_SKIP() << c.package << " is not installed (apt-get install " << c.package << ")";

        auto* param = parameterNamed (*p, c.name);
        ASSERT_NE (param, nullptr);

        EXPECT_EQ (param->getNumSteps(), c.steps);
        EXPECT_EQ (param->isDiscrete(), c.discrete);
        EXPECT_EQ (param->isBoolean(), c.boolean);

        param->setValue (c.value);
        EXPECT_NEAR (param->getValue(), c.readBack, 1.0e-5f);
        // A logarithmic port's text is its frequency: compare the digits it shows with ours.
        const auto text = param->getText (c.value, 64);
        EXPECT_TRUE (text.startsWith (c.text)) << text;
        EXPECT_EQ (param->getText (param->getValue(), 64), text) << "the step it selected reads the same";

        // The value for its own text selects the same step again.
        const auto forText = param->getValueForText (text);
        EXPECT_EQ (param->getText (forText, 64), text);
        param->setValue (forText);
        EXPECT_NEAR (param->getValue(), c.readBack, 1.0e-4f);

        // A host that lists the steps gets the labels in order.
        if (juce::String (c.name) == "Model")
        {
            EXPECT_EQ (param->getAllValueStrings(), juce::StringArray (modelSteps, 7));
        }
    }
}

TEST (Lv2PortValues, AutomationOnTheAudioThreadAllocatesNothing)
{
    if (! ScopedAllocationCount::available())
        GTEST_SKIP() << "the sanitizer's allocator is not counted";

    juce::LV2PluginFormat format;
    juce::OwnedArray<juce::PluginDescription> found;
    format.findAllTypesForFile (found, comboUri);

    if (found.isEmpty())
        GTEST_SKIP() << "mda-lv2 is not installed (apt-get install mda-lv2)";

    HostProcessor p;
    prepareStereo (p, rate, blockSize);
    ASSERT_TRUE (loadAndWait (p, *found[0])) << p.status();

    // The toggle, the enumeration and a plain control, moved as the DAW's automation moves them:
    // from its audio thread, between blocks.
    std::vector<juce::AudioProcessorParameter*> moved;
    for (auto* slot : p.getParameters())
        if (slot->getName (64) == "Stereo" || slot->getName (64) == "Model" || slot->getName (64) == "Drive")
            moved.push_back (slot);
    ASSERT_EQ (moved.size(), 3u);

    std::size_t allocations = 0;
    std::thread audio ([&] {
        juce::AudioBuffer<float> buffer (2, blockSize);
        juce::MidiBuffer midi;
        fillTestSignal (buffer);
        p.processBlock (buffer, midi);

        const ScopedAllocationCount counter;
        for (int b = 0; b < 64; ++b)
        {
            for (auto* slot : moved)
                slot->setValue ((float) ((b * 7 + slot->getParameterIndex()) % 10) / 9.0f);

            p.processBlock (buffer, midi);
        }
        allocations = counter.count();
    });
    audio.join();
    EXPECT_EQ (allocations, 0u);
}

TEST (Lv2Buses, TheFirstBusHoldsTheMainGroupOrTheFirstPorts)
{
    auto multi = createLv2 (multiKitUri);
    auto stereoKit = createLv2 (stereoKitUri);
    auto combo = createLv2 (comboUri);

    if (multi == nullptr || stereoKit == nullptr || combo == nullptr)
        GTEST_SKIP() << "avldrums.lv2 or mda-lv2 is not installed";

    // mda Combo names its main groups, the stereo kit has no groups: both get them first, whole.
    EXPECT_EQ (combo->getBus (true, 0)->getCurrentLayout(), juce::AudioChannelSet::stereo());
    EXPECT_EQ (combo->getBus (false, 0)->getCurrentLayout(), juce::AudioChannelSet::stereo());
    EXPECT_EQ (stereoKit->getBus (false, 0)->getCurrentLayout().size(), 2);

    // The multi-output kit names no main group: its kick port comes first, its "Cymbals" and
    // "Percussions" pairs last. The kick sounds on the first channel, the hi-hat on the third.
    ASSERT_EQ (multi->getTotalNumOutputChannels(), 9);
    EXPECT_EQ (multi->getBus (false, 0)->getCurrentLayout().size(), 1);
    EXPECT_EQ (multi->getBus (false, multi->getBusCount (false) - 1)->getCurrentLayout().size(), 2);

    multi->setNonRealtime (true); // the kit is loaded in the first block
    multi->prepareToPlay (rate, blockSize);

    for (const auto& [note, loudest] : { std::pair { 36, 0 }, { 38, 1 }, { 42, 2 } })
    {
        SCOPED_TRACE ("note " + juce::String (note));
        juce::AudioBuffer<float> buffer (9, blockSize);
        std::vector<float> peaks (9, 0.0f);

        for (int b = 0; b < 40; ++b)
        {
            buffer.clear();
            juce::MidiBuffer midi;

            if (b == 1)
                midi.addEvent (juce::MidiMessage::noteOn (10, note, (juce::uint8) 100), 0);

            multi->processBlock (buffer, midi);

            for (int ch = 0; ch < 9; ++ch)
                peaks[(size_t) ch] = juce::jmax (peaks[(size_t) ch], buffer.getMagnitude (ch, 0, blockSize));
        }

        EXPECT_EQ (std::max_element (peaks.begin(), peaks.end()) - peaks.begin(), loudest);
        EXPECT_GT (peaks[(size_t) loudest], 0.05f);
    }
}
} // namespace brellin::test
