// The Audio Unit enumeration, through the tests' fake Audio Unit format over the stand-in
// registry: what each registry component becomes in the catalog (identifier, codes, name split,
// version, description fields, unique id), which are left out, and what a refresh leaves alone.
#include "catalog/CatalogTestSupport.h"

#include <functional>
#include <optional>
#include <string>

namespace brellin::test
{
namespace
{
using platform::fourCC;
using Entry = StandInAudioUnits::Entry;

// The maker code most components here share. It appears as the last part of the expected
// identifiers, as in "aufx,Dlay,Acme".
constexpr std::uint32_t acme = fourCC ("Acme");

// Builds a registry entry with a readable description. An empty optional stands for a component
// that gives no name or no version. The default version 0x00010000 is listed as "1.0.0": the upper
// 16 bits are the major number, and the two lower bytes are the minor and the patch number.
Entry component (std::uint32_t type, std::uint32_t subtype, std::uint32_t maker, std::optional<std::string> name,
                 std::optional<std::uint32_t> version = 0x00010000)
{
    Entry e;
    e.codes = { type, subtype, maker };
    e.name = std::move (name);
    e.version = version;
    return e;
}

// One registry component and the description it must become. For an entry that must not be listed,
// only the identifier matters: it is looked up to show that nothing carries it, and the name,
// maker and version stay empty.
struct Case
{
    const char* what;
    Entry entry;
    bool listed;
    juce::String identifier, name, manufacturer, version;
    // Written out for a few cases as a fixed number, because the identifier's hash is otherwise
    // computed by the same hashCode on both sides, and a change in that function would go
    // unnoticed.
    int uniqueId = 0; // 0: only checked against the hash of the identifier text
};

std::vector<Case> enumerationCases()
{
    const auto fx = platform::effectType;
    const auto synth = platform::musicDeviceType;
    const auto musicFx = platform::musicEffectType;
    const auto utf8 = [] (const char* text) { return juce::String::fromUTF8 (text); };

    // 511 bytes fit the registry's 512-byte buffer with the NUL; 512 do not.
    const std::string fits = "Acme: " + std::string (505, 'n');
    // "Acme: " is 6 bytes, so 505 more make 511, and 512 with the NUL. One byte more no longer
    // fits, and the component is then listed as if it had no name: the identifier stands in and
    // the maker is empty.
    const std::string tooLong = "Acme: " + std::string (506, 'n');

    // Code bytes are read from the top byte down and end at a zero byte, so 0x61006263 becomes
    // "a". Each byte becomes the character of the same number: 0xe96380ff gives U+00E9, "c",
    // U+0080 and U+00FF. That literal is written in two pieces because a "c" directly after \xa9
    // would be read as part of the hex escape. The two Brellin rows show that the name after the
    // split decides whether an entry is left out, not the maker before it.
    return {
        { "maker and product", component (fx, fourCC ("Dlay"), acme, "Acme: Delay", 0x00010203), true,
          "AudioUnit:Effects/aufx,Dlay,Acme", "Delay", "Acme", "1.2.3", 1768107117 },
        { "two separators: only the first splits", component (fx, fourCC ("Dly2"), acme, "Acme: Delay: Stereo"), true,
          "AudioUnit:Effects/aufx,Dly2,Acme", "Delay: Stereo", "Acme", "1.0.0" },
        { "a colon without a space does not split", component (fx, fourCC ("Dly3"), acme, "Acme:Delay"), true,
          "AudioUnit:Effects/aufx,Dly3,Acme", "Acme:Delay", "", "1.0.0" },
        { "a one-byte name", component (fx, fourCC ("Shrt"), acme, "Q"), true,
          "AudioUnit:Effects/aufx,Shrt,Acme", "Q", "", "1.0.0" },
        { "a maker with nothing after it", component (fx, fourCC ("Mkr1"), acme, "Acme: "), true,
          "AudioUnit:Effects/aufx,Mkr1,Acme", "AudioUnit:Effects/aufx,Mkr1,Acme", "Acme", "1.0.0" },
        { "instrument", component (synth, fourCC ("Pno1"), acme, "Acme: Piano", 0x000a0b0c), true,
          "AudioUnit:Synths/aumu,Pno1,Acme", "Piano", "Acme", "10.11.12", 8108430 },
        { "music effect", component (musicFx, fourCC ("Arp1"), acme, "Acme: Arpeggio"), true,
          "AudioUnit:Effects/aumf,Arp1,Acme", "Arpeggio", "Acme", "1.0.0" },
        { "no name and no version", component (fx, fourCC ("Nonm"), acme, std::nullopt, std::nullopt), true,
          "AudioUnit:Effects/aufx,Nonm,Acme", "AudioUnit:Effects/aufx,Nonm,Acme", "", "" },
        { "a name of 511 bytes", component (fx, fourCC ("Lng1"), acme, fits), true,
          "AudioUnit:Effects/aufx,Lng1,Acme", juce::String (std::string (505, 'n')), "Acme", "1.0.0" },
        { "a name too long for the buffer", component (fx, fourCC ("Lng2"), acme, tooLong), true,
          "AudioUnit:Effects/aufx,Lng2,Acme", "AudioUnit:Effects/aufx,Lng2,Acme", "", "1.0.0" },
        { "a subtype whose second byte is zero", component (fx, 0x61006263u, acme, "Acme: Short Code"), true,
          "AudioUnit:Effects/aufx,a,Acme", "Short Code", "Acme", "1.0.0" },
        { "code bytes of 0x80 and more", component (fx, fourCC ("Hi8b"), 0xe96380ffu, "Acme: High"), true,
          utf8 ("AudioUnit:Effects/aufx,Hi8b,\xc3\xa9"
                "c\xc2\x80\xc3\xbf"),
          "High", "Acme", "1.0.0", -486617247 },
        { "the largest version", component (fx, fourCC ("Vmax"), acme, "Acme: Max", 0xffffffffu), true,
          "AudioUnit:Effects/aufx,Vmax,Acme", "Max", "Acme", "65535.255.255" },
        { "a UTF-8 name", component (fx, fourCC ("Utf8"), acme, "M\xc3\xbcller Klang: Hallraum \xc3\xa4"), true,
          "AudioUnit:Effects/aufx,Utf8,Acme", utf8 ("Hallraum \xc3\xa4"), utf8 ("M\xc3\xbcller Klang"), "1.0.0" },
        { "Brellin after the maker is split off", component (fx, fourCC ("Brfx"), fourCC ("Kwem"), "Ardmoor: Brellin FX"), false, "AudioUnit:Effects/aufx,Brfx,Kwem", {}, {}, {} },
        { "Brellin as the maker only", component (fx, fourCC ("Echo"), acme, "Brellin: Echo"), true,
          "AudioUnit:Effects/aufx,Echo,Acme", "Echo", "Brellin", "1.0.0" },
    };
}

// The result points into the array passed in, so that array must outlive it; a temporary list
// would leave it dangling. The first match is returned, which means duplicates are not noticed
// here but only by comparing the sizes.
const juce::PluginDescription* findByIdentifier (const juce::Array<juce::PluginDescription>& all, const juce::String& id)
{
    for (const auto& d : all)
        if (d.fileOrIdentifier == id)
            return &d;

    return nullptr;
}

using EnumerationTest = CatalogTest;

// Puts all the cases into one registry and lets a single catalog enumerate them, so the cases must
// have distinct identifiers: each is found again by that text alone.
TEST_F (EnumerationTest, EachRegistryComponentBecomesOneDescription)
{
    auto cases = enumerationCases();

    for (const auto& c : cases)
        StandInAudioUnits::instance().add (c.entry);

    // Differs from a listed component only in the flag that its description cannot be read, so
    // nothing else could explain its absence.
    auto unreadable = component (platform::effectType, fourCC ("Bad!"), acme, "Acme: Unreadable");
    unreadable.descriptionReadable = false;
    StandInAudioUnits::instance().add (unreadable);

    const HostCatalog catalog; // enumerates while it is constructed
    const auto all = typesOf (catalog);

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        const auto* d = findByIdentifier (all, c.identifier);

        // The other fields are not compared for an entry that must be absent, and the pointer is
        // null when the test succeeds.
        if (! c.listed)
        {
            EXPECT_EQ (d, nullptr);
            continue;
        }

        // Ends the test at the first missing entry, because the checks below dereference the
        // pointer.
        ASSERT_NE (d, nullptr);
        const bool instrument = c.entry.codes.type == platform::musicDeviceType;

        EXPECT_EQ (d->name, c.name);
        EXPECT_EQ (d->descriptiveName, c.name);
        EXPECT_EQ (d->manufacturerName, c.manufacturer);
        EXPECT_EQ (d->version, c.version);
        EXPECT_EQ (d->pluginFormatName, "AudioUnit");
        EXPECT_EQ (d->category, instrument ? "Synth" : "Effect");
        EXPECT_EQ (d->isInstrument, instrument);
        EXPECT_EQ (d->numInputChannels, instrument ? 0 : 2);
        EXPECT_EQ (d->numOutputChannels, 2);
        // A default juce::Time is the zero time. A registry component has no file whose times
        // could be listed.
        EXPECT_EQ (d->lastFileModTime, juce::Time());
        EXPECT_EQ (d->lastInfoUpdateTime, juce::Time());
        EXPECT_FALSE (d->hasSharedContainer);
        EXPECT_FALSE (d->hasARAExtension);
        EXPECT_EQ (d->uniqueId, d->deprecatedUid);
        EXPECT_EQ (d->uniqueId, c.identifier.hashCode()); // h * 31 + code point, as JUCE hashes text

        if (c.uniqueId != 0)
        {
            EXPECT_EQ (d->uniqueId, c.uniqueId);
        }
    }

    for (const auto& d : all)
        EXPECT_FALSE (d.fileOrIdentifier.contains ("Bad!")) << "a component without a readable description is left out";

    // The lookups above cannot see an entry that should not be there or one listed twice; the
    // total can. Of the 16 cases 15 are listed, so the catalog must hold exactly 15 entries,
    // although 17 components were registered with the unreadable one.
    int listed = 0;
    for (const auto& c : cases)
        listed += c.listed ? 1 : 0;

    EXPECT_EQ (all.size(), listed);
}

// A music effect counts as an effect, so one instrument and two effects must come back. The
// argument of plugins() selects the kind: true for instruments, false for effects.
TEST_F (EnumerationTest, TheCatalogOffersEachKindToItsVariant)
{
    auto& registry = StandInAudioUnits::instance();
    registry.add (component (platform::musicDeviceType, fourCC ("Pno1"), acme, "Acme: Piano"));
    registry.add (component (platform::effectType, fourCC ("Dlay"), acme, "Acme: Delay"));
    registry.add (component (platform::musicEffectType, fourCC ("Arp1"), acme, "Acme: Arpeggio"));

    const HostCatalog catalog;

    const auto instruments = catalog.plugins (true);
    ASSERT_EQ (instruments.size(), 1);
    EXPECT_EQ (instruments[0].name, "Piano");

    const auto effects = catalog.plugins (false);
    // The size is asserted first because the next lines index the array. Delay was registered
    // before Arpeggio but is expected after it, so the list does not follow the registry's order.
    ASSERT_EQ (effects.size(), 2);
    EXPECT_EQ (effects[0].name, "Arpeggio");
    EXPECT_EQ (effects[1].name, "Delay");
}

// Two registries with different contents show which one a catalog reads: "Mine" is only in the
// test's own, "Global" only in the shared instance. A catalog that mixed them up would list the
// wrong name.
TEST_F (EnumerationTest, ACatalogListsTheFormatItIsHanded)
{
    const auto names = [] (const juce::Array<juce::PluginDescription>& all) {
        juce::StringArray out;
        for (const auto& d : all)
            out.add (d.name);
        return out;
    };

    StandInAudioUnits own;
    own.add (component (platform::effectType, fourCC ("Mine"), acme, "Acme: Mine"));
    StandInAudioUnits::instance().add (component (platform::effectType, fourCC ("Glob"), acme, "Acme: Global"));

    // The format works on the registry it is given, and the catalog on the format, so they are
    // declared in that order: they are destroyed in reverse, and neither loses what it refers to
    // while it is alive.
    StandInAudioUnitFormat ownFormat (own);
    // The empty search path keeps VST3 folders out of the picture; only the format handed in
    // supplies entries.
    HostCatalog catalog (juce::FileSearchPath {}, ownFormat);
    EXPECT_EQ (names (catalog.plugins (false)), juce::StringArray ("Mine"));
    EXPECT_TRUE (catalog.plugins (true).isEmpty());

    // Added after the catalog was built, so it can only appear through the refresh. This shows
    // that a refresh reads the handed-in registry again and does not fall back to the shared one.
    own.add (component (platform::musicDeviceType, fourCC ("Pno1"), acme, "Acme: Piano"));
    catalog.refreshAudioUnits();
    EXPECT_EQ (names (catalog.plugins (false)), juce::StringArray ("Mine"));
    EXPECT_EQ (names (catalog.plugins (true)), juce::StringArray ("Piano"));

    // Without one, a catalog lists the Audio Unit format among the platform's formats: here the
    // test program's, over the stand-in's own instance. The Audio Units it finds in the file the
    // other catalog saved are replaced.
    const HostCatalog byDefault;
    EXPECT_EQ (names (byDefault.plugins (false)), juce::StringArray ("Global"));
    EXPECT_TRUE (byDefault.plugins (true).isEmpty());
}

TEST_F (EnumerationTest, WithoutAnAudioUnitFormatTheFilesAudioUnitsLeaveAndTheRestStays)
{
    // The product on Linux: its formats hold no Audio Unit format, so the refreshes at the start
    // and on the button list none, whatever the file held (one copied from a Mac, say).
    StandInAudioUnits::instance().add (component (platform::effectType, fourCC ("Dlay"), acme, "Acme: Delay"));

    // Starts as a VST3 description and is turned into an Audio Unit by its format name. Its
    // identifier equals that of the registered component.
    auto unit = vst3Description ("Delay", "Acme", false, "AudioUnit:Effects/aufx,Dlay,Acme");
    unit.pluginFormatName = "AudioUnit";
    const auto vst3 = vst3Description ("Reverb", "Acme", false, "/opt/vst3/Reverb.vst3");
    {
        // KNOWNPLUGINS is the root tag under which juce::KnownPluginList saves and accepts its
        // list. The file must be complete before a catalog is constructed, since the constructor
        // is what reads it.
        juce::XmlElement old ("KNOWNPLUGINS");
        old.addChildElement (unit.createXml().release());
        old.addChildElement (vst3.createXml().release());
        ASSERT_TRUE (old.writeTo (catalogFile()));
    }

    const auto identifiersIn = [] (const juce::Array<juce::PluginDescription>& all) {
        juce::StringArray out;
        for (const auto& d : all)
            out.add (d.pluginFormatName + " " + d.fileOrIdentifier);
        return out;
    };
    const juce::StringArray onlyTheVst3 ("VST3 /opt/vst3/Reverb.vst3");

    {
        struct PlatformFormatsOnly
        {
            PlatformFormatsOnly() { PluginFormatsTestSeam::putFirst (nullptr); }
            ~PlatformFormatsOnly() { useStandInAudioUnitFormat(); }
        } const platformFormatsOnly;

        HostCatalog catalog;
        EXPECT_EQ (identifiersIn (typesOf (catalog)), onlyTheVst3);

        catalog.refreshAudioUnits();
        EXPECT_EQ (identifiersIn (typesOf (catalog)), onlyTheVst3);
        // Saving happens on the catalog's worker, so the file may only be read below once that
        // work is done.
        ASSERT_TRUE (catalog.waitForEnumeration (10000));
    }

    // Reads the file back through JUCE's own list, which shows what was saved and not just what
    // the catalog held in memory.
    juce::KnownPluginList saved;
    const auto xml = juce::parseXML (catalogFile());
    ASSERT_NE (xml, nullptr);
    saved.recreateFromXml (*xml);
    EXPECT_EQ (identifiersIn (saved.getTypes()), onlyTheVst3);
}

// Includes a component without name and version, so the entry that falls back to its identifier
// must also come out the same each time.
TEST_F (EnumerationTest, RepeatedRefreshesGiveTheSameEntriesAndSaveEachTime)
{
    auto& registry = StandInAudioUnits::instance();
    registry.add (component (platform::musicDeviceType, fourCC ("Pno1"), acme, "Acme: Piano"));
    registry.add (component (platform::effectType, fourCC ("Dlay"), acme, "Acme: Delay"));
    registry.add (component (platform::effectType, fourCC ("Nonm"), acme, std::nullopt, std::nullopt));

    HostCatalog catalog;

    // Writes each description out as XML, so a difference in a saved field shows up. Sorting makes
    // the comparison independent of the list's order.
    const auto snapshot = [&catalog] {
        juce::StringArray entries;
        for (const auto& d : typesOf (catalog))
            entries.add (d.createXml()->toString());
        entries.sort (false);
        return entries;
    };

    const auto first = snapshot();
    ASSERT_EQ (first.size(), 3);

    // The second round refreshes a list that a refresh has already produced, so a change that only
    // builds up with repetition would be seen too.
    for (int round = 0; round < 2; ++round)
    {
        // A save from the previous step must be finished before the file is deleted. If it came
        // later, it would create the file again, and the check below would pass without the
        // refresh having saved anything.
        ASSERT_TRUE (catalog.waitForEnumeration (10000));
        ASSERT_TRUE (catalogFile().deleteFile());
        catalog.refreshAudioUnits(); // the save follows on the catalog's worker
        ASSERT_TRUE (catalog.waitForEnumeration (10000));
        EXPECT_TRUE (catalogFile().existsAsFile()) << "round " << round;
        EXPECT_EQ (snapshot(), first) << "round " << round;
    }
}

// Covers the four things a refresh has to do: keep Dlay, drop Gone, add New1, and leave the VST3
// entry and the blacklist as they were.
TEST_F (EnumerationTest, ARefreshReplacesOnlyTheAudioUnitsAndBroadcasts)
{
    auto& registry = StandInAudioUnits::instance();
    registry.add (component (platform::effectType, fourCC ("Dlay"), acme, "Acme: Delay"));
    registry.add (component (platform::effectType, fourCC ("Gone"), acme, "Acme: Gone"));

    HostCatalog catalog;
    // Delivers the change messages that construction may have left waiting, so that the counter
    // below starts with none of them outstanding.
    catalog.dispatchPendingMessages();

    // A VST3 plug-in with the same name and maker as an Audio Unit, and a blacklist that also
    // names an Audio Unit, which is listed all the same.
    const auto vst3 = vst3Description ("Delay", "Acme", false, "/opt/vst3/Acme Delay.vst3");
    // Put straight into the catalog's list, because no scan runs in this test.
    listOf (catalog).addType (vst3);
    listOf (catalog).addToBlacklist ("/opt/vst3/Crashes.vst3");
    listOf (catalog).addToBlacklist ("AudioUnit:Effects/aufx,Dlay,Acme");

    // The registry changes here, but the catalog does not learn of it until refreshAudioUnits is
    // called.
    registry.clear();
    registry.add (component (platform::effectType, fourCC ("Dlay"), acme, "Acme: Delay"));
    registry.add (component (platform::musicDeviceType, fourCC ("New1"), acme, "Acme: Newcomer"));

    // Attached only after the list and the blacklist were edited, directly before the refresh.
    ChangeCounter changes;
    catalog.addChangeListener (&changes);
    catalog.refreshAudioUnits();

    juce::StringArray files;
    for (const auto& d : typesOf (catalog))
        files.add (d.pluginFormatName + " " + d.fileOrIdentifier);
    files.sort (false);

    // Each text is the format name followed by the identifier, hence the repeated "AudioUnit
    // AudioUnit:". The sorted order puts both Audio Units before the VST3 entry.
    EXPECT_EQ (files, juce::StringArray ({ "AudioUnit AudioUnit:Effects/aufx,Dlay,Acme", "AudioUnit AudioUnit:Synths/aumu,New1,Acme",
                                           "VST3 /opt/vst3/Acme Delay.vst3" }));
    EXPECT_EQ (listOf (catalog).getBlacklistedFiles(),
               juce::StringArray ({ "/opt/vst3/Crashes.vst3", "AudioUnit:Effects/aufx,Dlay,Acme" }));

    // Both effects are named Delay by the maker Acme. Neither may hide the other, and the Audio
    // Unit is expected first.
    const auto effects = catalog.plugins (false);
    ASSERT_EQ (effects.size(), 2);
    EXPECT_EQ (effects[0].pluginFormatName, "AudioUnit");
    EXPECT_EQ (effects[1].pluginFormatName, "VST3");

    // The change message is delivered asynchronously on the message thread, so the test has to run
    // the message loop until it arrives; checking the count directly after the refresh could be
    // too early.
    EXPECT_TRUE (pumpUntil ([&] { return changes.count > 0; }));
    // The counter is destroyed before the catalog, being declared after it, so the catalog must no
    // longer hold its address by then.
    catalog.removeChangeListener (&changes);
}
TEST_F (EnumerationTest, ARefreshLeavesWhatRemovingAndAddingEveryAudioUnitWould)
{
    // A refresh replaces the Audio Units in one pass; the catalog must end as one whose
    // Audio Units were all enumerated afresh, next to the VST3 entries it had.
    const auto delay = component (platform::effectType, fourCC ("Dlay"), acme, "Acme: Delay");
    const auto piano = component (platform::musicDeviceType, fourCC ("Pno1"), acme, "Acme: Piano");
    const auto musicFx = component (platform::musicEffectType, fourCC ("Arp1"), acme, "Acme: Arpeggio");
    const auto fx2 = component (platform::effectType, fourCC ("Chor"), acme, "Acme: Chorus");

    // The registry goes from before to after while the catalog is alive. Names and versions change
    // as well as codes, because an entry whose identifier stays the same must still be described
    // anew.
    struct RefreshCase
    {
        const char* what;
        std::vector<Entry> before, after;
        int audioUnits; // listed after the refresh
    };

    // Two components with the same codes have the same identifier and so make one entry; those
    // cases expect 1. In the last case the renamed effect drops out and only the piano remains,
    // also 1. A new component next to the two old ones gives 3.
    const RefreshCase cases[] = {
        { "nothing changed", { delay, piano }, { delay, piano }, 2 },
        { "a component renamed and updated", { delay, piano }, { component (platform::effectType, fourCC ("Dlay"), acme, "Acme: Delay Pro", 0x00020000), piano }, 2 },
        { "one gone, one new", { delay, piano }, { delay, component (platform::musicDeviceType, fourCC ("New1"), acme, "Acme: New") }, 2 },
        { "the same codes twice in the registry", {}, { component (platform::effectType, fourCC ("Dlay"), acme, "Acme: First"), component (platform::effectType, fourCC ("Dlay"), acme, "Acme: Second") }, 1 },
        { "the same codes twice, unchanged", { component (platform::effectType, fourCC ("Dlay"), acme, "Acme: First"), component (platform::effectType, fourCC ("Dlay"), acme, "Acme: Second") }, { component (platform::effectType, fourCC ("Dlay"), acme, "Acme: First"), component (platform::effectType, fourCC ("Dlay"), acme, "Acme: Second") }, 1 },
        { "every component gone", { delay, piano }, {}, 0 },
        { "only the maker's name changed", { delay, piano }, { component (platform::effectType, fourCC ("Dlay"), acme, "Acme Audio: Delay"), piano }, 2 },
        { "only the version changed", { delay, piano }, { component (platform::effectType, fourCC ("Dlay"), acme, "Acme: Delay", 0x00010001), piano }, 2 },
        { "a name gone: the identifier instead", { delay, piano }, { component (platform::effectType, fourCC ("Dlay"), acme, std::nullopt), piano }, 2 },
        { "a new component before the others", { delay, piano }, { component (platform::effectType, fourCC ("Frst"), acme, "Acme: First"), delay, piano }, 3 },
        { "the same components in another order", { delay, musicFx, fx2 }, { fx2, delay, musicFx }, 3 },
        { "renamed to Brellin", { delay, piano }, { component (platform::effectType, fourCC ("Dlay"), acme, "Acme: Brellin FX"), piano }, 1 },
    };

    // The flag chooses which half is returned: true for the Audio Units, false for everything
    // else. The halves are needed separately because the expected list takes them from two
    // different catalogs.
    const auto snapshot = [] (const juce::Array<juce::PluginDescription>& types, bool ofAudioUnits) {
        juce::StringArray entries;
        for (const auto& d : types)
            if ((d.pluginFormatName == "AudioUnit") == ofAudioUnits)
                entries.add (d.createXml()->toString());
        return entries;
    };

    auto& registry = StandInAudioUnits::instance();

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        // Each case must start without the components and the saved file of the one before it.
        registry.clear();
        catalogFile().deleteFile();

        for (const auto& e : c.before)
            registry.add (e);

        // An Audio Unit of ours from an old file: never listed again.
        auto own = vst3Description ("Brellin FX", "Ardmoor", false, "AudioUnit:Effects/aufx,Brlf,Kwem");
        own.pluginFormatName = "AudioUnit";
        {
            juce::XmlElement old ("KNOWNPLUGINS");
            old.addChildElement (own.createXml().release());
            ASSERT_TRUE (old.writeTo (catalogFile()));
        }

        HostCatalog catalog;
        ASSERT_TRUE (catalog.waitForEnumeration (10000));
        // Added after the first enumeration has been saved, so the refresh under test finds an
        // entry of another format that it must keep.
        listOf (catalog).addType (vst3Description ("Delay", "Acme", false, "/opt/vst3/Acme Delay.vst3"));

        registry.clear();

        for (const auto& e : c.after)
            registry.add (e);

        const auto vst3Before = snapshot (typesOf (catalog), false);
        // The new catalog below reads this file if it exists. Left in place, it would pass on the
        // old Audio Units, and the comparison would no longer be with a list built from nothing.
        ASSERT_TRUE (catalogFile().deleteFile());
        const HostCatalog afresh;                        // no file: every Audio Unit of the registry enumerated into an empty catalog
        ASSERT_TRUE (afresh.waitForEnumeration (10000)); // saved before the refresh below saves

        // The catalog under test still holds the entries from before, while the registry already
        // holds those from after; this call has to close that gap.
        catalog.refreshAudioUnits();

        // The expected list joins the Audio Units of the new catalog with the VST3 entries the
        // refreshed one had before. The order is sorted away on both sides, so the case with
        // another order checks only that the contents agree.
        auto expected = snapshot (typesOf (afresh), true);
        expected.addArray (vst3Before);
        expected.sort (false);
        auto actual = snapshot (typesOf (catalog), true);
        actual.addArray (snapshot (typesOf (catalog), false));
        actual.sort (false);
        EXPECT_EQ (actual, expected);
        // Comparing two catalogs would not reveal a mistake both make alike, such as listing a
        // Brellin entry or a duplicate; the fixed count does.
        EXPECT_EQ (snapshot (typesOf (afresh), true).size(), c.audioUnits);
        // Lets the refresh finish saving before the next case deletes the file and writes its own.
        ASSERT_TRUE (catalog.waitForEnumeration (10000));
    }
}

TEST_F (EnumerationTest, AnAudioUnitFromTheFileThatDiffersInAnyFieldIsDescribedAfresh)
{
    // The last session's Audio Units are listed from the file until the refresh; a description
    // there that is not, field for field, what the registry gives now must not survive it.
    const auto delay = component (platform::effectType, fourCC ("Dlay"), acme, "Acme: Delay", 0x00010203);

    // A label and a function that alters one field of an otherwise correct description.
    struct Stale
    {
        const char* what;
        std::function<void (juce::PluginDescription&)> change;
    };

    // Each case changes a single field, so a comparison that overlooks that field fails under its
    // name. The "nothing" case is the control: an entry that already matches must stay as it is
    // and not be listed twice.
    const Stale cases[] = {
        { "nothing", [] (juce::PluginDescription&) {} },
        { "name", [] (juce::PluginDescription& d) { d.name = "Old Delay"; } },
        { "descriptive name", [] (juce::PluginDescription& d) { d.descriptiveName = "A delay"; } },
        { "maker", [] (juce::PluginDescription& d) { d.manufacturerName = "Acme Audio"; } },
        { "version", [] (juce::PluginDescription& d) { d.version = "1.2.2"; } },
        { "category", [] (juce::PluginDescription& d) { d.category = "Synth"; } },
        { "instrument flag", [] (juce::PluginDescription& d) { d.isInstrument = true; } },
        { "inputs", [] (juce::PluginDescription& d) { d.numInputChannels = 1; } },
        { "outputs", [] (juce::PluginDescription& d) { d.numOutputChannels = 6; } },
        { "unique id", [] (juce::PluginDescription& d) { d.uniqueId = 1234; } },
        { "deprecated unique id", [] (juce::PluginDescription& d) { d.deprecatedUid = 1234; } },
        { "file time", [] (juce::PluginDescription& d) { d.lastFileModTime = juce::Time (2020, 1, 1, 0, 0); } },
        { "info time", [] (juce::PluginDescription& d) { d.lastInfoUpdateTime = juce::Time (2020, 1, 1, 0, 0); } },
        { "shared container", [] (juce::PluginDescription& d) { d.hasSharedContainer = true; } },
        { "ARA", [] (juce::PluginDescription& d) { d.hasARAExtension = true; } },
    };

    auto& registry = StandInAudioUnits::instance();
    registry.add (delay);

    // Without a file, the entry taken below can only come from the registry, which makes it a
    // sound reference for all the cases.
    catalogFile().deleteFile();
    // Copied out of the inner scope, so that the catalog that produced it is gone before the first
    // prepared file is written.
    juce::PluginDescription fresh;
    {
        const HostCatalog afresh;
        ASSERT_TRUE (afresh.waitForEnumeration (10000));
        const auto all = typesOf (afresh);
        ASSERT_EQ (all.size(), 1);
        fresh = all[0];
    }

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        // Starts from the correct description each time, so the changes of earlier cases do not
        // add up.
        auto stale = fresh;
        c.change (stale);
        {
            juce::XmlElement old ("KNOWNPLUGINS");
            old.addChildElement (stale.createXml().release());
            ASSERT_TRUE (old.writeTo (catalogFile()));
        }

        HostCatalog catalog; // lists the file's entry, then refreshes
        const auto all = typesOf (catalog);
        // One entry also means that the stale description was replaced and not kept beside the new
        // one, which has the same identifier in every case.
        ASSERT_EQ (all.size(), 1);
        EXPECT_EQ (all[0].createXml()->toString(), fresh.createXml()->toString());

        catalog.refreshAudioUnits(); // and again, from its own list
        EXPECT_EQ (typesOf (catalog)[0].createXml()->toString(), fresh.createXml()->toString());
        // A save still under way could overwrite the file that the next case prepares, and that
        // case would then test the wrong description.
        ASSERT_TRUE (catalog.waitForEnumeration (10000));
    }
}
} // namespace
} // namespace brellin::test
