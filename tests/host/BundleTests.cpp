// The built bundles as a DAW sees them: the module's factory, the instance through JUCE's VST3
// hosting (identity, the 128 slots, layouts, audio), and the host program run as a DAW would.
#include "BuildPaths.h"
#include "Vst3Host.h"

#include <gtest/gtest.h>

namespace brellin::test
{
namespace
{
using Set = juce::AudioChannelSet;

// One row per built bundle. The tests are written once and use instrument to pick the expectation
// wherever the two kinds differ.
struct Variant
{
    const char* label;
    const char* bundle;
    const char* name;
    const char* code; // plug-in code as hex
    bool instrument;
};

const Variant variants[] = {
    { "fx", paths::fxBundle, "Brellin FX", "42726C66", false },
    { "instrument", paths::instrumentBundle, "Brellin Instrument", "42726C69", true },
};

// Runs each TEST_P once per row of variants. Every test loads its own instance, so no state
// carries over from one test to the next.
class Bundle : public ::testing::TestWithParam<Variant>
{
protected:
    // A failed load is recorded here with JUCE's error text, but EXPECT does not stop the test and
    // null is still returned. Callers must therefore assert the pointer before they use it.
    std::unique_ptr<juce::AudioPluginInstance> load (int block = 256)
    {
        juce::String error;
        auto p = host::loadBundle (juce::File (GetParam().bundle), 48000.0, block, error);
        EXPECT_NE (p, nullptr) << error;
        return p;
    }
};

// googletest appends this to the test name, so labels must be unique and hold only letters, digits
// and underscores.
std::string nameOf (const ::testing::TestParamInfo<Variant>& info) { return info.param.label; }

// googletest finds this by argument-dependent lookup. Without it a failure would print the
// struct's raw bytes, pointers included.
void PrintTo (const Variant& v, std::ostream* os) { *os << v.label; }

// For the instrument, in is ignored and the input list stays empty, because the layout must list
// as many buses as the plug-in has.
juce::AudioProcessor::BusesLayout layoutOf (Set in, Set out, bool instrument)
{
    juce::AudioProcessor::BusesLayout l;
    if (! instrument)
        l.inputBuses.add (in);
    l.outputBuses.add (out);
    return l;
}
} // namespace

TEST_P (Bundle, FactoryClasses)
{
    const auto& v = GetParam();
    const auto info = host::readFactory (juce::File (v.bundle));
    // The remaining checks read fields that mean nothing when the factory could not be read, so
    // the test stops here.
    ASSERT_TRUE (info.error.isEmpty()) << info.error;

    EXPECT_EQ (info.vendor, "Ardmoor");
    EXPECT_TRUE (info.url.isNotEmpty());
    EXPECT_EQ (info.email, "");
    EXPECT_EQ (info.flags, 16);

    // A class id is 32 hex digits: 16 that depend on the class category, then this tail of 8 for
    // the maker and 8 for the plug-in. The effect's component is thus
    // ABCDEF019182FAEB4B77656D42726C66. DAWs find a project's plug-in by this id, so a change here
    // means that saved projects no longer find theirs.
    const juce::String tail = juce::String ("4B77656D") + v.code; // 'Kwem' then the plug-in code
    const struct
    {
        const char* category;
        const char* firstWords;
    } expected[] = {
        { "Audio Module Class", "ABCDEF019182FAEB" },
        { "Component Controller Class", "ABCDEF011234ABCD" },
    };

    for (const auto& e : expected)
    {
        // Looked up by category, so the order in which the factory lists its classes does not
        // matter.
        const auto it = std::find_if (info.classes.begin(), info.classes.end(),
                                      [&] (const host::FactoryClass& c) { return c.category == e.category; });
        ASSERT_NE (it, info.classes.end()) << e.category;
        EXPECT_EQ (it->cid, juce::String (e.firstWords) + tail) << e.category;
        EXPECT_EQ (it->name, v.name);
        EXPECT_EQ (it->vendor, "Ardmoor");
        EXPECT_EQ (it->version, "1.0.1");
        EXPECT_TRUE (it->sdkVersion.startsWith ("VST 3.")) << it->sdkVersion;
        EXPECT_EQ (it->subCategories, v.instrument ? "Instrument" : "Fx");
        EXPECT_EQ (it->classFlags, v.instrument ? 2u : 0u);
        EXPECT_EQ (it->cardinality, 0x7FFFFFFF);
    }

#if JUCE_MAJOR_VERSION >= 8
    EXPECT_EQ (info.classes.size(), 3u); // with the compatibility class
#else
    EXPECT_EQ (info.classes.size(), 2u); // JUCE 7's wrapper has no compatibility class
#endif
}

TEST_P (Bundle, IdentityAndSlotsAsTheDawSeesThem)
{
    const auto& v = GetParam();
    auto p = load();
    ASSERT_NE (p, nullptr);

    const auto d = p->getPluginDescription();
    EXPECT_EQ (d.name, v.name);
    EXPECT_EQ (d.manufacturerName, "Ardmoor");
    EXPECT_EQ (d.version, "1.0.1");
    EXPECT_EQ (d.isInstrument, v.instrument);
    EXPECT_TRUE (p->acceptsMidi());
    EXPECT_FALSE (p->producesMidi());
    EXPECT_TRUE (p->hasEditor());

    const auto& params = p->getParameters();
    // At least 128, since the wrapper's own parameters follow the slots. It is an ASSERT because
    // the loop below indexes all 128.
    ASSERT_GE (params.size(), 128);

    for (int i = 0; i < 128; ++i)
    {
        auto* hosted = dynamic_cast<juce::HostedAudioProcessorParameter*> (params[i]);
        ASSERT_NE (hosted, nullptr);
        const auto id = "p" + juce::String (i + 1);
        // The VST3 wrapper turns the string id into a number by hashing it and clearing the top
        // bit, and the host reports that number as text. Automation is stored against it, so the
        // strings "p1" to "p128" have to stay as they are.
        EXPECT_EQ (hosted->getParameterID(), juce::String (id.hashCode() & 0x7fffffff)) << id;
        EXPECT_EQ (params[i]->getName (64), "- " + juce::String (i + 1));
        EXPECT_EQ (params[i]->getText (params[i]->getValue(), 32), "0%");
        EXPECT_EQ (params[i]->getValue(), 0.0f);
        EXPECT_TRUE (params[i]->isAutomatable());
    }

    // Worked by hand: 'p' is 112 and '1' is 49, so the hash is 112 * 31 + 49 = 3521. The literal
    // pins the numbering itself, which the loop above only compares with the same hash function.
    EXPECT_EQ (juce::String ("p1").hashCode() & 0x7fffffff, 3521);

    // After the slots the framework's wrapper adds only its bypass switch and its MIDI-CC
    // emulation (JUCE plug-ins with MIDI input); none of them is named like a slot.
    int bypass = 0;
    for (int i = 128; i < params.size(); ++i)
    {
        const auto name = params[i]->getName (64);
        bypass += name == "Bypass" ? 1 : 0;
        EXPECT_TRUE (name == "Bypass" || name.startsWith ("MIDI CC")) << name;
    }
    EXPECT_EQ (bypass, 1);
}

TEST_P (Bundle, LayoutsAcceptedAndRefused)
{
    const auto& v = GetParam();
    auto p = load();
    ASSERT_NE (p, nullptr);

    // effect and instrument hold the answer expected from each kind of bundle. A disabled input
    // marks a row meant for the instrument.
    struct Case
    {
        Set in, out;
        bool effect, instrument;
    };
    // The effect takes mono or stereo and may widen but not narrow: 1 to 2 channels passes, 2 to 1
    // is refused. The instrument gives mono or stereo, and 5.1 is refused by both.
    const Case cases[] = {
        { Set::mono(), Set::mono(), true, false },
        { Set::mono(), Set::stereo(), true, false },
        { Set::stereo(), Set::stereo(), true, false },
        { Set::stereo(), Set::mono(), false, false },
        { Set::create5point1(), Set::create5point1(), false, false },
        { Set::disabled(), Set::stereo(), false, true },
        { Set::disabled(), Set::mono(), false, true },
        { Set::disabled(), Set::create5point1(), false, false },
    };

    for (const auto& c : cases)
    {
        // Leaves the first five rows to the effect and the last three to the instrument.
        if (v.instrument != c.in.isDisabled())
            continue; // the instrument has no input bus to ask about; a VST3 effect's input is
                      // switched off by deactivating the bus, not through its arrangement

        EXPECT_EQ (p->checkBusesLayoutSupported (layoutOf (c.in, c.out, v.instrument)), v.instrument ? c.instrument : c.effect)
            << c.in.getDescription() << " -> " << c.out.getDescription();
    }

    if (v.instrument)
    {
        EXPECT_EQ (p->getBusCount (true), 0);
    }
}

// With no plug-in loaded the effect must hand its input through and the instrument must stay
// silent. The comparison is exact and sample for sample, so even a gain rounding or one sample of
// delay would fail.
TEST_P (Bundle, AudioWithNothingHosted)
{
    const auto& v = GetParam();
    auto p = load();
    ASSERT_NE (p, nullptr);
    p->enableAllBuses();
    p->prepareToPlay (48000.0, 256);

    juce::AudioBuffer<float> buffer (2, 256);
    for (int b = 0; b < 6; ++b)
    {
        // The third argument is the block's first sample, which keeps the tone continuous across
        // blocks: the last block covers samples 1280 to 1535.
        host::processTone (*p, buffer, b * 256);

        for (int ch = 0; ch < 2; ++ch)
            for (int i = 0; i < 256; ++i)
                ASSERT_EQ (buffer.getSample (ch, i), v.instrument ? 0.0f : host::testTone (ch, b * 256 + i))
                    << "block " << b << " channel " << ch << " sample " << i;
    }

    // Released first, because the bus layout is to be changed only while the plug-in is not
    // prepared.
    p->releaseResources();

    if (! v.instrument)
    {
        // Mono in, stereo out: the input reaches both outputs.
        ASSERT_TRUE (p->setBusesLayout (layoutOf (Set::mono(), Set::stereo(), false)));
        p->prepareToPlay (48000.0, 128);
        // Two channels although the input is mono: JUCE processes in place, so the buffer needs
        // room for the larger of the input and output counts.
        juce::AudioBuffer<float> mono (2, 128);
        host::processTone (*p, mono, 0);
        for (int i = 0; i < 128; ++i)
        {
            ASSERT_EQ (mono.getSample (0, i), host::testTone (0, i));
            ASSERT_EQ (mono.getSample (1, i), host::testTone (0, i));
        }
        p->releaseResources();
    }
}

TEST_P (Bundle, HostProgramProvesIt)
{
    juce::ChildProcess child;
    ASSERT_TRUE (child.start (juce::StringArray { paths::hostProgram, GetParam().bundle }));
    // Read before waiting: this returns once the child closes its output, whereas a child blocked
    // on a full pipe would never exit.
    const auto output = child.readAllProcessOutput();
    EXPECT_TRUE (child.waitForProcessToFinish (30000));
    EXPECT_EQ (child.getExitCode(), 0u) << output;
    EXPECT_TRUE (output.contains (juce::String ("\"") + GetParam().name + "\" by Ardmoor, version 1.0.1")) << output;
    // The program's last word is its verdict; trimEnd drops the line break after it.
    EXPECT_TRUE (output.trimEnd().endsWith ("ok")) << output;
}

// googletest pairs suites and instantiations when it registers the tests, so the TEST_P below this
// line runs for both variants too.
INSTANTIATE_TEST_SUITE_P (Variants, Bundle, ::testing::ValuesIn (variants), nameOf);

TEST_P (Bundle, TheProgramIsNamedAsTheDawReadsIt)
{
    auto p = load();
    ASSERT_NE (p, nullptr);

    // The program list's one program is named, as a conformance validator wants it; asked of the
    // component on this thread, which is not Brellin's message thread.
    EXPECT_EQ (host::programNameNow (*p), "Predefinito");

    // A project with a preset: once Brellin has restored it, the program carries the preset's name.
    const auto fixture = host::describeBundle (juce::File (paths::fixtures[0].bundle));
    // The restore finishes on another thread after this call returns, hence the wait for the name
    // rather than a direct comparison.
    host::setComponentState (*p, host::makeBrellinState (fixture, {}, false, "Lead"));
    EXPECT_TRUE (host::pumpUntil ([&] { return host::programNameNow (*p) == "Lead"; }, 10000)) << host::programNameNow (*p);
}

// Both instances are alive at once, so anything the two bundles shared by mistake within a process
// could show. Their unique ids must differ for a host to tell them apart.
TEST (Bundles, BothInOneProcess)
{
    juce::String e1, e2;
    auto fx = host::loadBundle (juce::File (paths::fxBundle), 48000.0, 128, e1);
    auto inst = host::loadBundle (juce::File (paths::instrumentBundle), 48000.0, 128, e2);
    ASSERT_NE (fx, nullptr) << e1;
    ASSERT_NE (inst, nullptr) << e2;
    EXPECT_EQ (fx->getName(), "Brellin FX");
    EXPECT_EQ (inst->getName(), "Brellin Instrument");
    EXPECT_NE (fx->getPluginDescription().uniqueId, inst->getPluginDescription().uniqueId);
}
} // namespace brellin::test
