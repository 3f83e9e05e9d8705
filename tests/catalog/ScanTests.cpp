// The VST3 scan over real bundles in a temporary HOME: what it finds, what it never loads, a stop
// in the middle; each bundle probed by the scanner program the built bundle ships, so that bundles
// that crash, hang or exit while they load are blacklisted with their reasons in the same scan,
// and a plug-in loads on the message thread meanwhile. Without the scanner program the scan loads
// the bundles in its own process: a bundle that crashes it (a catalog in a child process, which
// dies) is blacklisted by the next scan.
#include "catalog/CatalogTestSupport.h"
#include "lifecycle/LifecycleSupport.h"

#include <csignal>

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

    // Saved once at the end; the crash marker lists nothing.
    EXPECT_TRUE (hasDescriptionFor (*savedCatalog(), triGain));
    EXPECT_TRUE (linesOf (scanMarkerFile()).isEmpty());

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
    // The scan takes the last folder first: Tri Gain, then the probes, the first of which is
    // held at the gate until the test has asked the scan to stop.
    const auto first = home.home().getChildFile ("plug-ins a");
    const auto last = home.home().getChildFile ("plug-ins b");
    const auto triGain = installBundle (fixtureBundle ("fixture_trigain"), last, "Tri Gain");

    juce::StringArray probeModules;
    for (int i = 1; i <= 4; ++i)
        probeModules.add (moduleOf (installBundle (fixtureBundle ("fixture_scanprobe"), first, "Scan Probe " + juce::String (i))));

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
        EXPECT_EQ (linesOf (scanMarkerFile()), juce::StringArray (status.currentFile)) << "the bundle being loaded";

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
    EXPECT_TRUE (linesOf (scanMarkerFile()).isEmpty()) << "the held bundle finished loading";
    EXPECT_TRUE (hasDescriptionFor (*savedCatalog(), triGain)) << "saved with what was found";
    EXPECT_EQ (changeMessagesAfterScan (changes), 1);

    catalog.removeChangeListener (&changes);
}

// Without a scanner program next to it (this catalog child has none), the scan loads the bundles
// in its own process, and a crash takes the process with it.
TEST_F (ScanTest, InProcessABundleThatCrashesTheScanIsBlacklistedByTheNextOne)
{
    const auto crash = installBundle (fixtureBundle ("fixture_crashprobe"), vst3, "Crash Probe");
    const auto triGain = installBundle (fixtureBundle ("fixture_trigain"), vst3, "Tri Gain");

    const auto dying = scanInChildProcess();
    ASSERT_TRUE (dying.ended);
#if defined(__SANITIZE_ADDRESS__)
    // AddressSanitizer catches the fault itself and ends the process with a failure exit code.
    EXPECT_TRUE (dying.exited && dying.exitCode != 0) << "signal " << dying.signal;
#else
    EXPECT_FALSE (dying.exited) << "exit code " << dying.exitCode;
    EXPECT_EQ (dying.signal, SIGSEGV);
#endif

    EXPECT_EQ (linesOf (probeLog), juce::StringArray (moduleOf (crash)));
    EXPECT_EQ (linesOf (scanMarkerFile()), juce::StringArray (crash.getFullPathName()))
        << "the marker names the bundle that was loading";
    EXPECT_FALSE (hasDescriptionFor (*savedCatalog(), triGain)) << "what the dead scan found was never saved";

    const auto next = scanInChildProcess();
    ASSERT_TRUE (next.ended);
    EXPECT_TRUE (next.exited);
    EXPECT_EQ (next.exitCode, 0);

    EXPECT_EQ (linesOf (probeLog).size(), 1) << "the next scan did not load it";
    EXPECT_TRUE (linesOf (scanMarkerFile()).isEmpty());

    const auto saved = juce::parseXML (catalogFile());
    ASSERT_NE (saved, nullptr);
    juce::StringArray blacklisted;
    for (const auto* e : saved->getChildWithTagNameIterator ("BLACKLISTED"))
        blacklisted.add (e->getStringAttribute ("id"));
    EXPECT_EQ (blacklisted, juce::StringArray (crash.getFullPathName()));

    const auto savedList = savedCatalog();
    EXPECT_TRUE (hasDescriptionFor (*savedList, triGain));
    EXPECT_FALSE (hasDescriptionFor (*savedList, crash));

    EXPECT_TRUE (savedBlacklist()[crash.getFullPathName()].contains ("mai conclusa")) << reasonsOf (savedBlacklist());

    // The blacklist survives into every later catalog.
    const HostCatalog later;
    EXPECT_EQ (listOf (later).getBlacklistedFiles(), juce::StringArray (crash.getFullPathName()));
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
        EXPECT_EQ (linesOf (scanMarkerFile()), juce::StringArray (probe.getFullPathName()))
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

//==============================================================================
// Each bundle probed by brellin-scan in a process of its own.
class ScanInChild : public ScanTest
{
protected:
    /** A probe may take this long in these tests before it counts as hung. */
    static constexpr int shortProbeTimeoutMs = 1500;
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
    EXPECT_TRUE (linesOf (scanMarkerFile()).isEmpty()) << "every probe came back";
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

TEST_F (ScanInChild, TheMarkerNamesTheBundleBeingProbedSoADawKilledThenBlacklistsIt)
{
    const auto probe = installBundle (fixtureBundle ("fixture_scanprobe"), vst3, "Scan Probe");
    const auto gate = home.home().getChildFile ("gate");
    ASSERT_TRUE (gate.create());
    const ScopedEnvironmentVariable gateVariable ("BRELLIN_SCAN_PROBE_GATE", gate.getFullPathName());

    // A DAW's process scanning with the scanner program, killed while the probe is held.
    const auto child = startCatalogChild ({ "--scanner", shippedScanner.getFullPathName().toStdString(),
                                            vst3.getFullPathName().toStdString() });
    ASSERT_NE (child, 0);
    const auto held = pumpUntil ([&] { return linesOf (probeLog).size() == 1; }, scanTimeoutMs);
    ASSERT_TRUE (held);
    EXPECT_EQ (linesOf (scanMarkerFile()), juce::StringArray (probe.getFullPathName())) << "named while it is probed";

    kill (child, SIGKILL);
    const auto killed = waitForChild (child);
    EXPECT_TRUE (killed.ended && killed.signal == SIGKILL);
    gate.deleteFile(); // the orphaned probe finishes on its own
    EXPECT_EQ (linesOf (scanMarkerFile()), juce::StringArray (probe.getFullPathName()));

    // The next scan blacklists it without probing it again, and says why.
    HostCatalog catalog (juce::FileSearchPath (vst3.getFullPathName()));
    catalog.dispatchPendingMessages();
    probeWithShippedScanner (catalog);
    ASSERT_TRUE (scanToTheEnd (catalog));
    EXPECT_EQ (linesOf (probeLog).size(), 1);
    EXPECT_EQ (listOf (catalog).getBlacklistedFiles(), juce::StringArray (probe.getFullPathName()));
    EXPECT_TRUE (savedBlacklist()[probe.getFullPathName()].contains ("mai conclusa")) << reasonsOf (savedBlacklist());
    EXPECT_TRUE (linesOf (scanMarkerFile()).isEmpty());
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

    EXPECT_TRUE (linesOf (scanMarkerFile()).isEmpty());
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
