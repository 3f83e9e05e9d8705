// The catalog's store: reading "plugin.xml" at start-up whatever state it is in, its layout on
// disk, the sorted snapshots, a failed write, and one catalog shared by the processors of a process.
#include "support/TestSeam.h"
#include "catalog/CatalogTestSupport.h"
#include "platform/FileLock.h"
#include "plugin/HostProcessor.h"

#include <csignal>
#include <sys/resource.h>

#include <string>
#include <vector>

namespace brellin::test
{
namespace
{
using platform::fourCC;

void addAudioUnit (const char* nameInRegistry, const char (&subtype)[5], bool instrument = false)
{
    platform::StandInAudioUnits::Entry e;
    e.codes = { instrument ? platform::musicDeviceType : platform::effectType, fourCC (subtype), fourCC ("Acme") };
    e.name = nameInRegistry;
    e.version = 0x00010000;
    platform::StandInAudioUnits::instance().add (e);
}

juce::StringArray identifiersOf (const juce::Array<juce::PluginDescription>& all)
{
    juce::StringArray ids;
    for (const auto& d : all)
        ids.add (d.fileOrIdentifier);
    ids.sort (false);
    return ids;
}

/** A catalog file as an earlier session wrote it: one VST3 plug-in and one blacklisted bundle. */
juce::String earlierCatalogText (const char* rootTag = "KNOWNPLUGINS")
{
    juce::XmlElement root (rootTag);
    root.addChildElement (vst3Description ("Old Reverb", "Acme", false, "/opt/vst3/Old Reverb.vst3").createXml().release());
    root.createNewChildElement ("BLACKLISTED")->setAttribute ("id", "/opt/vst3/Crashes.vst3");
    return root.toString();
}

using StoreTest = CatalogTest;

TEST_F (StoreTest, StartsFromWhateverTheFileHoldsAndSavesAtOnce)
{
    struct Case
    {
        const char* what;
        std::optional<juce::String> content; // none: no file
        bool readable;                       // the earlier entries survive
        bool keptAside;                      // the old bytes are kept in a copy
    };

    const auto valid = earlierCatalogText();
    const Case cases[] = {
        { "missing", std::nullopt, false, false },
        { "empty", juce::String(), false, false },
        { "malformed", valid.substring (0, valid.length() / 2), false, true },
        { "not XML at all", "plug-ins: many", false, true },
        { "wrong root", earlierCatalogText ("PLUGINLIST"), false, true },
        { "a document type pulling in another file", "<?xml version=\"1.0\"?>\n<!DOCTYPE KNOWNPLUGINS SYSTEM \"elsewhere.dtd\">\n" + valid.fromFirstOccurrenceOf ("?>", false, false), false, true },
        { "root in other letter case", earlierCatalogText ("knownplugins"), true, false },
        { "valid", valid, true, false },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        const ScopedTempHome caseHome;
        const ScopedEmptyAudioUnits caseUnits;
        addAudioUnit ("Acme: Delay", "Dlay");

        if (c.content.has_value())
        {
            juce::FileOutputStream out (catalogFile());
            ASSERT_TRUE (out.openedOk());
            out.writeText (*c.content, false, false, nullptr); // the bytes as they are: no BOM, no line-end change
        }

        if (c.content.has_value())
        {
            ASSERT_TRUE (catalogFile().existsAsFile());
            ASSERT_EQ (catalogFile().getSize(), (juce::int64) c.content->getNumBytesAsUTF8());
        }

        const HostCatalog catalog;

        juce::StringArray expected { "AudioUnit:Effects/aufx,Dlay,Acme" };
        if (c.readable)
        {
            expected.add ("/opt/vst3/Old Reverb.vst3");
        }
        expected.sort (false);

        EXPECT_EQ (identifiersOf (typesOf (catalog)), expected);
        EXPECT_EQ (listOf (catalog).getBlacklistedFiles(),
                   c.readable ? juce::StringArray ("/opt/vst3/Crashes.vst3") : juce::StringArray());

        // Saved at once by the catalog's worker: the file then holds exactly what the catalog holds.
        ASSERT_TRUE (catalog.waitForEnumeration (10000));
        const auto saved = juce::parseXML (catalogFile());
        ASSERT_NE (saved, nullptr);
        EXPECT_TRUE (saved->hasTagName ("KNOWNPLUGINS"));
        juce::KnownPluginList reread;
        reread.recreateFromXml (*saved);
        EXPECT_EQ (identifiersOf (reread.getTypes()), expected);

        const auto copy = HostCatalog::dataDir().getChildFile (HostCatalog::unreadableCopyFileName);
        EXPECT_EQ (copy.existsAsFile(), c.keptAside);
        if (c.keptAside)
        {
            EXPECT_EQ (copy.loadFileAsString(), *c.content);
        }
    }
}

TEST_F (StoreTest, TheFileHoldsTheDescriptionsThenTheBlacklist)
{
    HostCatalog catalog;
    ASSERT_TRUE (catalog.waitForEnumeration (10000)); // its first save, made on its worker
    const auto reverb = vst3Description ("Reverb", "Acme", false, "/opt/vst3/Acme Reverb With A Long Name.vst3");
    const auto organ = vst3Description ("Organ", "Acme", true, "/opt/vst3/Acme Organ.vst3");
    listOf (catalog).addType (reverb);
    listOf (catalog).addType (organ);
    listOf (catalog).addToBlacklist ("/opt/vst3/Second.vst3");
    listOf (catalog).addToBlacklist ("/opt/vst3/First.vst3");
    catalog.save();

    juce::MemoryBlock bytes;
    ASSERT_TRUE (catalogFile().loadFileAsData (bytes));
    const auto text = bytes.toString();

    EXPECT_TRUE (text.startsWith ("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n"));
    EXPECT_GT (text.retainCharacters ("\n").length(), 3);
    EXPECT_FALSE (text.replace ("\r\n", "").containsAnyOf ("\r\n")) << "every line ends in CR LF";
    EXPECT_EQ (text, listOf (catalog).createXml()->toString()) << "JUCE's default XML text format";

    // A long attribute list is wrapped: a PLUGIN element goes on over the following lines.
    const auto lines = juce::StringArray::fromLines (text);
    const auto firstPlugin = [&lines] {
        for (int i = 0; i < lines.size(); ++i)
            if (lines[i].trimStart().startsWith ("<PLUGIN "))
                return i;
        return -1;
    }();
    ASSERT_GE (firstPlugin, 0);
    EXPECT_FALSE (lines[firstPlugin + 1].trimStart().startsWith ("<"));
    EXPECT_LE (lines[firstPlugin].length(), 80);

    const auto xml = juce::parseXML (text);
    ASSERT_NE (xml, nullptr);
    EXPECT_EQ (xml->getTagName(), "KNOWNPLUGINS");

    juce::StringArray children;
    for (const auto* child : xml->getChildIterator())
        children.add (child->getTagName() + " " + child->getStringAttribute (child->hasTagName ("PLUGIN") ? "file" : "id"));

    // The list keeps its newest entry first; the blacklist keeps its order.
    EXPECT_EQ (children, juce::StringArray ({ "PLUGIN /opt/vst3/Acme Organ.vst3",
                                              "PLUGIN /opt/vst3/Acme Reverb With A Long Name.vst3",
                                              "BLACKLISTED /opt/vst3/Second.vst3", "BLACKLISTED /opt/vst3/First.vst3" }));

    for (const auto* blacklisted : xml->getChildWithTagNameIterator ("BLACKLISTED"))
        EXPECT_EQ (blacklisted->getNumAttributes(), 1);

    // Nothing else is left in the folder (no temporary file), only the writers' lock file.
    juce::StringArray left;
    for (const auto& f : HostCatalog::dataDir().findChildFiles (juce::File::findFilesAndDirectories | juce::File::ignoreHiddenFiles, false))
        left.add (f.getFileName());
    left.sort (false);
    EXPECT_EQ (left, juce::StringArray ({ HostCatalog::catalogLockFileName, HostCatalog::catalogFileName }));
    EXPECT_EQ (HostCatalog::dataDir().getNumberOfChildFiles (juce::File::findFilesAndDirectories, ".*"), 0);

    // A catalog created later reads back every field and the blacklist in order.
    const HostCatalog later;
    const auto readBack = listOf (later).getTypes();
    ASSERT_EQ (readBack.size(), 2);

    for (const auto& original : { reverb, organ })
    {
        const auto match = std::find_if (readBack.begin(), readBack.end(),
                                         [&] (const auto& d) { return d.isDuplicateOf (original); });
        ASSERT_NE (match, readBack.end());
        EXPECT_EQ (match->createXml()->toString(), original.createXml()->toString());
    }

    EXPECT_EQ (listOf (later).getBlacklistedFiles(), juce::StringArray ({ "/opt/vst3/Second.vst3", "/opt/vst3/First.vst3" }));
}

TEST_F (StoreTest, PluginsFiltersOneKindAndSorts)
{
    struct Row
    {
        const char* manufacturer;
        const char* name;
        const char* format;
        bool instrument;
    };

    const Row rows[] = {
        { "zeta Audio", "Chorus", "VST3", false },
        { "Acme", "delay", "VST3", false },
        { "acme", "Delay", "AudioUnit", false },
        { "ACME", "Compressor", "VST3", false },
        { "Beta", "Amp", "VST3", false },
        { "Ardmoor", "Brellin FX", "VST3", false }, // our own builds never show
        { "Ardmoor", "Brellin Instrument", "VST3", true },
        { "Ardmoor", "brellin lower", "VST3", false }, // the prefix test is case-sensitive
        { "Acme", "Piano", "VST3", true },
        { "acme", "organ", "AudioUnit", true },
        { "Acme", "", "LV2", false }, // a plug-in without a name would be a blank row
        { "Acme", " \t", "VST3", true },
    };

    HostCatalog catalog;

    for (const auto& r : rows)
    {
        auto d = vst3Description (r.name, r.manufacturer, r.instrument, juce::String ("/opt/") + r.format + "/" + r.manufacturer + r.name);
        d.pluginFormatName = r.format;
        listOf (catalog).addType (d);
    }

    const auto rowsOf = [] (const juce::Array<juce::PluginDescription>& all) {
        juce::StringArray out;
        for (const auto& d : all)
            out.add (d.manufacturerName + "|" + d.name + "|" + d.pluginFormatName);
        return out;
    };

    EXPECT_EQ (rowsOf (catalog.plugins (false)),
               juce::StringArray ({ "ACME|Compressor|VST3", "acme|Delay|AudioUnit", "Acme|delay|VST3", "Ardmoor|brellin lower|VST3",
                                    "Beta|Amp|VST3", "zeta Audio|Chorus|VST3" }));
    EXPECT_EQ (rowsOf (catalog.plugins (true)), juce::StringArray ({ "acme|organ|AudioUnit", "Acme|Piano|VST3" }));

    HostCatalog effectsOnly (juce::FileSearchPath {});
    listOf (effectsOnly).clear();
    listOf (effectsOnly).addType (vst3Description ("Amp", "Beta", false, "/opt/vst3/Amp.vst3"));
    EXPECT_TRUE (effectsOnly.plugins (true).isEmpty());
}

/** The process may write files no longer than limitBytes for the scope (a full disk, a quota). */
class ScopedFileSizeLimit
{
public:
    explicit ScopedFileSizeLimit (rlim_t limitBytes)
    {
        getrlimit (RLIMIT_FSIZE, &previous);
        previousHandler = std::signal (SIGXFSZ, SIG_IGN); // a write past the limit fails instead of killing us
        rlimit limited = previous;
        limited.rlim_cur = limitBytes;
        setrlimit (RLIMIT_FSIZE, &limited);
    }

    ~ScopedFileSizeLimit()
    {
        setrlimit (RLIMIT_FSIZE, &previous);
        std::signal (SIGXFSZ, previousHandler);
    }

private:
    rlimit previous {};
    void (*previousHandler) (int) = nullptr;
};

TEST_F (StoreTest, AFailedWriteLeavesTheOldFileIntact)
{
    struct Case
    {
        const char* what;
        rlim_t limitBytes;
    };

    // Nothing can be written; or the write stops part of the way, which the stream does not report.
    const Case cases[] = { { "no byte can be written", 0 }, { "the write stops short", 200 } };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        const ScopedTempHome caseHome;

        HostCatalog catalog;
        ASSERT_TRUE (catalog.waitForEnumeration (10000)); // its first save, made on its worker
        listOf (catalog).addType (vst3Description ("Reverb", "Acme", false, "/opt/vst3/Reverb.vst3"));
        catalog.save();

        juce::MemoryBlock before;
        ASSERT_TRUE (catalogFile().loadFileAsData (before));
        ASSERT_GT (before.getSize(), (size_t) c.limitBytes);

        for (int i = 0; i < 20; ++i)
            listOf (catalog).addType (vst3Description ("Extra " + juce::String (i), "Acme", false, "/opt/vst3/Extra" + juce::String (i) + ".vst3"));

        {
            const ScopedFileSizeLimit limit (c.limitBytes);
            catalog.save();
        }

        juce::MemoryBlock after;
        ASSERT_TRUE (catalogFile().loadFileAsData (after));
        EXPECT_EQ (after, before);
        EXPECT_EQ (HostCatalog::dataDir().getNumberOfChildFiles (juce::File::findFilesAndDirectories, ".*"), 0)
            << "no temporary file is left behind";

        catalog.save(); // and the next save that can write does
        juce::KnownPluginList reread;
        reread.recreateFromXml (*juce::parseXML (catalogFile()));
        EXPECT_EQ (reread.getNumTypes(), 21);
    }
}

TEST_F (StoreTest, WithoutADataFolderNothingIsWrittenAndNothingBreaks)
{
    // ~/.config is a file, so the data folder cannot be created.
    const auto config = home.home().getChildFile (".config");
    ASSERT_TRUE (config.replaceWithText ("not a folder"));
    addAudioUnit ("Acme: Delay", "Dlay");

    HostCatalog catalog;
    listOf (catalog).addType (vst3Description ("Reverb", "Acme", false, "/opt/vst3/Reverb.vst3"));
    catalog.save();
    ASSERT_TRUE (catalog.waitForEnumeration (10000));

    EXPECT_EQ (typesOf (catalog).size(), 2);
    EXPECT_EQ (config.loadFileAsString(), "not a folder");
    EXPECT_FALSE (catalogFile().exists());
}

TEST_F (StoreTest, ProcessorsShareOneCatalogAndTheLastOneDestroysIt)
{
    const auto marker = vst3Description ("Only In Memory", "Acme", false, "/opt/vst3/Only In Memory.vst3");
    const auto holds = [&marker] (const HostCatalog& c) {
        return listOf (c).getTypeForFile (marker.fileOrIdentifier) != nullptr;
    };

    auto first = std::make_unique<HostProcessor>();
    auto second = std::make_unique<HostProcessor>();

    ASSERT_EQ (&HostProcessorTestSeam::sharedCatalog (*first).getObject(), &HostProcessorTestSeam::sharedCatalog (*second).getObject());
    EXPECT_EQ (HostProcessorTestSeam::sharedCatalog (*second).getReferenceCount(), 2);
    ASSERT_TRUE (HostProcessorTestSeam::sharedCatalog (*first)->waitForEnumeration (10000));
    EXPECT_TRUE (catalogFile().existsAsFile()) << "the first processor's catalog saved at once (on its worker)";

    listOf (*HostProcessorTestSeam::sharedCatalog (*first)).addType (marker); // never saved: it lives as long as this catalog object
    first.reset();

    EXPECT_EQ (HostProcessorTestSeam::sharedCatalog (*second).getReferenceCount(), 1);
    EXPECT_TRUE (holds (HostProcessorTestSeam::sharedCatalog (*second).getObject()));

    second.reset();

    // A new catalog starts from the file, so the old one (and its unsaved entry) is gone.
    HostProcessor third;
    EXPECT_EQ (HostProcessorTestSeam::sharedCatalog (third).getReferenceCount(), 1);
    EXPECT_FALSE (holds (HostProcessorTestSeam::sharedCatalog (third).getObject()));
}
/** What "plugin.xml" holds now. */
std::unique_ptr<juce::KnownPluginList> onDisk()
{
    auto saved = std::make_unique<juce::KnownPluginList>();
    if (const auto xml = juce::parseXML (catalogFile()))
        saved->recreateFromXml (*xml);
    return saved;
}

TEST_F (StoreTest, TwoCatalogsOfOneUserKeepEachOthersEntries)
{
    // Two builds in one DAW, each with its own catalog and its own view of the Audio Units.
    platform::StandInAudioUnits unitsOfFirst, unitsOfSecond;
    const auto unit = [] (const char* name, const char (&subtype)[5]) {
        platform::StandInAudioUnits::Entry e;
        e.codes = { platform::effectType, fourCC (subtype), fourCC ("Acme") };
        e.name = name;
        return e;
    };
    unitsOfFirst.add (unit ("Acme: Delay", "Dlay"));
    unitsOfFirst.add (unit ("Acme: Chorus", "Chor"));
    unitsOfSecond.add (unit ("Acme: Delay", "Dlay"));

    HostCatalog first (juce::FileSearchPath(), unitsOfFirst);
    auto mine = vst3Description ("Reverb", "Acme", false, "/opt/vst3/Reverb.vst3");
    mine.version = "2.0.0";
    listOf (first).addType (mine);
    listOf (first).addToBlacklist ("/opt/vst3/First Crash.vst3");
    first.save();

    // The second starts from the file, then refreshes: Chorus is gone from its registry.
    HostCatalog second (juce::FileSearchPath(), unitsOfSecond);
    auto stale = mine;
    stale.version = "1.0.0";
    listOf (second).addType (stale);
    listOf (second).addType (vst3Description ("Organ", "Acme", true, "/opt/vst3/Organ.vst3"));
    listOf (second).addToBlacklist ("/opt/vst3/Second Crash.vst3");
    second.save();

    // The first refreshes its Audio Units (Chorus is back) and saves again.
    first.refreshAudioUnits();
    ASSERT_TRUE (first.waitForEnumeration (10000));

    const auto identifiers = [] (const juce::Array<juce::PluginDescription>& types) {
        juce::StringArray ids;
        for (const auto& d : types)
            ids.add (d.fileOrIdentifier + " " + d.version);
        ids.sort (false);
        return ids;
    };

    const juce::StringArray expected { "/opt/vst3/Organ.vst3 1.0.0", "/opt/vst3/Reverb.vst3 2.0.0",
                                       "AudioUnit:Effects/aufx,Chor,Acme ", "AudioUnit:Effects/aufx,Dlay,Acme " };
    const auto saved = onDisk();
    EXPECT_EQ (identifiers (saved->getTypes()), expected) << "what a catalog lists wins, and Audio Units follow the last refresh";
    EXPECT_EQ (identifiers (typesOf (first)), expected) << "the catalog lists what it took from the file";

    auto blacklist = saved->getBlacklistedFiles();
    blacklist.sort (false);
    EXPECT_EQ (blacklist, juce::StringArray ({ "/opt/vst3/First Crash.vst3", "/opt/vst3/Second Crash.vst3" }));

    // After the second's refresh the file held no Chorus: its own refresh is what it writes.
    second.refreshAudioUnits();
    ASSERT_TRUE (second.waitForEnumeration (10000));
    EXPECT_EQ (onDisk()->getTypeForFile ("AudioUnit:Effects/aufx,Chor,Acme"), nullptr);
    EXPECT_NE (onDisk()->getTypeForFile ("/opt/vst3/Organ.vst3"), nullptr);
}

TEST_F (StoreTest, AWriterStuckHoldingTheLockDoesNotHangASave)
{
    HostCatalog catalog;
    ASSERT_TRUE (catalog.waitForEnumeration (10000)); // its first save, made on its worker
    listOf (catalog).addType (vst3Description ("Reverb", "Acme", false, "/opt/vst3/Reverb.vst3"));

    // A stopped process that holds the writers' lock and never lets go.
    const platform::FileLock stuck (HostCatalog::dataDir().getChildFile (HostCatalog::catalogLockFileName), 0);
    ASSERT_TRUE (stuck.isHeld());

    const auto started = juce::Time::getMillisecondCounter();
    catalog.save();
    const auto waitedMs = juce::Time::getMillisecondCounter() - started;

    EXPECT_GE (waitedMs, 1000u) << "it waited for the holder a while";
    EXPECT_LT (waitedMs, 10000u);
    EXPECT_NE (onDisk()->getTypeForFile ("/opt/vst3/Reverb.vst3"), nullptr) << "and then wrote";
}

TEST_F (StoreTest, TwoProcessesSavingAtOnceKeepEveryEntry)
{
    constexpr int rounds = 60;
    constexpr int passes = 3;

    for (int pass = 0; pass < passes; ++pass)
    {
        SCOPED_TRACE ("pass " + std::to_string (pass));
        const ScopedTempHome passHome; // the children inherit it
        const auto go = passHome.home().getChildFile ("go");

        std::vector<pid_t> children;
        for (const auto* tag : { "Left", "Right" })
            children.push_back (startCatalogChild ({ "--save", tag, std::to_string (rounds), go.getFullPathName().toStdString() }));

        // Both have read the file at start-up by now or soon; the go file lets them write together.
        juce::Thread::sleep (200);
        ASSERT_TRUE (go.create());

        for (const auto pid : children)
        {
            ASSERT_NE (pid, 0);
            const auto outcome = waitForChild (pid);
            EXPECT_TRUE (outcome.ended && outcome.exited && outcome.exitCode == 0) << "exit code " << outcome.exitCode;
        }

        const auto saved = onDisk();
        juce::StringArray missing;

        for (const auto* tag : { "Left", "Right" })
        {
            for (int round = 0; round < rounds; ++round)
            {
                const auto file = "/opt/vst3/" + juce::String (tag) + " " + juce::String (round) + ".vst3";
                if (saved->getTypeForFile (file) == nullptr)
                    missing.add (file);

                const auto crash = "/opt/vst3/" + juce::String (tag) + " crash " + juce::String (round) + ".vst3";
                if (round % 10 == 0 && ! saved->getBlacklistedFiles().contains (crash))
                    missing.add (crash);
            }
        }

        EXPECT_TRUE (missing.isEmpty()) << missing.joinIntoString (", ").toStdString();
        EXPECT_EQ (saved->getNumTypes(), 2 * rounds);
    }
}
} // namespace
} // namespace brellin::test
