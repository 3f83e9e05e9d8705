// Protected hosting ("PROTETTO") in the project block and in presets: the root's isolated="1",
// written only when on; absent (every older block) means off, as does anything the framework's
// reader does not take for true; a preset keeps it as the project does.
#include "BuildPaths.h"
#include "TestPlugins.h"
#include "engine/GuestPlugin.h"
#include "state/StateTestSupport.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <csignal>

namespace brellin::test
{
namespace
{
// The block is filled by reference and returned at once, so this relies on fromDawThread having
// finished the call when it comes back.
juce::MemoryBlock savedFromDawThread (HostProcessor& p)
{
    juce::MemoryBlock block;
    fromDawThread ([&] { p.getStateInformation (block); });
    return block;
}

/** The root's attributes of a saved block, in order, as name=value. */
juce::StringArray rootAttributes (const juce::MemoryBlock& block)
{
    // A block that cannot be read gives an empty list, so a comparison with an exact list fails
    // instead of crashing.
    juce::StringArray attributes;

    if (auto doc = documentOf (block))
        for (int i = 0; i < doc->getNumAttributes(); ++i)
            attributes.add (doc->getAttributeName (i) + "=" + doc->getAttributeValue (i));

    return attributes;
}

/** Restores block from a DAW thread and waits until the flag is what it should become. */
bool restoreAndWaitFor (HostProcessor& p, const juce::MemoryBlock& block, bool isolated)
{
    // The flag is waited for first because a restore from another thread is applied later, by the
    // message loop. Asking for "not loading" straight away could be answered before the restore
    // has even begun. The second wait then covers the plug-in's load.
    fromDawThread ([&] { p.setStateInformation (block.getData(), (int) block.getSize()); });
    return pumpUntil ([&] { return p.isIsolated() == isolated; }, 5000) && pumpUntil ([&] { return ! p.isLoading(); }, 10000);
}

// Read from the source tree. A file that cannot be read gives an empty block, so the caller checks
// for that before it restores.
juce::MemoryBlock legacyBlock()
{
    juce::MemoryBlock block;
    juce::File (paths::sourceDir).getChildFile ("tests/state/data/legacy-v1.brellin").loadFileAsData (block);
    return block;
}
} // namespace

TEST (ProtectedState, OffByDefaultAndWrittenOnlyWhenOn)
{
    HostProcessor p;
    EXPECT_FALSE (p.isIsolated());
    // The list is compared whole, so order counts and an extra attribute fails the test. With the
    // flag on, isolated comes last, after the three others.
    EXPECT_EQ (rootAttributes (savedFromDawThread (p)), juce::StringArray ({ "version=1", "window=0", "preset=" }));

    p.setIsolated (true);
    EXPECT_TRUE (p.isIsolated());
    EXPECT_EQ (rootAttributes (savedFromDawThread (p)), juce::StringArray ({ "version=1", "window=0", "preset=", "isolated=1" }));

    // Turning it off takes the attribute away and does not write a 0, so the block is again what
    // it was before the flag was ever set.
    p.setIsolated (false);
    EXPECT_EQ (rootAttributes (savedFromDawThread (p)), juce::StringArray ({ "version=1", "window=0", "preset=" }));
}

TEST (ProtectedState, ARestoreTakesItFromTheRootAndOlderBlocksTurnItOff)
{
    // The legacy block in the last row names this plug-in, so it has to be registered before that
    // row is restored.
    registerStandInAudioUnit ("Legacy Gain", "Lgcy", false, [] { return std::make_unique<TriGain>(); });

    const auto text = [] (const char* xml) {
        auto doc = juce::parseXML (juce::String (xml));
        return blockOf (*doc);
    };

    struct Case
    {
        const char* what;
        juce::MemoryBlock block;
        bool isolated;
    };
    // The reader goes by the first letter: "yes" counts as true and "maybe" does not. Attribute
    // names are matched with their case, so "Isolated" is as good as absent, while the root's own
    // name may be in lower case.
    const Case cases[] = {
        { "isolated=\"1\"", text ("<BRELLIN version=\"1\" window=\"0\" preset=\"\" isolated=\"1\"/>"), true },
        { "isolated=\"0\"", text ("<BRELLIN version=\"1\" window=\"0\" preset=\"\" isolated=\"0\"/>"), false },
        { "no attribute", text ("<BRELLIN version=\"1\" window=\"0\" preset=\"\"/>"), false },
        { "a word the reader takes for true", text ("<BRELLIN version=\"1\" preset=\"\" isolated=\"yes\"/>"), true },
        { "another word", text ("<BRELLIN version=\"1\" preset=\"\" isolated=\"maybe\"/>"), false },
        { "a capital I: another attribute", text ("<BRELLIN version=\"1\" preset=\"\" Isolated=\"1\"/>"), false },
        { "a lower-case root", text ("<brellin version=\"1\" preset=\"\" isolated=\"1\"/>"), true },
        { "a block of Brellin 1.0.1, with its plug-in", legacyBlock(), false },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        // Tells a legacy file that could not be read from a flag that was not applied, which would
        // otherwise show up as a wait that runs out.
        ASSERT_FALSE (c.block.isEmpty());
        HostProcessor p;
        // Starts from the opposite value, so the wait below can end only through the restore.
        // Starting from the default, the rows that expect false would pass without anything being
        // applied.
        p.setIsolated (! c.isolated);

        ASSERT_TRUE (restoreAndWaitFor (p, c.block, c.isolated));

        // Saved again, as it now stands.
        const auto attributes = rootAttributes (savedFromDawThread (p));
        EXPECT_EQ (attributes.contains ("isolated=1"), c.isolated) << attributes.joinIntoString (" ");
        EXPECT_EQ (attributes.indexOf ("isolated=0"), -1);
    }
}

TEST (ProtectedState, AHostedPluginKeepsItThroughASaveAndAReopen)
{
    const Settings s { 0.7f, 0.4f, 0.0f };
    juce::MemoryBlock block;

    {
        HostProcessor p;
        ASSERT_TRUE (hostAndWait (p, triGain()));
        // Set before protection is turned on, so the settings have to travel with the plug-in when
        // it moves.
        applySettings (*p.hostedInstance(), s);
        // The running plug-in moves into a guest, with its settings.
        p.setIsolated (true);
        ASSERT_TRUE (pumpUntil ([&] { return ! p.isLoading(); }, 10000));
        // The type of the instance tells where the plug-in runs: a GuestPlugin stands for one in a
        // guest process, anything else for one in this process.
        ASSERT_NE (dynamic_cast<GuestPlugin*> (p.hostedInstance()), nullptr);
        EXPECT_NEAR (settingsOf (*p.hostedInstance()).gain, s.gain, 1.0e-6f);
        block = savedFromDawThread (p);
    }

    auto doc = documentOf (block);
    ASSERT_NE (doc, nullptr);
    EXPECT_EQ (doc->getStringAttribute ("isolated"), "1");
    ASSERT_NE (doc->getChildByName ("PLUGIN"), nullptr);

    HostProcessor reopened;
    ASSERT_TRUE (restoreAndWaitFor (reopened, block, true));
    ASSERT_NE (reopened.hostedInstance(), nullptr);
    const auto now = settingsOf (*reopened.hostedInstance());
    EXPECT_NEAR (now.gain, s.gain, 1.0e-6f);
    EXPECT_NEAR (now.offset, s.offset, 1.0e-6f);

    // The same document again, the slots' values aside.
    auto again = documentOf (savedFromDawThread (reopened));
    ASSERT_NE (again, nullptr);
    // The slots' values may differ in their last digits after a round trip. They are removed from
    // both documents so that the rest can be compared byte for byte.
    for (auto* d : { doc.get(), again.get() })
        d->removeChildElement (d->getChildByName ("SLOTS"), true);
    EXPECT_EQ (blockOf (*again), blockOf (*doc));

    // It ran in a guest; a project without the attribute, restored into the same plug-in, turns
    // it off and brings the plug-in, with the project's settings, into this process.
    EXPECT_NE (dynamic_cast<GuestPlugin*> (reopened.hostedInstance()), nullptr);
    // Chosen unlike the 0.7 the guest has, so the check at the end tells the project's settings
    // from ones carried over from the guest.
    const Settings other { 0.2f, 0.9f, 0.0f };
    // stateDocument writes no isolated attribute, so this stands for an older project.
    ASSERT_TRUE (restoreAndWaitFor (reopened, blockOf (*stateDocument (&triGain(), triGainStateWith (other))), false));
    ASSERT_TRUE (pumpUntil ([&] { return ! reopened.isLoading(); }, 10000));
    ASSERT_NE (reopened.hostedInstance(), nullptr);
    EXPECT_EQ (dynamic_cast<GuestPlugin*> (reopened.hostedInstance()), nullptr);
    EXPECT_NEAR (settingsOf (*reopened.hostedInstance()).gain, other.gain, 1.0e-6f);
}

TEST (ProtectedState, APresetKeepsItAsTheProjectDoes)
{
    const ScopedTempHome home;
    HostProcessor p;
    ASSERT_TRUE (hostAndWait (p, triGain()));

    // Saved without waiting for the move into a guest to finish, so the preset has to record the
    // flag that was asked for.
    p.setIsolated (true);
    p.savePreset ("Protetto");
    p.setIsolated (false);
    p.savePreset ("Aperto");

    const auto protectedFile = HostProcessor::presetDir().getChildFile ("Protetto.brellin");
    juce::MemoryBlock bytes;
    ASSERT_TRUE (protectedFile.loadFileAsData (bytes));
    EXPECT_TRUE (rootAttributes (bytes).contains ("isolated=1"));

    struct Case
    {
        const char* preset;
        bool before, after;
    };
    // Each row starts from the opposite of what its preset holds, so the flag has to change in
    // both directions.
    const Case cases[] = {
        { "Protetto", false, true },
        { "Aperto", true, false },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.preset);
        HostProcessor other;
        other.setIsolated (c.before);
        other.loadPreset (HostProcessor::presetDir().getChildFile (juce::String (c.preset) + ".brellin"));
        // Checked before the loop is pumped: a preset loaded on this thread sets the flag at once,
        // while the plug-in itself follows later.
        EXPECT_EQ (other.isIsolated(), c.after);
        ASSERT_TRUE (pumpUntil ([&] { return ! other.isLoading(); }, 10000));
        EXPECT_NE (other.hostedInstance(), nullptr);
        EXPECT_EQ (other.presetName(), c.preset);
    }
}

TEST (ProtectedRestart, LoadsThePluginAnewFromTheStateASaveWouldWrite)
{
    // Hosted: a new instance, with the settings the running one had.
    {
        const Settings s { 0.6f, 0.2f, 1.0f };
        HostProcessor p;
        ASSERT_TRUE (hostAndWait (p, triGain()));
        applySettings (*p.hostedInstance(), s);
        // Used only for its address, to tell a new instance from the old one; it may no longer
        // exist after the restart.
        auto* before = p.hostedInstance();

        p.restartHosted();
        EXPECT_TRUE (p.isLoading());
        ASSERT_TRUE (pumpUntil ([&] { return ! p.isLoading(); }, 10000));
        ASSERT_NE (p.hostedInstance(), nullptr);
        EXPECT_NE (p.hostedInstance(), before);
        EXPECT_EQ (p.status(), hostedLabel (triGain()));
        const auto now = settingsOf (*p.hostedInstance());
        EXPECT_NEAR (now.gain, s.gain, 1.0e-6f);
        EXPECT_NEAR (now.offset, s.offset, 1.0e-6f);
        EXPECT_NEAR (now.invert, s.invert, 1.0e-6f);
        // The slots must follow the new instance too: slot 0 carries its first parameter, the
        // gain.
        EXPECT_NEAR (p.slot (0).getValue(), s.gain, 1.0e-6f);
    }

    // Protected, and its guest killed: the status says so, and a new guest comes with the settings
    // the plug-in had.
    {
        const Settings s { 0.3f, 0.7f, 1.0f };
        HostProcessor p;
        // Turned on before anything is hosted, so the plug-in is loaded straight into a guest and
        // no move is involved.
        p.setIsolated (true);
        ASSERT_TRUE (hostAndWait (p, triGain())) << p.status();
        auto* first = dynamic_cast<GuestPlugin*> (p.hostedInstance());
        ASSERT_NE (first, nullptr);
        // No save is made between this and the kill, so the values expected after the restart must
        // be known outside the guest when it dies.
        applySettings (*first, s);
        ::kill (first->guestProcessId(), SIGKILL);
        // The end of the guest is noticed through the message loop, not by the kill itself.
        // Restarting before that would skip the crashed state this part is about.
        ASSERT_TRUE (pumpUntil ([&] { return p.hostedFault() == HostProcessor::HostedFault::crashed; }, 5000));
        EXPECT_EQ (p.status(), status::crashed ("Tri Gain"));

        p.restartHosted();
        ASSERT_TRUE (pumpUntil ([&] { return ! p.isLoading(); }, 10000));
        // Fetched again, because the restart replaces the instance and first must not be used any
        // more.
        auto* second = dynamic_cast<GuestPlugin*> (p.hostedInstance());
        ASSERT_NE (second, nullptr);
        EXPECT_FALSE (second->hasGuestEnded());
        EXPECT_EQ (p.hostedFault(), HostProcessor::HostedFault::none);
        EXPECT_EQ (p.status(), hostedLabel (triGain()));
        const auto now = settingsOf (*second);
        EXPECT_NEAR (now.gain, s.gain, 1.0e-6f);
        EXPECT_NEAR (now.offset, s.offset, 1.0e-6f);
        EXPECT_NEAR (now.invert, s.invert, 1.0e-6f);
    }

    // A project's plug-in that is not there: it is tried again and, still missing, stays in the
    // project as it came.
    {
        // A copy of the real description with only the name and path changed, so the load fails
        // because the file is missing and for no other reason.
        auto gone = triGain();
        gone.name = "Gone Away";
        gone.fileOrIdentifier = "/nonexistent/Gone Away.vst3";
        const auto block = blockOf (*stateDocument (&gone, triGainStateWith ({ 0.1f, 0.2f, 0.0f })));
        HostProcessor p;
        restore (p, block);
        ASSERT_TRUE (pumpUntil ([&] { return ! p.isLoading(); }, 10000));
        ASSERT_EQ (p.unhostedPlugin().name, "Gone Away");
        // Taken after the first failed load and before the restart, so the comparison below shows
        // that a second failure adds nothing and loses nothing.
        const auto savedBefore = savedFromDawThread (p);

        p.restartHosted();
        EXPECT_TRUE (p.isLoading());
        ASSERT_TRUE (pumpUntil ([&] { return ! p.isLoading(); }, 10000));
        EXPECT_EQ (p.hostedInstance(), nullptr);
        EXPECT_EQ (p.unhostedPlugin().name, "Gone Away");
        EXPECT_EQ (savedFromDawThread (p), savedBefore);
    }

    // Nothing hosted: nothing to start.
    HostProcessor p;
    // With no hosted plug-in and none missing from a project, the call must not even start a load:
    // the loading flag is checked without pumping.
    p.restartHosted();
    EXPECT_FALSE (p.isLoading());
    EXPECT_EQ (p.status(), status::noPlugin);
}
} // namespace brellin::test
