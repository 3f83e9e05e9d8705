// A plug-in hosted in a guest process through GuestPlugin, as HostedPlugin hosts any instance,
// sounds as the same plug-in hosted in this process, bit for bit; its values go both ways, its
// state comes back, and its end (a kill, a hang of its audio or of its message thread) is seen,
// reported and survived, with nothing left running. The DAW's calls come from threads that are not the message thread.
#include "guest/GuestRig.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <csignal>
#include <fcntl.h>
#include <unistd.h>
#include <thread>

namespace brellin::test
{
namespace
{
constexpr const char* overdriveUri = "http://drobilla.net/plugins/mda/Overdrive";
constexpr const char* jx10Uri = "http://drobilla.net/plugins/mda/JX10";

struct EndSeen final : GuestPlugin::Listener
{
    void guestEnded (GuestPlugin::EndReason r) override
    {
        reason = r;
        ++count;
        atMs = juce::Time::getMillisecondCounterHiRes();
    }

    GuestPlugin::EndReason reason {};
    int count = 0;
    double atMs = 0.0; // when it was heard, on the message thread
};

juce::PluginDescription zam (const char* name)
{
    const juce::File bundle ("/usr/lib/vst3/" + juce::String (name) + ".vst3");
    return bundle.isDirectory() ? describeVst3 (bundle) : juce::PluginDescription();
}

bool processAlive (int pid)
{
    return pid > 0 && ::kill (pid, 0) == 0;
}

/** Whether the process has stopped (SIGSTOP takes effect a moment after kill returns). */
bool processStopped (int pid)
{
    const auto stat = juce::File ("/proc/" + juce::String (pid) + "/stat").loadFileAsString();
    return stat.fromLastOccurrenceOf (")", false, false).trim().startsWith ("T");
}

/** Whether each block of a run came out as its input. */
bool passedThrough (const GuestRig::Run& run, int fromBlock, int blockSamples)
{
    const auto from = (size_t) fromBlock * 2 * (size_t) blockSamples;
    return std::equal (run.output.begin() + (long) from, run.output.end(), run.input.begin() + (long) from);
}
} // namespace

TEST (Guest, SoundsAsInProcessBitForBit)
{
    ASSERT_TRUE (guestProgram().existsAsFile()) << "the effect bundle ships brellin-guest";

    struct Case
    {
        const char* label;
        std::function<juce::PluginDescription()> describe;
        int slot; // moved by the DAW from the fifth block on
        float value;
        bool automated; // two points on slot 0 in every block
        HostedPlugin::Kind kind = HostedPlugin::Kind::effect;
    };
    const auto instrument = HostedPlugin::Kind::instrument;
    const Case cases[] = {
        { "Tri Gain", [] { return describeVst3 (fixtureBundle ("fixture_trigain")); }, 0, 0.8f, false },
        { "Point Log, automated", [] { return describeVst3 (fixtureBundle ("fixture_pointlog")); }, 1, 0.3f, true },
        { "Mono Level, fitted to a stereo track", [] { return describeVst3 (fixtureBundle ("fixture_monolevel")); }, 0, 0.3f, false },
        { "ZamEQ2", [] { return zam ("ZamEQ2"); }, 1, 0.9f, false },
        { "mda Overdrive (LV2)", [] { return describeLv2Uri (overdriveUri); }, 0, 0.7f, false },
        { "mda Overdrive (LV2), automated", [] { return describeLv2Uri (overdriveUri); }, 1, 0.6f, true },
        { "Tone Box, a note held", [] { return describeVst3 (fixtureBundle ("fixture_tonebox")); }, 0, 0.4f, false, instrument },
        { "mda JX10 (LV2), a note held", [] { return describeLv2Uri (jx10Uri); }, 3, 0.2f, false, instrument },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.label);
        const auto desc = c.describe();

        if (desc.fileOrIdentifier.isEmpty())
        {
            ADD_FAILURE() << c.label << " is not installed (tools/deps.sh installs it)";
            continue;
        }

        const auto dawMoves = [&] (GuestRig& rig) {
            return [&rig, &c] (int block) {
                if (block == 4)
                    rig.hosted.forward (c.slot, c.value);

                if (c.automated)
                    rig.setPoints ({ { 0, 100, 0.2f + 0.01f * (float) (block % 7) }, { 0, 300, 0.9f - 0.01f * (float) (block % 5) } });
            };
        };

        GuestRig local (c.kind);
        ASSERT_TRUE (local.loadInProcess (desc)) << local.error;
        const auto expected = local.run (24, true, dawMoves (local));

        GuestRig guarded (c.kind);
        auto* guest = guarded.loadInGuest (desc);
        ASSERT_NE (guest, nullptr) << guarded.error;
        const auto got = guarded.run (24, true, dawMoves (guarded));

        EXPECT_EQ (guest->missedBlocks(), 0u);
        ASSERT_EQ (got.output.size(), expected.output.size());
        EXPECT_TRUE (got.output == expected.output) << "the guest's sound differs from the in-process one";
        EXPECT_FALSE (got.output == got.input) << "the plug-in changed nothing: the comparison proves nothing";
        EXPECT_TRUE (std::any_of (got.output.begin(), got.output.end(), [] (float x) { return x != 0.0f; })) << "silence proves nothing";

        // What the DAW sees of the parameters is the same too, once the values the plug-in reports
        // from its processing (ZamEQ2's block size and rate) have come from the guest.
        pumpUntil ([&] {
            for (int i = 0; i < 4; ++i)
                if (auto *mine = local.hosted.boundParameter (i), *theirs = guarded.hosted.boundParameter (i);
                    mine != nullptr && theirs != nullptr && theirs->getValue() != mine->getValue())
                    return false;
            return true;
        }, 3000);

        for (int i = 0; i < 4; ++i)
        {
            auto* mine = local.hosted.boundParameter (i);
            auto* theirs = guarded.hosted.boundParameter (i);
            ASSERT_EQ (mine == nullptr, theirs == nullptr);

            if (mine == nullptr)
                continue;

            EXPECT_EQ (theirs->getName (64), mine->getName (64));
            EXPECT_EQ (theirs->getValue(), mine->getValue());
            EXPECT_EQ (theirs->getDefaultValue(), mine->getDefaultValue());
            EXPECT_EQ (theirs->getNumSteps(), mine->getNumSteps());
            EXPECT_EQ (theirs->isBoolean(), mine->isBoolean());

            for (const auto v : { 0.0f, 0.25f, mine->getValue(), 1.0f })
            {
                juce::String mineText, theirsText;
                ASSERT_TRUE (local.hosted.textFor (i, v, 32, mineText));
                ASSERT_TRUE (guarded.hosted.textFor (i, v, 32, theirsText));
                EXPECT_EQ (theirsText, mineText) << "slot " << i << " at " << v;
            }
        }

        EXPECT_EQ (guest->getLatencySamples(), local.hosted.instance()->getLatencySamples());
        EXPECT_EQ (guest->getTailLengthSeconds(), local.hosted.instance()->getTailLengthSeconds());
    }

    EXPECT_TRUE (guestChildren().empty());
}

TEST (Guest, ThePluginsOwnChangesReachTheDaw)
{
    // Linked Set moves its three links on its message thread once a block has seen a new
    // program: in the guest, that is another process's message thread.
    GuestRig rig;
    ASSERT_NE (rig.loadInGuest (describeVst3 (fixtureBundle ("fixture_linkedset"))), nullptr) << rig.error;

    rig.run (4, false, [&] (int block) {
        if (block == 1)
            rig.hosted.forward (0, 0.6f);
    });

    ASSERT_TRUE (pumpUntil ([&] { return rig.changesSeen().size() >= 3; }, 5000));
    const auto seen = rig.changesSeen();
    const std::pair<int, float> expected[] = { { 1, 0.6f }, { 2, 0.4f }, { 3, 0.3f } };

    for (const auto& e : expected)
    {
        EXPECT_NE (std::find_if (seen.begin(), seen.end(), [&] (auto& s) { return s.first == e.first && std::abs (s.second - e.second) < 1.0e-6f; }),
                   seen.end())
            << "link " << e.first;
        EXPECT_NEAR (rig.hosted.boundParameter (e.first)->getValue(), e.second, 1.0e-6f);
    }

    // The DAW's own value came back as no change of the plug-in's.
    EXPECT_EQ (std::count_if (seen.begin(), seen.end(), [] (auto& s) { return s.first == 0; }), 0);
}

TEST (Guest, ANewLatencyAndTailReachTheDaw)
{
    // Lag Tail's latency (Latency * 1000 samples) and tail (Tail * 10 s) follow its parameters.
    GuestRig rig;
    auto* guest = rig.loadInGuest (describeVst3 (fixtureBundle ("fixture_lagtail")));
    ASSERT_NE (guest, nullptr) << rig.error;
    const auto seenBefore = rig.hostedSeen.load();

    rig.run (4, false, [&] (int block) {
        if (block == 1)
        {
            rig.hosted.forward (0, 0.25f);
            rig.hosted.forward (1, 0.5f);
        }
    });

    EXPECT_TRUE (pumpUntil ([&] { return guest->getLatencySamples() == 250; }, 3000)) << guest->getLatencySamples();
    EXPECT_TRUE (pumpUntil ([&] { return std::abs (guest->getTailLengthSeconds() - 5.0) < 1.0e-6; }, 3000))
        << guest->getTailLengthSeconds();
    EXPECT_GT (rig.hostedSeen.load(), seenBefore) << "HostedPlugin heard of it as of any instance's";
}

TEST (Guest, StateRoundTripAndKeptWhenTheGuestIsGone)
{
    const auto desc = describeVst3 (fixtureBundle ("fixture_trigain"));
    juce::MemoryBlock saved;
    int firstPid = 0;
    {
        GuestRig rig;
        auto* guest = rig.loadInGuest (desc);
        ASSERT_NE (guest, nullptr) << rig.error;
        firstPid = guest->guestProcessId();

        // Set from a DAW thread with no block in between: the save still holds it.
        std::thread daw ([&] { rig.hosted.forward (0, 0.8f); });
        daw.join();
        saved = rig.saveOnDawThread();
        ASSERT_GT (saved.getSize(), 0u);

        // Once the guest is gone the save gives the last state it gave, at once.
        EndSeen ended;
        guest->setListener (&ended);
        ::kill (guest->guestProcessId(), SIGKILL);
        ASSERT_TRUE (pumpUntil ([&] { return ended.count == 1; }, 2000));
        EXPECT_EQ (ended.reason, GuestPlugin::EndReason::crashed);

        const auto started = juce::Time::getMillisecondCounterHiRes();
        EXPECT_EQ (rig.saveOnDawThread(), saved);
        EXPECT_LT (juce::Time::getMillisecondCounterHiRes() - started, 500.0);
        EXPECT_NEAR (rig.hosted.boundParameter (0)->getValue(), 0.8f, 1.0e-6f) << "the last value stays";
    }

    EXPECT_FALSE (processAlive (firstPid));

    // A new guest restores the state: Tri Gain at 0.8 doubles it into 1.6 times its input.
    GuestRig again;
    ASSERT_NE (again.loadInGuest (desc, saved), nullptr) << again.error;
    EXPECT_NEAR (again.hosted.boundParameter (0)->getValue(), 0.8f, 1.0e-6f);
    const auto run = again.run (2, true);

    for (size_t i = 0; i < run.output.size(); i += 97)
        EXPECT_NEAR (run.output[i], run.input[i] * 1.6f, 1.0e-5f);

    // A state restored into the running guest is what the next save gives back.
    GuestRig third;
    auto* guest = third.loadInGuest (desc);
    ASSERT_NE (guest, nullptr);
    std::thread daw ([&] { guest->setStateInformation (saved.getData(), (int) saved.getSize()); });
    daw.join();
    EXPECT_NEAR (third.hosted.boundParameter (0)->getValue(), 0.8f, 1.0e-6f);
    EXPECT_EQ (third.saveOnDawThread(), saved);
}

TEST (Guest, AKilledGuestIsSeenAtOnceAndTheAudioPasses)
{
    GuestRig rig;
    auto* guest = rig.loadInGuest (describeVst3 (fixtureBundle ("fixture_trigain")));
    ASSERT_NE (guest, nullptr) << rig.error;
    EndSeen ended;
    guest->setListener (&ended);
    const auto pid = guest->guestProcessId();

    rig.hosted.forward (0, 0.25f); // out = in * 0.5
    const auto before = rig.run (4, true);
    EXPECT_FALSE (before.output == before.input);

    ::kill (pid, SIGKILL);
    const auto killedAt = juce::Time::getMillisecondCounterHiRes();
    ASSERT_TRUE (pumpUntil ([&] { return guest->hasGuestEnded(); }, 2000));
    EXPECT_LT (juce::Time::getMillisecondCounterHiRes() - killedAt, 100.0) << "seen at once";
    ASSERT_TRUE (pumpUntil ([&] { return ended.count == 1; }, 1000));
    EXPECT_EQ (ended.reason, GuestPlugin::EndReason::crashed);

    const auto after = rig.run (8, false);
    EXPECT_TRUE (passedThrough (after, 0, GuestRig::blockSize)) << "an effect's audio passes once the guest is gone";
    EXPECT_TRUE (pumpUntil ([&] { return ! processAlive (pid) && guestChildren().empty(); }, 1000)) << "reaped";

    // A text asked of a slot now comes at once, from what the guest told before.
    const auto started = juce::Time::getMillisecondCounterHiRes();
    juce::String text;
    EXPECT_TRUE (rig.hosted.textFor (0, 0.25f, 32, text));
    EXPECT_FALSE (text.isEmpty());
    EXPECT_LT (juce::Time::getMillisecondCounterHiRes() - started, 50.0);
}

TEST (Guest, AGuestThatStopsAnsweringIsKilledAsAHangAfterTwoSeconds)
{
    GuestRig rig (HostedPlugin::Kind::effect, 256);
    auto* guest = rig.loadInGuest (describeVst3 (fixtureBundle ("fixture_trigain")));
    ASSERT_NE (guest, nullptr) << rig.error;
    EndSeen ended;
    guest->setListener (&ended);
    const auto pid = guest->guestProcessId();
    rig.hosted.forward (0, 0.25f);
    rig.run (4, false);

    // A stopped process answers nothing, as one in an endless loop.
    ::kill (pid, SIGSTOP);
    const auto stoppedAt = juce::Time::getMillisecondCounterHiRes();
    ASSERT_TRUE (pumpUntil ([&] { return processStopped (pid); }, 2000));

    // Blocks of 256 samples about as often as in real time: every one missed, each passing its input.
    const auto during = rig.run (560, false, {}, 5);
    ASSERT_TRUE (pumpUntil ([&] { return ended.count == 1; }, 3000));
    const auto endedAfterMs = juce::Time::getMillisecondCounterHiRes() - stoppedAt;

    EXPECT_EQ (ended.reason, GuestPlugin::EndReason::hung);
    EXPECT_GE (endedAfterMs, (double) GuestPlugin::hangMs);
    EXPECT_LT (endedAfterMs, (double) GuestPlugin::hangMs + 1500.0);
    EXPECT_GE (guest->missedBlocks(), 100u);
    EXPECT_TRUE (passedThrough (during, 0, 256));
    EXPECT_TRUE (pumpUntil ([&] { return ! processAlive (pid); }, 2000)) << "killed and reaped";
}

TEST (Guest, AGuestWhoseMessageThreadHangsIsKilledAsAHangAndNoCallWaitsForItTwice)
{
    GuestRig rig (HostedPlugin::Kind::effect, 256);
    auto* guest = rig.loadInGuest (describeVst3 (fixtureBundle ("fixture_spintext")));
    ASSERT_NE (guest, nullptr) << rig.error;
    EndSeen ended;
    guest->setListener (&ended);
    const auto pid = guest->guestProcessId();
    rig.hosted.forward (0, 0.25f); // out = in * 0.5
    rig.run (4, false);
    const auto healthy = rig.saveOnDawThread();
    ASSERT_FALSE (healthy.isEmpty());

    const auto now = [] { return juce::Time::getMillisecondCounterHiRes(); };

    // The text of a Fault value above 0.9: the guest's message thread loops for ever making it.
    // The call waits its own time limit, and then the next call waits for nothing.
    const auto askedAt = now();
    EXPECT_EQ (guest->getParameters()[1]->getText (0.95f, 32), "95%") << "the fallback text";
    EXPECT_LT (now() - askedAt, GuestPlugin::textTimeoutMs + 30.0);
    const auto secondAt = now();
    EXPECT_EQ (guest->getParameters()[0]->getText (0.3f, 32), "30%");
    EXPECT_LT (now() - secondAt, 10.0) << "a second text does not wait again";

    // Meanwhile the DAW saves, again and again, on a thread of its own, while its blocks still play
    // through the guest, whose audio thread answers, until the guest is killed.
    struct Save
    {
        double startMs, tookMs;
        bool sameState;
    };
    std::vector<Save> saves;
    constexpr int blocks = 600; // over three seconds
    std::atomic<bool> dawDone { false };
    std::thread daw ([&] {
        while (! guest->hasGuestEnded() && now() - askedAt < 6000.0)
        {
            const auto start = now();
            ProjectState project;
            rig.hosted.saveInto (project);
            saves.push_back ({ start - askedAt, now() - start, project.pluginState == healthy });
            std::this_thread::sleep_for (std::chrono::milliseconds (20));
        }

        dawDone = true;
    });
    const auto during = rig.run (blocks, false, {}, 5);
    pumpUntil ([&] { return dawDone.load(); }, 10000); // a save takes the message-manager lock
    daw.join();
    ASSERT_TRUE (pumpUntil ([&] { return ended.count == 1; }, 3000));
    const auto endedAfterMs = ended.atMs - askedAt;

    EXPECT_EQ (ended.reason, GuestPlugin::EndReason::hung);
    EXPECT_GE (endedAfterMs, (double) GuestPlugin::hangMs);
    EXPECT_LT (endedAfterMs, (double) GuestPlugin::hangMs + 1000.0);
    EXPECT_TRUE (pumpUntil ([&] { return ! processAlive (pid); }, 2000)) << "killed and reaped";

    // No save waited longer than a state fetch may; those after the first waited for nothing,
    // and each kept the state the guest gave before.
    ASSERT_GE (saves.size(), 10u);
    int waited = 0;

    for (const auto& save : saves)
    {
        SCOPED_TRACE ("the save " + juce::String (save.startMs, 0) + " ms after the hang");
        EXPECT_TRUE (save.sameState);
        EXPECT_LT (save.tookMs, GuestPlugin::stateTimeoutMs + 100.0);
        waited += save.tookMs > 50.0 ? 1 : 0;
    }

    EXPECT_LE (waited, 1);

    // Block by block: the guest's sound while it was alive (most of the two seconds), the input
    // once it was gone.
    int played = 0, passed = 0;
    const auto samples = 2 * 256;

    for (int b = 0; b < blocks; ++b)
    {
        const auto* in = during.input.data() + b * samples;
        const auto* out = during.output.data() + b * samples;
        const auto playedHere = std::equal (out, out + samples, in, [] (float o, float i) { return std::abs (o - 0.5f * i) < 1.0e-6f; });
        const auto passedHere = std::equal (out, out + samples, in);
        ASSERT_TRUE (playedHere || passedHere) << "block " << b;
        played += playedHere && ! passedHere ? 1 : 0;
        passed += passedHere ? 1 : 0;
    }

    EXPECT_GT (played, 100) << "the guest's audio answered while its message thread hung";
    EXPECT_GT (passed, 0);
    EXPECT_TRUE (std::equal (during.output.end() - samples, during.output.end(), during.input.end() - samples)) << "the last block passed";
}

TEST (Guest, AGuestThatIsOnlySlowToAnswerIsNotEndedAndIsWaitedForAgainOnceItAnswers)
{
    GuestRig rig;
    auto* guest = rig.loadInGuest (describeVst3 (fixtureBundle ("fixture_trigain")));
    ASSERT_NE (guest, nullptr) << rig.error;
    EndSeen ended;
    guest->setListener (&ended);
    const auto pid = guest->guestProcessId();
    const auto now = [] { return juce::Time::getMillisecondCounterHiRes(); };

    // Stopped for a second and a half, a little less than a hang: the calls meanwhile miss (the
    // second one at once), and are answered late.
    ::kill (pid, SIGSTOP);
    ASSERT_TRUE (pumpUntil ([&] { return processStopped (pid); }, 2000));
    const auto stoppedAt = now();
    EXPECT_EQ (guest->getParameters()[0]->getText (0.31f, 32), "31%");
    const auto secondAt = now();
    EXPECT_EQ (guest->getParameters()[0]->getText (0.32f, 32), "32%");
    EXPECT_LT (now() - secondAt, 10.0);

    pumpUntil ([] { return false; }, juce::jmax (0, (int) (1500.0 - (now() - stoppedAt))));
    ::kill (pid, SIGCONT);

    // Once it answers it is waited for as before, and it lives on.
    ASSERT_TRUE (pumpUntil ([&] { return guest->getParameters()[0]->getText (0.33f, 32) != "33%"; }, 1000)) << "it answers again";
    pumpFor (GuestPlugin::hangMs);
    EXPECT_EQ (ended.count, 0) << "only slow, not hung";
    EXPECT_FALSE (guest->hasGuestEnded());
    EXPECT_TRUE (processAlive (pid));
}

TEST (Guest, AGuestGetsItsBlockAndChannelAsDescriptorsThreeAndFourAndNoneOfTheDawsFiles)
{
    // A file the DAW holds open without close-on-exec, as many do.
    const ScopedTempHome folder;
    const auto dawFile = folder.home().getChildFile ("daw-open-file");
    ASSERT_TRUE (dawFile.replaceWithText ("the DAW's"));
    const auto fd = ::open (dawFile.getFullPathName().toRawUTF8(), O_RDONLY);
    ASSERT_GE (fd, 0);

    GuestRig rig;
    auto* guest = rig.loadInGuest (describeVst3 (fixtureBundle ("fixture_trigain")));
    ASSERT_NE (guest, nullptr) << rig.error;
    const auto fds = juce::File ("/proc/" + juce::String (guest->guestProcessId()) + "/fd");

    const auto target = [&] (int n) { return fds.getChildFile (juce::String (n)).getLinkedTarget().getFullPathName(); };
    EXPECT_TRUE (target (3).contains ("brellin-block")) << target (3);
    EXPECT_TRUE (target (4).contains ("socket:")) << target (4);

    for (const auto& entry : fds.findChildFiles (juce::File::findFiles, false))
        EXPECT_NE (entry.getLinkedTarget().getFullPathName(), dawFile.getFullPathName()) << "descriptor " << entry.getFileName();

    ::close (fd);
}

TEST (Guest, AnInstrumentsMissedBlocksAreSilent)
{
    GuestRig rig (HostedPlugin::Kind::instrument);
    auto* guest = rig.loadInGuest (describeVst3 (fixtureBundle ("fixture_tonebox")));
    ASSERT_NE (guest, nullptr) << rig.error;
    ::kill (guest->guestProcessId(), SIGKILL);
    ASSERT_TRUE (pumpUntil ([&] { return guest->hasGuestEnded(); }, 2000));
    const auto after = rig.run (4, false);
    EXPECT_TRUE (std::all_of (after.output.begin(), after.output.end(), [] (float s) { return s == 0.0f; }));
}

TEST (Guest, ALoadThatFailsSaysWhyAndLeavesNoProcess)
{
    struct Case
    {
        const char* label;
        juce::PluginDescription desc;
        juce::File program;
        HostedPlugin::LoadOutcome outcome;
        juce::String detail;
    };

    juce::PluginDescription missing = describeVst3 (fixtureBundle ("fixture_trigain"));
    missing.fileOrIdentifier = "/nowhere/Gone.vst3";
    const Case cases[] = {
        { "a bundle that is not there", missing, guestProgram(), HostedPlugin::LoadOutcome::bundleMissing, {} },
        { "no guest program", describeVst3 (fixtureBundle ("fixture_trigain")), juce::File ("/nowhere/brellin-guest"),
          HostedPlugin::LoadOutcome::guestMissing, "/nowhere/brellin-guest" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.label);
        bool done = false;
        std::unique_ptr<GuestPlugin> created;
        GuestPlugin::LoadFailure failure;
        GuestPlugin::Options options;
        options.program = c.program;

        // From a DAW thread, as a project's load starts.
        std::thread daw ([&] {
            GuestPlugin::createAsync (
                c.desc, {}, 48000.0, 512,
                [&] (std::unique_ptr<GuestPlugin> p, const GuestPlugin::LoadFailure& f) {
                    EXPECT_TRUE (juce::MessageManager::existsAndIsCurrentThread());
                    created = std::move (p);
                    failure = f;
                    done = true;
                },
                options);
        });
        daw.join();
        ASSERT_TRUE (pumpUntil ([&] { return done; }, 20000));
        EXPECT_EQ (created, nullptr);
        EXPECT_EQ (failure.outcome, c.outcome);
        EXPECT_EQ (failure.detail, c.detail);
        EXPECT_TRUE (pumpUntil ([] { return guestChildren().empty(); }, 2000));
    }
}

TEST (Guest, ParameterTextsNeverKeepADawThreadWaiting)
{
    GuestRig rig;
    auto* guest = rig.loadInGuest (describeVst3 (fixtureBundle ("fixture_trigain")));
    ASSERT_NE (guest, nullptr) << rig.error;
    auto* gain = guest->getParameters()[0];
    const auto known = gain->getText (0.5f, 32);
    EXPECT_FALSE (known.isEmpty());

    ::kill (guest->guestProcessId(), SIGSTOP);
    juce::String cachedText, freshText;
    double tookMs = 0;
    std::thread daw ([&] {
        const auto started = juce::Time::getMillisecondCounterHiRes();
        cachedText = gain->getText (0.5f, 32);
        freshText = gain->getText (0.123f, 32);
        tookMs = juce::Time::getMillisecondCounterHiRes() - started;
    });
    daw.join();
    EXPECT_EQ (cachedText, known);
    EXPECT_FALSE (freshText.isEmpty());
    EXPECT_LT (tookMs, (double) GuestPlugin::textTimeoutMs + 100.0);
    ::kill (guest->guestProcessId(), SIGCONT);
}
} // namespace brellin::test

namespace brellin::test
{
namespace
{
constexpr const char* dawRoleVariable = "BRELLIN_GUEST_TEST_DAW";

/** Whether the process has ended (gone, or a zombie its new parent has not reaped yet). */
bool processEnded (int pid)
{
    const auto stat = juce::File ("/proc/" + juce::String (pid) + "/stat").loadFileAsString();
    return stat.isEmpty() || stat.fromLastOccurrenceOf (")", false, false).trim().startsWith ("Z");
}
} // namespace

TEST (Guest, AGuestEndsWithItsDaw)
{
    if (std::getenv (dawRoleVariable) != nullptr)
    {
        // The DAW's side, in a process of its own: a plug-in in a guest, then wait to be killed.
        GuestRig rig;
        auto* guest = rig.loadInGuest (describeVst3 (fixtureBundle ("fixture_trigain")));
        std::printf ("GUEST %d HOME %s\n", guest != nullptr ? guest->guestProcessId() : 0, std::getenv ("HOME"));
        std::fflush (stdout);

        for (;;)
            pumpFor (100);
    }

    ::setenv (dawRoleVariable, "1", 1);
    juce::ChildProcess daw;
    const auto started = daw.start (juce::StringArray { juce::File::getSpecialLocation (juce::File::currentExecutableFile).getFullPathName(),
                                                        "--gtest_filter=Guest.AGuestEndsWithItsDaw" },
                                    juce::ChildProcess::wantStdOut);
    ::unsetenv (dawRoleVariable);
    ASSERT_TRUE (started);

    juce::String output;
    char chunk[256];
    const auto until = juce::Time::getMillisecondCounterHiRes() + 30000.0;

    while (! output.contains ("HOME") || ! output.containsChar ('\n'))
    {
        const auto got = daw.readProcessOutput (chunk, sizeof (chunk));

        if (got <= 0 || juce::Time::getMillisecondCounterHiRes() > until)
            break;

        output += juce::String::fromUTF8 (chunk, got);
    }

    const auto line = output.fromFirstOccurrenceOf ("GUEST ", false, false).upToFirstOccurrenceOf ("\n", false, false);
    const auto pid = line.upToFirstOccurrenceOf (" ", false, false).getIntValue();
    const juce::File dawHome (line.fromFirstOccurrenceOf ("HOME ", false, false).trim());
    ASSERT_GT (pid, 0) << output;
    EXPECT_FALSE (processEnded (pid));

    daw.kill(); // SIGKILL: the DAW has no say in it
    EXPECT_TRUE (pumpUntil ([&] { return processEnded (pid); }, 3000)) << "the guest outlived its DAW";

    if (dawHome.getFullPathName().contains ("brellin-tests-home-"))
        dawHome.deleteRecursively();
}
} // namespace brellin::test
