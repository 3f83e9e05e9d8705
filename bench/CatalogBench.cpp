// What a large catalog costs, at 100, 1,000 and 10,000 Audio Units: the browser's sorted snapshot
// (plugins), the browser's refill of its rows (search and format filter included), save() (the
// XML and the file), and a full Audio Unit refresh (registry walk, removal of the old entries,
// insertion of the new ones, save) of a registry that has not changed, as "AGGIORNA AU" and the
// start-up do it, and of one whose every component is new (the list's own insertion walks the
// whole list, so that case stays quadratic in the number of changed entries).
// Every row prints the cost per catalog entry; the table at the end puts the operations side by
// side per catalog size, with each one's cost per entry as a multiple of plugins()'s.
//
//   brellin_bench_catalog [--benchmark_filter=...]
#include "BenchSupport.h"
#include "catalog/HostCatalog.h"
#include "editor/BrowserPanel.h"
#include "platform/AudioUnitRegistry.h"
#include "plugin/HostProcessor.h"

#include <string>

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

void fullRefresh (benchmark::State& state)
{
    const auto entries = (int) state.range (0);
    fillRegistry (entries);
    HostCatalog catalog (juce::FileSearchPath {}); // holds the entries already, as after start-up

    for (auto _ : state)
        catalog.refreshAudioUnits();

    perEntry (state, entries);
}

void changedRefresh (benchmark::State& state)
{
    const auto entries = (int) state.range (0);
    fillRegistry (entries);
    HostCatalog catalog (juce::FileSearchPath {});
    int generation = 0;

    for (auto _ : state)
    {
        state.PauseTiming();
        fillRegistry (entries, generation = 1 - generation); // every Audio Unit gone, as many new ones
        state.ResumeTiming();
        catalog.refreshAudioUnits();
    }

    perEntry (state, entries);
}

#define BRELLIN_CATALOG_BENCHMARK(function, label) \
    BENCHMARK (function)->Name (label)->Arg (100)->Arg (1000)->Arg (10000)->Unit (benchmark::kMillisecond)->UseRealTime()->Complexity()

BRELLIN_CATALOG_BENCHMARK (pluginsSnapshot, "plugins");
BRELLIN_CATALOG_BENCHMARK (browserRefill, "refill");
BRELLIN_CATALOG_BENCHMARK (catalogSave, "save");
BRELLIN_CATALOG_BENCHMARK (fullRefresh, "refresh");
BRELLIN_CATALOG_BENCHMARK (changedRefresh, "refresh-all-new");
} // namespace

int main (int argc, char** argv)
{
    const brellin::bench::TempHome home; // the catalog reads and writes its file under HOME
    int result = 0;
    {
        const juce::ScopedJuceInitialiser_GUI juceRuntime;
        result = brellin::bench::runBenchmarks (argc, argv, { { "ns per catalog entry", "per_entry", 1.0e9 } });
        platform::StandInAudioUnits::instance().clear();
    }
    return result;
}
