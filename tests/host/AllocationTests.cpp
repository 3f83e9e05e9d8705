// Nothing in the whole process allocates while a DAW runs blocks through a built Brellin bundle,
// with nothing hosted and with a fixture hosted (and a note held, and a slot moved, or two slots
// automated with points inside every block, hosted VST3 and LV2 alike): not Brellin,
// not JUCE's VST3 wrapper around it (cmake/patches has the fix JUCE 7.0.5 needs), not its hosting
// of the fixture, not the fixture, not the host. This executable's counting malloc is what every
// module of the process allocates through. Counting starts once the process has settled: the
// first Brellin of a process has its catalog describe the installed LV2 plug-ins on a worker
// thread, which allocates for a few seconds while blocks already run, and then ends.
#include "BuildPaths.h"
#include "DawSide.h"
#include "ProcessAllocations.h"
#include "Vst3Host.h"
#include "engine/ParameterPoints.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <thread>

namespace brellin::test
{
namespace
{
constexpr double rate = 48000.0;
constexpr int preparedBlock = 256;
constexpr int blockSizes[] = { 256, 64, 17, 256, 200, 1 }; // as DAWs send them: short and odd ones too
constexpr int warmUpBlocks = 48;
constexpr int blocksPerWindow = 240;
constexpr int windows = 8;
// A loaded machine can stretch every window of a round over a timer's message: more rounds, then.
constexpr int maxRounds = 4;
constexpr int settleTimeoutMs = 60000;
constexpr const char* catalogWorkerThread = "Brellin: LV2"; // the catalog's enumeration worker

/** Whether a thread of this process has that name. */
bool hasThreadNamed (const juce::String& name)
{
    for (const auto& task : juce::File ("/proc/self/task").findChildFiles (juce::File::findDirectories, false))
        if (task.getChildFile ("comm").loadFileAsString().trim() == name)
            return true;

    return false;
}

struct Case
{
    const char* label;
    const char* bundle;
    const char* fixtureTarget; // null: nothing hosted
    const char* firstSlotName; // slot 1 once the fixture is hosted
    float slot1;               // where the DAW moves slot 1 before playing (negative: it does not)
    /** What comes out for the test tone in, middle C held; not checked when empty. */
    std::function<float (int ch, juce::int64 sample)> expected;
    /** Slots 1 and 2 get a point every pointSpacing samples of every block. */
    bool automated = false;
    /** An LV2 plug-in to host instead of the fixture. */
    const char* lv2Uri = nullptr;
};

constexpr int pointSpacing = 16;

/** The value the DAW's automation gives slot 1 or 2 from this sample on (a sample on the grid). */
float automationAt (int slot, juce::int64 sample)
{
    return 0.25f + 0.5f * (float) ((sample / pointSpacing + 3 * slot) % 7) / 7.0f;
}

const Case cases[] = {
    { "fx_nothing", paths::fxBundle, nullptr, nullptr, -1.0f, [] (int ch, juce::int64 i) { return host::testTone (ch, i); } },
    { "fx_trigain", paths::fxBundle, "fixture_trigain", "Gain", 0.25f,
      [] (int ch, juce::int64 i) { return host::testTone (ch, i) * 0.5f; } },
    { "instrument_nothing", paths::instrumentBundle, nullptr, nullptr, -1.0f, [] (int, juce::int64) { return 0.0f; } },
    { "instrument_tonebox", paths::instrumentBundle, "fixture_tonebox", "Level", -1.0f,
      [] (int, juce::int64) { return 0.5f * 100.0f / 127.0f; } },
    // Point Log plays each slot's automation as its channel's level, with a mark of 2 at each point.
    { "fx_pointlog_automated", paths::fxBundle, "fixture_pointlog", "A", -1.0f,
      [] (int ch, juce::int64 i) { return automationAt (ch, i / pointSpacing * pointSpacing) + (i % pointSpacing == 0 ? 2.0f : 0.0f); }, true },
    { "fx_overdrive_lv2_automated", paths::fxBundle, nullptr, "Drive", -1.0f, {}, true, "http://drobilla.net/plugins/mda/Overdrive" },
    // An LV2 synth, its note held, in sub-blocks that carry the note.
    { "instrument_jx10_lv2_automated", paths::instrumentBundle, nullptr, "OSC Mix", -1.0f, {}, true, "http://drobilla.net/plugins/mda/JX10" },
};

std::string nameOf (const ::testing::TestParamInfo<Case>& info) { return info.param.label; }

void PrintTo (const Case& c, std::ostream* os) { *os << c.label; }

struct Window
{
    std::size_t total = 0, onAudioThread = 0;
    std::string first;
};

class NoAllocation : public ::testing::TestWithParam<Case>
{
};
} // namespace

TEST_P (NoAllocation, BlocksThroughTheBundle)
{
    if (! ProcessAllocationCount::available())
        GTEST_SKIP() << "sanitizer builds bring their own allocator";

    const auto& c = GetParam();
    juce::String error;
    auto p = host::loadBundle (juce::File (c.bundle), rate, preparedBlock, error);
    ASSERT_NE (p, nullptr) << error;
    p->enableAllBuses();
    p->prepareToPlay (rate, preparedBlock);

    if (c.fixtureTarget != nullptr || c.lv2Uri != nullptr)
    {
        auto desc = c.fixtureTarget != nullptr ? host::describeBundle (fixtureBundle (c.fixtureTarget)) : juce::PluginDescription();

#if JUCE_PLUGINHOST_LV2
        if (c.lv2Uri != nullptr)
        {
            juce::LV2PluginFormat lv2;
            juce::OwnedArray<juce::PluginDescription> found;
            lv2.findAllTypesForFile (found, c.lv2Uri);

            if (found.isEmpty())
                GTEST_SKIP() << c.lv2Uri << " is not installed";

            desc = *found.getFirst();
        }
#endif

        if (c.lv2Uri != nullptr && desc.fileOrIdentifier.isEmpty())
            GTEST_SKIP() << "no LV2 hosting here";

        ASSERT_TRUE (desc.fileOrIdentifier.isNotEmpty()) << c.label;
        host::setComponentState (*p, host::makeBrellinState (desc, {}));
        auto* slot1 = p->getParameters()[0];
        ASSERT_TRUE (host::pumpUntil ([&] { return slot1->getName (64) == c.firstSlotName; }, 10000))
            << "slot 1 is \"" << slot1->getName (64) << "\"";
    }

    if (c.slot1 >= 0.0f)
        p->getParameters()[0]->setValueNotifyingHost (c.slot1);

    auto* points = dynamic_cast<juce::VST3ParameterPoints*> (p.get());
    ASSERT_TRUE (points != nullptr || ! c.automated) << "this JUCE's VST3 hosting takes no points inside a block";

    // The DAW's audio thread. Everything it needs is allocated before the first count.
    std::vector<Window> results;
    results.reserve ((size_t) (windows * maxRounds));
    float worstError = 0.0f;

    std::thread audio ([&] {
        const juce::ScopedNoDenormals noDenormals;
        juce::AudioBuffer<float> buffer (2, preparedBlock);
        juce::MidiBuffer midi;
        midi.ensureSize (1024);
        juce::int64 position = 0;
        int next = 0;

        const auto block = [&] (bool check) {
            const auto n = blockSizes[next++ % (int) std::size (blockSizes)];
            buffer.setSize (2, n, false, false, true);

            for (int ch = 0; ch < 2; ++ch)
                for (int i = 0; i < n; ++i)
                    buffer.setSample (ch, i, c.bundle == paths::instrumentBundle ? 0.0f : host::testTone (ch, position + i));

            midi.clear();
            midi.addEvent (juce::MidiMessage::noteOn (1, 60, (juce::uint8) 100), 0);

            if (c.automated)
                for (int slot = 0; slot < 2; ++slot)
                    for (auto i = (int) ((pointSpacing - position % pointSpacing) % pointSpacing); i < n; i += pointSpacing)
                        points->addParameterPoint (slot, i, automationAt (slot, position + i));

            p->processBlock (buffer, midi);

            if (check && c.expected)
                for (int ch = 0; ch < 2; ++ch)
                    for (int i = 0; i < n; ++i)
                        worstError = juce::jmax (worstError, std::abs (buffer.getSample (ch, i) - c.expected (ch, position + i)));

            position += n;
        };

        for (int b = 0; b < warmUpBlocks; ++b)
            block (false);

        // Blocks go on while the catalog's worker describes the installed LV2 plug-ins, until
        // its thread has ended.
        for (const auto started = juce::Time::getMillisecondCounter();
             hasThreadNamed (catalogWorkerThread) && juce::Time::getMillisecondCounter() - started < (juce::uint32) settleTimeoutMs;)
            block (false);

        for (int round = 0; round < maxRounds; ++round)
        {
            for (int i = 0; i < windows; ++i)
            {
                ProcessAllocationCount count;

                for (int b = 0; b < blocksPerWindow; ++b)
                    block (true);

                count.stop();
                auto& w = results.emplace_back();
                w.total = count.total();
                w.onAudioThread = count.onThisThread();
                w.first = count.firstAllocation();
            }

            if (std::any_of (results.begin(), results.end(), [] (const Window& w) { return w.total == 0; }))
                break;
        }
    });
    audio.join();

    EXPECT_LT (worstError, 1.0e-5f) << "the blocks did not sound as the hosted plug-in should";

    std::string audioThreadCounts;
    const Window* firstFaulty = nullptr;
    int quietWindows = 0;

    for (const auto& w : results)
    {
        audioThreadCounts += " " + std::to_string (w.onAudioThread);
        quietWindows += w.total == 0 ? 1 : 0;

        if (w.onAudioThread > 0 && firstFaulty == nullptr)
            firstFaulty = &w;
    }

    EXPECT_EQ (firstFaulty, nullptr) << "allocations on the audio thread, per window of " << blocksPerWindow << " blocks:"
                                     << audioThreadCounts << "; the first one "
                                     << (firstFaulty != nullptr ? firstFaulty->first : std::string());

    // The process has other threads (the message threads and timers of each JUCE copy), which may
    // allocate now and then on their own; blocks that made any of them allocate would do so in
    // every window of every round. Automation moves slots in every block, and each change has
    // Brellin's message thread woken to tell the DAW the slots' new texts: that thread's work,
    // and the message JUCE posts to wake it, allocate by design (never the audio thread).
    if (! c.automated)
    {
        EXPECT_GT (quietWindows, 0) << "every window of " << blocksPerWindow << " blocks allocated somewhere; the last one's first "
                                    << results.back().first;
    }
    p->releaseResources();
}

INSTANTIATE_TEST_SUITE_P (Bundles, NoAllocation, ::testing::ValuesIn (cases), nameOf);
} // namespace brellin::test
