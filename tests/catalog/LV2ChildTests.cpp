// The LV2 description in brellin-scan's process, as a DAW's thread (not JUCE's message thread)
// starts Brellin: bundles in ~/.lv2 whose manifests are broken or huge stay in that process (the
// DAW's lives on, its memory stays put, the other plug-ins are listed), and what the program gives
// back is checked, so that one that crashes, hangs or answers garbage leaves the catalog's LV2
// entries as they were. Stand-in programs (shell scripts) play the one that misbehaves.
#include "catalog/CatalogTestSupport.h"
#include "catalog/LV2Enumeration.h"
#include "plugin/HostProcessor.h"

#include <cerrno>
#include <csignal>
#include <fstream>
#include <random>
#include <string>
#include <thread>

namespace brellin::test
{
namespace
{
constexpr int describeTimeoutMs = 120000;
constexpr int shortLimitMs = 1500; // for stand-ins that hang
constexpr const char* delayUri = "http://drobilla.net/plugins/mda/Delay";
constexpr const char* jx10Uri = "http://drobilla.net/plugins/mda/JX10";
constexpr const char* earlierUri = "urn:brellin-test:earlier";
constexpr const char* freshUri = "urn:brellin-test:fresh";

/** This process's resident memory now (VmRSS), in MiB. */
double residentMiB()
{
    std::ifstream status ("/proc/self/status");

    for (std::string line; std::getline (status, line);)
        if (line.rfind ("VmRSS:", 0) == 0)
            return std::stod (line.substr (6)) / 1024.0;

    return 0.0;
}

/** Runs work on a thread of its own, as a DAW's thread that is not JUCE's message thread, and waits for it. */
template <typename Work>
void onDawThread (Work&& work)
{
    std::thread dawThread (std::forward<Work> (work));
    dawThread.join();
}

bool lists (const HostCatalog& catalog, const juce::String& uri)
{
    for (const auto instruments : { false, true })
        for (const auto& d : catalog.plugins (instruments))
            if (d.fileOrIdentifier == uri)
                return true;

    return false;
}

bool fileLists (const juce::String& uri)
{
    juce::KnownPluginList saved;

    if (const auto xml = juce::parseXML (catalogFile()))
        saved.recreateFromXml (*xml);

    return saved.getTypeForFile (uri) != nullptr;
}

/** "plugin.xml" as an earlier session left it: one LV2 plug-in, no longer installed. */
void writeEarlierSessionsCatalog()
{
    auto earlier = vst3Description ("Earlier Reverb", "Acme", false, earlierUri);
    earlier.pluginFormatName = "LV2";
    juce::XmlElement old ("KNOWNPLUGINS");
    old.addChildElement (earlier.createXml().release());
    ASSERT_TRUE (old.writeTo (catalogFile()));
}

/** Hidden temporary answer files left next to "plugin.xml". */
int leftOverAnswers()
{
    return HostCatalog::dataDir().findChildFiles (juce::File::findFiles, false, ".descrizione-lv2*").size();
}

juce::File executableScript (const juce::File& file, const juce::String& body)
{
    EXPECT_TRUE (file.replaceWithText ("#!/bin/sh\n" + body + "\n", false, false, "\n"));
    EXPECT_TRUE (file.setExecutePermission (true));
    return file;
}

//==============================================================================
using LV2InChildTest = CatalogTest;

/** A bundle of the user's whose metadata no plug-in author meant. */
struct BrokenBundle
{
    const char* what;
    std::function<void (const juce::File& lv2Folder)> make;
    const char* uri = nullptr; // the plug-in it declares, if any
    bool listed = false;       // and whether the catalog lists it
};

void writeBundle (const juce::File& lv2Folder, const juce::String& name, const juce::String& manifest)
{
    const auto bundle = lv2Folder.getChildFile (name + ".lv2");
    ASSERT_TRUE (bundle.createDirectory());
    ASSERT_TRUE (bundle.getChildFile ("manifest.ttl").replaceWithText (manifest));
}

constexpr const char* prefixes = "@prefix lv2: <http://lv2plug.in/ns/lv2core#> .\n"
                                 "@prefix rdfs: <http://www.w3.org/2000/01/rdf-schema#> .\n";

/** Appends mebibytes of triples about subjects of their own to a manifest: lilv keeps them all. */
void padManifest (const juce::File& manifest, int mebibytes)
{
    std::ofstream out (manifest.getFullPathName().toStdString(), std::ios::app);
    const auto target = (std::streamoff) mebibytes * 1024 * 1024;

    for (long i = 0; out.tellp() < target; ++i)
        out << "<urn:brellin-test:padding#s" << i << "> rdfs:comment \"padding " << i << " of a manifest nobody reads\" .\n";
}

const BrokenBundle brokenBundles[] = {
    { "a manifest cut off in the middle of a statement",
      [] (const juce::File& lv2) {
          writeBundle (lv2, "CutOff", juce::String (prefixes) + "<urn:brellin-test:cut> a lv2:Plugin ;\n    lv2:binary <cut.so> ;\n    rdfs:seeAlso <cut");
      } },
    { "bytes that are not Turtle at all",
      [] (const juce::File& lv2) {
          std::mt19937 random (18);
          juce::MemoryBlock bytes (64 * 1024);

          for (size_t i = 0; i < bytes.getSize(); ++i)
              bytes[i] = (char) (random() & 0xff);

          const auto bundle = lv2.getChildFile ("Noise.lv2");
          ASSERT_TRUE (bundle.createDirectory());
          ASSERT_TRUE (bundle.getChildFile ("manifest.ttl").replaceWithData (bytes.getData(), bytes.getSize()));
      } },
    { "a plug-in whose data file and binary are missing",
      [] (const juce::File& lv2) {
          writeBundle (lv2, "Hollow", juce::String (prefixes) + "<urn:brellin-test:hollow> a lv2:Plugin ;\n    lv2:binary <hollow.so> ;\n    rdfs:seeAlso <hollow.ttl> .\n");
      } },
    { "a plug-in's manifest padded to 24 MiB",
      [] (const juce::File& lv2) {
          const auto copy = copyOfHallReverb (lv2, "urn:brellin-test:padded-hall", "Padded Hall Reverb");
          padManifest (copy.getChildFile ("manifest.ttl"), 24);
      },
      "urn:brellin-test:padded-hall", true },
    { "a plug-in named in 2,000 characters, beyond what an answer may hold",
      [] (const juce::File& lv2) {
          copyOfHallReverb (lv2, "urn:brellin-test:long-name", juce::String::repeatedString ("Hall ", 400));
      },
      "urn:brellin-test:long-name", false },
};

TEST_F (LV2InChildTest, BrokenOrHugeManifestsStayInTheDescribersProcessAndTheOthersAreListed)
{
    const auto lv2 = home.home().getChildFile (".lv2");

    for (const auto& broken : brokenBundles)
    {
        SCOPED_TRACE (broken.what);
        ASSERT_TRUE (lv2.deleteRecursively() && lv2.createDirectory());
        broken.make (lv2);
        catalogFile().deleteFile();
        const ScopedInstalledLV2 described;

        // The DAW creates the first Brellin of its process on its own thread; the catalog it
        // shares describes the LV2 plug-ins.
        double grownMiB = 0.0;

        onDawThread ([&] {
            const auto before = residentMiB();
            auto processor = std::make_unique<HostProcessor>();
            auto& catalog = *HostProcessorTestSeam::sharedCatalog (*processor);
            ASSERT_TRUE (catalog.waitForEnumeration (describeTimeoutMs));

            EXPECT_TRUE (lists (catalog, delayUri));
            EXPECT_TRUE (lists (catalog, jx10Uri));
            if (broken.uri != nullptr)
            {
                EXPECT_EQ (lists (catalog, broken.uri), broken.listed);
            }

            grownMiB = residentMiB() - before;
            processor.reset();
        });

        // Described here, the installed set alone would keep some 80 MiB, and 24 MiB of manifest
        // some 120 more: the bound is generous, the catalog benchmark measures.
        EXPECT_LT (grownMiB, 40.0);
        RecordProperty (juce::String (broken.what).replaceCharacter (' ', '_').toStdString() + "_resident_growth_MiB",
                        juce::String (grownMiB, 1).toStdString());

        EXPECT_TRUE (fileLists (delayUri));
        EXPECT_EQ (leftOverAnswers(), 0);
    }
}

//==============================================================================
/** A stand-in for brellin-scan and what the catalog makes of its answer. */
struct Describer
{
    const char* what;
    juce::String script;       // $2 is the answer file
    lv2::ChildFailure failure; // none: the catalog's LV2 entries become the answer's
};

juce::String answerWith (const juce::String& root, const juce::String& body = {})
{
    return "cat > \"$2\" <<'EOF'\n<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n" + root + "\n" + body + "</BRELLINLV2>\nEOF\n";
}

juce::String entry (const juce::String& attributes)
{
    return "<PLUGIN format=\"LV2\" category=\"Reverb Plugin\" manufacturer=\"Acme\" version=\"\" uniqueId=\"1\" uid=\"1\" "
           "isInstrument=\"0\" numInputs=\"2\" "
           + attributes + "/>\n";
}

const juce::String fresh = entry ("name=\"Fresh Reverb\" file=\"urn:brellin-test:fresh\" numOutputs=\"2\"");

const Describer describers[] = {
    { "a good answer", answerWith ("<BRELLINLV2 plugins=\"1\">", fresh), lv2::ChildFailure::none },
    { "killed by a signal", "kill -SEGV $$", lv2::ChildFailure::crashed },
    { "hangs past its time limit", answerWith ("<BRELLINLV2 plugins=\"1\">", fresh) + "exec sleep 30", lv2::ChildFailure::timedOut },
    { "a good answer, then a code of its own", answerWith ("<BRELLINLV2 plugins=\"1\">", fresh) + "exit 3", lv2::ChildFailure::exitCode },
    { "no answer file", "exit 0", lv2::ChildFailure::garbage },
    { "not XML", "printf 'Segmentation fault' > \"$2\"", lv2::ChildFailure::garbage },
    { "the VST3 probe's answer", "printf '<BRELLINSCAN bundle=\"/x.vst3\"/>' > \"$2\"", lv2::ChildFailure::garbage },
    { "fewer entries than it says", answerWith ("<BRELLINLV2 plugins=\"2\">", fresh), lv2::ChildFailure::garbage },
    { "an entry of another format",
      answerWith ("<BRELLINLV2 plugins=\"1\">", fresh.replace ("format=\"LV2\"", "format=\"VST3\"")), lv2::ChildFailure::garbage },
    { "an entry without a name", answerWith ("<BRELLINLV2 plugins=\"1\">", fresh.replace ("Fresh Reverb", "")), lv2::ChildFailure::garbage },
    { "a name beyond the limit",
      answerWith ("<BRELLINLV2 plugins=\"1\">", fresh.replace ("Fresh Reverb", juce::String::repeatedString ("x", 2000))), lv2::ChildFailure::garbage },
    { "channels beyond the limit",
      answerWith ("<BRELLINLV2 plugins=\"1\">", fresh.replace ("numOutputs=\"2\"", "numOutputs=\"100000\"")), lv2::ChildFailure::garbage },
    { "a document type that names another file",
      answerWith ("<!DOCTYPE BRELLINLV2 [<!ENTITY e SYSTEM \"/etc/passwd\">]>\n<BRELLINLV2 plugins=\"1\">", fresh), lv2::ChildFailure::garbage },
    { "larger than an answer may be",
      "{ printf '<BRELLINLV2 plugins=\"0\">'; head -c 5000000 /dev/zero | tr '\\000' ' '; printf '</BRELLINLV2>'; } > \"$2\"", lv2::ChildFailure::garbage },
};

TEST_F (LV2InChildTest, AnAnswerIsTakenOnlyWholeAndAFailedDescriptionKeepsTheEntries)
{
    const auto script = home.home().getChildFile ("fake-describe.sh");

    for (const auto& describer : describers)
    {
        SCOPED_TRACE (describer.what);
        writeEarlierSessionsCatalog();
        const ScopedInstalledLV2 described (executableScript (script, describer.script), shortLimitMs);

        const auto taken = describer.failure == lv2::ChildFailure::none;

        onDawThread ([&] {
            const HostCatalog catalog (juce::FileSearchPath {});
            ASSERT_TRUE (catalog.waitForEnumeration (describeTimeoutMs));

            EXPECT_EQ (lists (catalog, freshUri), taken);
            EXPECT_EQ (lists (catalog, earlierUri), ! taken) << "the user's list is never lost";

            // Told apart as the worker tells them apart.
            const auto again = lv2::describeInChild (script, shortLimitMs, HostCatalog::dataDir().getChildFile ("descrizione-lv2.xml"),
                                                     [] { return false; });
            EXPECT_EQ (again.failure, describer.failure);
            EXPECT_EQ (again.complete, taken);
        });

        EXPECT_EQ (fileLists (freshUri), taken);
        EXPECT_EQ (fileLists (earlierUri), ! taken);
        EXPECT_EQ (leftOverAnswers(), 0);
    }
}

TEST_F (LV2InChildTest, ARefreshWhoseDescriberCrashesKeepsTheLastDescription)
{
    const ScopedInstalledLV2 described;
    HostCatalog catalog (juce::FileSearchPath {});
    ASSERT_TRUE (catalog.waitForEnumeration (describeTimeoutMs));
    const auto listed = typesOf (catalog).size();
    ASSERT_TRUE (lists (catalog, delayUri));

    // The worker is idle: its program can change under it.
    const auto real = CatalogTestSeam::lv2Describer (catalog);
    CatalogTestSeam::lv2Describer (catalog) = executableScript (home.home().getChildFile ("crash.sh"), "kill -SEGV $$");

    onDawThread ([&] {
        catalog.refreshLV2();
        ASSERT_TRUE (catalog.waitForEnumeration (describeTimeoutMs));
        EXPECT_EQ (typesOf (catalog).size(), listed);
        EXPECT_TRUE (lists (catalog, delayUri));
    });

    // The next refresh that succeeds describes again.
    const auto folder = home.home().getChildFile (".lv2");
    copyOfHallReverb (folder, "urn:brellin-test:copied-hall", "Copied Hall Reverb");
    CatalogTestSeam::lv2Describer (catalog) = real;
    catalog.refreshLV2();
    ASSERT_TRUE (catalog.waitForEnumeration (describeTimeoutMs));
    EXPECT_TRUE (lists (catalog, "urn:brellin-test:copied-hall"));
    EXPECT_EQ (typesOf (catalog).size(), listed + 1);
}

TEST_F (LV2InChildTest, ClosingTheCatalogKillsADescriberThatHangs)
{
    const auto pidFile = home.home().getChildFile ("describer.pid");
    const auto script = executableScript (home.home().getChildFile ("hang.sh"), "echo $$ > \"" + pidFile.getFullPathName() + "\"; exec sleep 60");
    const ScopedInstalledLV2 described (script, describeTimeoutMs);

    onDawThread ([&] {
        auto catalog = std::make_unique<HostCatalog> (juce::FileSearchPath {});

        for (int waitedMs = 0; pidFile.loadFileAsString().trim().isEmpty(); waitedMs += 10)
        {
            ASSERT_LT (waitedMs, 20000) << "the describer never started";
            juce::Thread::sleep (10);
        }

        // The DAW removes Brellin's last instance: the catalog goes at once, and the program with it.
        const auto startedMs = juce::Time::getMillisecondCounter();
        catalog.reset();
        EXPECT_LT (juce::Time::getMillisecondCounter() - startedMs, 5000u);
    });

    const auto pid = pidFile.loadFileAsString().trim().getIntValue();
    ASSERT_GT (pid, 0);
    EXPECT_TRUE (::kill (pid, 0) != 0 && errno == ESRCH) << "the describer still runs";
}

TEST_F (LV2InChildTest, WithoutTheScannerProgramNoManifestIsReadHereAndTheEntriesStay)
{
    // A Brellin bundle without its brellin-scan: the LV2 plug-ins are not described in the DAW's
    // process; what the catalog listed stays.
    writeEarlierSessionsCatalog();
    const ScopedInstalledLV2 described { juce::File() };

    onDawThread ([&] {
        HostCatalog catalog (juce::FileSearchPath {});
        ASSERT_TRUE (catalog.waitForEnumeration (describeTimeoutMs));
        catalog.refreshLV2();
        ASSERT_TRUE (catalog.waitForEnumeration (describeTimeoutMs));

        EXPECT_TRUE (lists (catalog, earlierUri));
        EXPECT_FALSE (lists (catalog, delayUri));
    });

    EXPECT_TRUE (fileLists (earlierUri));

    // The bundles the build makes carry it next to their module, where the catalog looks.
    for (const auto& bundle : { fxBundle(), instrumentBundle() })
    {
        const auto modules = bundle.getChildFile ("Contents").findChildFiles (juce::File::findFiles, true, "*.so");
        ASSERT_EQ (modules.size(), 1) << bundle.getFullPathName();
        EXPECT_TRUE (modules[0].getSiblingFile ("brellin-scan").existsAsFile());
    }
}
} // namespace
} // namespace brellin::test
