// The fault fixtures (FaultBox): six real VST3 bundles that work until their Fault parameter goes
// above 0.9. Here they are hosted through the real VST3 format and play, take slot values, save
// and reopen healthily; their faults are set off only in a process of their own (brellin_fault_child,
// Brellin FX hosting one as a DAW runs it today), where each takes the whole process down.
#include "FaultTestPaths.h"
#include "TestPlugins.h"
#include "lifecycle/LifecycleSupport.h"
#include "platform/ChildProgram.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <future>
#include <set>
#include <thread>

namespace brellin::test
{
namespace
{
using Fault = FaultBox::Fault;

struct FaultFixture
{
    const char* target;
    Fault fault;
};

const FaultFixture faultFixtures[] = {
    { "fixture_crashblock", Fault::crashInBlock },
    { "fixture_crashstate", Fault::crashInState },
    { "fixture_crashknob", Fault::crashOnValue },
    { "fixture_spinblock", Fault::hangInBlock },
    { "fixture_exitprepare", Fault::exitInPrepare },
    { "fixture_spintext", Fault::hangInText },
};

constexpr int blockSize = 256;

/** One block: the test signal in the effect; in the instrument, silence in and a note held from
    sample 0 at velocity 0.5 (a note-off first, so that no earlier note is held). Checks that every
    output sample is what the fault box makes of it at this gain. */
void expectPlays (HostProcessor& p, float gain)
{
    juce::AudioBuffer<float> buffer (2, blockSize);
    fillTestSignal (buffer);
    juce::MidiBuffer midi;

    if (isInstrumentBuild())
    {
        midi.addEvent (juce::MidiMessage::noteOff (1, 60), 0);
        midi.addEvent (juce::MidiMessage::noteOn (1, 60, 0.5f), 0);
    }

    juce::AudioBuffer<float> input (buffer);
    p.processBlock (buffer, midi);

    for (int ch = 0; ch < 2; ++ch)
        for (int i = 0; i < blockSize; ++i)
        {
            const auto expected = isInstrumentBuild() ? gain * juce::MidiMessage::floatValueToMidiByte (0.5f) / 127.0f
                                                      : 2.0f * gain * input.getSample (ch, i);
            ASSERT_NEAR (buffer.getSample (ch, i), expected, 1.0e-5f) << "channel " << ch << " sample " << i;
        }
}

/** In a sanitizer build the children end as a plug-in's fault ends them: SIGSEGV reaches the test
    as the signal it is, and an exit is not turned into a leak report's exit code. For this test's
    children only: the other tests of the process expect the sanitizer's own ending. */
class FaultsEndTheChildrenAsTheyAre final
{
public:
    FaultsEndTheChildrenAsTheyAre()
        : had (std::getenv ("ASAN_OPTIONS") != nullptr),
          before (juce::SystemStats::getEnvironmentVariable ("ASAN_OPTIONS", {}))
    {
        setenv ("ASAN_OPTIONS", ((before.isEmpty() ? juce::String() : before.trim() + ":") + "handle_segv=0:detect_leaks=0").toRawUTF8(), 1);
    }

    ~FaultsEndTheChildrenAsTheyAre()
    {
        if (had)
            setenv ("ASAN_OPTIONS", before.toRawUTF8(), 1);
        else
            unsetenv ("ASAN_OPTIONS");
    }

private:
    const bool had;
    const juce::String before;
};
} // namespace

TEST (FaultFixtures, EachLoadsThroughVst3AndWorksUntilItsFaultIsSetOff)
{
    std::set<int> uniqueIds;
    std::set<juce::String> files;

    for (const auto& f : faultFixtures)
    {
        SCOPED_TRACE (f.target);
        const auto desc = fixtureDesc (f.target);
        EXPECT_EQ (desc.name, FaultBox::nameOf (f.fault));
        EXPECT_EQ (desc.pluginFormatName, "VST3");
        uniqueIds.insert (desc.uniqueId);
        files.insert (desc.fileOrIdentifier);

        HostProcessor p;
        prepareStereo (p, 48000.0, blockSize);
        ASSERT_TRUE (loadAndWait (p, desc));
        EXPECT_EQ (p.status(), hostedLabel (desc));
        EXPECT_EQ (p.slot (0).getName (64), "Gain");
        EXPECT_EQ (p.slot (1).getName (64), "Fault");
        EXPECT_TRUE (p.hostedInstance()->acceptsMidi()) << "either variant takes it from a project";
        expectPlays (p, 0.5f);

        // The DAW moves the gain, and the Fault slot to a value short of the fault, then prepares
        // again (the fault of one lies there) and saves the project.
        fromDawThread ([&] {
            p.slot (0).setValue (0.3f);
            p.slot (1).setValue (0.85f);
        });
        expectPlays (p, 0.3f);
        fromDawThread ([&] { p.prepareToPlay (44100.0, blockSize); });
        expectPlays (p, 0.3f);

        juce::MemoryBlock project;
        fromDawThread ([&] { p.getStateInformation (project); });

        // Reopened in a fresh instance it plays the same, with the same values (restoring a state
        // is where one of them keeps its fault; 0.85 is short of it).
        HostProcessor reopened;
        prepareStereo (reopened, 48000.0, blockSize);
        fromDawThread ([&] { reopened.setStateInformation (project.getData(), (int) project.getSize()); });
        ASSERT_TRUE (pumpUntil ([&] { return ! reopened.isLoading() && reopened.hostedInstance() != nullptr; }, 10000));
        EXPECT_NEAR (reopened.slot (0).getValue(), 0.3f, 1.0e-6f);
        EXPECT_NEAR (reopened.slot (1).getValue(), 0.85f, 1.0e-6f);
        expectPlays (reopened, 0.3f);
    }

    EXPECT_EQ (uniqueIds.size(), std::size (faultFixtures)) << "each has an id of its own";
    EXPECT_EQ (files.size(), std::size (faultFixtures));
}

TEST (FaultFixtures, EachFaultTakesDownTheProcessThatHostsIt)
{
    if (isInstrumentBuild())
        GTEST_SKIP() << "the fault lies in the fixture, whichever variant hosts it: the effect build's run shows it";

    using Ending = platform::ChildOutcome::Ending;

    struct Case
    {
        const char* target;
        const char* trigger;
        Ending ending;
        int code; // the signal, or the exit code
    };
    const Case cases[] = {
        { "fixture_crashblock", "block", Ending::signalled, SIGSEGV },
        { "fixture_crashstate", "state", Ending::signalled, SIGSEGV },
        { "fixture_crashknob", "value", Ending::signalled, SIGSEGV },
        // Nothing ends an endless loop: still running 2 s after it played healthily, it is given up on.
        { "fixture_spinblock", "block", Ending::abandoned, 0 },
        // Reached by a prepare at a new sample rate, as a DAW's.
        { "fixture_exitprepare", "prepare", Ending::exited, FaultBox::faultExitCode },
        // The text of the value, asked on the message thread, never comes: given up on as the block's.
        { "fixture_spintext", "text", Ending::abandoned, 0 },
    };

    const FaultsEndTheChildrenAsTheyAre sanitizerOptions;
    const ScopedTempHome folder; // the children's markers
    const auto markerOf = [&folder] (const Case& c) { return folder.home().getChildFile (c.target); };

    // The children run side by side: each needs a moment for JUCE and a load.
    std::vector<std::future<platform::ChildOutcome>> outcomes;

    for (const auto& c : cases)
        outcomes.push_back (std::async (std::launch::async, [&c, marker = markerOf (c)] {
            double healthySince = 0.0;
            const auto stillRunningLongAfterItPlayed = [&] {
                const auto now = juce::Time::getMillisecondCounterHiRes();

                if (healthySince == 0.0 && marker.existsAsFile())
                    healthySince = now;

                return healthySince > 0.0 && now - healthySince > 2000.0;
            };
            // Only the hang is given up on: any other child must end by itself.
            return platform::runChildProgram ({ paths::faultChild, fixtureBundle (c.target).getFullPathName(), c.trigger,
                                                marker.getFullPathName() },
                                              60000, c.ending == Ending::abandoned ? std::function<bool()> (stillRunningLongAfterItPlayed) : std::function<bool()>());
        }));

    for (size_t i = 0; i < std::size (cases); ++i)
    {
        const auto& c = cases[i];
        SCOPED_TRACE (c.target);
        const auto outcome = outcomes[i].get();

        EXPECT_EQ (markerOf (c).loadFileAsString(), "healthy") << "it played healthily first";
        EXPECT_EQ ((int) outcome.ending, (int) c.ending) << "exit code " << outcome.exitCode << ", signal " << outcome.signal;

        if (c.ending == Ending::signalled)
        {
            EXPECT_EQ (outcome.signal, c.code);
        }
        else if (c.ending == Ending::exited)
        {
            EXPECT_EQ (outcome.exitCode, c.code);
        }
    }
}
} // namespace brellin::test
