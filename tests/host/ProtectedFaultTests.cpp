// A protected plug-in's faults through the built bundles, from the DAW's thread: five of the fault
// fixtures crash, hang or exit in brellin-guest, and the DAW's process lives on. From
// the block of the fault on the effect passes its input and the instrument is silent, the saved
// block says what happened (its status, as the render tool reads it) and keeps the plug-in with
// its last state, and that block reopened plays again (or, for the state that is itself the
// fault, fails to load as it came, and is still kept). A guest killed while the DAW saves, or
// while a project restore swaps in another plug-in, costs neither a wait nor the project. A guest
// whose message thread hangs (its audio still answering) is ended as hung, and the DAW's calls
// wait for it once at most. A project that moves the running plug-in into a guest that cannot
// load it leaves the DAW running and the project's plug-in and settings in the project.
#include "BuildPaths.h"
#include "DawSide.h"
#include "Vst3Host.h"
#include "fixtures/TestPlugins.h"
#include "support/ChildProcesses.h"
#include "support/Watchdog.h"

#include <gtest/gtest.h>

#include <atomic>
#include <csignal>
#include <filesystem>
#include <thread>

namespace brellin::test
{
namespace
{
constexpr float gain = 0.2f;                // the fixtures' first parameter: healthy, they play at 2 x 0.2
constexpr float velocity = 100.0f / 127.0f; // DawSide's held note

juce::MemoryBlock isolatedProject (const char* fixture, const std::vector<float>& settings, bool isolated = true)
{
    const auto block = host::makeBrellinState (fixtureDescription (fixture), fixtureStateWith (fixture, settings));
    return isolated ? withIsolation (block, true) : block;
}

/** What a saved Brellin block holds, as a DAW-side tool reads it. */
struct Saved
{
    juce::String status;
    bool isolated = false;
    bool hasPlugin = false;
    juce::PluginDescription plugin;
    juce::MemoryBlock state;
};

Saved read (const juce::MemoryBlock& block)
{
    Saved s;

    if (auto xml = juce::AudioProcessor::getXmlFromBinary (block.getData(), (int) block.getSize()))
    {
        s.status = xml->getStringAttribute ("status");
        s.isolated = xml->getStringAttribute ("isolated") == "1";
    }

    s.hasPlugin = host::readBrellinState (block, s.plugin, s.state);
    return s;
}

/** The fixture's Fault parameter in a state of it that JUCE's VST3 hosting saved (its component's
    bytes inside "VST3PluginState", the fixture's own XML first among them); -1 when there is none. */
double faultIn (const juce::MemoryBlock& state)
{
    const auto outer = juce::AudioProcessor::getXmlFromBinary (state.getData(), (int) state.getSize());
    const auto* component = outer != nullptr ? outer->getChildByName ("IComponent") : nullptr;
    juce::MemoryBlock bytes;

    if (component == nullptr || ! bytes.fromBase64Encoding (component->getAllSubText()))
        return -1.0;

    const auto own = juce::AudioProcessor::getXmlFromBinary (bytes.getData(), (int) bytes.getSize());
    return own != nullptr ? own->getDoubleAttribute ("fault", -1.0) : -1.0;
}

juce::String crashedText (const juce::String& name)
{
    return name + juce::String::fromUTF8 (" si \xc3\xa8 chiuso di colpo");
}

juce::String notRespondingText (const juce::String& name)
{
    return name + juce::String::fromUTF8 (" non risponde pi\xc3\xb9");
}

bool noGuestLeft (int timeoutMs = 3000)
{
    return host::pumpUntil ([] { return childrenNamed ("brellin-guest").empty(); }, timeoutMs);
}

struct Variant
{
    const char* label;
    const char* bundle;
    bool instrument;
};

const Variant variants[] = {
    { "fx", paths::fxBundle, false },
    { "instrument", paths::instrumentBundle, true },
};

/** Checks every sample of the DAW's last block: the fixture playing at gain, or, when it is gone,
    the input passed through (the effect) or silence (the instrument). */
::testing::AssertionResult lastBlockSounds (DawSide& daw, const Variant& v, bool healthy)
{
    const auto& out = daw.processBlocks (0);
    const auto first = daw.position() - DawSide::blockSize;

    for (int ch = 0; ch < 2; ++ch)
        for (int i = 0; i < DawSide::blockSize; ++i)
        {
            const auto in = v.instrument ? 0.0f : host::testTone (ch, first + i);
            const auto expected = healthy ? 2.0f * gain * in + gain * velocity : in;

            if (std::abs (out.getSample (ch, i) - expected) > 1.0e-5f)
                return ::testing::AssertionFailure() << "block at " << first << ", channel " << ch << " sample " << i << ": "
                                                     << out.getSample (ch, i) << ", not " << expected
                                                     << (healthy ? " (playing)" : " (the fallback)");
        }

    return ::testing::AssertionSuccess();
}

/** Processes a block, then checks it as lastBlockSounds does. */
::testing::AssertionResult sounds (DawSide& daw, const Variant& v, bool healthy)
{
    daw.processBlocks (1);
    return lastBlockSounds (daw, v, healthy);
}

/** Processes blocks until one is the fixture playing; each before it may be a block its guest
    missed (a loaded machine makes a guest just started late now and then), nothing else. */
::testing::AssertionResult plays (DawSide& daw, const Variant& v)
{
    const auto until = juce::Time::getMillisecondCounterHiRes() + 3000.0;

    while (juce::Time::getMillisecondCounterHiRes() < until)
    {
        if (sounds (daw, v, true))
            return ::testing::AssertionSuccess();

        if (const auto fallback = lastBlockSounds (daw, v, false); ! fallback)
            return fallback;

        std::this_thread::sleep_for (std::chrono::milliseconds (2));
    }

    return ::testing::AssertionFailure() << "3 s of blocks missed; the saved block's status: \"" << read (daw.save()).status << "\", "
                                         << childrenNamed ("brellin-guest").size() << " guest(s) running";
}

//==============================================================================
enum class Trigger
{
    faultValue,    // the DAW moves the Fault slot; the guest gets it with the next block
    faultyProject, // the DAW restores a project of the same plug-in whose state holds the fault
    prepareAfter   // the DAW moves the Fault slot, plays a block, then prepares again
};

struct FaultCase
{
    const char* label;
    const char* fixture;
    const char* name;
    Trigger trigger;
    bool hangs;
};

const FaultCase faultCases[] = {
    { "CrashBlock", "fixture_crashblock", "Crash Block", Trigger::faultValue, false },
    { "CrashState", "fixture_crashstate", "Crash State", Trigger::faultyProject, false },
    { "CrashKnob", "fixture_crashknob", "Crash Knob", Trigger::faultValue, false },
    { "SpinBlock", "fixture_spinblock", "Spin Block", Trigger::faultValue, true },
    { "ExitPrepare", "fixture_exitprepare", "Exit Prepare", Trigger::prepareAfter, false },
};

struct Combination
{
    Variant variant;
    FaultCase fault;
};

std::vector<Combination> combinations()
{
    std::vector<Combination> all;

    for (const auto& v : variants)
        for (const auto& f : faultCases)
            all.push_back ({ v, f });

    return all;
}

std::string nameOf (const ::testing::TestParamInfo<Combination>& c)
{
    return std::string (c.param.variant.label) + "_" + c.param.fault.label;
}

void PrintTo (const Combination& c, std::ostream* os) { *os << c.variant.label << "/" << c.fault.label; }

class ProtectedFault : public ::testing::TestWithParam<Combination>
{
};
} // namespace

TEST_P (ProtectedFault, TheDawLivesOnTheAudioPassesAndTheProjectKeepsThePluginWithItsLastState)
{
    const auto& v = GetParam().variant;
    const auto& f = GetParam().fault;
    const juce::String name (f.name);
    const auto expectedStatus = f.hangs ? notRespondingText (name) : crashedText (name);
    const Watchdog watchdog ("a protected plug-in's fault", 60);

    juce::MemoryBlock lastState;
    juce::MemoryBlock savedAfter;
    {
        DawSide daw (v.bundle);
        ASSERT_TRUE (daw.isOpen());
        daw.open (isolatedProject (f.fixture, { gain, 0.0f }));
        ASSERT_TRUE (daw.waitForSlotName (1, "Fault", 20000));
        ASSERT_EQ (childrenNamed ("brellin-guest").size(), 1u);
        ASSERT_TRUE (plays (daw, v));

        // The DAW saves the project while it plays: that state is the plug-in's last one.
        const auto before = read (daw.save());
        ASSERT_TRUE (before.hasPlugin);
        EXPECT_TRUE (before.status.isEmpty()) << before.status;
        EXPECT_TRUE (before.isolated);
        lastState = before.state;
        ASSERT_EQ (faultIn (lastState), 0.0);

        switch (f.trigger)
        {
            case Trigger::faultValue:
                daw.setSlot (1, 1.0f);
                break;

            case Trigger::faultyProject:
            {
                const auto faulty = isolatedProject (f.fixture, { gain, 1.0f });
                lastState = read (faulty).state; // what the DAW restored is what the project now holds
                ASSERT_GT (faultIn (lastState), 0.9);
                daw.open (faulty);
                break;
            }

            case Trigger::prepareAfter:
                daw.setSlot (1, 1.0f);
                ASSERT_TRUE (plays (daw, v)) << "the value alone is harmless";
                daw.instance().releaseResources();
                daw.instance().prepareToPlay (DawSide::sampleRate, DawSide::blockSize);
                break;
        }

        // From the block that meets the fault on, and while the guest is seen to have ended (a
        // hang only after two seconds of missed blocks, played here in real time), the fallback.
        Saved during;
        const auto started = juce::Time::getMillisecondCounterHiRes();

        for (int block = 0; during.status != expectedStatus; ++block)
        {
            // A project restore runs on Brellin's message thread after the DAW's call returns: until
            // it meets the fault, the plug-in may still play.
            if (f.trigger == Trigger::faultyProject)
            {
                const auto fallback = sounds (daw, v, false);
                ASSERT_TRUE (fallback || lastBlockSounds (daw, v, true)) << fallback.message();
            }
            else
            {
                ASSERT_TRUE (sounds (daw, v, false));
            }

            std::this_thread::sleep_for (std::chrono::milliseconds (5));

            if (block % 8 == 0)
                during = read (daw.save());

            ASSERT_LT (juce::Time::getMillisecondCounterHiRes() - started, f.hangs ? 8000.0 : 4000.0)
                << "the saved block's status is \"" << during.status << "\"";
        }

        EXPECT_TRUE (noGuestLeft()) << "the guest's process is gone";

        for (int i = 0; i < 8; ++i)
            ASSERT_TRUE (sounds (daw, v, false));

        // The next save: the plug-in and its last state, the status, still protected.
        savedAfter = daw.save();
        const auto after = read (savedAfter);
        EXPECT_EQ (after.status, expectedStatus);
        EXPECT_TRUE (after.isolated);
        ASSERT_TRUE (after.hasPlugin);
        EXPECT_EQ (after.plugin.name, name);
        EXPECT_EQ (after.plugin.fileOrIdentifier, fixtureDescription (f.fixture).fileOrIdentifier);
        EXPECT_TRUE (after.state == lastState) << "the last state, " << after.state.getSize() << " bytes";
    }

    EXPECT_TRUE (noGuestLeft());

    // That project reopened: the plug-in plays again from the state before its fault; the state
    // that is the fault fails again, in its guest, and stays in the project as it came.
    {
        DawSide reopened (v.bundle);
        ASSERT_TRUE (reopened.isOpen());
        reopened.open (savedAfter);

        if (faultIn (lastState) < 0.9)
        {
            ASSERT_TRUE (reopened.waitForSlotName (1, "Fault", 20000));
            EXPECT_NEAR (reopened.slot (0).getValue(), gain, 1.0e-6f);
            EXPECT_LT (reopened.slot (1).getValue(), 0.9f);
            ASSERT_TRUE (plays (reopened, v));
            const auto again = read (reopened.save());
            EXPECT_TRUE (again.status.isEmpty()) << again.status;
        }
        else
        {
            const auto failedText = "Non riesco a caricare " + name + ": " + juce::String::fromUTF8 ("si \xc3\xa8 chiuso di colpo");
            Saved again;
            ASSERT_TRUE (host::pumpUntil ([&] {
                again = read (reopened.save());
                return again.status == failedText;
            },
                                          20000))
                << again.status;
            ASSERT_TRUE (again.hasPlugin);
            EXPECT_EQ (again.plugin.name, name);
            EXPECT_TRUE (again.state == lastState);
            ASSERT_TRUE (sounds (reopened, v, false));
        }
    }

    EXPECT_TRUE (noGuestLeft());
}

INSTANTIATE_TEST_SUITE_P (Each, ProtectedFault, ::testing::ValuesIn (combinations()), nameOf);

//==============================================================================
namespace
{
class ProtectedKill : public ::testing::TestWithParam<Variant>
{
};

std::string variantName (const ::testing::TestParamInfo<Variant>& v) { return v.param.label; }

void PrintTo (const Variant& v, std::ostream* os) { *os << v.label; }

double nowMs() { return juce::Time::getMillisecondCounterHiRes(); }

/** The one brellin-guest this process runs, or 0. */
int onlyGuest()
{
    const auto guests = childrenNamed ("brellin-guest");
    return guests.size() == 1 ? guests.front() : 0;
}
} // namespace

TEST_P (ProtectedKill, DuringADawSaveTheSaveReturnsAtOnceWithThePluginAndItsLastState)
{
    const auto& v = GetParam();
    const Watchdog watchdog ("a save while the guest was killed", 60);

    // Killed while it holds the save's answer back (stopped first, so that the kill lands inside
    // the save), then killed at a few moments of a run of saves.
    const int killDelaysMs[] = { -1, 0, 1, 3, 8 };

    for (const auto delayMs : killDelaysMs)
    {
        SCOPED_TRACE (delayMs < 0 ? juce::String ("stopped, then killed") : "killed after " + juce::String (delayMs) + " ms");
        DawSide daw (v.bundle);
        ASSERT_TRUE (daw.isOpen());
        daw.open (isolatedProject ("fixture_crashblock", { gain, 0.0f }));
        ASSERT_TRUE (daw.waitForSlotName (1, "Fault", 20000));
        ASSERT_TRUE (plays (daw, v));
        const auto healthy = read (daw.save());
        ASSERT_TRUE (healthy.hasPlugin);
        const auto pid = onlyGuest();
        ASSERT_GT (pid, 0);

        if (delayMs < 0)
            ::kill (pid, SIGSTOP);

        std::atomic<double> killedAt { 0.0 };
        std::thread killer ([&] {
            std::this_thread::sleep_for (std::chrono::milliseconds (delayMs < 0 ? 150 : delayMs));
            killedAt = nowMs();
            ::kill (pid, SIGKILL);
        });

        // The DAW's thread saves, again and again until a while after the kill.
        for (int saves = 0; killedAt.load() == 0.0 || nowMs() - killedAt.load() < 30.0; ++saves)
        {
            const auto start = nowMs();
            const auto saved = read (daw.save());
            const auto end = nowMs();
            ASSERT_TRUE (saved.hasPlugin) << "save " << saves;
            EXPECT_EQ (saved.plugin.name, "Crash Block");
            EXPECT_TRUE (saved.state == healthy.state) << "save " << saves;

            if (killedAt.load() != 0.0 && start < killedAt.load())
            {
                EXPECT_LT (end - killedAt.load(), 250.0) << "save " << saves << " waited past the guest's end";
            }
        }

        killer.join();

        const auto expected = crashedText ("Crash Block");
        Saved after;
        ASSERT_TRUE (host::pumpUntil ([&] {
            after = read (daw.save());
            return after.status == expected;
        },
                                      3000))
            << after.status;
        EXPECT_TRUE (after.state == healthy.state);
        ASSERT_TRUE (sounds (daw, v, false));
        EXPECT_TRUE (noGuestLeft());
    }

    EXPECT_TRUE (noGuestLeft());
}

TEST_P (ProtectedKill, DuringASwapTheNewPluginIsHostedAndNoCrashIsReportedOfIt)
{
    const auto& v = GetParam();
    const Watchdog watchdog ("a swap while the guest was killed", 60);
    const auto next = isolatedProject ("fixture_crashknob", { gain, 0.0f });
    const auto nextState = read (next).state;

    // The outgoing plug-in's guest killed as the DAW restores a project naming another plug-in:
    // at once, while the new guest loads, and about when the new plug-in is swapped in.
    const int killDelaysMs[] = { 0, 5, 20, 60, 120 };

    for (const auto delayMs : killDelaysMs)
    {
        SCOPED_TRACE ("killed after " + juce::String (delayMs) + " ms");
        DawSide daw (v.bundle);
        ASSERT_TRUE (daw.isOpen());
        daw.open (isolatedProject ("fixture_crashblock", { gain, 0.0f }));
        ASSERT_TRUE (daw.waitForSlotName (1, "Fault", 20000));
        ASSERT_TRUE (plays (daw, v));
        const auto pid = onlyGuest();
        ASSERT_GT (pid, 0);

        daw.open (next);
        std::thread killer ([&] {
            std::this_thread::sleep_for (std::chrono::milliseconds (delayMs));
            ::kill (pid, SIGKILL);
        });

        // While the swap runs, the DAW plays and saves: every save holds the new plug-in, none
        // says that it crashed.
        Saved saved;
        const auto started = nowMs();

        do
        {
            daw.processBlocks (1);
            saved = read (daw.save());
            ASSERT_TRUE (saved.hasPlugin);
            EXPECT_EQ (saved.plugin.name, "Crash Knob");
            ASSERT_FALSE (saved.status.contains ("chiuso")) << saved.status;
            ASSERT_LT (nowMs() - started, 20000.0) << "the swap did not end: " << saved.status;
            std::this_thread::sleep_for (std::chrono::milliseconds (2));
        } while (saved.status.isNotEmpty() || childrenNamed ("brellin-guest").size() != 1 || onlyGuest() == pid);

        killer.join();
        EXPECT_TRUE (saved.state == nextState);
        EXPECT_TRUE (saved.isolated);
        ASSERT_TRUE (plays (daw, v)) << "the new plug-in plays";
    }

    EXPECT_TRUE (noGuestLeft());
}

INSTANTIATE_TEST_SUITE_P (Each, ProtectedKill, ::testing::ValuesIn (variants), variantName);

//==============================================================================
namespace
{
class ProtectedHang : public ::testing::TestWithParam<Variant>
{
};

struct TimedCall
{
    const char* what;
    double startMs; // after the fault was set off
    double tookMs;
};
} // namespace

TEST_P (ProtectedHang, AGuestWhoseMessageThreadHangsIsEndedAndNoDawCallWaitsForItTwice)
{
    const auto& v = GetParam();
    const Watchdog watchdog ("a guest whose message thread hangs", 60);
    const auto expected = notRespondingText ("Spin Text");

    DawSide daw (v.bundle);
    ASSERT_TRUE (daw.isOpen());
    daw.open (isolatedProject ("fixture_spintext", { gain, 0.0f }));
    ASSERT_TRUE (daw.waitForSlotName (1, "Fault", 20000));
    ASSERT_TRUE (plays (daw, v));
    const auto healthy = read (daw.save());
    ASSERT_TRUE (healthy.hasPlugin);

    // The DAW moves the Fault slot: Brellin asks the guest for the new value's text, and the
    // plug-in's message thread never comes back from making it. Its audio callback still answers.
    daw.setSlot (1, 1.0f);
    ASSERT_TRUE (sounds (daw, v, true));
    const auto movedAt = nowMs();

    // The DAW plays on, saves now and then and prepares once, on its own thread, each call timed.
    std::vector<TimedCall> calls;
    const auto timed = [&] (const char* what, const std::function<void()>& call) {
        const auto start = nowMs();
        call();
        calls.push_back ({ what, start - movedAt, nowMs() - start });
    };

    Saved during;
    bool prepared = false;
    int played = 0;

    for (int block = 1; during.status != expected; ++block)
    {
        const auto healthyBlock = sounds (daw, v, true);
        ASSERT_TRUE (healthyBlock || lastBlockSounds (daw, v, false)) << healthyBlock.message();
        played += healthyBlock ? 1 : 0;
        std::this_thread::sleep_for (std::chrono::milliseconds (5));

        if (block % 8 == 0)
        {
            timed ("a save", [&] { during = read (daw.save()); });
            ASSERT_TRUE (during.hasPlugin);
            EXPECT_TRUE (during.state == healthy.state) << "the last state the guest gave";
        }

        if (! prepared && nowMs() - movedAt > 300.0)
        {
            prepared = true;
            timed ("a prepare", [&] {
                daw.instance().releaseResources();
                daw.instance().prepareToPlay (DawSide::sampleRate, DawSide::blockSize);
            });
        }

        ASSERT_LT (nowMs() - movedAt, 8000.0) << "the saved block's status is \"" << during.status << "\"";
    }

    // Ended about two seconds after its message thread stopped answering, not before.
    const auto endedAfterMs = nowMs() - movedAt;
    EXPECT_GT (endedAfterMs, 1900.0);
    EXPECT_LT (endedAfterMs, 3500.0);
    EXPECT_GT (played, 50) << "the audio callback answered while the message thread hung";
    EXPECT_TRUE (noGuestLeft());

    // Each call waited at most a state fetch's time, and only the first that met the silent
    // guest waited at all.
    int waited = 0;

    for (const auto& call : calls)
    {
        SCOPED_TRACE (juce::String (call.what) + " " + juce::String (call.startMs, 0) + " ms after the fault");
        EXPECT_LT (call.tookMs, 1800.0);
        waited += call.tookMs > 100.0 ? 1 : 0;

        if (call.startMs > 1800.0)
        {
            EXPECT_LT (call.tookMs, 100.0);
        }
    }

    EXPECT_LE (waited, 1);

    for (int i = 0; i < 8; ++i)
        ASSERT_TRUE (sounds (daw, v, false));

    const auto after = read (daw.save());
    EXPECT_EQ (after.status, expected);
    EXPECT_TRUE (after.isolated);
    ASSERT_TRUE (after.hasPlugin);
    EXPECT_EQ (after.plugin.name, "Spin Text");
    EXPECT_TRUE (after.state == healthy.state) << "the last state, " << after.state.getSize() << " bytes";
}

INSTANTIATE_TEST_SUITE_P (Each, ProtectedHang, ::testing::ValuesIn (variants), variantName);

TEST (ProtectedSlowState, APluginThatTakesLongOverItsSettingsIsWaitedForNotEndedAsAHang)
{
    // Slow State spends three seconds restoring a state whose Fault is above 0.9, its message
    // thread busy all the while, as a sampler reading its samples does: longer than a guest may
    // leave a text unanswered, and no hang.
    const auto& v = variants[0];
    const Watchdog watchdog ("a plug-in slow to take its settings", 60);

    DawSide daw (v.bundle);
    ASSERT_TRUE (daw.isOpen());
    daw.open (isolatedProject ("fixture_slowstate", { gain, 0.0f }));
    ASSERT_TRUE (daw.waitForSlotName (1, "Fault", 20000));
    ASSERT_TRUE (plays (daw, v));
    const auto guests = childrenNamed ("brellin-guest");
    ASSERT_EQ (guests.size(), 1u);

    // The DAW restores the same plug-in with such a state, then plays on and saves now and then.
    const auto slow = isolatedProject ("fixture_slowstate", { gain, 1.0f });
    daw.open (slow);
    const auto restoredAt = nowMs();
    Saved during;

    while (nowMs() - restoredAt < FaultBox::slowStateMs + 2500.0)
    {
        const auto playing = sounds (daw, v, true);
        ASSERT_TRUE (playing || lastBlockSounds (daw, v, false)) << playing.message();
        std::this_thread::sleep_for (std::chrono::milliseconds (5));
        during = read (daw.save());
        ASSERT_TRUE (during.status.isEmpty()) << during.status << ", " << nowMs() - restoredAt << " ms after the restore";
        ASSERT_TRUE (during.hasPlugin);
    }

    EXPECT_EQ (childrenNamed ("brellin-guest"), guests) << "the same guest, still running";
    EXPECT_TRUE (plays (daw, v));
    EXPECT_GT (faultIn (read (daw.save()).state), 0.9) << "the plug-in took the project's settings";
}

//==============================================================================
namespace
{
class ProtectedMove : public ::testing::TestWithParam<Variant>
{
};

/** A copy of a built bundle in a folder of its own, without brellin-guest; removed with it. */
struct BundleWithoutGuest
{
    explicit BundleWithoutGuest (const juce::File& bundle) : copy (folder.getChildFile (bundle.getFileName()))
    {
        std::filesystem::copy (bundle.getFullPathName().toStdString(), copy.getFullPathName().toStdString(),
                               std::filesystem::copy_options::recursive);
        guest().deleteFile();
    }

    ~BundleWithoutGuest() { folder.deleteRecursively(); }

    juce::File guest() const { return copy.getChildFile ("Contents/x86_64-linux/brellin-guest"); }

    const juce::File folder = juce::File::getSpecialLocation (juce::File::tempDirectory).getNonexistentChildFile ("brellin-no-guest", {});
    const bool made = folder.createDirectory().wasOk();
    const juce::File copy;
};
} // namespace

TEST_P (ProtectedMove, AProjectThatMovesTheRunningPluginIntoAGuestThatCannotLoadItKeepsTheDawAndTheProjectsSettings)
{
    const auto& v = GetParam();
    const Watchdog watchdog ("a failed move into a guest", 90);
    const BundleWithoutGuest withoutGuest (juce::File (v.bundle));
    ASSERT_TRUE (withoutGuest.copy.isDirectory() && ! withoutGuest.guest().exists());

    struct Case
    {
        const char* what;
        juce::File bundle;
        float fault; // in the project's state
        juce::String reason;
    };
    const Case cases[] = {
        { "the plug-in crashes restoring the project's state (which in the DAW's process would crash the DAW)", juce::File (v.bundle), 1.0f,
          juce::String::fromUTF8 ("si \xc3\xa8 chiuso di colpo") },
        { "the bundle has no brellin-guest", withoutGuest.copy, 0.0f, "manca " + withoutGuest.guest().getFullPathName() },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        DawSide daw (c.bundle.getFullPathName());
        ASSERT_TRUE (daw.isOpen());

        // Crash State runs in the DAW's process; then the DAW restores a project that runs it
        // protected, with other settings.
        daw.open (isolatedProject ("fixture_crashstate", { gain, 0.0f }, false));
        ASSERT_TRUE (daw.waitForSlotName (1, "Fault", 20000));
        ASSERT_TRUE (plays (daw, v));
        ASSERT_TRUE (childrenNamed ("brellin-guest").empty()) << "in the DAW's process";

        const auto project = isolatedProject ("fixture_crashstate", { 0.6f, c.fault });
        daw.open (project);

        const auto expected = "Non riesco a caricare Crash State: " + c.reason;
        Saved saved;
        const auto started = nowMs();

        do
        {
            // The plug-in plays on where it was until the move has failed; then nothing plays.
            const auto fallback = sounds (daw, v, false);
            ASSERT_TRUE (fallback || lastBlockSounds (daw, v, true)) << fallback.message();
            std::this_thread::sleep_for (std::chrono::milliseconds (5));
            saved = read (daw.save());
            ASSERT_TRUE (saved.hasPlugin);
            ASSERT_LT (nowMs() - started, 20000.0) << "the saved block's status is \"" << saved.status << "\"";
        } while (saved.status != expected);

        EXPECT_TRUE (noGuestLeft());

        for (int i = 0; i < 8; ++i)
            ASSERT_TRUE (sounds (daw, v, false));

        // The next save: the project's plug-in with the project's settings, protected, and why it
        // does not play.
        const auto after = read (daw.save());
        EXPECT_EQ (after.status, expected);
        EXPECT_TRUE (after.isolated);
        ASSERT_TRUE (after.hasPlugin);
        EXPECT_EQ (after.plugin.name, "Crash State");
        EXPECT_TRUE (after.state == read (project).state) << "the project's state, " << after.state.getSize() << " bytes";
    }

    EXPECT_TRUE (noGuestLeft());
}

INSTANTIATE_TEST_SUITE_P (Each, ProtectedMove, ::testing::ValuesIn (variants), variantName);
} // namespace brellin::test
