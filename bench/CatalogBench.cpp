// What a large catalog costs, at 100, 1,000 and 10,000 Audio Units: the browser's sorted snapshot
// (plugins), the browser's refill of its rows (search and format filter included), save() (the
// XML and the file), and an Audio Unit refresh (registry walk, the Audio Unit entries replaced in
// one pass, the broadcast) of a registry that has not changed, as the refresh button and the
// start-up do it, and of one whose every component is new. The refresh call is what the caller's
// thread (the DAW's) spends; the save it asks for runs on the catalog's worker, and the "-saved"
// cases time the call and that save together. Refreshes that follow each other find the worker
// still waiting for work and only wake it; "refresh-cold" waits before each call until the worker's
// thread has ended, as an isolated press of the refresh button finds it, so the call starts it.
// Every row prints the cost per catalog entry; the table at the end puts the operations side by
// side per catalog size, with each one's cost per entry as a multiple of plugins()'s.
//
// Then the LV2 plug-ins installed on this machine: describing them all from their metadata (time,
// plug-ins found, the process's peak memory growth while describing, what the descriptions keep
// afterwards), as brellin-scan does it in its process; a catalog's start with LV2 on: what its
// constructor costs the creating thread against the time until its worker has had them described
// (by brellin-scan) and saved; and what the whole catalog costs the resident memory of a DAW's
// process, each measured in a fresh process of its own: "lv2-in-process" describes in the
// process, on a thread of its own, and keeps the descriptions (as the catalog did before the
// description moved out), "lv2-child" is a catalog whose worker has brellin-scan describe them;
// "resident+60MiB" adds a bundle with a 60 MiB manifest to ~/.lv2.
//
//   brellin_bench_catalog [--benchmark_filter=...]
#include "BenchSupport.h"
#include "catalog/HostCatalog.h"
#include "catalog/LV2Enumeration.h"
#include "editor/BrowserPanel.h"
#include "platform/AudioUnitRegistry.h"
#include "plugin/HostProcessor.h"
#include "support/TestSeam.h"

#include <malloc.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>

namespace
{
using brellin::HostCatalog;
namespace platform = brellin::platform;

/** A four-letter code unique for every index below 26^4. */
std::uint32_t letterCode (int index)
{
    std::uint32_t code = 0;

    for (int i = 0; i < 4; ++i, index /= 26)
        code = (code << 8) | (std::uint32_t) ('a' + index % 26);

    return code;
}

/** count components in the stand-in registry: instruments, effects and music effects from 40
    makers (another maker code for generation 1: the same plug-ins, other components). The catalog
    file of an earlier case goes, so that every case starts from its own. */
void fillRegistry (int count, int generation = 0)
{
    HostCatalog::dataDir().getChildFile (HostCatalog::catalogFileName).deleteFile();

    auto& registry = platform::StandInAudioUnits::instance();
    registry.clear();

    for (int i = 0; i < count; ++i)
    {
        const auto type = i % 3 == 0 ? platform::musicDeviceType : (i % 3 == 1 ? platform::effectType : platform::musicEffectType);
        const auto maker = "Maker " + std::to_string (i % 40);

        platform::StandInAudioUnits::Entry e;
        e.codes = { type, letterCode (i), letterCode (i % 40 + 1000 + 100 * generation) };
        e.name = maker + ": Plug-in " + std::to_string ((i * 7919) % count);
        e.version = 0x00010203;
        registry.add (e);
    }
}

void perEntry (benchmark::State& state, int entries)
{
    state.SetComplexityN (entries);
    state.counters["per_entry"] = benchmark::Counter ((double) entries,
                                                      benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

void pluginsSnapshot (benchmark::State& state)
{
    const auto entries = (int) state.range (0);
    fillRegistry (entries);
    const HostCatalog catalog (juce::FileSearchPath {});

    for (auto _ : state)
    {
        auto effects = catalog.plugins (false);
        benchmark::DoNotOptimize (effects.getRawDataPointer());
    }

    perEntry (state, entries);
}

void browserRefill (benchmark::State& state)
{
    const auto entries = (int) state.range (0);
    fillRegistry (entries);
    brellin::HostProcessor processor; // its catalog, the process's, enumerates the registry
    brellin::BrowserPanel panel (processor);

    for (auto _ : state)
        panel.refill();

    perEntry (state, entries);
}

void catalogSave (benchmark::State& state)
{
    const auto entries = (int) state.range (0);
    fillRegistry (entries);
    HostCatalog catalog (juce::FileSearchPath {});

    for (auto _ : state)
        catalog.save();

    perEntry (state, entries);
}

enum class Timed
{
    call,       // what the caller's thread spends
    callAndSave // until the catalog's worker has saved too
};

constexpr int workerTimeoutMs = 60000;

void refreshOf (benchmark::State& state, bool everyComponentNew, Timed timed)
{
    const auto entries = (int) state.range (0);
    fillRegistry (entries);
    HostCatalog catalog (juce::FileSearchPath {}); // holds the entries already, as after start-up
    catalog.waitForEnumeration (workerTimeoutMs);
    int generation = 0;

    for (auto _ : state)
    {
        if (everyComponentNew)
        {
            state.PauseTiming();
            fillRegistry (entries, generation = 1 - generation); // every Audio Unit gone, as many new ones
            state.ResumeTiming();
        }

        catalog.refreshAudioUnits();

        if (timed == Timed::callAndSave)
        {
            catalog.waitForEnumeration (workerTimeoutMs);
        }
        else
        {
            // The save runs on the worker; it must not share the next call's time.
            state.PauseTiming();
            catalog.waitForEnumeration (workerTimeoutMs);
            state.ResumeTiming();
        }
    }

    perEntry (state, entries);
}

/** Whether a thread of this process has that name. */
bool hasThreadNamed (const juce::String& name)
{
    for (const auto& task : juce::File ("/proc/self/task").findChildFiles (juce::File::findDirectories, false))
        if (task.getChildFile ("comm").loadFileAsString().trim() == name)
            return true;

    return false;
}

void coldRefresh (benchmark::State& state)
{
    const auto entries = (int) state.range (0);
    fillRegistry (entries);
    HostCatalog catalog (juce::FileSearchPath {});

    for (auto _ : state)
    {
        state.PauseTiming();
        catalog.waitForEnumeration (workerTimeoutMs);

        while (hasThreadNamed ("Brellin: LV2"))
            juce::Thread::sleep (20);

        state.ResumeTiming();
        catalog.refreshAudioUnits();
    }

    catalog.waitForEnumeration (workerTimeoutMs); // the last save, outside the timed loop
    perEntry (state, entries);
}

void fullRefresh (benchmark::State& state) { refreshOf (state, false, Timed::call); }
void changedRefresh (benchmark::State& state) { refreshOf (state, true, Timed::call); }
void fullRefreshSaved (benchmark::State& state) { refreshOf (state, false, Timed::callAndSave); }
void changedRefreshSaved (benchmark::State& state) { refreshOf (state, true, Timed::callAndSave); }

//==============================================================================
/** A field of /proc/self/status in KiB ("VmRSS", "VmHWM"). */
double statusKiB (const std::string& field)
{
    std::ifstream status ("/proc/self/status");
    std::string line;

    while (std::getline (status, line))
        if (line.rfind (field + ":", 0) == 0)
            return std::stod (line.substr (field.size() + 1));

    return 0.0;
}

/** Starts the peak resident size (VmHWM) again from the current one. */
void resetPeakResidentSize()
{
    std::ofstream ("/proc/self/clear_refs") << "5";
}

double heapInUseMiB()
{
    return (double) mallinfo2().uordblks / (1024.0 * 1024.0);
}

using Clock = std::chrono::steady_clock;

double msSince (Clock::time_point start)
{
    return std::chrono::duration<double, std::milli> (Clock::now() - start).count();
}

void lv2Describe (benchmark::State& state)
{
    double plugins = 0.0, instruments = 0.0, peakMiB = 0.0, keptMiB = 0.0, ms = 0.0;

    for (auto _ : state)
    {
        malloc_trim (0);
        const auto heapBefore = heapInUseMiB();
        resetPeakResidentSize();
        const auto residentBefore = statusKiB ("VmRSS");
        const auto start = Clock::now();

        const auto described = brellin::lv2::describeInstalled ([] { return false; });

        ms = msSince (start);
        peakMiB = std::max (peakMiB, (statusKiB ("VmHWM") - residentBefore) / 1024.0);
        keptMiB = heapInUseMiB() - heapBefore; // the descriptions alone: the format and its lilv world are gone
        plugins = (double) described.plugins.size();
        instruments = 0.0;

        for (const auto& d : described.plugins)
            instruments += d.isInstrument ? 1.0 : 0.0;
    }

    state.counters["plugins"] = plugins;
    state.counters["instruments"] = instruments;
    state.counters["ms"] = ms;
    state.counters["per_plugin_ms"] = plugins > 0.0 ? ms / plugins : 0.0;
    state.counters["peak_MiB"] = peakMiB;
    state.counters["kept_MiB"] = keptMiB;
}

/** The scanner program the bundles ship (this one is what the build copies into them). */
juce::File scannerProgram()
{
    return juce::File (BRELLIN_SCANNER_PROGRAM);
}

void lv2CatalogStart (benchmark::State& state)
{
    HostCatalog::dataDir().getChildFile (HostCatalog::catalogFileName).deleteFile();
    platform::StandInAudioUnits::instance().clear();
    brellin::CatalogTestSeam::describeInstalledLV2 (true);
    brellin::CatalogTestSeam::describeLV2With (scannerProgram());
    double constructorMs = 0.0, describedMs = 0.0, listed = 0.0;

    for (auto _ : state)
    {
        const auto start = Clock::now();
        HostCatalog catalog (juce::FileSearchPath {});
        constructorMs = msSince (start);

        catalog.refreshLV2(); // a description of its own, whatever this process described before
        catalog.waitForEnumeration (workerTimeoutMs);
        describedMs = msSince (start);
        listed = (double) (catalog.plugins (false).size() + catalog.plugins (true).size());
    }

    brellin::CatalogTestSeam::describeInstalledLV2 (false);
    brellin::CatalogTestSeam::describeLV2WithProgramNextToModule();
    state.counters["constructor_ms"] = constructorMs;
    state.counters["described_ms"] = describedMs;
    state.counters["listed"] = listed;
}

//==============================================================================
constexpr const char* residentOption = "--resident-of";

/** What one way of describing costs a fresh process's resident memory: the process (this program
    again, with residentOption) prints its resident size before and after, its peak, and the
    plug-ins it holds. */
struct Resident
{
    double beforeMiB = 0.0, afterMiB = 0.0, peakMiB = 0.0, described = 0.0;
};

/** In the fresh process: the LV2 plug-ins described in process, or by the catalog's worker with
    brellin-scan, and held as a DAW's process would hold them. */
int measureResident (const char* way)
{
    const juce::ScopedJuceInitialiser_GUI juceRuntime;
    platform::StandInAudioUnits::instance().clear();
    Resident r;
    r.beforeMiB = statusKiB ("VmRSS") / 1024.0;
    resetPeakResidentSize();

    brellin::lv2::Described inProcess;
    std::unique_ptr<HostCatalog> catalog;

    if (std::strcmp (way, "in-process") == 0)
    {
        std::thread worker ([&] { inProcess = brellin::lv2::describeInstalled ([] { return false; }); });
        worker.join();
        r.described = (double) inProcess.plugins.size();
    }
    else
    {
        brellin::CatalogTestSeam::describeInstalledLV2 (true);
        brellin::CatalogTestSeam::describeLV2With (scannerProgram());
        catalog = std::make_unique<HostCatalog> (juce::FileSearchPath {});
        catalog->waitForEnumeration (workerTimeoutMs);
        r.described = (double) (catalog->plugins (false).size() + catalog->plugins (true).size());
    }

    r.afterMiB = statusKiB ("VmRSS") / 1024.0;
    r.peakMiB = statusKiB ("VmHWM") / 1024.0;
    std::printf ("%f %f %f %f\n", r.beforeMiB, r.afterMiB, r.peakMiB, r.described);
    return 0;
}

Resident residentOf (const char* way)
{
    juce::ChildProcess child;
    Resident r;

    if (! child.start ({ juce::File::getSpecialLocation (juce::File::currentExecutableFile).getFullPathName(), residentOption, way },
                       juce::ChildProcess::wantStdOut))
        return r;

    const auto figures = juce::StringArray::fromTokens (child.readAllProcessOutput().trim(), " ", {});
    child.waitForProcessToFinish (workerTimeoutMs);

    if (figures.size() == 4)
        r = { figures[0].getDoubleValue(), figures[1].getDoubleValue(), figures[2].getDoubleValue(), figures[3].getDoubleValue() };

    return r;
}

/** A bundle in ~/.lv2 whose manifest holds mebibytes of triples about nothing, for the scope. */
struct ScopedPaddedBundle
{
    explicit ScopedPaddedBundle (int mebibytes)
    {
        bundle.createDirectory();
        std::ofstream out (bundle.getChildFile ("manifest.ttl").getFullPathName().toStdString());
        out << "@prefix rdfs: <http://www.w3.org/2000/01/rdf-schema#> .\n";

        for (long i = 0; out.tellp() < (std::streamoff) mebibytes * 1024 * 1024; ++i)
            out << "<urn:brellin-bench:padding#s" << i << "> rdfs:comment \"the " << i << "th triple of a large manifest\" .\n";
    }

    ~ScopedPaddedBundle() { bundle.deleteRecursively(); }

    const juce::File bundle = juce::File ("~/.lv2/Padding.lv2");
};

void lv2Resident (benchmark::State& state, const char* way, int paddingMiB)
{
    HostCatalog::dataDir().getChildFile (HostCatalog::catalogFileName).deleteFile();
    std::unique_ptr<ScopedPaddedBundle> padding;

    if (paddingMiB > 0)
        padding = std::make_unique<ScopedPaddedBundle> (paddingMiB);

    Resident r;

    for (auto _ : state)
        r = residentOf (way);

    state.counters["resident_before_MiB"] = r.beforeMiB;
    state.counters["resident_grown_MiB"] = r.afterMiB - r.beforeMiB;
    state.counters["resident_peak_grown_MiB"] = r.peakMiB - r.beforeMiB;
    state.counters["described"] = r.described;
}

#define BRELLIN_CATALOG_BENCHMARK(function, label) \
    BENCHMARK (function)->Name (label)->Arg (100)->Arg (1000)->Arg (10000)->Unit (benchmark::kMillisecond)->UseRealTime()->Complexity()

BRELLIN_CATALOG_BENCHMARK (pluginsSnapshot, "plugins");
BRELLIN_CATALOG_BENCHMARK (browserRefill, "refill");
BRELLIN_CATALOG_BENCHMARK (catalogSave, "save");
BRELLIN_CATALOG_BENCHMARK (fullRefresh, "refresh");
BRELLIN_CATALOG_BENCHMARK (changedRefresh, "refresh-all-new");
BRELLIN_CATALOG_BENCHMARK (coldRefresh, "refresh-cold")->Iterations (8);
BRELLIN_CATALOG_BENCHMARK (fullRefreshSaved, "refresh-saved");
BRELLIN_CATALOG_BENCHMARK (changedRefreshSaved, "refresh-all-new-saved");

BENCHMARK (lv2Describe)->Name ("lv2/describe")->Iterations (3)->Unit (benchmark::kMillisecond)->UseRealTime();
BENCHMARK (lv2CatalogStart)->Name ("lv2/catalog-start")->Iterations (2)->Unit (benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE (lv2Resident, inProcess, "in-process", 0)->Name ("lv2-in-process/resident")->Iterations (1)->Unit (benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE (lv2Resident, child, "child", 0)->Name ("lv2-child/resident")->Iterations (1)->Unit (benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE (lv2Resident, inProcessPadded, "in-process", 60)->Name ("lv2-in-process/resident+60MiB")->Iterations (1)->Unit (benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE (lv2Resident, childPadded, "child", 60)->Name ("lv2-child/resident+60MiB")->Iterations (1)->Unit (benchmark::kMillisecond)->UseRealTime();
} // namespace

int main (int argc, char** argv)
{
    // A fresh process of the resident-memory cases, under the HOME of the run that started it.
    if (argc == 3 && std::strcmp (argv[1], residentOption) == 0)
        return measureResident (argv[2]);

    const brellin::bench::TempHome home; // the catalog reads and writes its file under HOME
    int result = 0;
    {
        const juce::ScopedJuceInitialiser_GUI juceRuntime;
        // Catalogs of the Audio Unit cases leave the installed LV2 plug-ins out: those cases
        // count Audio Units only. The LV2 cases turn it on themselves.
        brellin::CatalogTestSeam::describeInstalledLV2 (false);
        result = brellin::bench::runBenchmarks (argc, argv,
                                                { { "ns per catalog entry", "per_entry", 1.0e9 },
                                                  { "LV2 plug-ins described (instruments in the next table)", "plugins", 1.0 },
                                                  { "LV2 instruments", "instruments", 1.0 },
                                                  { "LV2 description: ms in all", "ms", 1.0 },
                                                  { "LV2 description: ms per plug-in", "per_plugin_ms", 1.0 },
                                                  { "LV2 description: peak resident growth, MiB", "peak_MiB", 1.0 },
                                                  { "LV2 description: heap the descriptions keep, MiB", "kept_MiB", 1.0 },
                                                  { "LV2 catalog start: ms the constructor takes on the creating thread", "constructor_ms", 1.0 },
                                                  { "LV2 catalog start: ms until described and saved (on the worker)", "described_ms", 1.0 },
                                                  { "LV2 catalog start: plug-ins listed", "listed", 1.0 },
                                                  { "LV2 catalog, fresh process: resident MiB before", "resident_before_MiB", 1.0 },
                                                  { "LV2 catalog, fresh process: resident growth, MiB (held after)", "resident_grown_MiB", 1.0 },
                                                  { "LV2 catalog, fresh process: peak resident growth, MiB", "resident_peak_grown_MiB", 1.0 },
                                                  { "LV2 catalog, fresh process: plug-ins held", "described", 1.0 } });
        platform::StandInAudioUnits::instance().clear();
    }
    return result;
}
