// A DAW's automation inside a block, from the DAW's thread (never Brellin's message thread): the
// points of each slot's queue reach the hosted plug-in at their sample offsets, as they reach it
// inserted directly. Point Log (a VST3 module written without JUCE) shows every point it gets in
// its output: through Brellin FX it must sound as it does hosted directly, sample for sample. An
// LV2 plug-in takes its controls once per run: through Brellin it must sound as it does run
// directly in sub-blocks that start at the points. Points of Brellin's MIDI-CC parameters become
// controller messages at their offsets, in whole blocks and in sub-blocks alike.
#include "BuildPaths.h"
#include "DawSide.h"
#include "Vst3Host.h"
#include "engine/ParameterPoints.h"

#include <gtest/gtest.h>

#include <vector>

namespace brellin::test
{
namespace
{
constexpr int block = DawSide::blockSize;

struct Point
{
    int parameter; // Brellin's slot, or the plug-in's own parameter when hosted directly
    int offset;
    float value;
};

/** The block's points for p, as a DAW's parameter queues carry them. */
void addPoints (juce::AudioPluginInstance& p, const std::vector<Point>& points)
{
    auto* receiver = dynamic_cast<juce::VST3ParameterPoints*> (&p);
    ASSERT_NE (receiver, nullptr) << "this JUCE's VST3 hosting takes no points inside a block (is it patched?)";

    for (const auto& point : points)
        receiver->addParameterPoint (point.parameter, point.offset, point.value);
}

/** One block of silence in, through p, with these points. */
juce::AudioBuffer<float> runBlock (juce::AudioPluginInstance& p, const std::vector<Point>& points)
{
    addPoints (p, points);
    juce::AudioBuffer<float> buffer (2, block);
    buffer.clear();
    juce::MidiBuffer midi;
    p.processBlock (buffer, midi);
    return buffer;
}

/** What Point Log adds at a point's offset, once for each point there. */
constexpr float pointMark = 2.0f;

/** What Point Log plays for the points: channel c holds parameter c's value from each of its
    points on, starting from held[c], and a mark at each point; held ends at the last ones. */
juce::AudioBuffer<float> pointLogSound (const std::vector<Point>& points, float (&held)[2])
{
    juce::AudioBuffer<float> expected (2, block);

    for (int ch = 0; ch < 2; ++ch)
    {
        for (int i = 0; i < block; ++i)
        {
            float marks = 0.0f;

            for (const auto& point : points)
            {
                if (point.parameter == ch && point.offset == i)
                {
                    held[ch] = point.value;
                    marks += pointMark;
                }
            }

            expected.setSample (ch, i, held[ch] + marks);
        }
    }

    return expected;
}

void expectSameBlock (const juce::AudioBuffer<float>& actual, const juce::AudioBuffer<float>& expected, const char* side, int b)
{
    for (int ch = 0; ch < 2; ++ch)
        for (int i = 0; i < block; ++i)
            ASSERT_NEAR (actual.getSample (ch, i), expected.getSample (ch, i), 1.0e-6f)
                << side << ": block " << b << " channel " << ch << " sample " << i;
}

struct PointsCase
{
    const char* label;
    /** Points per block, one block after the other (an empty block: no automation). */
    std::vector<std::vector<Point>> blocks;
};

void PrintTo (const PointsCase& c, std::ostream* os) { *os << c.label; }

std::string caseName (const ::testing::TestParamInfo<PointsCase>& param) { return param.param.label; }

// Point Log's parameters start at 0.5; so do the slots bound to them.
const PointsCase pointsCases[] = {
    { "RampOnOneSlot", { { { 0, 0, 0.1f }, { 0, 64, 0.2f }, { 0, 128, 0.3f }, { 0, 192, 0.4f } }, {} } },
    { "TwoSlotsEachAtItsOffsets", { { { 0, 10, 0.9f }, { 0, 200, 0.15f }, { 1, 100, 0.33f }, { 1, 101, 0.34f } } } },
    { "OnePointInsideTheBlock", { { { 0, 77, 0.6f } }, { { 0, 0, 0.7f } } } },
    { "BackWhereItStarted", { { { 0, 64, 0.8f }, { 0, 192, 0.5f } }, {} } },
    { "TwoPointsAtOneOffset", { { { 1, 64, 0.3f }, { 1, 64, 0.4f }, { 1, 65, 0.45f } } } },
    { "OnTheLastSample", { { { 1, block - 1, 0.05f } }, { { 1, 3, 0.95f }, { 1, block - 2, 0.05f } } } },
    { "ARampOverBlocks", { { { 0, 0, 0.2f }, { 0, 128, 0.25f } }, { { 0, 0, 0.3f }, { 0, 128, 0.35f } }, { { 0, 0, 0.4f }, { 0, 128, 0.45f } } } },
};

class Automation : public ::testing::TestWithParam<PointsCase>
{
};
} // namespace

TEST_P (Automation, ReachesTheHostedVst3AtItsOffsets)
{
    const auto& c = GetParam();

    juce::String error;
    auto direct = host::loadBundle (fixtureBundle ("fixture_pointlog"), DawSide::sampleRate, block, error);
    ASSERT_NE (direct, nullptr) << error;
    direct->prepareToPlay (DawSide::sampleRate, block);

    DawSide daw (paths::fxBundle);
    ASSERT_TRUE (daw.isOpen());
    daw.open (host::makeBrellinState (fixtureDescription ("fixture_pointlog"), {}));
    ASSERT_TRUE (daw.waitForSlotName (0, "A")) << daw.slot (0).getName (64);
    ASSERT_TRUE (daw.waitForSlotName (1, "B"));
    ASSERT_TRUE (DawSide::pumpUntil ([&] { return std::abs (daw.slot (0).getValue() - 0.5f) < 1.0e-6f; }));
    runBlock (daw.instance(), {});

    float held[2] { 0.5f, 0.5f };

    for (int b = 0; b < (int) c.blocks.size(); ++b)
    {
        const auto& points = c.blocks[(size_t) b];
        const auto expected = pointLogSound (points, held);

        expectSameBlock (runBlock (*direct, points), expected, "hosted directly", b);
        expectSameBlock (runBlock (daw.instance(), points), expected, "through Brellin FX", b);

        // What the DAW reads back: each slot at the last of its points.
        for (int slot = 0; slot < 2; ++slot)
            EXPECT_NEAR (daw.slot (slot).getValue(), held[slot], 1.0e-6f) << "slot " << slot + 1 << " after block " << b;
    }

    // The next block without automation holds the last values throughout.
    float last[2] { held[0], held[1] };
    expectSameBlock (runBlock (daw.instance(), {}), pointLogSound ({}, last), "through Brellin FX, after", (int) c.blocks.size());
}

INSTANTIATE_TEST_SUITE_P (PointLog, Automation, ::testing::ValuesIn (pointsCases), caseName);

TEST (Automation, PointsOfBypassedBlocksArePlayedByNone)
{
    DawSide daw (paths::fxBundle);
    ASSERT_TRUE (daw.isOpen());
    daw.open (host::makeBrellinState (fixtureDescription ("fixture_pointlog"), {}));
    ASSERT_TRUE (daw.waitForSlotName (0, "A")) << daw.slot (0).getName (64);
    auto* bypass = daw.instance().getBypassParameter();
    ASSERT_NE (bypass, nullptr);

    // While the DAW bypasses Brellin, its automation goes on; the plug-in gets only where each
    // slot ended, one point at the start of the first block after the bypass.
    bypass->setValue (1.0f);
    runBlock (daw.instance(), { { 0, 50, 0.2f }, { 0, 150, 0.3f } });
    runBlock (daw.instance(), { { 1, 10, 0.7f }, { 1, 20, 0.8f } });
    bypass->setValue (0.0f);

    float held[2] { 0.5f, 0.5f };
    const std::vector<Point> whereTheyEnded { { 0, 0, 0.3f }, { 1, 0, 0.8f } };
    expectSameBlock (runBlock (daw.instance(), {}), pointLogSound (whereTheyEnded, held), "after the bypass", 0);
}

#if JUCE_PLUGINHOST_LV2
TEST (Automation, ReachesAHostedLv2AsSubBlocksStartingAtThePoints)
{
    static juce::LV2PluginFormat lv2;
    juce::OwnedArray<juce::PluginDescription> found;
    lv2.findAllTypesForFile (found, "http://drobilla.net/plugins/mda/Overdrive");

    if (found.isEmpty())
        GTEST_SKIP() << "mda-lv2 is not installed (apt-get install mda-lv2)";

    juce::String error;
    auto direct = lv2.createInstanceFromDescription (*found.getFirst(), DawSide::sampleRate, block, error);
    ASSERT_NE (direct, nullptr) << error;
    direct->prepareToPlay (DawSide::sampleRate, block);
    auto* drive = direct->getParameters()[0];
    const auto start = drive->getValue();

    DawSide daw (paths::fxBundle);
    ASSERT_TRUE (daw.isOpen());
    daw.open (host::makeBrellinState (*found.getFirst(), {}));
    ASSERT_TRUE (daw.waitForSlotName (0, drive->getName (64))) << daw.slot (0).getName (64);
    ASSERT_TRUE (DawSide::pumpUntil ([&] { return std::abs (daw.slot (0).getValue() - start) < 1.0e-6f; }));

    // A ramp of Drive, then points closer together and near the end, then a block without points.
    const std::vector<std::vector<Point>> blocks {
        { { 0, 77, 0.2f }, { 0, 128, 0.5f }, { 0, 200, 0.9f } }, { { 0, 40, 0.4f }, { 0, 60, 0.6f }, { 0, 250, 0.1f } }, {}
    };
    // Where each point takes effect, none less than 32 samples after another or before the end:
    // the second block's 60 is 20 samples after the sub-block at 40 starts, 250 in its last 32.
    const std::vector<std::vector<int>> takesEffectAt { { 77, 128, 200 }, { 40, 40, 224 }, {} };

    juce::AudioBuffer<float> tone (2, block);
    juce::int64 position = 0;
    double changedByThePlugIn = 0.0;

    for (int b = 0; b < (int) blocks.size(); ++b)
    {
        const auto& points = blocks[(size_t) b];

        for (int ch = 0; ch < 2; ++ch)
            for (int i = 0; i < block; ++i)
                tone.setSample (ch, i, host::testTone (ch, position + i));

        // Directly: one run per stretch between points, each point's value set before its run.
        juce::AudioBuffer<float> expected (tone);
        int from = 0;

        for (size_t k = 0; k <= points.size(); ++k)
        {
            const auto to = k < points.size() ? takesEffectAt[(size_t) b][k] : block;

            if (to > from)
            {
                juce::AudioBuffer<float> part (expected.getArrayOfWritePointers(), 2, from, to - from);
                juce::MidiBuffer midi;
                direct->processBlock (part, midi);
            }

            if (k < points.size())
                drive->setValue (points[k].value);

            from = to;
        }

        auto viaBrellin = tone;
        addPoints (daw.instance(), points);
        juce::MidiBuffer midi;
        daw.instance().processBlock (viaBrellin, midi);

        for (int ch = 0; ch < 2; ++ch)
        {
            for (int i = 0; i < block; ++i)
            {
                ASSERT_NEAR (viaBrellin.getSample (ch, i), expected.getSample (ch, i), 1.0e-6f)
                    << "block " << b << " channel " << ch << " sample " << i;
                changedByThePlugIn = juce::jmax (changedByThePlugIn, (double) std::abs (expected.getSample (ch, i) - tone.getSample (ch, i)));
            }
        }

        position += block;
    }

    // Overdrive's sound is not its input: the comparison was of something.
    EXPECT_GT (changedByThePlugIn, 1.0e-3);
    EXPECT_NEAR (daw.slot (0).getValue(), 0.1f, 1.0e-6f);
}

TEST (Automation, MidiCcPointsReachAHostedLv2AtTheirOffsetsInWholeBlocksAndSubBlocks)
{
    // Brellin Instrument's MIDI-CC parameters are automated as any other: JUCE's wrapper turns
    // each point into a controller message at its offset. mda JX10 holds a note while CC 74 (its
    // filter) moves inside the blocks; in the second block a ramp of its first slot also cuts the
    // block into sub-blocks, which carry the messages, and the DAW's second note, at their offsets.
    static juce::LV2PluginFormat lv2;
    juce::OwnedArray<juce::PluginDescription> found;
    lv2.findAllTypesForFile (found, "http://drobilla.net/plugins/mda/JX10");

    if (found.isEmpty())
        GTEST_SKIP() << "mda-lv2 is not installed (apt-get install mda-lv2)";

    DawSide daw (paths::instrumentBundle);
    ASSERT_TRUE (daw.isOpen());
    daw.open (host::makeBrellinState (*found.getFirst(), {}));

    juce::String error;
    const auto makeDirect = [&] {
        auto p = lv2.createInstanceFromDescription (*found.getFirst(), DawSide::sampleRate, block, error);

        if (p != nullptr)
            p->prepareToPlay (DawSide::sampleRate, block);

        return p;
    };
    auto direct = makeDirect();
    ASSERT_NE (direct, nullptr) << error;
    const auto firstName = direct->getParameters()[0]->getName (64);
    const auto start = direct->getParameters()[0]->getValue();
    ASSERT_TRUE (daw.waitForSlotName (0, firstName)) << daw.slot (0).getName (64);
    ASSERT_TRUE (DawSide::pumpUntil ([&] { return std::abs (daw.slot (0).getValue() - start) < 1.0e-6f; }));

    constexpr int controller = 74;
    int ccParameter = -1;
    const auto& params = daw.instance().getParameters();

    for (int i = DawSide::slotCount; i < params.size() && ccParameter < 0; ++i)
        if (params[i]->getName (64) == "MIDI CC 0|" + juce::String (controller))
            ccParameter = i;

    ASSERT_GE (ccParameter, 0) << "Brellin Instrument lists no MIDI-CC parameters";

    struct Cc
    {
        int offset;
        float value;
    };
    struct Block
    {
        std::vector<Cc> cc; // the points of "MIDI CC 0|74"
        std::vector<Point> slot;
    };
    const std::vector<Block> blocks {
        { { { 0, 0.1f }, { 100, 0.95f }, { 180, 0.2f } }, {} },
        { { { 40, 0.9f }, { 150, 0.3f } }, { { 0, 64, 0.2f }, { 0, 192, 0.8f } } },
        { {}, {} },
    };

    // What JUCE's wrapper makes of a point of "MIDI CC 0|74".
    const auto messageFor = [] (const Cc& point) {
        return juce::MidiMessage::controllerEvent (0, controller, juce::jlimit (0, 127, (int) (point.value * 128.0)));
    };

    // The DAW's own MIDI: a note held from the first block, another in the second.
    const auto notes = [] (size_t b) {
        juce::MidiBuffer midi;

        if (b == 0)
            midi.addEvent (juce::MidiMessage::noteOn (1, 48, (juce::uint8) 100), 0);
        else if (b == 1)
            midi.addEvent (juce::MidiMessage::noteOn (1, 55, (juce::uint8) 100), 150);

        return midi;
    };

    // JX10 directly: the same messages at offset 0 when ccAtStart, else at their offsets; one run
    // per stretch between the slot's points.
    const auto renderDirect = [&] (juce::AudioPluginInstance& p, bool ccAtStart) {
        std::vector<juce::AudioBuffer<float>> out;

        for (size_t b = 0; b < blocks.size(); ++b)
        {
            juce::MidiBuffer midi;

            for (const auto& point : blocks[b].cc)
                midi.addEvent (messageFor (point), ccAtStart ? 0 : point.offset);

            midi.addEvents (notes (b), 0, -1, 0);

            juce::AudioBuffer<float> buffer (2, block);
            buffer.clear();
            int from = 0;

            for (size_t k = 0; k <= blocks[b].slot.size(); ++k)
            {
                const auto to = k < blocks[b].slot.size() ? blocks[b].slot[k].offset : block;

                if (to > from)
                {
                    juce::AudioBuffer<float> part (buffer.getArrayOfWritePointers(), 2, from, to - from);
                    juce::MidiBuffer partMidi;
                    partMidi.addEvents (midi, from, to - from, -from);
                    p.processBlock (part, partMidi);
                }

                if (k < blocks[b].slot.size())
                    p.getParameters()[0]->setValue (blocks[b].slot[k].value);

                from = to;
            }

            out.push_back (buffer);
        }

        return out;
    };

    const auto expected = renderDirect (*direct, false);
    auto atStart = makeDirect();
    ASSERT_NE (atStart, nullptr) << error;
    const auto ccAtStart = renderDirect (*atStart, true);

    for (size_t b = 0; b < blocks.size(); ++b)
    {
        std::vector<Point> points = blocks[b].slot;

        for (const auto& point : blocks[b].cc)
            points.push_back ({ ccParameter, point.offset, point.value });

        addPoints (daw.instance(), points);
        auto midi = notes (b);

        juce::AudioBuffer<float> viaBrellin (2, block);
        viaBrellin.clear();
        daw.instance().processBlock (viaBrellin, midi);

        double offsetsMatter = 0.0, level = 0.0;

        for (int ch = 0; ch < 2; ++ch)
        {
            for (int i = 0; i < block; ++i)
            {
                ASSERT_NEAR (viaBrellin.getSample (ch, i), expected[b].getSample (ch, i), 1.0e-6f)
                    << "block " << b << " channel " << ch << " sample " << i;
                offsetsMatter = juce::jmax (offsetsMatter, (double) std::abs (expected[b].getSample (ch, i) - ccAtStart[b].getSample (ch, i)));
                level = juce::jmax (level, (double) std::abs (expected[b].getSample (ch, i)));
            }
        }

        EXPECT_GT (level, 1.0e-3) << "block " << b << ": JX10 plays the note";

        // Controller messages at the block's start would sound otherwise: the offsets were compared.
        if (! blocks[b].cc.empty())
        {
            EXPECT_GT (offsetsMatter, 1.0e-4) << "block " << b;
        }
    }
}
#endif
} // namespace brellin::test
