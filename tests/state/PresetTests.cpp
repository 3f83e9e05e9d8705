// Preset files in a temporary HOME: names, replacing, loading under the file's own name, files
// that cannot be used, the per-variant folder, and writes that fail halfway.
#include "state/StateTestSupport.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <csignal>
#include <sys/resource.h>
#include <unistd.h>

namespace brellin::test
{
namespace
{
// Registers for its own lifetime, so declare it after the broadcaster it watches: it is then
// destroyed first and can still unregister. JUCE delivers change messages later, from the message
// loop, and may merge several into one. So count moves only once the loop is pumped, and tests ask
// for at least 1, not an exact number.
struct ChangeCounter final : juce::ChangeListener
{
    explicit ChangeCounter (juce::ChangeBroadcaster& b) : source (b) { source.addChangeListener (this); }
    ~ChangeCounter() override { source.removeChangeListener (this); }
    void changeListenerCallback (juce::ChangeBroadcaster*) override { ++count; }

    juce::ChangeBroadcaster& source;
    int count = 0;
};

/** Every file in the folder, hidden ones (a temporary file left behind) included. */
juce::Array<juce::File> filesIn (const juce::File& dir)
{
    // Not recursive, and folders are left out. Asking for findFiles without the ignore-hidden flag
    // is what lets the tests see a leftover dot-file.
    return dir.findChildFiles (juce::File::findFiles, false, "*");
}

// The load's result is dropped, so an unreadable file gives an empty block. A test that relies on
// real content has to check the size first, as the failed-write test does.
juce::MemoryBlock bytesOf (const juce::File& f)
{
    juce::MemoryBlock b;
    f.loadFileAsData (b);
    return b;
}

juce::MemoryBlock saved (HostProcessor& p)
{
    juce::MemoryBlock b;
    p.getStateInformation (b);
    return b;
}

// The folder is asked for on each call, so this must run while the temporary home is alive. The
// name is used as given, with no trimming or cleaning.
juce::File presetFile (const juce::String& name)
{
    return HostProcessor::presetDir().getChildFile (name + ".brellin");
}
} // namespace

TEST (Presets, NamesAreTrimmedAndMadeLegal)
{
    // Declared before the processor so that it is destroyed after it, and the processor lives
    // wholly inside the temporary home.
    const ScopedTempHome home;
    HostProcessor p;
    ASSERT_TRUE (hostAndWait (p, triGain()));

    struct Case
    {
        const char* typed;
        const char* fileName; // nullptr: nothing is written
    };
    // Illegal characters are dropped, not replaced: "Bass/Lead: soft" loses its slash and colon
    // and becomes "BassLead soft". A name with nothing left, such as "/:?" or the blanks around
    // "?", is refused.
    const Case cases[] = {
        { "  Lead  ", "Lead" },
        { "Bass/Lead: soft", "BassLead soft" },
        { "Pad \"wide\" *2?", "Pad wide 2" },
        { "/:?", nullptr },
        { "Keys :", "Keys" }, // made legal first, then trimmed: no blank at its end
        { "  ?  ", nullptr },
        { "   ", nullptr },
        { "", nullptr },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.typed);
        // The rows share one home, so the folder is emptied before each; otherwise the count of
        // exactly one file would fail from the second accepted row on.
        for (auto& f : filesIn (HostProcessor::presetDir()))
            f.deleteFile();

        // A known name that a refused save must leave alone. It is set before the counter
        // registers, so counting starts after this change.
        p.setPresetName ("Unchanged");
        const ChangeCounter changes (p);
        p.savePreset (c.typed);
        // Change messages arrive from the loop, so without this the count would still be 0 in the
        // accepted rows. In the refused rows it gives a stray message time to show up.
        pumpFor (20);

        if (c.fileName == nullptr)
        {
            EXPECT_TRUE (filesIn (HostProcessor::presetDir()).isEmpty());
            EXPECT_EQ (p.presetName(), "Unchanged");
            EXPECT_EQ (changes.count, 0);
            continue;
        }

        const auto files = filesIn (HostProcessor::presetDir());
        // Fatal, because files[0] is read next.
        ASSERT_EQ (files.size(), 1);
        EXPECT_EQ (files[0].getFileName(), juce::String (c.fileName) + ".brellin");
        EXPECT_EQ (p.presetName(), c.fileName);
        EXPECT_GE (changes.count, 1);

        // Exactly the project state, whose "preset" is the new name.
        EXPECT_EQ (bytesOf (files[0]), saved (p));
        const auto xml = documentOf (bytesOf (files[0]));
        ASSERT_NE (xml, nullptr);
        EXPECT_EQ (xml->getStringAttribute ("preset"), c.fileName);
    }
}

TEST (Presets, ALongNameOutsideAsciiStillFitsTheFileSystem)
{
    const ScopedTempHome home;
    HostProcessor p;
    ASSERT_TRUE (hostAndWait (p, triGain()));

    juce::String name;
    // Each character takes two bytes in UTF-8, so a limit counted in characters would let through
    // a name of 256 bytes, one over the usual limit of 255 for a file name. The extension adds 8
    // more.
    for (int i = 0; i < 128; ++i)
        name << juce::String::fromUTF8 ("\xc3\xa8"); // 128 characters, 256 bytes

    p.savePreset (name);

    const auto files = filesIn (HostProcessor::presetDir());
    ASSERT_EQ (files.size(), 1);
    EXPECT_TRUE (name.startsWith (p.presetName()));
    // With 8 bytes for the extension, 247 of 255 are left, which is 123 whole characters at best.
    // The lower bound also catches an empty name, which would pass the prefix check above.
    EXPECT_GT (p.presetName().length(), 100);
    EXPECT_EQ (files[0].getFileNameWithoutExtension(), p.presetName());
    EXPECT_EQ (bytesOf (files[0]), saved (p));
}

TEST (Presets, KilledSavesLeaveNothingBehind)
{
    const ScopedTempHome home;
    const auto presets = HostProcessor::presetDir();
    const auto data = HostCatalog::dataDir();
    const auto longAgo = juce::Time::getCurrentTime() - juce::RelativeTime::minutes (10);

    // old sets the file's time back ten minutes, past what a running save would need; stays is
    // whether the file should exist after both clean-ups.
    struct Case
    {
        juce::File file;
        bool old;
        bool stays;
    };
    // A leftover is known by a leading dot, "_temp" and the extension together with its age. The
    // two catalog rows differ in one digit and in age, so age alone decides between them.
    const Case cases[] = {
        { presets.getChildFile (".Lead_temp1a2b3c4d.brellin"), true, false }, // a save killed before its move
        { presets.getChildFile (".Pad_tempff.brellin"), false, true },        // a save under way elsewhere
        { presets.getChildFile (".hidden.brellin"), true, true },             // not ours
        { presets.getChildFile ("Lead.brellin"), true, true },                // a preset
        { data.getChildFile (".plugin_temp9e8d7c.xml"), true, false },        // a catalog save killed before its move
        { data.getChildFile (".plugin_temp9e8d7d.xml"), false, true },
    };

    for (const auto& c : cases)
    {
        // Writing sets the modification time to now, so the file can be made old only after this.
        ASSERT_TRUE (c.file.replaceWithText ("half a file"));
        if (c.old)
            c.file.setLastModificationTime (longAgo);
    }

    // The preset list never shows a hidden file, and listing removes the stale ones of ours.
    const auto listed = HostProcessor::presetFiles();
    // Three of the four files in the preset folder start with a dot, so just one is listed,
    // whether or not the others were removed.
    ASSERT_EQ (listed.size(), 1);
    EXPECT_EQ (listed[0].getFileName(), "Lead.brellin");

    // The process's first catalog removes the stale ones of its folder; nothing brings the others back.
    {
        // Built only now, with the leftovers in place: a processor made before they were written
        // would have found nothing to remove.
        HostProcessor p;

        for (const auto& c : cases)
            EXPECT_EQ (c.file.existsAsFile(), c.stays) << c.file.getFileName();
    }
}

TEST (Presets, NothingHostedWritesNothing)
{
    const ScopedTempHome home;
    HostProcessor p;
    p.setPresetName ("Kept");
    // Refused as a whole: neither a file nor the new name. This differs from a save that fails
    // while writing, which still takes the chosen name.
    p.savePreset ("Lead");
    EXPECT_TRUE (filesIn (HostProcessor::presetDir()).isEmpty());
    EXPECT_EQ (p.presetName(), "Kept");
}

TEST (Presets, SavingUnderAnExistingNameReplacesTheFile)
{
    const ScopedTempHome home;
    HostProcessor p;
    ASSERT_TRUE (hostAndWait (p, triGain()));

    applySettings (*p.hostedInstance(), { 0.2f, 0.5f, 0.0f });
    p.savePreset ("Lead");
    // Kept to show that the second save changed the content. The gain goes from 0.2 to 0.9, so
    // equal bytes would mean the old file was left.
    const auto first = bytesOf (presetFile ("Lead"));

    applySettings (*p.hostedInstance(), { 0.9f, 0.5f, 0.0f });
    p.savePreset ("Lead");

    EXPECT_EQ (filesIn (HostProcessor::presetDir()).size(), 1);
    EXPECT_NE (bytesOf (presetFile ("Lead")), first);

    // Different bytes do not say whose settings were written, so a second processor loads the file
    // and must show 0.9.
    HostProcessor reopened;
    reopened.loadPreset (presetFile ("Lead"));
    ASSERT_TRUE (pumpUntil ([&] { return reopened.hostedInstance() != nullptr; }));
    EXPECT_NEAR (settingsOf (*reopened.hostedInstance()).gain, 0.9f, 1.0e-5f);
}

TEST (Presets, ARenamedFileLoadsUnderItsNewName)
{
    const ScopedTempHome home;
    {
        HostProcessor p;
        ASSERT_TRUE (hostAndWait (p, triGain()));
        applySettings (*p.hostedInstance(), { 0.7f, 0.2f, 1.0f });
        // Window mode is off in a new processor, so finding it on after the load proves that it
        // came from the file.
        p.setWindowMode (true);
        p.savePreset ("Original");
    }

    const auto renamed = presetFile ("Renamed");
    ASSERT_TRUE (presetFile ("Original").moveFileTo (renamed));

    HostProcessor p;
    const ChangeCounter changes (p);
    p.loadPreset (renamed);

    // The file still says "Original" inside. The name is checked at once and again when the
    // plug-in is up, because finishing the load must not bring the stored name back.
    EXPECT_EQ (p.presetName(), "Renamed");
    EXPECT_TRUE (p.windowMode());
    ASSERT_TRUE (pumpUntil ([&] { return p.hostedInstance() != nullptr; }));
    EXPECT_EQ (p.presetName(), "Renamed");
    EXPECT_GE (changes.count, 1);
    const auto s = settingsOf (*p.hostedInstance());
    EXPECT_NEAR (s.gain, 0.7f, 1.0e-5f);
    EXPECT_NEAR (s.invert, 1.0f, 1.0e-5f);
}

TEST (Presets, FilesThatCannotBeUsedChangeNothingButTheirName)
{
    const ScopedTempHome home;
    const auto dir = HostProcessor::presetDir();

    // "Missing" in the table below is never created, while "Folder" exists under a preset's full
    // name but is a directory.
    dir.getChildFile ("Empty.brellin").create();
    dir.getChildFile ("Folder.brellin").createDirectory();
    dir.getChildFile ("Text.brellin").replaceWithText ("not a state block");

    struct Case
    {
        const char* name;
        bool nameApplies;
    };
    const Case cases[] = {
        { "Empty", false },
        { "Missing", false },
        { "Folder", false },
        { "Text", true }, // readable but not a state: only its name counts
    };

    HostProcessor p;
    ASSERT_TRUE (hostAndWait (p, triGain()));
    // Kept to compare addresses: a row that reloaded the same plug-in would otherwise look
    // unchanged.
    auto* running = p.hostedInstance();

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        // Set again for each row, so a name applied by one cannot pass for another's. Window mode
        // is turned on because off is the default, and a reset would go unnoticed.
        p.setPresetName ("Before");
        p.setWindowMode (true);

        p.loadPreset (dir.getChildFile (juce::String (c.name) + ".brellin"));
        // The result is not needed here, as isLoading is checked below; the wait gives a wrongly
        // started load time to replace the instance.
        pumpUntil ([&] { return ! p.isLoading(); }, 200);

        EXPECT_EQ (p.presetName(), c.nameApplies ? c.name : "Before");
        EXPECT_EQ (p.hostedInstance(), running);
        EXPECT_TRUE (p.windowMode());
        EXPECT_FALSE (p.isLoading());
    }
}

TEST (Presets, EachVariantUsesItsOwnFolder)
{
    const ScopedTempHome home;
    const auto root = home.home().getChildFile ("Documents").getChildFile ("Brellin Preset");
    const auto own = root.getChildFile (isInstrumentBuild() ? "Strumenti" : "Effetti");
    const auto other = root.getChildFile (isInstrumentBuild() ? "Effetti" : "Strumenti");

    // Must come before presetDir(), since asking for the folder creates it.
    EXPECT_FALSE (own.exists());
    EXPECT_EQ (HostProcessor::presetDir(), own);
    EXPECT_TRUE (own.isDirectory());

    HostProcessor p;
    ASSERT_TRUE (hostAndWait (p, triGain()));
    p.savePreset ("Mine");

    EXPECT_TRUE (own.getChildFile ("Mine.brellin").existsAsFile());
    // Checked last, after both the folder lookup and a save had their chance to create the other
    // variant's folder.
    EXPECT_FALSE (other.exists());
}

TEST (Presets, AFailedWriteLeavesTheOldFileIntact)
{
    enum class Failure
    {
        readOnlyFolder,
        diskFull,
    };
    struct Case
    {
        const char* what;
        Failure failure;
    };
    const Case cases[] = {
        { "read-only folder", Failure::readOnlyFolder },
        { "disk full", Failure::diskFull },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        // A fresh home and processor for each failure, so neither case inherits the other's files,
        // permissions or preset name.
        const ScopedTempHome home;
        HostProcessor p;
        ASSERT_TRUE (hostAndWait (p, triGain()));
        applySettings (*p.hostedInstance(), { 0.2f, 0.5f, 0.0f });
        p.savePreset ("Lead");
        const auto before = bytesOf (presetFile ("Lead"));
        // The disk-full case allows 64 bytes, so a file above 100 is certain to be cut short. It
        // also rules out comparing two empty blocks at the end.
        ASSERT_GT (before.getSize(), 100u);

        // New settings make a file that was replaced differ from the first one, and the name
        // "Other" makes the final "Lead" the work of the failing save.
        applySettings (*p.hostedInstance(), { 0.9f, 0.5f, 1.0f });
        p.setPresetName ("Other");
        const auto dir = HostProcessor::presetDir();

        if (c.failure == Failure::readOnlyFolder)
        {
            // Root writes anywhere: write as an ordinary user, as a user of the product would.
            const auto wasRoot = geteuid() == 0;
            // Done before root is dropped: the ordinary user does not own the folder and could not
            // change its permissions.
            ASSERT_TRUE (dir.setReadOnly (true));

            // Only the effective user changes, so the process can take root back afterwards. When
            // the tests do not run as root, nothing needs dropping.
            if (wasRoot && seteuid (65534) != 0)
            {
                dir.setReadOnly (false);
                std::printf ("note: cannot drop root here; the read-only case is not exercised\n");
                continue;
            }

            p.savePreset ("Lead");

            // Root comes back before the folder is made writable again, because the folder's owner
            // or root has to do that.
            const auto restored = ! wasRoot || seteuid (0) == 0;
            ASSERT_TRUE (restored);

            dir.setReadOnly (false);
        }
        else
        {
            // A file size limit makes the write stop short, as a full disk does.
            rlimit previous {};
            ASSERT_EQ (getrlimit (RLIMIT_FSIZE, &previous), 0);
            // Writing past the limit raises SIGXFSZ, which ends the process by default. With the
            // signal ignored, the write returns an error that the save can handle.
            const auto previousHandler = std::signal (SIGXFSZ, SIG_IGN);
            rlimit small = previous;
            // Only the soft limit is lowered. The hard one stays as it was, so an ordinary user
            // can raise the soft limit again.
            small.rlim_cur = 64;
            ASSERT_EQ (setrlimit (RLIMIT_FSIZE, &small), 0);

            p.savePreset ("Lead");

            // The limit holds for the whole process, so it is lifted before the checks, whose own
            // output might go to a file.
            setrlimit (RLIMIT_FSIZE, &previous);
            std::signal (SIGXFSZ, previousHandler);
        }

        EXPECT_EQ (bytesOf (presetFile ("Lead")), before);
        EXPECT_EQ (filesIn (dir).size(), 1); // no temporary file left behind
        EXPECT_EQ (p.presetName(), "Lead");  // the header still shows the chosen name
    }
}
} // namespace brellin::test
