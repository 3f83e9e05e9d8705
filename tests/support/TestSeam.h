// The tests' one door into the processor's and the catalog's internals: what they observe to
// prove a rule (the instance lock held elsewhere, the ticket counter, the binding) or seed as an
// earlier session would have left it (the catalog's list), or what a display would give (an editor
// on screen), and nothing the product itself could reach.
#pragma once

#include "catalog/LV2Enumeration.h"
#include "editor/HostEditor.h"
#include "platform/PluginFormats.h"
#include "plugin/HostProcessor.h"

namespace brellin
{
struct HostedPluginTestSeam
{
    static juce::SpinLock& instanceLock (HostedPlugin& h) { return h.instanceLock; }
    static juce::CriticalSection& descriptionLock (HostedPlugin& h) { return h.descriptionLock; }
    static juce::SpinLock& bindingLock (HostedPlugin& h) { return h.bindingLock; }
    static int loadGeneration (const HostedPlugin& h) { return h.loadGeneration; }
    static juce::MemoryBlock pendingState (HostedPlugin& h)
    {
        const juce::ScopedLock lock (h.descriptionLock);
        return h.pending.state.isEmpty() ? juce::MemoryBlock() : h.pending.state;
    }
    static juce::Array<juce::AudioProcessorParameter*> boundParams (const HostedPlugin& h)
    {
        return juce::Array<juce::AudioProcessorParameter*> (h.bound.data(), (int) h.bound.size());
    }
};

struct HostProcessorTestSeam
{
    static HostedPlugin& hosted (HostProcessor& p) { return p.hosted; }
    static juce::SpinLock& instanceLock (HostProcessor& p) { return HostedPluginTestSeam::instanceLock (p.hosted); }
    static juce::CriticalSection& descriptionLock (HostProcessor& p) { return HostedPluginTestSeam::descriptionLock (p.hosted); }
    static juce::SpinLock& bindingLock (HostProcessor& p) { return HostedPluginTestSeam::bindingLock (p.hosted); }
    static int loadGeneration (HostProcessor& p) { return HostedPluginTestSeam::loadGeneration (p.hosted); }
    static juce::MemoryBlock pendingState (HostProcessor& p) { return HostedPluginTestSeam::pendingState (p.hosted); }
    static juce::Array<juce::AudioProcessorParameter*> boundParams (HostProcessor& p) { return HostedPluginTestSeam::boundParams (p.hosted); }
    static const std::function<void()>& onBeforeSwap (HostProcessor& p) { return p.onBeforeSwap; }
    static juce::SharedResourcePointer<HostCatalog>& sharedCatalog (HostProcessor& p) { return p.sharedCatalog; }
    /** The slots' bank, whose update runs only when asked for. */
    static SlotBank& slots (HostProcessor& p) { return p.slots; }
    /** Whether the one late look at latency and tail after a change is still to come. */
    static bool lateLookPending (HostProcessor& p) { return p.isTimerRunning(); }
    /** What a bound hosted parameter's listener callbacks do. */
    static void hostedParameterChanged (HostProcessor& p, int index, float value) { p.hostedParameterChanged (index, value); }
    static void hostedGestureChanged (HostProcessor& p, int index, bool starting) { p.hostedGestureChanged (index, starting); }
    /** What the processor does when the hosted plug-in's process ends or stops answering. Message thread. */
    static void hostedFaulted (HostProcessor& p, HostProcessor::HostedFault f) { p.hostedFaulted (f); }
};

/** A catalog's list: to seed it as an earlier session or a scan would have left it, and to read
    all of it (blacklist included). The list locks itself; no lock of the catalog's is taken here. */
struct CatalogTestSeam
{
    static juce::KnownPluginList& list (HostCatalog& catalog) { return catalog.list; }
    static const juce::KnownPluginList& list (const HostCatalog& catalog) { return catalog.list; }
    /** The scanner program the next scan probes with (none: in this process), and how long a probe
        may take. Message thread, while no scan runs. */
    static void probeWith (HostCatalog& catalog, const juce::File& program, int timeoutMs = HostCatalog::probeTimeoutMs)
    {
        catalog.scan->scannerProgram = program;
        catalog.scan->probeLimitMs = timeoutMs;
    }
    /** The Audio Units and LV2 plug-ins the catalog enumerated, in its order. */
    static std::vector<juce::PluginDescription> enumerated (const HostCatalog& catalog) { return catalog.enumerated.entries(); }
    /** Whether catalogs created from now on describe the installed LV2 plug-ins (seconds of a
        worker thread each); the test main turns it off, tests of LV2 turn it on for their scope. */
    static void describeInstalledLV2 (bool yes) { HostCatalog::describesInstalledLV2 = yes; }
    /** The next catalog describes the LV2 plug-ins anew instead of taking the process's last description. */
    static void forgetLastLV2Description() { lv2::SharedDescription::forget(); }
    /** Catalogs created from now on have the LV2 plug-ins described by this program, with this
        time limit, instead of the brellin-scan next to their module (which a test program lacks). */
    static void describeLV2With (const juce::File& program, int timeoutMs = HostCatalog::lv2DescribeTimeoutMs)
    {
        lv2::SharedDescription::describeWithForNewCatalogs (std::make_pair (program, timeoutMs));
    }
    /** Catalogs created from now on describe with the program next to their module again. */
    static void describeLV2WithProgramNextToModule() { lv2::SharedDescription::describeWithForNewCatalogs (std::nullopt); }
    /** The program and time limit a catalog describes the LV2 plug-ins with; its worker reads them
        (set them only while it is idle). */
    static juce::File& lv2Describer (HostCatalog& catalog) { return catalog.lv2Describer; }
    static int& lv2DescribeLimitMs (HostCatalog& catalog) { return catalog.lv2DescribeLimitMs; }
};

/** The format every format manager filled from now on holds first (none: the platform's alone). */
struct PluginFormatsTestSeam
{
    static void putFirst (platform::PluginFormats::MakeFormat make) { platform::PluginFormats::leading = make; }
};

/** The headless editor tests have no display to put an editor on: this stands in for the DAW's
    window, so that the editor makes the hosted plug-in's editor as it does on screen. */
struct HostEditorTestSeam
{
    static void assumeOnScreen (HostEditor& e)
    {
        e.assumedOnScreen = true;
        e.rebuild();
    }
};

namespace test
{
inline juce::KnownPluginList& listOf (HostCatalog& catalog) { return CatalogTestSeam::list (catalog); }
inline const juce::KnownPluginList& listOf (const HostCatalog& catalog) { return CatalogTestSeam::list (catalog); }

/** Everything the catalog holds: the list's entries, then the enumerated ones. */
inline juce::Array<juce::PluginDescription> typesOf (const HostCatalog& catalog)
{
    auto all = CatalogTestSeam::list (catalog).getTypes();

    for (const auto& d : CatalogTestSeam::enumerated (catalog))
        all.add (d);

    return all;
}

/** The scanner program the built effect bundle ships (TestSupport.cpp). */
juce::File shippedScanner();

/** Catalogs created in the scope describe the installed LV2 plug-ins, as in a DAW (the first one
    of the scope anew, later ones as the process last described them), with the scanner program
    the built bundle ships (or the one given: a stand-in). */
struct ScopedInstalledLV2
{
    explicit ScopedInstalledLV2 (const juce::File& describer = shippedScanner(), int timeoutMs = HostCatalog::lv2DescribeTimeoutMs)
    {
        CatalogTestSeam::forgetLastLV2Description();
        CatalogTestSeam::describeInstalledLV2 (true);
        CatalogTestSeam::describeLV2With (describer, timeoutMs);
    }

    ~ScopedInstalledLV2()
    {
        CatalogTestSeam::describeInstalledLV2 (false);
        CatalogTestSeam::describeLV2WithProgramNextToModule();
    }
};
} // namespace test
} // namespace brellin
