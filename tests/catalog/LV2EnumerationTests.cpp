// The LV2 enumeration over the LV2 plug-ins Debian's packages install (tools/deps.sh): described
// from metadata without mapping any plug-in binary into the process, with the names, makers,
// instrument flags and channel counts their .ttl files give, LV2_PATH's folders searched too,
// vanished plug-ins dropped by a refresh, one description per process, and each variant's kind.
#include "catalog/CatalogTestSupport.h"
#include "catalog/LV2Enumeration.h"
#include "plugin/HostProcessor.h"
#include "plugin/Variant.h"

#include <set>

namespace brellin::test
{
namespace
{
constexpr int describeTimeoutMs = 120000; // seconds here; a loaded 2-core machine takes longer

/** The files mapped into this process now (/proc/self/maps). */
std::set<juce::String> mappedFiles()
{
    std::set<juce::String> files;

    for (const auto& line : juce::StringArray::fromLines (juce::File ("/proc/self/maps").loadFileAsString()))
        if (const auto path = line.fromFirstOccurrenceOf ("/", true, false).trim(); path.isNotEmpty())
            files.insert (path);

    return files;
}

/** Mapped files that lie inside an LV2 bundle (a folder named *.lv2): plug-in or UI binaries. */
juce::StringArray mappedBundleFiles()
{
    juce::StringArray inBundles;

    for (const auto& f : mappedFiles())
        if (f.contains (".lv2/"))
            inBundles.add (f);

    return inBundles;
}

const juce::PluginDescription* findUri (const std::vector<juce::PluginDescription>& all, const juce::String& uri)
{
    for (const auto& d : all)
        if (d.fileOrIdentifier == uri)
            return &d;

    return nullptr;
}

const juce::PluginDescription* findUri (const juce::Array<juce::PluginDescription>& all, const juce::String& uri)
{
    for (const auto& d : all)
        if (d.fileOrIdentifier == uri)
            return &d;

    return nullptr;
}

/** What the installed .ttl files say of a few plug-ins: doap:name, the maintainer's foaf:name (the
    plug-in's, or its project's), the class (an lv2:InstrumentPlugin is an instrument; the category
    is the class's rdfs:label), and the lv2:AudioPort inputs and outputs. */
struct Known
{
    const char* uri;
    const char* name;
    const char* maker;
    const char* category;
    bool instrument;
    int ins, outs;
};

const Known knownPlugins[] = {
    // mda-lv2: the maker is the project's maintainer (mda.lv2/manifest.ttl)
    { "http://drobilla.net/plugins/mda/Delay", "MDA Delay", "David Robillard", "Delay Plugin", false, 2, 2 },
    { "http://drobilla.net/plugins/mda/Overdrive", "MDA Overdrive", "David Robillard", "Distortion Plugin", false, 2, 2 },
    { "http://drobilla.net/plugins/mda/JX10", "MDA JX10", "David Robillard", "Instrument Plugin", true, 0, 2 },
    { "http://drobilla.net/plugins/mda/EPiano", "MDA ePiano", "David Robillard", "Instrument Plugin", true, 0, 2 },
    // lsp-plugins-lv2 (lsp-plugins.lv2/compressor_stereo.ttl)
    { "http://lsp-plug.in/plugins/lv2/compressor_stereo", "LSP Compressor Stereo", "LSP LV2", "Compressor Plugin", false, 2, 2 },
    // x42-plugins (fil4.lv2/fil4.ttl, avldrums.lv2/avldrums.ttl)
    { "http://gareus.org/oss/lv2/fil4#stereo", "x42-eq - Parametric Equalizer Stereo", "Robin Gareus", "Parametric EQ Plugin", false, 2, 2 },
    { "http://gareus.org/oss/lv2/avldrums#BlackPearl", "Black Pearl Drumkit", "Robin Gareus", "Instrument Plugin", true, 0, 2 },
    // dragonfly-reverb-lv2 (DragonflyHallReverb.lv2/DragonflyHallReverb_dsp.ttl)
    { "https://github.com/michaelwillis/dragonfly-reverb", "Dragonfly Hall Reverb", "Michael Willis and Rob vd Berg", "Reverb Plugin", false, 2, 2 },
};

void expectKnown (const juce::PluginDescription& d, const Known& k)
{
    EXPECT_EQ (d.pluginFormatName, "LV2");
    EXPECT_EQ (d.name, k.name);
    EXPECT_EQ (d.manufacturerName, k.maker);
    EXPECT_EQ (d.category, k.category) << "a category of \"Plugin\" means the classes were not resolved";
    EXPECT_EQ (d.isInstrument, k.instrument);
    EXPECT_EQ (d.numInputChannels, k.ins);
    EXPECT_EQ (d.numOutputChannels, k.outs);
}

using LV2EnumerationTest = CatalogTest;

TEST_F (LV2EnumerationTest, DescribesEveryPluginWithoutMappingAnyPluginBinary)
{
    const auto before = mappedBundleFiles();

    const auto described = lv2::describeInstalled ([] { return false; });
    ASSERT_TRUE (described.complete);

    EXPECT_EQ (mappedBundleFiles(), before) << "a plug-in's or a UI's binary was loaded";

    for (const auto& k : knownPlugins)
    {
        SCOPED_TRACE (k.uri);
        const auto* d = findUri (described.plugins, k.uri);
        ASSERT_NE (d, nullptr);
        expectKnown (*d, k);
    }

    // The check sees a binary when one is loaded: creating one plug-in maps its .so.
    juce::LV2PluginFormat format;
    juce::String error;
    auto instance = format.createInstanceFromDescription (*findUri (described.plugins, knownPlugins[0].uri), 48000.0, 256, error);
    ASSERT_NE (instance, nullptr) << error;
    EXPECT_TRUE (mappedBundleFiles().contains ("/usr/lib/lv2/mda.lv2/Delay.so")) << mappedBundleFiles().joinIntoString (", ");
}

TEST_F (LV2EnumerationTest, TheCatalogListsEachKindToItsVariantWithoutTheDawsThreadWaiting)
{
    const ScopedInstalledLV2 lv2;

    const auto started = juce::Time::getMillisecondCounterHiRes();
    HostCatalog catalog (juce::FileSearchPath {});
    const auto constructorMs = juce::Time::getMillisecondCounterHiRes() - started;

    ChangeCounter changes;
    catalog.addChangeListener (&changes);
    ASSERT_TRUE (catalog.waitForEnumeration (describeTimeoutMs));
    const auto describedMs = juce::Time::getMillisecondCounterHiRes() - started;
    EXPECT_LT (constructorMs, describedMs / 4) << "the constructor waited for the description";
    EXPECT_TRUE (pumpUntil ([&] { return changes.count > 0; })) << "the browser is told when the description ends";
    catalog.removeChangeListener (&changes);

    const auto mine = catalog.plugins (variant::isInstrument);
    const auto theOthers = catalog.plugins (! variant::isInstrument);

    for (const auto& k : knownPlugins)
    {
        SCOPED_TRACE (k.uri);
        const auto ofThisVariant = k.instrument == variant::isInstrument;
        const auto* d = findUri (ofThisVariant ? mine : theOthers, k.uri);
        ASSERT_NE (d, nullptr);
        expectKnown (*d, k);
        EXPECT_EQ (findUri (ofThisVariant ? theOthers : mine, k.uri), nullptr);
    }

    // Saved, and read back by a later session before its own description ends.
    ASSERT_NE (juce::parseXML (catalogFile()), nullptr);
    juce::KnownPluginList saved;
    saved.recreateFromXml (*juce::parseXML (catalogFile()));
    EXPECT_NE (saved.getTypeForFile (knownPlugins[0].uri), nullptr);
}

TEST_F (LV2EnumerationTest, OneDescriptionPerProcess)
{
    const ScopedInstalledLV2 lv2;
    {
        HostCatalog first (juce::FileSearchPath {});
        ASSERT_TRUE (first.waitForEnumeration (describeTimeoutMs));
    }

    // The file is gone and the process's description is taken at once: the second catalog lists
    // the LV2 plug-ins as its constructor returns.
    ASSERT_TRUE (catalogFile().deleteFile());
    const HostCatalog second (juce::FileSearchPath {});
    EXPECT_NE (findUri (second.plugins (true), "http://drobilla.net/plugins/mda/JX10"), nullptr);
    EXPECT_NE (findUri (second.plugins (false), "http://drobilla.net/plugins/mda/Delay"), nullptr);
    ASSERT_TRUE (second.waitForEnumeration (describeTimeoutMs));
}

TEST_F (LV2EnumerationTest, SearchesLV2PathAndDropsPluginsThatVanished)
{
    const ScopedInstalledLV2 lv2;
    const ScopedTempHome elsewhere; // not under the default ~/.lv2
    const auto folder = elsewhere.home().getChildFile ("more-lv2");
    const auto copy = copyOfHallReverb (folder, "urn:brellin-test:copied-hall", "Copied Hall Reverb");
    const ScopedEnvironmentVariable path ("LV2_PATH", "/nonexistent/lv2::" + folder.getFullPathName());

    // The search path: JUCE's defaults first, then LV2_PATH's folders.
    const auto search = lv2::searchPath (juce::FileSearchPath ("/usr/lib/lv2"));
    ASSERT_EQ (search.getNumPaths(), 3);
    EXPECT_EQ (search[0], juce::File ("/usr/lib/lv2"));
    EXPECT_EQ (search[1], juce::File ("/nonexistent/lv2"));
    EXPECT_EQ (search[2], folder);

    HostCatalog catalog (juce::FileSearchPath {});
    ASSERT_TRUE (catalog.waitForEnumeration (describeTimeoutMs));

    const auto listed = catalog.plugins (false);
    const auto* copied = findUri (listed, "urn:brellin-test:copied-hall");
    ASSERT_NE (copied, nullptr) << "the plug-in in LV2_PATH's folder is listed";
    EXPECT_EQ (copied->name, "Copied Hall Reverb");
    EXPECT_EQ (copied->pluginFormatName, "LV2");
    EXPECT_NE (findUri (catalog.plugins (false), "https://github.com/michaelwillis/dragonfly-reverb"), nullptr)
        << "and the default folders' too";

    // A processor's LV2 format finds what the catalog lists from there (the copy's binary still
    // names Dragonfly's own URI, so it cannot be instantiated under the new one).
    {
        HostProcessor p;
        juce::OwnedArray<juce::PluginDescription> found;
        p.formats().getFormat (2)->findAllTypesForFile (found, "urn:brellin-test:copied-hall");
        ASSERT_EQ (found.size(), 1);
        EXPECT_EQ (found[0]->name, "Copied Hall Reverb");
    }

    // The bundle goes; the refresh drops it, from the catalog and from the file.
    ASSERT_TRUE (copy.deleteRecursively());
    catalog.refreshLV2();
    ASSERT_TRUE (catalog.waitForEnumeration (describeTimeoutMs));

    EXPECT_EQ (findUri (catalog.plugins (false), "urn:brellin-test:copied-hall"), nullptr);
    EXPECT_NE (findUri (catalog.plugins (false), "https://github.com/michaelwillis/dragonfly-reverb"), nullptr);
    juce::KnownPluginList saved;
    saved.recreateFromXml (*juce::parseXML (catalogFile()));
    EXPECT_EQ (saved.getTypeForFile ("urn:brellin-test:copied-hall"), nullptr);
    EXPECT_NE (saved.getTypeForFile ("https://github.com/michaelwillis/dragonfly-reverb"), nullptr);
}

TEST_F (LV2EnumerationTest, APlugInWhoseDataFileDoesNotParseIsLeftOutOfTheBrowser)
{
    // Its manifest names it; the file that would give its name is not Turtle at all.
    const ScopedInstalledLV2 lv2;
    const ScopedTempHome elsewhere;
    const auto bundle = elsewhere.home().getChildFile ("broken-lv2/Broken.lv2");
    ASSERT_TRUE (bundle.createDirectory());
    ASSERT_TRUE (bundle.getChildFile ("manifest.ttl")
                     .replaceWithText ("@prefix lv2: <http://lv2plug.in/ns/lv2core#> .\n"
                                       "@prefix rdfs: <http://www.w3.org/2000/01/rdf-schema#> .\n"
                                       "<urn:brellin-test:broken> a lv2:Plugin ; lv2:binary <broken.so> ; rdfs:seeAlso <broken.ttl> .\n"));
    ASSERT_TRUE (bundle.getChildFile ("broken.ttl").replaceWithText ("this is { not turtle\n"));
    const ScopedEnvironmentVariable path ("LV2_PATH", bundle.getParentDirectory().getFullPathName());

    HostCatalog catalog (juce::FileSearchPath {});
    ASSERT_TRUE (catalog.waitForEnumeration (describeTimeoutMs));

    for (const auto instruments : { false, true })
    {
        const auto listed = catalog.plugins (instruments);
        EXPECT_EQ (findUri (listed, "urn:brellin-test:broken"), nullptr);

        for (const auto& d : listed)
            EXPECT_TRUE (d.name.containsNonWhitespaceChars()) << d.fileOrIdentifier;
    }

    EXPECT_NE (findUri (catalog.plugins (false), "http://drobilla.net/plugins/mda/Delay"), nullptr) << "the others are listed";
}

TEST_F (LV2EnumerationTest, AnEarlierSessionsLV2PluginsShowUntilTheDescriptionReplacesThem)
{
    // The file of an earlier session lists an LV2 plug-in that is no longer installed.
    auto gone = vst3Description ("Gone Reverb", "Acme", false, "urn:brellin-test:gone");
    gone.pluginFormatName = "LV2";
    {
        juce::XmlElement old ("KNOWNPLUGINS");
        old.addChildElement (gone.createXml().release());
        ASSERT_TRUE (old.writeTo (catalogFile()));
    }

    const ScopedInstalledLV2 lv2;
    HostCatalog catalog (juce::FileSearchPath {});
    const auto atStart = catalog.plugins (false);
    ASSERT_TRUE (catalog.waitForEnumeration (describeTimeoutMs));

    EXPECT_NE (findUri (atStart, "urn:brellin-test:gone"), nullptr) << "listed from the file at once";
    EXPECT_EQ (findUri (catalog.plugins (false), "urn:brellin-test:gone"), nullptr) << "dropped by the description";
    EXPECT_NE (findUri (catalog.plugins (false), "http://drobilla.net/plugins/mda/Delay"), nullptr);
}
} // namespace
} // namespace brellin::test
