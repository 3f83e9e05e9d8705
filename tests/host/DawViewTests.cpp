// What a DAW sees of the slots through the built bundles, from its own thread: the values right
// after a project restore, before Brellin's load has run; the plug-in's settings surviving the
// DAW's write-back of its own copy; a conformance host's save, change, restore; what a swap
// tells the DAW and what it must not forward; the hosted plug-in's own gestures around its
// changes; the hosted parameter's texts during swaps. Each
// runs with the plug-in in the DAW's process and again protected (isolated="1", the plug-in in
// brellin-guest), where the DAW must see the same; no guest outlives its Brellin.
#include "BuildPaths.h"
#include "DawSide.h"
#include "ProgramRun.h"
#include "Vst3Host.h"
#include "support/ChildProcesses.h"
#include "support/TempFolder.h"
#include "support/Watchdog.h"

#include <gtest/gtest.h>

#include <atomic>
#include <csignal>
#include <functional>
#include <map>
#include <random>
#include <thread>

namespace brellin::test
{
namespace
{
constexpr float valueTolerance = 1.0e-6f;

/** Tri Gain's output for a sample of its input. */
float triGainOut (float in, const std::vector<float>& s)
{
    const auto y = in * 2.0f * s[0] + (s[1] - 0.5f);
    return s[2] > 0.5f ? -y : y;
}

struct Variant
{
    const char* label;
    const char* bundle;
    bool instrument;
    const char* fixture;         // the fixture a project hosts
    std::vector<float> settings; // its first parameters, normalised
    const char* firstName;       // its first parameter's name
    /** Many Knobs and Linked Set of the variant's kind: a project's plug-in of the other kind is refused. */
    const char* manyKnobs;
    const char* linkedSet;
    /** What the fixture makes of the test tone; the instrument gives its plug-in silence and a held middle C. */
    std::function<float (int ch, juce::int64 sample, const std::vector<float>&)> expected;
    /** Its projects are protected: the plug-in runs in brellin-guest. */
    bool isolated = false;
};

const Variant inProcessVariants[] = {
    { "fx", paths::fxBundle, false, "fixture_trigain", { 0.8f, 0.3f, 1.0f }, "Gain", "fixture_manyknobs", "fixture_linkedset", [] (int ch, juce::int64 i, const std::vector<float>& s) { return triGainOut (host::testTone (ch, i), s); } },
    { "instrument", paths::instrumentBundle, true, "fixture_tonebox", { 0.6f }, "Level", "fixture_manyknobs_synth", "fixture_linkedset_synth", [] (int, juce::int64, const std::vector<float>& s) { return s[0] * (100.0f / 127.0f); } },
};

Variant protectedOf (Variant v, const char* label)
{
    v.label = label;
    v.isolated = true;
    return v;
}

const std::vector<Variant> variants { inProcessVariants[0], inProcessVariants[1], protectedOf (inProcessVariants[0], "fx_protected"),
                                      protectedOf (inProcessVariants[1], "instrument_protected") };

/** Processes blocks and checks every sample of the last against Tri Gain with settings; the
    instrument gives its hosted plug-in silence. */
void expectTriGainSound (DawSide& daw, bool instrument, const std::vector<float>& settings, int blocks)
{
    const auto& out = daw.processBlocks (blocks);
    const auto first = daw.position() - DawSide::blockSize;

    for (int ch = 0; ch < 2; ++ch)
        for (int i = 0; i < DawSide::blockSize; ++i)
            ASSERT_NEAR (out.getSample (ch, i), triGainOut (instrument ? 0.0f : host::testTone (ch, first + i), settings), 1.0e-5f)
                << "channel " << ch << " sample " << i;
}

std::string nameOf (const ::testing::TestParamInfo<Variant>& info) { return info.param.label; }

void PrintTo (const Variant& v, std::ostream* os) { *os << v.label; }

/** A project block naming a fixture with its settings, without slot values, as Brellin 1.0.1 wrote it. */
juce::MemoryBlock projectOf (const char* fixture, const std::vector<float>& settings)
{
    return host::makeBrellinState (fixtureDescription (fixture), fixtureStateWith (fixture, settings));
}

void expectValues (const std::vector<float>& seen, const std::vector<float>& expected, const char* what)
{
    ASSERT_EQ (seen.size(), expected.size());

    for (size_t i = 0; i < seen.size(); ++i)
        EXPECT_NEAR (seen[i], expected[i], valueTolerance) << what << ", slot " << i + 1;
}

/** The DAW's view of the first slots equals settings (Brellin told it). */
bool dawShows (DawSide& daw, const std::vector<float>& settings)
{
    const auto seen = daw.slotValues();

    for (size_t i = 0; i < settings.size(); ++i)
        if (std::abs (seen[i] - settings[i]) >= valueTolerance)
            return false;

    return true;
}

class DawView : public ::testing::TestWithParam<Variant>
{
protected:
    /** projectOf, protected when the variant is. */
    juce::MemoryBlock project (const char* fixture, const std::vector<float>& settings) const
    {
        const auto block = projectOf (fixture, settings);
        return GetParam().isolated ? withIsolation (block, true) : block;
    }

    /** Opens Linked Set with its drags held open across blocks (Hold Drags on), forgets what the
        DAW was told until then, and moves its program: the plug-in's GUI thread drags each link
        half-way, each in a gesture of its own, and holds it there until its next block. */
    ::testing::AssertionResult startDragsHalfWay (DawSide& daw) const
    {
        constexpr int holdDrags = 4;
        daw.open (project (GetParam().linkedSet, {}));

        if (! daw.waitForSlotName (0, "Program"))
            return ::testing::AssertionFailure() << "Linked Set is not hosted";

        daw.setSlot (holdDrags, 1.0f);

        if (! DawSide::pumpUntil ([&] { daw.processBlocks (1); return dawShows (daw, { 0.0f, 0.0f, 1.0f, 0.0f, 1.0f }); }))
            return ::testing::AssertionFailure() << "Linked Set's links for its first program do not reach the DAW";

        DawSide::pumpUntil ([] { return false; }, 200);
        daw.clearReports();

        daw.setSlot (0, 0.6f);
        daw.processBlocks (1);

        if (! DawSide::pumpUntil ([&] { return dawShows (daw, { 0.6f, 0.3f, 0.7f, 0.15f }); }))
            return ::testing::AssertionFailure() << "the links' first steps do not reach the DAW";

        return ::testing::AssertionSuccess();
    }

    /** The guests this process runs now: one for a protected variant's hosted plug-in. */
    size_t guestsExpected (bool hosting) const { return hosting && GetParam().isolated ? 1u : 0u; }

    void TearDown() override
    {
        EXPECT_TRUE (DawSide::pumpUntil ([] { return childrenNamed ("brellin-guest").empty(); }, 5000))
            << childrenNamed ("brellin-guest").size() << " brellin-guest outlived its Brellin";
    }

    /** Processes blocks and checks every sample of the last against the fixture with settings. */
    void expectSound (DawSide& daw, const std::vector<float>& settings, int blocks = 3)
    {
        const auto& v = GetParam();
        const auto& out = daw.processBlocks (blocks);
        const auto first = daw.position() - DawSide::blockSize;

        for (int ch = 0; ch < 2; ++ch)
            for (int i = 0; i < DawSide::blockSize; ++i)
                ASSERT_NEAR (out.getSample (ch, i), v.expected (ch, first + i, settings), 1.0e-5f)
                    << "channel " << ch << " sample " << i;
    }
};
} // namespace

TEST_P (DawView, ARestoredProjectShowsItsValuesAtOnceAndKeepsItsSettingsThroughTheDawsWriteBack)
{
    const auto& v = GetParam();

    // A project saved by this Brellin: the DAW's own copy of the values is what it was told.
    juce::MemoryBlock savedNow;
    std::vector<float> dawCopy;
    {
        DawSide daw (v.bundle, v.isolated);
        ASSERT_TRUE (daw.isOpen());
        daw.open (project (v.fixture, v.settings));
        ASSERT_TRUE (daw.waitForSlotName (0, v.firstName));
        ASSERT_TRUE (DawSide::pumpUntil ([&] { return dawShows (daw, v.settings); })) << "a load tells the DAW the values";
        savedNow = daw.save();
        dawCopy = daw.slotValues();
    }

    struct Kind
    {
        const char* label;
        juce::MemoryBlock block;
        bool hasSlotValues;
    };

    const Kind kinds[] = { { "saved now", savedNow, true }, { "saved by 1.0.1", project (v.fixture, v.settings), false } };

    for (const auto& kind : kinds)
    {
        SCOPED_TRACE (kind.label);
        DawSide daw (v.bundle, v.isolated);
        ASSERT_TRUE (daw.isOpen());
        daw.open (kind.block);

        // Read at once, before Brellin's message thread has even created the plug-in.
        const auto atOnce = daw.slotValues();

        if (kind.hasSlotValues)
            expectValues (atOnce, dawCopy, "right after the restore");

        // The DAW sends back its own copy, as many DAWs do after restoring a plug-in's state: a
        // 1.0.1 project gave it only what it read back just now.
        const auto& copy = kind.hasSlotValues ? dawCopy : atOnce;
        daw.writeBack (copy);
        daw.processBlocks (2);
        ASSERT_TRUE (daw.waitForSlotName (0, v.firstName));
        EXPECT_EQ (childrenNamed ("brellin-guest").size(), guestsExpected (true)) << "the block saved it protected, or not";
        daw.writeBack (copy);

        expectSound (daw, v.settings);
        EXPECT_TRUE (DawSide::pumpUntil ([&] { daw.processBlocks (1); return dawShows (daw, v.settings); }, 5000))
            << "the DAW ends up seeing the restored values";
        expectSound (daw, v.settings);
    }
}

TEST_P (DawView, AConformanceHostsSaveChangeRestoreReadsBackTheSavedValues)
{
    const auto& v = GetParam();

    // Many Knobs keeps every value it is given exactly, on all 128 slots.
    for (const bool hosted : { false, true })
    {
        SCOPED_TRACE (hosted ? "Many Knobs hosted" : "nothing hosted");
        DawSide daw (v.bundle, v.isolated);
        ASSERT_TRUE (daw.isOpen());

        if (hosted)
        {
            daw.open (project (v.manyKnobs, {}));
            ASSERT_TRUE (daw.waitForSlotName (0, "Knob 1"));
        }

        std::mt19937 random (hosted ? 7u : 3u);
        std::uniform_real_distribution<float> unit (0.0f, 1.0f);
        const auto randomValues = [&] {
            std::vector<float> values;
            for (int i = 0; i < DawSide::slotCount; ++i)
                values.push_back (unit (random));
            return values;
        };

        const auto first = randomValues();
        daw.writeBack (first);
        daw.processBlocks (2);
        expectValues (daw.slotValues(), first, "after the DAW set them");
        const auto state = daw.save();

        const auto second = randomValues();
        daw.writeBack (second);
        daw.processBlocks (2);

        daw.open (state);
        expectValues (daw.slotValues(), first, "read back at once after the restore");

        // And they stay so once Brellin has finished the restore.
        DawSide::pumpUntil ([] { return false; }, 300);
        daw.processBlocks (2);
        expectValues (daw.slotValues(), first, "after the restore has run");
    }
}

TEST_P (DawView, ASwapTellsTheDawTheNewValuesAndForwardsNothingBack)
{
    const auto& v = GetParam();
    DawSide daw (v.bundle, v.isolated);
    ASSERT_TRUE (daw.isOpen());

    // Many Knobs first: knob k sits at (k mod 100) / 100.
    daw.open (project (v.manyKnobs, {}));
    ASSERT_TRUE (daw.waitForSlotName (0, "Knob 1"));
    std::vector<float> knobs;
    for (int i = 0; i < DawSide::slotCount; ++i)
        knobs.push_back ((float) (i % 100) / 100.0f);
    ASSERT_TRUE (DawSide::pumpUntil ([&] { return dawShows (daw, knobs); })) << "a load tells the DAW the values";
    const auto before = daw.slotValues();
    daw.clearReports();

    // Brellin's message thread swaps in the fixture (a load asked for as the editor asks for one).
    daw.open (project (v.fixture, v.settings));
    ASSERT_TRUE (daw.waitForSlotName (0, v.firstName));

    std::vector<float> after (DawSide::slotCount, 0.0f); // unbound slots read 0
    std::copy (v.settings.begin(), v.settings.end(), after.begin());
    expectValues (daw.slotValues(), after, "after the swap");

    const auto reports = daw.reports();
    for (int i = 0; i < DawSide::slotCount; ++i)
    {
        if (std::abs (before[(size_t) i] - after[(size_t) i]) < valueTolerance)
            continue;

        const auto told = std::find_if (reports.rbegin(), reports.rend(), [i] (const DawSide::Report& r) { return r.index == i; });
        ASSERT_NE (told, reports.rend()) << "slot " << i + 1 << " changed without a report";
        EXPECT_NEAR (told->value, after[(size_t) i], valueTolerance) << "slot " << i + 1;
    }

    // The DAW hands what it was told to the next blocks, as DAWs do: nothing of it moves the fixture.
    expectSound (daw, v.settings, 8);
    expectValues (daw.slotValues(), after, "after the DAW's echo");
}

TEST_P (DawView, ValuesQueuedForTheOldPluginDoNotReachTheNewOne)
{
    const auto& v = GetParam();
    DawSide daw (v.bundle, v.isolated);
    ASSERT_TRUE (daw.isOpen());

    daw.open (project (v.linkedSet, {}));
    ASSERT_TRUE (daw.waitForSlotName (0, "Program"));

    // The DAW moves the program; Linked Set moves its three links and reports them.
    const std::vector<float> linked { 0.9f, 0.9f, 0.1f, 0.45f };
    daw.setSlot (0, linked[0]);
    ASSERT_TRUE (DawSide::pumpUntil ([&] { daw.processBlocks (1); return dawShows (daw, linked); }))
        << "Linked Set's reports reach the DAW";

    // Before the DAW's next block, Brellin swaps to Tri Gain; the DAW still delivers what it had
    // queued for the slots then.
    const std::vector<float> settings { 0.6f, 0.3f, 1.0f };
    daw.open (project ("fixture_trigain", settings));
    ASSERT_TRUE (daw.waitForSlotName (0, "Gain"));

    for (int i = 1; i < 4; ++i)
        daw.setSlot (i, linked[(size_t) i]);

    expectTriGainSound (daw, v.instrument, settings, 4);

    EXPECT_TRUE (DawSide::pumpUntil ([&] { daw.processBlocks (1); return dawShows (daw, settings); }, 5000))
        << "the DAW is told Tri Gain's values again";
}

TEST_P (DawView, ThePluginsOwnGesturesReachTheDawAroundItsChanges)
{
    const auto& v = GetParam();
    DawSide daw (v.bundle, v.isolated);
    ASSERT_TRUE (daw.isOpen());
    ASSERT_TRUE (startDragsHalfWay (daw));

    struct Drag
    {
        int slot;
        float halfWay, there;
    };

    const Drag drags[] = { { 1, 0.3f, 0.6f }, { 2, 0.7f, 0.4f }, { 3, 0.15f, 0.3f } };
    ASSERT_TRUE (DawSide::pumpUntil ([&] { daw.processBlocks (1); return dawShows (daw, { 0.6f, 0.6f, 0.4f, 0.3f }); }))
        << "the links' last steps reach the DAW";
    DawSide::pumpUntil ([] { return false; }, 300); // anything told late is seen too

    const auto reports = daw.reports();
    const auto gestures = daw.gestures();

    // What the DAW was told, in order, for a failure's message.
    std::string told;
    for (size_t r = 0, g = 0; r < reports.size() || g < gestures.size();)
    {
        if (g < gestures.size() && (r == reports.size() || gestures[g].reportsBefore <= r))
        {
            told += (gestures[g].starting ? " begin " : " end ") + std::to_string (gestures[g].index + 1);
            ++g;
        }
        else
        {
            told += " " + std::to_string (reports[r].index + 1) + "=" + std::to_string (reports[r].value);
            ++r;
        }
    }

    SCOPED_TRACE ("the DAW was told:" + told);
    EXPECT_EQ (gestures.size(), 2 * std::size (drags)) << "one begin and one end a drag, nothing else";

    for (const auto& drag : drags)
    {
        SCOPED_TRACE ("slot " + std::to_string (drag.slot + 1));
        std::vector<DawSide::Gesture> own;
        std::copy_if (gestures.begin(), gestures.end(), std::back_inserter (own), [&] (auto& g) { return g.index == drag.slot; });
        ASSERT_EQ (own.size(), 2u);
        ASSERT_TRUE (own[0].starting && ! own[1].starting) << "a begin, then an end";

        // Both steps, each inside the slot's gesture.
        std::vector<float> inside, outside;

        for (size_t r = 0; r < reports.size(); ++r)
            if (reports[r].index == drag.slot)
                (r >= own[0].reportsBefore && r < own[1].reportsBefore ? inside : outside).push_back (reports[r].value);

        EXPECT_TRUE (outside.empty()) << outside.size() << " values told outside the gesture";
        ASSERT_EQ (inside.size(), 2u);
        EXPECT_NEAR (inside[0], drag.halfWay, valueTolerance);
        EXPECT_NEAR (inside[1], drag.there, valueTolerance);
    }
}

/** The protected variants only: what their guest's end does. */
class DawViewOfAGuest : public DawView
{
};

TEST_P (DawViewOfAGuest, ADragUnderWayWhenTheGuestDiesEndsForTheDaw)
{
    const auto& v = GetParam();
    DawSide daw (v.bundle, v.isolated);
    ASSERT_TRUE (daw.isOpen());
    // Held half-way until the plug-in's next block, which the guest does not live to play.
    ASSERT_TRUE (startDragsHalfWay (daw));

    const auto open = [&] {
        std::map<int, int> balance; // begins less ends, per slot
        for (const auto& g : daw.gestures())
            balance[g.index] += g.starting ? 1 : -1;
        int count = 0;
        for (const auto& [slot, b] : balance)
            count += b;
        return count;
    };
    ASSERT_EQ (open(), 3) << "the three drags are under way";

    const auto guests = childrenNamed ("brellin-guest");
    ASSERT_EQ (guests.size(), 1u);
    ::kill (guests[0], SIGKILL);

    EXPECT_TRUE (DawSide::pumpUntil ([&] { daw.processBlocks (1); return open() == 0; }, 5000)) << open() << " gestures left open for the DAW";

    for (const auto& g : daw.gestures())
        EXPECT_TRUE (g.index >= 1 && g.index <= 3) << "slot " << g.index + 1 << " (only the links were dragged)";
}

TEST_P (DawView, SlotTextsAreTheHostedPluginsOwnOnTheDawsThreadDuringSwaps)
{
    const auto& v = GetParam();
    const std::vector<float> settings { 0.8f, 0.3f, 0.0f }, lastSettings { 0.7f, 0.2f, 1.0f };

    // Tri Gain's own texts for its values, asked of the fixture directly.
    const auto textsOf = [] (const std::vector<float>& values) {
        juce::String error;
        auto reference = host::loadBundle (fixtureBundle ("fixture_trigain"), DawSide::sampleRate, DawSide::blockSize, error);
        juce::StringArray texts;
        for (size_t i = 0; reference != nullptr && i < values.size(); ++i)
            texts.add (reference->getParameters()[(int) i]->getText (values[i], 128));
        return texts;
    };
    const auto expectedTexts = textsOf (settings), lastTexts = textsOf (lastSettings);
    ASSERT_EQ (expectedTexts.size(), 3);
    EXPECT_EQ (expectedTexts[0], "0.80"); // not the slot's own "80%"

    DawSide daw (v.bundle, v.isolated);
    ASSERT_TRUE (daw.isOpen());
    const auto triGain = project ("fixture_trigain", settings);
    const auto manyKnobs = project (v.manyKnobs, {});

    const auto expectTexts = [&] (const juce::StringArray& texts) {
        for (int i = 0; i < texts.size(); ++i)
            EXPECT_EQ (daw.slot (i).getText (daw.slot (i).getValue(), 128), texts[i]) << "slot " << i + 1;
        EXPECT_EQ (daw.slot (5).getText (0.25f, 128), "25%") << "an unbound slot";
    };

    daw.open (triGain);
    ASSERT_TRUE (daw.waitForSlotName (0, "Gain"));
    ASSERT_TRUE (DawSide::pumpUntil ([&] { return dawShows (daw, settings); }));
    expectTexts (expectedTexts);

    // A second DAW thread asks for texts, prepares and saves while this one, the DAW's UI thread,
    // restores projects that make Brellin's message thread swap plug-ins.
    {
        const Watchdog watchdog ("the DAW threads against the swaps", 120);
        std::atomic<bool> stop { false }, finished { false };
        std::atomic<int> calls { 0 };
        std::thread dawWorker ([&] {
            while (! stop.load())
            {
                for (int i = 0; i < 4; ++i)
                    daw.slot (i).getText (daw.slot (i).getValue(), 128);

                daw.instance().prepareToPlay (DawSide::sampleRate, DawSide::blockSize);
                juce::MemoryBlock block;
                daw.instance().getStateInformation (block);
                ++calls;
            }

            finished.store (true);
        });

        for (int swap = 0; swap < 20; ++swap)
        {
            daw.open (swap % 2 == 0 ? manyKnobs : triGain);
            DawSide::pumpUntil ([] { return false; }, 15);
        }

        // Restores run in order: once the last one shows, every swap before it has run.
        daw.open (project ("fixture_trigain", lastSettings));
        const auto settled = DawSide::pumpUntil ([&] { return daw.slot (0).getName (64) == "Gain" && dawShows (daw, lastSettings); }, 30000);

        // The worker's calls wait for this thread's message loop: keep it turning until the worker ends.
        stop.store (true);
        DawSide::pumpUntil ([&] { return finished.load(); }, 60000);
        dawWorker.join();
        ASSERT_TRUE (settled);
        EXPECT_GT (calls.load(), 0);
    }

    expectTexts (lastTexts);
}

TEST (DawProject, OpenedAndSavedTwiceInFreshProcessesKeepsTheSettings)
{
    const auto dir = makeTemporaryFolder ("brellin-project");
    ASSERT_TRUE (dir.isDirectory());
    const auto run = [] (const juce::StringArray& args) {
        juce::StringArray command { paths::hostProgram };
        command.addArray (args);
        return runProgram (command).output;
    };
    const auto file = [&] (const char* name) { return dir.getChildFile (name).getFullPathName(); };

    // Tri Gain hosted at gain 0.8; the DAW moves offset and polarity, then saves.
    const auto made = run ({ paths::fxBundle, "--host", fixtureBundle ("fixture_trigain").getFullPathName(), "--set", "2=0.3",
                             "--set", "3=1", "--save", file ("first.project") });
    ASSERT_TRUE (made.trimEnd().endsWith ("ok")) << made;
    EXPECT_TRUE (made.contains ("slots: 1=0.800000 2=0.300000 3=1.000000")) << made;

    // Reopened and saved in a fresh process, twice: the DAW sees and hears the same settings.
    const auto second = run ({ paths::fxBundle, "--open", file ("first.project"), "--save", file ("second.project") });
    const auto third = run ({ paths::fxBundle, "--open", file ("second.project") });

    for (const auto& output : { second, third })
    {
        ASSERT_TRUE (output.trimEnd().endsWith ("ok")) << output;
        EXPECT_TRUE (output.contains ("right after the restore: slots: 1=0.800000 2=0.300000 3=1.000000")) << output;
        EXPECT_TRUE (output.contains ("reopened: slot 1 is \"Gain\", slots: 1=0.800000 2=0.300000 3=1.000000")) << output;
    }

    // Tri Gain at 0.8, 0.3, inverted, on the test tone: the same level each time.
    const auto levelOf = [] (const juce::String& output) { return output.fromFirstOccurrenceOf ("output ", false, false).upToFirstOccurrenceOf (" dBFS", false, false); };
    EXPECT_EQ (levelOf (second), levelOf (third));
    dir.deleteRecursively();
}

TEST_P (DawView, TwoDawThreadsThroughFiveHundredSwapsNeverStall)
{
    const auto& v = GetParam();
    DawSide daw (v.bundle, v.isolated);
    ASSERT_TRUE (daw.isOpen());

    const std::vector<float> lastSettings { 0.7f, 0.2f, 1.0f };
    const juce::MemoryBlock projects[] = { project ("fixture_trigain", { 0.8f, 0.3f, 0.0f }), project (v.manyKnobs, {}) };
    constexpr int swaps = 500;

    // Fails the run when neither DAW thread has got anywhere for 30 s.
    std::atomic<int> progress { 0 };
    std::atomic<bool> stop { false }, restoresDone { false }, valuesDone { false };
    std::thread stallWatch ([&] {
        auto last = progress.load();
        auto lastChange = juce::Time::getMillisecondCounter();

        while (! stop.load())
        {
            juce::Thread::sleep (100);

            if (const auto now = progress.load(); now != last)
            {
                last = now;
                lastChange = juce::Time::getMillisecondCounter();
            }
            else if (juce::Time::getMillisecondCounter() - lastChange > 30000)
            {
                std::fprintf (stderr, "the DAW threads made no progress for 30 s during the swaps\n");
                std::_Exit (3);
            }
        }
    });

    // One DAW thread restores projects (each makes Brellin's message thread swap) and saves; the
    // other moves slots, reads their texts and saves too.
    // Slot 100 tells the two apart as the DAW sees it: Many Knobs' knob 100 is at 0.99, Tri Gain
    // leaves it unbound at 0.
    std::atomic<int> swapsSeen { 0 };
    std::thread restorer ([&] {
        for (int i = 0; i < swaps; ++i)
        {
            daw.open (projects[i % 2]);
            juce::MemoryBlock saved;
            daw.instance().getStateInformation (saved);
            daw.slot (0).getText (daw.slot (0).getValue(), 128);

            const auto expected = i % 2 == 0 ? 0.0f : 0.99f;
            const auto end = juce::Time::getMillisecondCounter() + 3000;

            while (std::abs (daw.slot (99).getValue() - expected) > valueTolerance && juce::Time::getMillisecondCounter() < end)
                juce::Thread::sleep (1);

            swapsSeen += std::abs (daw.slot (99).getValue() - expected) <= valueTolerance ? 1 : 0;
            ++progress;
        }

        restoresDone.store (true);
    });
    std::thread mover ([&] {
        for (int i = 0; ! restoresDone.load(); ++i)
        {
            daw.slot (i % 8).setValue ((float) (i % 100) / 100.0f);
            daw.slot ((i + 3) % 8).getText (daw.slot ((i + 3) % 8).getValue(), 128);

            if (i % 50 == 0)
            {
                juce::MemoryBlock saved;
                daw.instance().getStateInformation (saved);
            }

            // As often as a DAW's automation thread does: a call every millisecond.
            juce::Thread::sleep (1);
            ++progress;
        }

        valuesDone.store (true);
    });

    // This thread is the DAW's UI thread and its audio: the workers' calls wait for its loop.
    size_t mostGuests = 0;

    for (int turn = 0; ! (restoresDone.load() && valuesDone.load()); ++turn)
    {
        daw.processBlocks (1);
        DawSide::pumpUntil ([] { return false; }, 2);

        if (turn % 16 == 0)
            mostGuests = std::max (mostGuests, childrenNamed ("brellin-guest").size());
    }

    restorer.join();
    mover.join();

    // Restores run in order: once the last shows, every swap before it has run, and Brellin still works.
    daw.open (project ("fixture_trigain", lastSettings));
    const auto settled = DawSide::pumpUntil ([&] { return daw.slot (0).getName (64) == "Gain" && dawShows (daw, lastSettings); }, 60000);
    stop.store (true);
    stallWatch.join();
    ASSERT_TRUE (settled);
    EXPECT_GE (swapsSeen.load(), swaps - 10) << "swaps the DAW saw happen";
    // A swap's new guest loads while the old one plays on; the old one ends once it is swapped out.
    EXPECT_LE (mostGuests, guestsExpected (true) * 2) << "guests running at once during the swaps";
    EXPECT_TRUE (DawSide::pumpUntil ([&] { return childrenNamed ("brellin-guest").size() == guestsExpected (true); }, 5000))
        << childrenNamed ("brellin-guest").size() << " guests for one hosted plug-in";

    expectTriGainSound (daw, v.instrument, lastSettings, 3);
}

INSTANTIATE_TEST_SUITE_P (Variants, DawView, ::testing::ValuesIn (variants), nameOf);
INSTANTIATE_TEST_SUITE_P (Protected, DawViewOfAGuest, ::testing::Values (variants[2], variants[3]), nameOf);
} // namespace brellin::test
