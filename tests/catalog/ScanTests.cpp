// The VST3 scan over real bundles in a temporary HOME: what it finds, what it never loads, a stop
// in the middle; each bundle probed by the scanner program the built bundle ships, so that bundles
// that crash, hang or exit while they load are blacklisted with their reasons in the same scan,
// and a plug-in loads on the message thread meanwhile. Without the scanner program the scan loads
// the bundles in its own process: a bundle that crashes it (a catalog in a child process, which
// dies) is blacklisted by the next scan.
#include "catalog/BundleSearch.h"
#include "catalog/CatalogTestSupport.h"
#include "lifecycle/LifecycleSupport.h"

#include <climits>
#include <csignal>
#include <cstdlib>
#include <functional>
#include <utility>

#include <unistd.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

namespace brellin::test
{
namespace
{
constexpr int scanTimeoutMs = 30000;

/** The .so a probe bundle loads, as the probe writes it into its log. */
juce::String moduleOf (const juce::File& bundle)
{
    const auto modules = bundle.getChildFile ("Contents").findChildFiles (juce::File::findFiles, true, "*.so");
    return modules.isEmpty() ? juce::String() : modules.getFirst().getFullPathName();
}

bool hasDescriptionFor (const juce::KnownPluginList& list, const juce::File& bundle)
{
    return list.getTypeForFile (bundle.getFullPathName()) != nullptr;
}

/** Starts a scan, and pumps the message loop until it has ended. */
bool scanToTheEnd (HostCatalog& catalog)
{
    catalog.startScan();
    return pumpUntil ([&catalog] { return ! catalog.scanStatus().running; }, scanTimeoutMs);
}

/** Waits for a change message, then a little longer for any further one. */
int changeMessagesAfterScan (ChangeCounter& changes)
{
    pumpUntil ([&changes] { return changes.count > 0; });
    pumpFor (100);
    return changes.count;
}

/** A scan broadcasts when it starts and when it ends, and at no other time. The two messages
    come as one when the scan ends before the first has been delivered. */
::testing::AssertionResult broadcastAtStartAndEnd (ChangeCounter& changes)
{
    const auto count = changeMessagesAfterScan (changes);

    if (count == 1 || count == 2)
        return ::testing::AssertionSuccess();

    return ::testing::AssertionFailure() << count << " change messages";
}

/** What "plugin.xml" holds now. */
std::unique_ptr<juce::KnownPluginList> savedCatalog()
{
    auto saved = std::make_unique<juce::KnownPluginList>();

    if (const auto xml = juce::parseXML (catalogFile()))
        saved->recreateFromXml (*xml);

    return saved;
}

/** Runs one scan in a process of its own (under the current HOME) and waits for it. */
ChildOutcome scanInChildProcess()
{
    return waitForChild (startCatalogChild ({}));
}

/** Whether this process has the module mapped: whether the scan loaded it here. */
bool loadedInThisProcess (const juce::String& module)
{
    return module.isNotEmpty() && juce::File ("/proc/self/maps").loadFileAsString().contains (module);
}

/** The blacklisted identifiers of "plugin.xml", with the reasons it gives. */
std::map<juce::String, juce::String> savedBlacklist()
{
    std::map<juce::String, juce::String> result;

    if (const auto xml = juce::parseXML (catalogFile()))
        for (const auto* e : xml->getChildWithTagNameIterator ("BLACKLISTED"))
            result[e->getStringAttribute ("id")] = e->getStringAttribute (HostCatalog::blacklistReasonAttribute);

    return result;
}

juce::String reasonsOf (const std::map<juce::String, juce::String>& blacklist)
{
    juce::String text;

    for (const auto& [id, reason] : blacklist)
        text << id << ": " << reason << "\n";

    return text;
}

class ScanTest : public CatalogTest
{
protected:
    /** The next scan probes with the scanner program the built effect bundle ships. */
    void probeWithShippedScanner (HostCatalog& catalog, int timeoutMs = HostCatalog::probeTimeoutMs)
    {
        ASSERT_TRUE (shippedScanner.existsAsFile()) << "no brellin-scan in " << fxBundle().getFullPathName();
        CatalogTestSeam::probeWith (catalog, shippedScanner, timeoutMs);
    }

    const juce::File vst3 = home.home().getChildFile (".vst3");
    const juce::File probeLog = home.home().getChildFile ("probe-loads.txt");
    const ScopedEnvironmentVariable logVariable { "BRELLIN_SCAN_PROBE_LOG", probeLog.getFullPathName() };
    const juce::File shippedScanner = scannerInBundle (fxBundle());
};

TEST_F (ScanTest, FindsTheInstalledPlugInsAndNeverLoadsBrellinBundles)
{
    const auto triGain = installBundle (fixtureBundle ("fixture_trigain"), vst3, "Tri Gain");
    const auto probe = installBundle (fixtureBundle ("fixture_scanprobe"), vst3, "Scan Probe");
    const auto ownProbe = installBundle (fixtureBundle ("fixture_scanprobe"), vst3, "Brellin Probe");
    const auto ownBuild = installBundle (fxBundle(), vst3, "Brellin");

    HostCatalog catalog; // the default folders: ~/.vst3 and the system's (Debian's zam-plugins)
    catalog.dispatchPendingMessages();
    probeWithShippedScanner (catalog);
    ChangeCounter changes;
    catalog.addChangeListener (&changes);

    EXPECT_FALSE (hasDescriptionFor (listOf (catalog), triGain)) << "nothing is scanned before the scan";
    ASSERT_TRUE (scanToTheEnd (catalog));
    EXPECT_FALSE (catalog.scanStatus().inProcess);
    EXPECT_FALSE (loadedInThisProcess (moduleOf (triGain))) << "probed in a process of its own";

    EXPECT_TRUE (broadcastAtStartAndEnd (changes));
    EXPECT_EQ (catalog.scanStatus().progress, 1.0f);
    EXPECT_TRUE (catalog.scanStatus().currentFile.isEmpty());

    // Found: the fixture, listed for the effect browser, and every system bundle.
    const auto effects = catalog.plugins (false);
    const auto found = std::find_if (effects.begin(), effects.end(),
                                     [&] (const auto& d) { return d.fileOrIdentifier == triGain.getFullPathName(); });
    ASSERT_NE (found, effects.end());
    EXPECT_EQ (found->name, "Tri Gain");
    EXPECT_EQ (found->manufacturerName, "Fixture Audio");
    EXPECT_EQ (found->pluginFormatName, "VST3");

    for (const auto& system : juce::File ("/usr/lib/vst3").findChildFiles (juce::File::findDirectories, false, "*.vst3"))
        EXPECT_TRUE (hasDescriptionFor (listOf (catalog), system)) << system.getFullPathName();

    // Never loaded: both bundles whose names begin with "Brellin".
    EXPECT_FALSE (hasDescriptionFor (listOf (catalog), ownBuild));
    EXPECT_FALSE (hasDescriptionFor (listOf (catalog), ownProbe));
    EXPECT_EQ (linesOf (probeLog), juce::StringArray (moduleOf (probe)));

    // A bundle that loads but holds no plug-in is neither listed nor blacklisted.
    EXPECT_FALSE (hasDescriptionFor (listOf (catalog), probe));
    EXPECT_TRUE (listOf (catalog).getBlacklistedFiles().isEmpty());

    // Saved; the scan marker names nothing.
    EXPECT_TRUE (hasDescriptionFor (*savedCatalog(), triGain));
    EXPECT_TRUE (markedBundleIds().isEmpty());

    catalog.removeChangeListener (&changes);
}

TEST_F (ScanTest, AnEmptyScanStillSavesAndBroadcastsOnce)
{
    HostCatalog catalog (juce::FileSearchPath (vst3.getFullPathName()));
    catalog.dispatchPendingMessages();
    ASSERT_TRUE (catalog.waitForEnumeration (10000)); // its first save, made on its worker
    ASSERT_TRUE (catalogFile().deleteFile());

    ChangeCounter changes;
    catalog.addChangeListener (&changes);
    ASSERT_TRUE (scanToTheEnd (catalog));

    EXPECT_TRUE (broadcastAtStartAndEnd (changes));
    EXPECT_EQ (catalog.scanStatus().progress, 1.0f);
    const auto saved = juce::parseXML (catalogFile());
    ASSERT_NE (saved, nullptr);
    EXPECT_TRUE (saved->hasTagName ("KNOWNPLUGINS"));
    EXPECT_EQ (saved->getNumChildElements(), 0);

    catalog.removeChangeListener (&changes);
}

TEST_F (ScanTest, AStopFinishesTheCurrentBundleAndScansNoMore)
{
    // The scan takes the folders in their order: Tri Gain, then the probes, the first of which is
    // held at the gate until the test has asked the scan to stop.
    const auto first = home.home().getChildFile ("plug-ins a");
    const auto last = home.home().getChildFile ("plug-ins b");
    const auto triGain = installBundle (fixtureBundle ("fixture_trigain"), first, "Tri Gain");

    juce::StringArray probeModules;
    for (int i = 1; i <= 4; ++i)
        probeModules.add (moduleOf (installBundle (fixtureBundle ("fixture_scanprobe"), last, "Scan Probe " + juce::String (i))));

    const auto gate = home.home().getChildFile ("gate");
    ASSERT_TRUE (gate.create());
    const ScopedEnvironmentVariable gateVariable ("BRELLIN_SCAN_PROBE_GATE", gate.getFullPathName());

    juce::FileSearchPath folders;
    folders.add (first);
    folders.add (last);
    HostCatalog catalog (folders);
    catalog.dispatchPendingMessages();
    probeWithShippedScanner (catalog);
    ChangeCounter changes;
    catalog.addChangeListener (&changes);

    catalog.startScan();
    const auto held = pumpUntil ([&] { return linesOf (probeLog).size() == 1; }, scanTimeoutMs);
    EXPECT_TRUE (held);

    if (held)
    {
        const auto loading = linesOf (probeLog)[0];
        EXPECT_TRUE (probeModules.contains (loading));

        const auto status = catalog.scanStatus();
        EXPECT_TRUE (status.running);
        EXPECT_FLOAT_EQ (status.progress, 0.2f) << "one of five entries done";
        EXPECT_TRUE (loading.startsWith (status.currentFile + "/")) << status.currentFile;
        EXPECT_EQ (markedBundleIds(), juce::StringArray (status.currentFile)) << "the bundle being loaded";

        catalog.startScan(); // a second start while one runs changes nothing
        EXPECT_FLOAT_EQ (catalog.scanStatus().progress, 0.2f);

        // The start's change message, while the scan is held; the second start sent none.
        catalog.dispatchPendingMessages();
        EXPECT_EQ (changes.count, 1);
        changes.count = 0;
    }

    catalog.stopScan();
    EXPECT_TRUE (catalog.scanStatus().running) << "the scan finishes the bundle it is loading";
    gate.deleteFile();
    ASSERT_TRUE (pumpUntil ([&] { return ! catalog.scanStatus().running; }, scanTimeoutMs));

    EXPECT_EQ (linesOf (probeLog).size(), 1) << "the other probes were not loaded";
    EXPECT_EQ (catalog.scanStatus().progress, 1.0f);
    EXPECT_TRUE (catalog.scanStatus().currentFile.isEmpty());
    EXPECT_TRUE (markedBundleIds().isEmpty()) << "the held bundle finished loading";
    EXPECT_TRUE (hasDescriptionFor (*savedCatalog(), triGain)) << "saved with what was found";
    EXPECT_EQ (changeMessagesAfterScan (changes), 1);

    catalog.removeChangeListener (&changes);
}

// Without a scanner program next to it (this catalog child has none), the scan loads the bundles
// in its own process, and a crash takes the process with it. What it found before is kept, and the
// bundle is blacklisted under its own name, whatever the name holds.
TEST_F (ScanTest, InProcessABundleThatCrashesTheScanIsBlacklistedByTheNextOne)
{
    const char* const names[] = { "Crash Probe", "Crash\nProbe", "Crash <&\"> Probe\r\n" };

    for (const auto* name : names)
    {
        SCOPED_TRACE (juce::String (name).replace ("\n", "\\n").replace ("\r", "\\r").toStdString());
        vst3.deleteRecursively();
        HostCatalog::dataDir().deleteRecursively();
        probeLog.deleteFile();

        // Found in this order: Tone Box and Tri Gain first, then the bundle that crashes.
        const auto toneBox = installBundle (fixtureBundle ("fixture_tonebox"), vst3, "A Tone Box");
        const auto triGain = installBundle (fixtureBundle ("fixture_trigain"), vst3, "B Tri Gain");
        const auto crash = installBundle (fixtureBundle ("fixture_crashprobe"), vst3, name);

        const auto dying = scanInChildProcess();
        ASSERT_TRUE (dying.ended);
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
        // The sanitizer catches the fault itself and ends the process with a failure exit code.
        EXPECT_TRUE (dying.exited && dying.exitCode != 0) << "signal " << dying.signal;
#else
        EXPECT_FALSE (dying.exited) << "exit code " << dying.exitCode;
        EXPECT_EQ (dying.signal, SIGSEGV);
#endif

        // The log holds one line per load; a name may hold line feeds of its own.
        const auto loadedOnce = moduleOf (crash) + "\n";
        EXPECT_EQ (probeLog.loadFileAsString(), loadedOnce);
        const auto marked = markedBundles();
        ASSERT_EQ (marked.size(), 1u) << "the marker names the bundle that was loading";
        EXPECT_EQ (marked[0].id, crash.getFullPathName());
        EXPECT_TRUE (marked[0].loadedHere);
        EXPECT_TRUE (hasDescriptionFor (*savedCatalog(), toneBox) && hasDescriptionFor (*savedCatalog(), triGain))
            << "what the dead scan found first was saved";

        const auto next = scanInChildProcess();
        ASSERT_TRUE (next.ended);
        EXPECT_TRUE (next.exited);
        EXPECT_EQ (next.exitCode, 0);

        EXPECT_EQ (probeLog.loadFileAsString(), loadedOnce) << "the next scan did not load it";
        EXPECT_TRUE (markedBundleIds().isEmpty());
        EXPECT_EQ (savedCatalog()->getBlacklistedFiles(), juce::StringArray (crash.getFullPathName()));

        const auto savedList = savedCatalog();
        EXPECT_TRUE (hasDescriptionFor (*savedList, triGain));
        EXPECT_FALSE (hasDescriptionFor (*savedList, crash));

        EXPECT_TRUE (savedBlacklist()[crash.getFullPathName()].contains ("mai conclusa")) << reasonsOf (savedBlacklist());

        // The blacklist survives into every later catalog.
        const HostCatalog later;
        EXPECT_EQ (listOf (later).getBlacklistedFiles(), juce::StringArray (crash.getFullPathName()));
    }
}

TEST_F (ScanTest, AMarkerOfAnEarlierVersionStillBlacklistsWhatItNames)
{
    // One identifier a line, as JUCE's own scanner wrote it when the scan loaded the bundles in
    // the DAW's process.
    const auto probe = installBundle (fixtureBundle ("fixture_scanprobe"), vst3, "Scan Probe");
    ASSERT_TRUE (scanMarkerFile().replaceWithText ("\n" + probe.getFullPathName() + "\n/opt/vst3/Gone.vst3\n"));

    HostCatalog catalog (juce::FileSearchPath (vst3.getFullPathName()));
    catalog.dispatchPendingMessages();
    probeWithShippedScanner (catalog);
    ASSERT_TRUE (scanToTheEnd (catalog));

    EXPECT_TRUE (linesOf (probeLog).isEmpty());
    EXPECT_EQ (savedCatalog()->getBlacklistedFiles(), juce::StringArray (probe.getFullPathName(), "/opt/vst3/Gone.vst3"));
    EXPECT_FALSE (scanMarkerFile().exists());
}

TEST_F (ScanTest, AScanWhileAnotherProcessScansReportsItAndStartsNothing)
{
    // The other process scans a probe held at the gate; this catalog would scan Tri Gain.
    const auto otherFolder = home.home().getChildFile ("plug-ins elsewhere");
    const auto probe = installBundle (fixtureBundle ("fixture_scanprobe"), otherFolder, "Scan Probe");
    const auto triGain = installBundle (fixtureBundle ("fixture_trigain"), vst3, "Tri Gain");

    const auto gate = home.home().getChildFile ("gate");
    ASSERT_TRUE (gate.create());
    const ScopedEnvironmentVariable gateVariable ("BRELLIN_SCAN_PROBE_GATE", gate.getFullPathName());

    const auto child = startCatalogChild ({ otherFolder.getFullPathName().toStdString() });
    ASSERT_NE (child, 0);
    const auto held = pumpUntil ([&] { return linesOf (probeLog).size() == 1; }, scanTimeoutMs);
    EXPECT_TRUE (held) << "the other process's scan reached the probe";

    HostCatalog catalog (juce::FileSearchPath (vst3.getFullPathName()));
    catalog.dispatchPendingMessages();
    ChangeCounter changes;
    catalog.addChangeListener (&changes);

    if (held)
    {
        catalog.startScan();
        const auto status = catalog.scanStatus();
        EXPECT_FALSE (status.running);
        EXPECT_TRUE (status.runningElsewhere);
        EXPECT_EQ (changeMessagesAfterScan (changes), 1) << "the refusal is broadcast";
        EXPECT_FALSE (catalog.scanStatus().running) << "and no scan started later either";
        EXPECT_FALSE (hasDescriptionFor (listOf (catalog), triGain));
        EXPECT_EQ (markedBundleIds(), juce::StringArray (probe.getFullPathName()))
            << "the marker holds the other scan's bundle only";
        changes.count = 0;
    }

    gate.deleteFile();
    const auto outcome = waitForChild (child);
    EXPECT_TRUE (outcome.ended && outcome.exited && outcome.exitCode == 0) << "exit code " << outcome.exitCode;

    // Once the other scan has ended, this one starts, and the status no longer names the other.
    ASSERT_TRUE (scanToTheEnd (catalog));
    EXPECT_FALSE (catalog.scanStatus().runningElsewhere);
    EXPECT_TRUE (hasDescriptionFor (listOf (catalog), triGain));
    EXPECT_EQ (linesOf (probeLog).size(), 1) << "this catalog did not scan the other's folder";

    catalog.removeChangeListener (&changes);
}

TEST_F (ScanTest, TheFolderSearchFollowsEachLinkOnceAndListsEachBundleOnce)
{
    const auto search = home.home().getChildFile ("search");
    const auto other = home.home().getChildFile ("other scan folder");
    const auto outside = home.home().getChildFile ("elsewhere");
    const auto link = [] (const juce::File& at, const juce::String& target) {
        at.getParentDirectory().createDirectory();
        ASSERT_EQ (symlink (target.toRawUTF8(), at.getFullPathName().toRawUTF8()), 0) << at.getFullPathName();
    };

    // Without links: the scan folders in their order, each folder's entries by name.
    const juce::StringArray plain { "search/A.vst3", "search/B.vst3", "search/Vendor/C.vst3", "other scan folder/D.vst3" };

    struct Case
    {
        const char* what;
        std::function<void()> make;
        juce::StringArray found; // relative to HOME
    };

    const Case cases[] = {
        { "no links", [] {}, plain },
        { "two links to the folder itself", [&] { link (search.getChildFile ("loop"), "."); link (search.getChildFile ("loop 2"), "."); }, plain },
        { "links to parents", [&] { link (search.getChildFile ("Vendor/up"), ".."); link (search.getChildFile ("home"), home.home().getFullPathName()); }, plain },
        { "a link to /", [&] { link (search.getChildFile ("everything"), "/"); }, plain },
        { "one bundle linked twice", [&] { link (search.getChildFile ("Alias.vst3"), "A.vst3"); link (search.getChildFile ("Vendor/Again.vst3"), "../B.vst3"); }, plain },
        { "a link met before its bundle", [&] { link (search.getChildFile ("0 Alias.vst3"), "Vendor/C.vst3"); }, { "search/Vendor/C.vst3", "search/A.vst3", "search/B.vst3", "other scan folder/D.vst3" } },
        { "broken links", [&] { link (search.getChildFile ("Gone.vst3"), "/nonexistent/Gone.vst3"); link (search.getChildFile ("Gone"), "/nonexistent"); }, plain },
        { "a link to the other scan folder", [&] { link (search.getChildFile ("To Other"), other.getFullPathName()); }, plain },
        { "a folder reached only through a link", [&] { link (search.getChildFile ("Linked"), outside.getFullPathName()); }, { "search/A.vst3", "search/B.vst3", "search/Linked/E.vst3", "search/Vendor/C.vst3", "other scan folder/D.vst3" } },
        { "links back and forth between two folders", [&] {
             link (search.getChildFile ("Vendor/Out"), outside.getFullPathName());
             link (outside.getChildFile ("Back"), search.getChildFile ("Vendor").getFullPathName());
             link (outside.getChildFile ("Top"), search.getFullPathName());
         },
          { "search/A.vst3", "search/B.vst3", "search/Vendor/C.vst3", "search/Vendor/Out/E.vst3", "other scan folder/D.vst3" } },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);

        for (const auto& folder : { search, other, outside })
            folder.deleteRecursively();

        for (const auto* bundle : { "search/A.vst3", "search/B.vst3", "search/Vendor/C.vst3", "other scan folder/D.vst3", "elsewhere/E.vst3" })
            ASSERT_TRUE (home.home().getChildFile (bundle).getChildFile ("Contents").createDirectory());

        c.make();

        juce::FileSearchPath folders;
        folders.add (search);
        folders.add (other);

        juce::StringArray found;
        for (const auto& bundle : findVst3Bundles (folders, {}))
            found.add (juce::File (bundle).getRelativePathFrom (home.home()));

        EXPECT_EQ (found.joinIntoString ("; "), c.found.joinIntoString ("; "));
    }

    // Asked to stop, it ends at once with what it has.
    int asked = 0;
    const auto stopped = findVst3Bundles (juce::FileSearchPath (search.getFullPathName()), [&asked] { return ++asked > 2; });
    EXPECT_EQ (asked, 3);
    EXPECT_LT (stopped.size(), 3);
}

TEST_F (ScanTest, LinksUnderTheVst3FolderListEachBundleOnceAndTheDawClosesAtOnce)
{
    // Links to the folder itself, to its parent, to /, and one bundle reached three ways.
    const auto triGain = installBundle (fixtureBundle ("fixture_trigain"), vst3, "Tri Gain");
    const auto probe = installBundle (fixtureBundle ("fixture_scanprobe"), vst3, "Scan Probe");
    ASSERT_TRUE (vst3.getChildFile ("Vendor").createDirectory());

    const std::pair<const char*, const char*> links[] = { { "loop", "." },
                                                          { "loop 2", "." },
                                                          { "Vendor/up", ".." },
                                                          { "everything", "/" },
                                                          { "Alias.vst3", "Scan Probe.vst3" },
                                                          { "Vendor/Again.vst3", "../Scan Probe.vst3" } };
    for (const auto& [at, target] : links)
        ASSERT_EQ (symlink (target, vst3.getChildFile (at).getFullPathName().toRawUTF8()), 0) << at;

    // The DAW removes Brellin while the scan has just begun (the default folders: ~/.vst3, then
    // the system's): the catalog goes at once.
    {
        auto closing = std::make_unique<HostCatalog>();
        closing->dispatchPendingMessages();
        probeWithShippedScanner (*closing);
        closing->startScan();
        const auto startedMs = juce::Time::getMillisecondCounter();
        closing.reset();
        EXPECT_LT (juce::Time::getMillisecondCounter() - startedMs, 5000u);
    }

    const auto loadsBefore = linesOf (probeLog).size();
    EXPECT_LE (loadsBefore, 1);

    HostCatalog catalog;
    catalog.dispatchPendingMessages();
    probeWithShippedScanner (catalog);
    ASSERT_TRUE (scanToTheEnd (catalog));

    // The probe, reached three ways, was loaded once, under its own name.
    EXPECT_EQ (linesOf (probeLog).size(), loadsBefore + 1);
    EXPECT_EQ (linesOf (probeLog)[loadsBefore], moduleOf (probe));
    EXPECT_TRUE (listOf (catalog).getBlacklistedFiles().isEmpty());

    // Each bundle is listed under one path: ours under ~/.vst3, the system's under /usr/lib/vst3.
    std::map<juce::String, juce::String> pathOf; // resolved path: identifier
    for (const auto& d : listOf (catalog).getTypes())
    {
        if (d.pluginFormatName != "VST3")
            continue;

        char resolved[PATH_MAX] = {};
        ASSERT_NE (realpath (d.fileOrIdentifier.toRawUTF8(), resolved), nullptr) << d.fileOrIdentifier;
        const auto [it, first] = pathOf.emplace (juce::String::fromUTF8 (resolved), d.fileOrIdentifier);
        EXPECT_TRUE (first || it->second == d.fileOrIdentifier) << d.fileOrIdentifier << " and " << it->second;
        EXPECT_TRUE (d.fileOrIdentifier == triGain.getFullPathName() || d.fileOrIdentifier.startsWith ("/usr/lib/vst3/"))
            << d.fileOrIdentifier;
    }

    EXPECT_TRUE (hasDescriptionFor (listOf (catalog), triGain));
    for (const auto& system : juce::File ("/usr/lib/vst3").findChildFiles (juce::File::findDirectories, false, "*.vst3"))
        EXPECT_TRUE (hasDescriptionFor (listOf (catalog), system)) << system.getFullPathName();
}

//==============================================================================
// Each bundle probed by brellin-scan in a process of its own.
class ScanInChild : public ScanTest
{
protected:
    /** A probe may take this long in these tests before it counts as hung. */
    static constexpr int shortProbeTimeoutMs = 1500;

    /** Whether, within a few seconds, every process the probes of bundle started has ended: those
        the Fork Probe logged, and any whose command line names the bundle. */
    ::testing::AssertionResult noProcessOfTheScanIsLeft (const juce::File& bundle)
    {
        const auto left = [&] {
            std::vector<pid_t> pids = processesMentioning (bundle.getFullPathName());

            for (const auto& line : linesOf (forkedLog))
                if (! hasEnded ((pid_t) line.getIntValue()))
                    pids.push_back ((pid_t) line.getIntValue());

            return pids;
        };

        if (pumpUntil ([&] { return left().empty(); }, 5000))
            return ::testing::AssertionSuccess();

        auto failure = ::testing::AssertionFailure() << "still running:";

        for (const auto pid : left())
        {
            failure << " " << pid;
            kill (pid, SIGKILL); // not left to the next test
        }

        return failure;
    }

    const juce::File forkedLog = home.home().getChildFile ("probe-forks.txt");
};

TEST_F (ScanInChild, BundlesThatCrashHangOrExitAreBlacklistedInOneScanWithTheirReasons)
{
    const auto crash = installBundle (fixtureBundle ("fixture_crashprobe"), vst3, "Crash Probe");
    const auto hang = installBundle (fixtureBundle ("fixture_hangprobe"), vst3, "Hang Probe");
    const auto exits = installBundle (fixtureBundle ("fixture_exitprobe"), vst3, "Exit Probe");
    const auto empty = installBundle (fixtureBundle ("fixture_scanprobe"), vst3, "Scan Probe");
    const auto triGain = installBundle (fixtureBundle ("fixture_trigain"), vst3, "Tri Gain");

    HostCatalog catalog (juce::FileSearchPath (vst3.getFullPathName()));
    catalog.dispatchPendingMessages();
    probeWithShippedScanner (catalog, shortProbeTimeoutMs);
    ASSERT_TRUE (scanToTheEnd (catalog));

    // This process loaded none of them, and is still here; every probe did load its bundle.
    EXPECT_FALSE (catalog.scanStatus().inProcess);
    for (const auto& bundle : { crash, hang, exits, empty, triGain })
        EXPECT_FALSE (loadedInThisProcess (moduleOf (bundle))) << bundle.getFullPathName();

    auto loads = linesOf (probeLog);
    loads.sort (false);
    auto probes = juce::StringArray { moduleOf (crash), moduleOf (hang), moduleOf (exits), moduleOf (empty) };
    probes.sort (false);
    EXPECT_EQ (loads, probes);

    // The good one is listed, the one without plug-ins is neither listed nor blacklisted, and the
    // three others are blacklisted, each with what went wrong.
    EXPECT_TRUE (hasDescriptionFor (listOf (catalog), triGain));
    EXPECT_FALSE (hasDescriptionFor (listOf (catalog), empty));

    struct Case
    {
        juce::File bundle;
        juce::String reason;
    };

    const Case cases[] = {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
        { crash, "codice " }, // the sanitizer in the probe catches the fault and exits with its own code
#else
        { crash, "segnale 11" },
#endif
        { hang, "entro 2 s" },
        { exits, "codice 3" },
    };

    auto blacklisted = listOf (catalog).getBlacklistedFiles();
    blacklisted.sort (false);
    auto expected = juce::StringArray { crash.getFullPathName(), hang.getFullPathName(), exits.getFullPathName() };
    expected.sort (false);
    EXPECT_EQ (blacklisted, expected);

    const auto saved = savedBlacklist();
    for (const auto& c : cases)
    {
        const auto it = saved.find (c.bundle.getFullPathName());
        ASSERT_NE (it, saved.end()) << c.bundle.getFullPathName();
        EXPECT_TRUE (it->second.contains (c.reason)) << it->second;
    }

    EXPECT_TRUE (hasDescriptionFor (*savedCatalog(), triGain));
    EXPECT_TRUE (markedBundleIds().isEmpty()) << "every probe came back";
    EXPECT_TRUE (HostCatalog::dataDir().findChildFiles (juce::File::findFiles, false, ".*").isEmpty())
        << "no probe's answer file is left behind";

    // The next scan probes only the bundle without plug-ins again, and the reasons outlive it, in a
    // catalog that reads them back and saves again.
    ASSERT_TRUE (scanToTheEnd (catalog));
    EXPECT_EQ (linesOf (probeLog).size(), 5);

    {
        HostCatalog later (juce::FileSearchPath (vst3.getFullPathName()));
        later.save();
    }
    EXPECT_EQ (savedBlacklist(), saved);
}

TEST_F (ScanInChild, AnAnswerThatCannotBeTrustedBlacklistsTheBundle)
{
    // Stand-ins for the scanner program whose answers a plug-in could have spoiled: it runs in
    // the probe's process and may write anything anywhere.
    const auto triGain = installBundle (fixtureBundle ("fixture_trigain"), vst3, "Tri Gain");
    const auto path = triGain.getFullPathName();

    struct Case
    {
        const char* what;
        juce::String script; // $2 is the bundle, $3 the answer file
        juce::String reason;
    };

    const auto answerOf = [] (const juce::String& attributes, const juce::String& body) {
        return "printf '%s' '<BRELLINSCAN " + attributes + ">" + body + "</BRELLINSCAN>' > \"$3\"";
    };
    const auto plugIn = [] (const juce::String& file) {
        return "<PLUGIN name=\"Tri Gain\" format=\"VST3\" manufacturer=\"Fixture Audio\" file=\"" + file
               + "\" uniqueId=\"1\" uid=\"1\"/>";
    };

    const Case cases[] = {
        { "not XML at all", "printf 'segmentation fault' > \"$3\"; exit 0", "illeggibile" },
        { "no answer file", "exit 0", "illeggibile" },
        { "an answer for another bundle", answerOf ("bundle=\"/opt/other.vst3\"", plugIn ("/opt/other.vst3")) + "; exit 0", "illeggibile" },
        { "a plug-in of another bundle", answerOf ("bundle=\"" + path + "\"", plugIn ("/opt/other.vst3")) + "; exit 0", "illeggibile" },
        { "plug-ins listed, none given", answerOf ("bundle=\"" + path + "\"", "") + "; exit 0", "illeggibile" },
        { "no plug-ins, one given", answerOf ("bundle=\"" + path + "\"", plugIn (path)) + "; exit 10", "illeggibile" },
        { "a code of its own", "exit 5", "codice 5" },
        { "killed", "kill -KILL $$", "segnale 9" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        const auto script = home.home().getChildFile ("fake-scan.sh");
        ASSERT_TRUE (script.replaceWithText ("#!/bin/sh\n" + c.script + "\n", false, false, "\n"));
        ASSERT_TRUE (script.setExecutePermission (true));
        catalogFile().deleteFile();

        HostCatalog catalog (juce::FileSearchPath (vst3.getFullPathName()));
        catalog.dispatchPendingMessages();
        CatalogTestSeam::probeWith (catalog, script, shortProbeTimeoutMs);
        ASSERT_TRUE (scanToTheEnd (catalog));

        EXPECT_FALSE (hasDescriptionFor (listOf (catalog), triGain));
        EXPECT_EQ (listOf (catalog).getBlacklistedFiles(), juce::StringArray (path));
        EXPECT_TRUE (savedBlacklist()[path].contains (c.reason)) << reasonsOf (savedBlacklist());
    }
}

TEST_F (ScanInChild, ADawKilledMidScanKeepsWhatWasProbedBlamesNoOneAndLeavesNoProcess)
{
    // Tone Box and Tri Gain are probed first; then the Fork Probe starts a process of its own and
    // is held at the gate while a DAW's process scanning with the scanner program is killed.
    const auto first = home.home().getChildFile ("plug-ins a");
    const auto last = home.home().getChildFile ("plug-ins b");
    const auto toneBox = installBundle (fixtureBundle ("fixture_tonebox"), first, "Tone Box");
    const auto triGain = installBundle (fixtureBundle ("fixture_trigain"), first, "Tri Gain");
    const auto fork = installBundle (fixtureBundle ("fixture_forkprobe"), last, "Fork Probe");
    const auto gate = home.home().getChildFile ("gate");
    ASSERT_TRUE (gate.create());
    const ScopedEnvironmentVariable gateVariable ("BRELLIN_SCAN_PROBE_GATE", gate.getFullPathName());
    const ScopedEnvironmentVariable forkedVariable ("BRELLIN_SCAN_PROBE_FORKED", forkedLog.getFullPathName());

    const auto child = startCatalogChild ({ "--scanner", shippedScanner.getFullPathName().toStdString(),
                                            first.getFullPathName().toStdString(), last.getFullPathName().toStdString() });
    ASSERT_NE (child, 0);
    ASSERT_TRUE (pumpUntil ([&] { return linesOf (probeLog).size() == 1 && linesOf (forkedLog).size() == 1; }, scanTimeoutMs));

    const auto marked = markedBundles();
    ASSERT_EQ (marked.size(), 1u);
    EXPECT_EQ (marked[0].id, fork.getFullPathName()) << "named while it is probed";
    EXPECT_FALSE (marked[0].loadedHere);
    EXPECT_TRUE (pumpUntil ([&] { return hasDescriptionFor (*savedCatalog(), toneBox) && hasDescriptionFor (*savedCatalog(), triGain); },
                            5000))
        << "saved while the scan goes on";
    EXPECT_FALSE (processesMentioning (fork.getFullPathName()).empty()) << "the probe runs";

    kill (child, SIGKILL);
    const auto killed = waitForChild (child);
    EXPECT_TRUE (killed.ended && killed.signal == SIGKILL);

    // The probe ends with the DAW, and takes the process it started with it.
    EXPECT_TRUE (noProcessOfTheScanIsLeft (fork));

    // Kept: what was probed before; blamed: no one. The next scan probes the Fork Probe again.
    EXPECT_TRUE (hasDescriptionFor (*savedCatalog(), toneBox));
    EXPECT_TRUE (hasDescriptionFor (*savedCatalog(), triGain));
    EXPECT_TRUE (savedBlacklist().empty()) << reasonsOf (savedBlacklist());

    gate.deleteFile();
    HostCatalog catalog (juce::FileSearchPath (first.getFullPathName() + ";" + last.getFullPathName()));
    catalog.dispatchPendingMessages();
    probeWithShippedScanner (catalog);
    ASSERT_TRUE (scanToTheEnd (catalog));
    EXPECT_EQ (linesOf (probeLog).size(), 2);
    EXPECT_TRUE (listOf (catalog).getBlacklistedFiles().isEmpty());
    EXPECT_TRUE (savedBlacklist().empty()) << reasonsOf (savedBlacklist());
    EXPECT_TRUE (markedBundleIds().isEmpty());
    EXPECT_TRUE (noProcessOfTheScanIsLeft (fork));
}

TEST_F (ScanInChild, AProbeThatStartsAProcessLeavesNothingBehind)
{
    const auto fork = installBundle (fixtureBundle ("fixture_forkprobe"), vst3, "Fork Probe");
    const ScopedEnvironmentVariable forkedVariable ("BRELLIN_SCAN_PROBE_FORKED", forkedLog.getFullPathName());

    HostCatalog catalog (juce::FileSearchPath (vst3.getFullPathName()));
    catalog.dispatchPendingMessages();
    probeWithShippedScanner (catalog);
    ASSERT_TRUE (scanToTheEnd (catalog));

    EXPECT_EQ (linesOf (probeLog).size(), 1);
    EXPECT_EQ (linesOf (forkedLog).size(), 1) << "the probe started its process";
    EXPECT_TRUE (noProcessOfTheScanIsLeft (fork));
    EXPECT_TRUE (listOf (catalog).getBlacklistedFiles().isEmpty()) << "holding no plug-in is no fault";
}

TEST_F (ScanInChild, APlugInLoadsOnTheMessageThreadWhileTheScanProbes)
{
    // The scan probes copies of the fixtures and a probe held at the gate; meanwhile the DAW's
    // message thread loads and unloads the fixture from the build tree in a processor, again and
    // again. JUCE's module caches would be shared by both threads were the scan loading here.
    for (int i = 1; i <= 3; ++i)
    {
        installBundle (fixtureBundle ("fixture_trigain"), vst3, "Tri Gain " + juce::String (i));
        installBundle (fixtureBundle ("fixture_tonebox"), vst3, "Tone Box " + juce::String (i));
    }
    installBundle (fixtureBundle ("fixture_scanprobe"), vst3, "Scan Probe");

    const auto gate = home.home().getChildFile ("gate");
    ASSERT_TRUE (gate.create());
    const ScopedEnvironmentVariable gateVariable ("BRELLIN_SCAN_PROBE_GATE", gate.getFullPathName());

    HostCatalog catalog (juce::FileSearchPath (vst3.getFullPathName()));
    catalog.dispatchPendingMessages();
    probeWithShippedScanner (catalog);

    HostProcessor processor;
    const auto desc = fixtureDesc (isInstrumentBuild() ? "fixture_tonebox" : "fixture_trigain");

    catalog.startScan();
    int loadsDuringScan = 0;

    while (catalog.scanStatus().running)
    {
        ASSERT_TRUE (loadAndWait (processor, desc)) << processor.status();
        ++loadsDuringScan;
        processor.unloadPlugin();
        pumpFor (5);

        if (loadsDuringScan == 3)
            gate.deleteFile(); // the held probe goes on, and with it the scan

        ASSERT_LT (loadsDuringScan, 2000) << "the scan never ended";
    }

    EXPECT_GE (loadsDuringScan, 3);
    EXPECT_EQ (catalog.plugins (false).size(), 3);
    EXPECT_EQ (catalog.plugins (true).size(), 3);
    EXPECT_TRUE (listOf (catalog).getBlacklistedFiles().isEmpty());
}

TEST_F (ScanInChild, ClosingTheCatalogKillsAProbeThatHangs)
{
    const auto hang = installBundle (fixtureBundle ("fixture_hangprobe"), vst3, "Hang Probe");

    auto catalog = std::make_unique<HostCatalog> (juce::FileSearchPath (vst3.getFullPathName()));
    catalog->dispatchPendingMessages();
    probeWithShippedScanner (*catalog, 120000);
    catalog->startScan();
    ASSERT_TRUE (pumpUntil ([&] { return linesOf (probeLog).size() == 1; }, scanTimeoutMs));

    // The DAW removes Brellin's last instance: the catalog goes without waiting for the probe's
    // time limit, and the bundle, which was not found guilty, is not blacklisted.
    const auto startedMs = juce::Time::getMillisecondCounter();
    catalog.reset();
    EXPECT_LT (juce::Time::getMillisecondCounter() - startedMs, (juce::uint32) HostCatalog::stopTimeoutMs);

    EXPECT_TRUE (markedBundleIds().isEmpty());
    EXPECT_TRUE (savedBlacklist().empty()) << reasonsOf (savedBlacklist());
    EXPECT_FALSE (loadedInThisProcess (moduleOf (hang)));
}

TEST_F (ScanInChild, WithoutTheScannerProgramTheScanLoadsTheBundlesHereAndSaysSo)
{
    const auto triGain = installBundle (fixtureBundle ("fixture_trigain"), vst3, "Tri Gain");

    // This test program has no brellin-scan next to it.
    HostCatalog catalog (juce::FileSearchPath (vst3.getFullPathName()));
    catalog.dispatchPendingMessages();
    EXPECT_FALSE (catalog.scanStatus().inProcess) << "nothing is said before a scan";

    catalog.startScan();
    EXPECT_TRUE (catalog.scanStatus().inProcess);
    ASSERT_TRUE (pumpUntil ([&] { return ! catalog.scanStatus().running; }, scanTimeoutMs));
    EXPECT_TRUE (catalog.scanStatus().inProcess) << "and the last scan's status still says it";

    EXPECT_TRUE (hasDescriptionFor (listOf (catalog), triGain));
    EXPECT_TRUE (loadedInThisProcess (moduleOf (triGain)));

    // Once the program is there, the next scan probes with it.
    installBundle (fixtureBundle ("fixture_tonebox"), vst3, "Tone Box");
    probeWithShippedScanner (catalog);
    ASSERT_TRUE (scanToTheEnd (catalog));
    EXPECT_FALSE (catalog.scanStatus().inProcess);
    EXPECT_EQ (catalog.plugins (true).size(), 1);
    EXPECT_FALSE (loadedInThisProcess (moduleOf (vst3.getChildFile ("Tone Box.vst3"))));
}
} // namespace
} // namespace brellin::test
