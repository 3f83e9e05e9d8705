// Protected hosting through the built bundles, from the DAW's thread: a project with
// isolated="1" runs its plug-in in brellin-guest and the DAW hears and sees what it does with the
// same project in its own process, bit for bit: the sound through the DAW's slot changes and
// automation points, the values it reads back, the slots' names and texts. A protected project
// and a protected preset (a real file, rendered by brellin-render in a process of its own) come
// back protected, with the same plug-in, state, values and sound. Exactly one guest runs per
// protected Brellin, and none outlives it.
#include "BuildPaths.h"
#include "DawSide.h"
#include "Lv2Plugins.h"
#include "ProgramRun.h"
#include "Vst3Host.h"
#include "engine/ParameterPoints.h"
#include "support/ChildProcesses.h"

#include <gtest/gtest.h>

namespace brellin::test
{
namespace
{
constexpr const char* overdriveUri = "http://drobilla.net/plugins/mda/Overdrive";
constexpr const char* jx10Uri = "http://drobilla.net/plugins/mda/JX10";
constexpr float valueTolerance = 1.0e-6f;

juce::String isolationOf (const juce::MemoryBlock& block)
{
    auto xml = juce::AudioProcessor::getXmlFromBinary (block.getData(), (int) block.getSize());
    return xml == nullptr ? juce::String ("(no document)") : xml->getStringAttribute ("isolated", "(none)");
}

size_t guests() { return childrenNamed ("brellin-guest").size(); }

juce::PluginDescription zamVst3 (const char* name)
{
    const juce::File bundle ("/usr/lib/vst3/" + juce::String (name) + ".vst3");
    return bundle.isDirectory() ? host::describeBundle (bundle) : juce::PluginDescription();
}

struct Point
{
    int slot;
    int offset;
    float value;
};

struct PlayCase
{
    const char* label;
    const char* bundle;
    const char* package; // where the plug-in comes from, for a skip when it is missing
    std::function<juce::PluginDescription()> describe;
    std::function<juce::MemoryBlock()> state; // the plug-in's own settings in the project, or none
    int slot;                                 // the DAW moves it before block movedAt
    float value;
    int pointSlot; // automated inside blocks pointsAt and pointsAt + 1
    /** Slots bound to read-only parameters that show the host's block size and rate (DPF's). The
        plug-in reports them from its processing, and a new instance starts from the values of
        the last one its process set up: what the DAW reads of them at the load and after each
        block is not compared, but once the slots have settled they show hostInfoTexts (the DAW's
        block size and rate), in-process and protected alike. */
    std::vector<int> hostInfoSlots = {};
    std::vector<const char*> hostInfoTexts = {};
};

constexpr int blocksPlayed = 12;
constexpr int movedAt = 3;
constexpr int pointsAt = 6;

const PlayCase playCases[] = {
    { "TriGain", paths::fxBundle, "the test tree", [] { return fixtureDescription ("fixture_trigain"); }, [] { return fixtureStateWith ("fixture_trigain", { 0.8f, 0.3f, 1.0f }); }, 0, 0.4f, 1 },
    { "ZamEQ2", paths::fxBundle, "zam-plugins", [] { return zamVst3 ("ZamEQ2"); }, nullptr, 3, 0.9f, 4, { 0, 1 }, { "256", "48000.000000" } },
    { "MdaOverdriveLv2", paths::fxBundle, "mda-lv2", [] { return describeLv2 (overdriveUri); }, nullptr, 0, 0.7f, 1 },
    { "ToneBoxInTheInstrument", paths::instrumentBundle, "the test tree", [] { return fixtureDescription ("fixture_tonebox"); }, [] { return fixtureStateWith ("fixture_tonebox", { 0.6f }); }, 0, 0.4f, 0 },
    { "MdaJX10Lv2InTheInstrument", paths::instrumentBundle, "mda-lv2", [] { return describeLv2 (jx10Uri); }, nullptr, 3, 0.2f, 0 },
};

void PrintTo (const PlayCase& c, std::ostream* os) { *os << c.label; }

std::string playName (const ::testing::TestParamInfo<PlayCase>& info) { return info.param.label; }

/** The points of block b of the play, on the case's automated slot. */
std::vector<Point> pointsOfBlock (const PlayCase& c, int b)
{
    if (b == pointsAt)
        return { { c.pointSlot, 64, 0.25f }, { c.pointSlot, 192, 0.75f } };

    if (b == pointsAt + 1)
        return { { c.pointSlot, 10, 0.5f } };

    return {};
}

/** What the DAW heard and saw of a play through a project. */
struct Take
{
    bool loaded = false;
    bool tookPoints = false; // this JUCE's VST3 hosting carried the automation points
    size_t guestsWhileHosting = 0;
    juce::String firstName;
    std::vector<float> startValues;         // the slots once the load has told the DAW
    bool startAsReference = false;          // ... and they were the reference's
    std::vector<float> samples;             // every block, channel after channel
    std::vector<std::vector<float>> values; // the slots after each block
    std::vector<float> endValues;           // the slots once settled after the play
    juce::StringArray names, texts;         // every slot's, at the end
    bool endAsReference = false;            // ... and they came to be the reference's
};

juce::StringArray textsOf (DawSide& daw)
{
    juce::StringArray texts;

    for (int i = 0; i < DawSide::slotCount; ++i)
        texts.add (daw.slot (i).getText (daw.slot (i).getValue(), 128));

    return texts;
}

/** Values and texts of the slots, but those a case does not compare. */
std::vector<float> compared (std::vector<float> values, const std::vector<int>& skipped)
{
    for (auto i : skipped)
        values[(size_t) i] = 0.0f;

    return values;
}

juce::StringArray compared (juce::StringArray texts, const std::vector<int>& skipped)
{
    for (auto i : skipped)
        texts.set (i, {});

    return texts;
}

bool sameValues (const std::vector<float>& a, const std::vector<float>& b)
{
    return a.size() == b.size() && std::equal (a.begin(), a.end(), b.begin(), [] (float x, float y) { return std::abs (x - y) < valueTolerance; });
}

/** Runs the DAW's loop until what it reads of the slots (values and texts, which Brellin brings
    up to date after each change) is the reference's, or, with none, has stopped changing for a
    while; true when it got there. */
bool settle (DawSide& daw, const std::vector<float>* values, const juce::StringArray* texts, const std::vector<int>& skipped)
{
    if (values != nullptr || texts != nullptr)
        return DawSide::pumpUntil ([&] {
            return (values == nullptr || sameValues (compared (daw.slotValues(), skipped), compared (*values, skipped)))
                   && (texts == nullptr || compared (textsOf (daw), skipped) == compared (*texts, skipped));
        }, 5000);

    auto lastValues = daw.slotValues();
    auto lastTexts = textsOf (daw);
    auto since = juce::Time::getMillisecondCounter();
    return DawSide::pumpUntil ([&] {
        const auto nowValues = daw.slotValues();
        const auto nowTexts = textsOf (daw);

        if (! sameValues (nowValues, lastValues) || nowTexts != lastTexts)
        {
            lastValues = nowValues;
            lastTexts = nowTexts;
            since = juce::Time::getMillisecondCounter();
        }

        return juce::Time::getMillisecondCounter() - since > 300;
    }, 5000);
}

/** Opens the project in a fresh Brellin of the case's bundle, waits until the plug-in names slot 1
    as in the reference take (without one: anything else than an unbound slot's name) and the DAW
    reads the values it did, then plays: a DAW change before block movedAt, automation points in
    two blocks, the DAW's loop not run meanwhile; at the end the DAW reads the slots' texts once
    they are up to date. */
Take play (const PlayCase& c, const juce::MemoryBlock& project, const Take* reference)
{
    const auto firstName = reference != nullptr ? reference->firstName : juce::String();
    Take take;
    DawSide daw (c.bundle, true);

    if (! daw.isOpen())
        return take;

    const auto unbound = daw.slot (0).getName (64);
    daw.open (project);

    if (! DawSide::pumpUntil ([&] {
            const auto name = daw.slot (0).getName (64);
            return firstName.isEmpty() ? name != unbound : name == firstName;
        }, 20000))
        return take;

    take.loaded = true;
    take.firstName = daw.slot (0).getName (64);
    take.guestsWhileHosting = guests();
    take.startAsReference = settle (daw, reference != nullptr ? &reference->startValues : nullptr, nullptr, c.hostInfoSlots);
    take.startValues = daw.slotValues();
    auto* points = dynamic_cast<juce::VST3ParameterPoints*> (&daw.instance());
    take.tookPoints = points != nullptr;

    for (int b = 0; b < blocksPlayed; ++b)
    {
        if (b == movedAt)
            daw.setSlot (c.slot, c.value);

        for (const auto& p : pointsOfBlock (c, b))
            if (points != nullptr)
                points->addParameterPoint (p.slot, p.offset, p.value);

        const auto& out = daw.processBlocks (1);

        for (int ch = 0; ch < out.getNumChannels(); ++ch)
            take.samples.insert (take.samples.end(), out.getReadPointer (ch), out.getReadPointer (ch) + out.getNumSamples());

        take.values.push_back (daw.slotValues());
    }

    take.endAsReference = settle (daw, reference != nullptr ? &reference->endValues : nullptr, reference != nullptr ? &reference->texts : nullptr, {});
    take.endValues = daw.slotValues();
    take.texts = textsOf (daw);

    for (int i = 0; i < DawSide::slotCount; ++i)
        take.names.add (daw.slot (i).getName (64));

    return take;
}

void expectSameValues (const std::vector<float>& seen, const std::vector<float>& expected, const juce::String& what)
{
    ASSERT_EQ (seen.size(), expected.size()) << what;

    for (size_t i = 0; i < seen.size(); ++i)
        EXPECT_NEAR (seen[i], expected[i], valueTolerance) << what << ", slot " << i + 1;
}

float rmsOf (const std::vector<float>& samples)
{
    double sum = 0.0;

    for (auto s : samples)
        sum += (double) s * s;

    return samples.empty() ? 0.0f : (float) std::sqrt (sum / (double) samples.size());
}

class Protected : public ::testing::TestWithParam<PlayCase>
{
protected:
    void TearDown() override
    {
        EXPECT_TRUE (DawSide::pumpUntil ([] { return guests() == 0; }, 5000)) << guests() << " brellin-guest outlived its Brellin";
    }
};
} // namespace

TEST_P (Protected, SoundsAndShowsAsInTheDawsProcess)
{
    const auto& c = GetParam();
    const auto desc = c.describe();

    if (desc.fileOrIdentifier.isEmpty())
        GTEST_SKIP() << c.label << " is not installed (" << c.package << ")";

    const auto project = host::makeBrellinState (desc, c.state != nullptr ? c.state() : juce::MemoryBlock());
    const auto inProcess = play (c, withIsolation (project, false), nullptr);
    ASSERT_TRUE (inProcess.loaded) << "in the DAW's process";
    ASSERT_TRUE (inProcess.startAsReference && inProcess.endAsReference) << "the slots never settled in the DAW's process";
    ASSERT_TRUE (inProcess.tookPoints) << "this JUCE's VST3 hosting takes no points inside a block (is it patched?)";
    const auto inGuest = play (c, withIsolation (project, true), &inProcess);
    ASSERT_TRUE (inGuest.loaded) << "protected: slot 1 never showed \"" << inProcess.firstName << "\"";
    EXPECT_TRUE (inGuest.startAsReference) << "protected, the load tells the DAW the values it tells it in-process";
    expectSameValues (compared (inGuest.startValues, c.hostInfoSlots), compared (inProcess.startValues, c.hostInfoSlots), "after the load");

    EXPECT_EQ (inProcess.guestsWhileHosting, 0u);
    EXPECT_EQ (inGuest.guestsWhileHosting, 1u);

    ASSERT_EQ (inGuest.samples.size(), inProcess.samples.size());
    EXPECT_GT (rmsOf (inProcess.samples), 1.0e-3f) << "the plug-in makes a sound";

    for (size_t i = 0; i < inProcess.samples.size(); ++i)
    {
        const auto perBlock = (size_t) DawSide::blockSize * 2;
        ASSERT_EQ (inGuest.samples[i], inProcess.samples[i])
            << "block " << i / perBlock << " channel " << (i % perBlock) / DawSide::blockSize << " sample " << i % DawSide::blockSize;
    }

    for (int b = 0; b < blocksPlayed; ++b)
        expectSameValues (compared (inGuest.values[(size_t) b], c.hostInfoSlots), compared (inProcess.values[(size_t) b], c.hostInfoSlots),
                          "after block " + juce::String (b));

    // The DAW's change and the last point hold on their slots.
    EXPECT_NEAR (inGuest.values.back()[(size_t) c.slot], c.slot == c.pointSlot ? 0.5f : c.value, valueTolerance);
    EXPECT_NEAR (inGuest.values.back()[(size_t) c.pointSlot], 0.5f, valueTolerance);

    EXPECT_TRUE (inGuest.endAsReference) << "protected, the slots' values and texts never came to be those in-process";
    expectSameValues (inGuest.endValues, inProcess.endValues, "settled at the end");

    for (int i = 0; i < DawSide::slotCount; ++i)
    {
        EXPECT_EQ (inGuest.names[i], inProcess.names[i]) << "slot " << i + 1;
        EXPECT_EQ (inGuest.texts[i], inProcess.texts[i]) << "slot " << i + 1 << " (" << inProcess.names[i] << ")";
    }

    // The plug-in's own report of the DAW's block size and rate reaches the DAW.
    ASSERT_EQ (c.hostInfoTexts.size(), c.hostInfoSlots.size());

    for (size_t k = 0; k < c.hostInfoSlots.size(); ++k)
    {
        const auto i = c.hostInfoSlots[k];
        EXPECT_EQ (inProcess.texts[i], juce::String (c.hostInfoTexts[k])) << "in the DAW's process, slot " << i + 1 << " (" << inProcess.names[i] << ")";
        EXPECT_EQ (inGuest.texts[i], juce::String (c.hostInfoTexts[k])) << "protected, slot " << i + 1 << " (" << inProcess.names[i] << ")";
    }
}

INSTANTIATE_TEST_SUITE_P (Plugins, Protected, ::testing::ValuesIn (playCases), playName);

//==============================================================================
namespace
{
struct RoundTripCase
{
    const char* label;
    const char* bundle;
    const char* presetFolder; // the variant's, under Documents/Brellin Preset
    const char* package;
    std::function<juce::PluginDescription()> describe;
    std::function<juce::MemoryBlock()> state;
    const char* firstName;
    int slot; // moved by the DAW before the save
    float value;
};

const RoundTripCase roundTripCases[] = {
    { "fx", paths::fxBundle, "Effetti", "the test tree", [] { return fixtureDescription ("fixture_trigain"); }, [] { return fixtureStateWith ("fixture_trigain", { 0.8f, 0.3f, 1.0f }); }, "Gain", 1, 0.65f },
    { "instrument", paths::instrumentBundle, "Strumenti", "mda-lv2", [] { return describeLv2 (jx10Uri); }, nullptr, "OSC Mix", 3, 0.2f },
};

void PrintTo (const RoundTripCase& c, std::ostream* os) { *os << c.label; }

std::string roundTripName (const ::testing::TestParamInfo<RoundTripCase>& info) { return info.param.label; }

/** What a block hosts: its PLUGIN description as XML, and its STATE. */
struct Hosted
{
    juce::String plugin;
    juce::MemoryBlock state;
};

Hosted hostedIn (const juce::MemoryBlock& block)
{
    Hosted h;
    juce::PluginDescription desc;

    if (host::readBrellinState (block, desc, h.state))
        h.plugin = desc.createXml()->toString();

    return h;
}

void expectSameHosted (const juce::MemoryBlock& seen, const juce::MemoryBlock& expected, const char* what)
{
    const auto a = hostedIn (seen), b = hostedIn (expected);
    EXPECT_FALSE (b.plugin.isEmpty()) << what;
    EXPECT_EQ (a.plugin, b.plugin) << what;
    EXPECT_TRUE (a.state == b.state) << what << ": the plug-in's state (" << a.state.getSize() << " bytes, expected " << b.state.getSize() << ")";
}

class ProtectedRoundTrip : public ::testing::TestWithParam<RoundTripCase>
{
protected:
    void TearDown() override
    {
        EXPECT_TRUE (DawSide::pumpUntil ([] { return guests() == 0; }, 5000)) << guests() << " brellin-guest outlived its Brellin";
    }
};
} // namespace

TEST_P (ProtectedRoundTrip, AProjectComesBackProtectedInAFreshInstance)
{
    const auto& c = GetParam();
    const auto desc = c.describe();

    if (desc.fileOrIdentifier.isEmpty())
        GTEST_SKIP() << desc.name << " is not installed (" << c.package << ")";

    // Protected, the DAW moves a slot, then saves its project.
    juce::MemoryBlock saved;
    std::vector<float> values;
    {
        DawSide daw (c.bundle, true);
        ASSERT_TRUE (daw.isOpen());
        daw.open (withIsolation (host::makeBrellinState (desc, c.state != nullptr ? c.state() : juce::MemoryBlock()), true));
        ASSERT_TRUE (daw.waitForSlotName (0, c.firstName, 20000)) << daw.slot (0).getName (64);
        ASSERT_EQ (guests(), 1u);
        daw.setSlot (c.slot, c.value);
        daw.processBlocks (2);
        saved = daw.save();
        values = daw.slotValues();
    }

    EXPECT_EQ (isolationOf (saved), "1");
    ASSERT_NEAR (values[(size_t) c.slot], c.value, valueTolerance);
    EXPECT_TRUE (DawSide::pumpUntil ([] { return guests() == 0; }, 5000)) << "the guest ends with its Brellin";

    // Reopened in a fresh instance: the DAW reads the values at once, the plug-in runs protected
    // again and sounds as the same project in the DAW's process.
    DawSide reopened (c.bundle, true);
    ASSERT_TRUE (reopened.isOpen());
    reopened.open (saved);
    expectSameValues (reopened.slotValues(), values, "right after the restore");
    ASSERT_TRUE (reopened.waitForSlotName (0, c.firstName, 20000)) << reopened.slot (0).getName (64);
    EXPECT_EQ (guests(), 1u);

    DawSide reference (c.bundle, true);
    ASSERT_TRUE (reference.isOpen());
    reference.open (withIsolation (saved, false));
    ASSERT_TRUE (reference.waitForSlotName (0, c.firstName, 20000));
    EXPECT_EQ (guests(), 1u) << "the reference runs in the DAW's process";

    for (int b = 0; b < 8; ++b)
    {
        const auto& heard = reopened.processBlocks (1);
        const auto& expected = reference.processBlocks (1);

        for (int ch = 0; ch < 2; ++ch)
            for (int i = 0; i < DawSide::blockSize; ++i)
                ASSERT_EQ (heard.getSample (ch, i), expected.getSample (ch, i)) << "block " << b << " channel " << ch << " sample " << i;
    }

    EXPECT_GT (reopened.processBlocks (1).getMagnitude (0, DawSide::blockSize), 1.0e-3f) << "the plug-in makes a sound";
    expectSameValues (reopened.slotValues(), values, "after playing");

    // Saved again: still protected, the same plug-in with the same state.
    const auto again = reopened.save();
    EXPECT_EQ (isolationOf (again), "1");
    expectSameHosted (again, saved, "saved again");
}

TEST_P (ProtectedRoundTrip, APresetFileComesBackProtectedInAProcessOfItsOwn)
{
    const auto& c = GetParam();
    const auto desc = c.describe();

    if (desc.fileOrIdentifier.isEmpty())
        GTEST_SKIP() << desc.name << " is not installed (" << c.package << ")";

    // The preset Brellin writes of a protected state: its block, whole (this process's HOME is a
    // temporary folder).
    juce::MemoryBlock block;
    {
        DawSide daw (c.bundle, true);
        ASSERT_TRUE (daw.isOpen());
        daw.open (withIsolation (host::makeBrellinState (desc, c.state != nullptr ? c.state() : juce::MemoryBlock()), true));
        ASSERT_TRUE (daw.waitForSlotName (0, c.firstName, 20000)) << daw.slot (0).getName (64);
        daw.setSlot (c.slot, c.value);
        daw.processBlocks (2);
        block = withIsolation (daw.save(), true);
    }

    const auto folder = juce::File::getSpecialLocation (juce::File::userDocumentsDirectory).getChildFile ("Brellin Preset").getChildFile (c.presetFolder);
    ASSERT_TRUE (folder.createDirectory());
    const auto protectedPreset = folder.getChildFile ("Protetto.brellin");
    const auto openPreset = folder.getChildFile ("Aperto.brellin");
    ASSERT_TRUE (protectedPreset.replaceWithData (block.getData(), block.getSize()));
    const auto unprotected = withIsolation (block, false);
    ASSERT_TRUE (openPreset.replaceWithData (unprotected.getData(), unprotected.getSize()));

    // brellin-render loads each preset in a process of its own, renders the test tone and saves the
    // preset again: the protected one sounds as the other, to the bit, and stays protected.
    const auto render = [&] (const juce::File& preset, const juce::String& name) {
        return runRenderTool ({ "--bundle", c.bundle, "--preset", preset.getFullPathName(), "--tone", "1", "--bits", "32", "--save-preset",
                                folder.getChildFile (name + " again.brellin").getFullPathName(),
                                folder.getChildFile (name + ".wav").getFullPathName() });
    };
    const auto protectedRun = render (protectedPreset, "Protetto");
    const auto openRun = render (openPreset, "Aperto");
    ASSERT_EQ (protectedRun.exitCode, 0u) << protectedRun.output;
    ASSERT_EQ (openRun.exitCode, 0u) << openRun.output;

    juce::MemoryBlock protectedSound, openSound, protectedAgain;
    ASSERT_TRUE (folder.getChildFile ("Protetto.wav").loadFileAsData (protectedSound));
    ASSERT_TRUE (folder.getChildFile ("Aperto.wav").loadFileAsData (openSound));
    EXPECT_GT (protectedSound.getSize(), (size_t) 48000 * 2 * 4);
    EXPECT_TRUE (protectedSound == openSound) << protectedRun.output << "\n" << openRun.output;

    ASSERT_TRUE (folder.getChildFile ("Protetto again.brellin").loadFileAsData (protectedAgain));
    EXPECT_EQ (isolationOf (protectedAgain), "1");
    expectSameHosted (protectedAgain, block, "the preset saved again");

    folder.deleteRecursively();
}

INSTANTIATE_TEST_SUITE_P (Variants, ProtectedRoundTrip, ::testing::ValuesIn (roundTripCases), roundTripName);
} // namespace brellin::test
