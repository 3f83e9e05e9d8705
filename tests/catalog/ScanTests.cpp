// The VST3 scan over real bundles in a temporary HOME: what it finds, what it never loads, a stop
// in the middle, and a bundle that crashes the process while it loads (scanned in a child
// process, which dies), which the next scan blacklists without loading it again.
#include "catalog/CatalogTestSupport.h"

#include <csignal>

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

class ScanTest : public CatalogTest
{
protected:
    const juce::File vst3 = home.home().getChildFile (".vst3");
    const juce::File probeLog = home.home().getChildFile ("probe-loads.txt");
    const ScopedEnvironmentVariable logVariable { "BRELLIN_SCAN_PROBE_LOG", probeLog.getFullPathName() };
};

TEST_F (ScanTest, FindsTheInstalledPlugInsAndNeverLoadsBrellinBundles)
{
    const auto triGain = installBundle (fixtureBundle ("fixture_trigain"), vst3, "Tri Gain");
    const auto probe = installBundle (fixtureBundle ("fixture_scanprobe"), vst3, "Scan Probe");
    const auto ownProbe = installBundle (fixtureBundle ("fixture_scanprobe"), vst3, "Brellin Probe");
    const auto ownBuild = installBundle (fxBundle(), vst3, "Brellin");

    HostCatalog catalog; // the default folders: ~/.vst3 and the system's (Debian's zam-plugins)
    catalog.dispatchPendingMessages();
    ChangeCounter changes;
    catalog.addChangeListener (&changes);

    EXPECT_FALSE (hasDescriptionFor (listOf (catalog), triGain)) << "nothing is scanned before the scan";
    ASSERT_TRUE (scanToTheEnd (catalog));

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

TEST_F (ScanTest, ABundleThatCrashesTheScanIsBlacklistedByTheNextOne)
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
} // namespace
} // namespace brellin::test
