// What a large catalog costs: the browser's sorted snapshot (plugins) and a full Audio Unit
// refresh (registry walk, removal of the old entries, insertion of the new ones, save), at
// several catalog sizes. Each row prints the cost per catalog entry ("per_entry"); the BigO rows
// give the fitted growth, so a cost that rises faster than the catalog shows at once.
//
//   brellin_bench_catalog [--benchmark_filter=...]
#include "catalog/HostCatalog.h"
#include "platform/AudioUnitRegistry.h"

#include <benchmark/benchmark.h>

#include <cstdlib>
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

/** count components in the stand-in registry: instruments, effects and music effects from 40 makers. */
void fillRegistry (int count)
{
    auto& registry = platform::StandInAudioUnits::instance();
    registry.clear();

    for (int i = 0; i < count; ++i)
    {
        const auto type = i % 3 == 0 ? platform::musicDeviceType : (i % 3 == 1 ? platform::effectType : platform::musicEffectType);
        const auto maker = "Maker " + std::to_string (i % 40);

        platform::StandInAudioUnits::Entry e;
        e.codes = { type, letterCode (i), letterCode (i % 40 + 1000) };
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

void fullRefresh (benchmark::State& state)
{
    const auto entries = (int) state.range (0);
    fillRegistry (entries);
    HostCatalog catalog (juce::FileSearchPath {}); // holds the entries already, as after start-up

    for (auto _ : state)
        catalog.refreshAudioUnits();

    perEntry (state, entries);
}

BENCHMARK (pluginsSnapshot)->Arg (1000)->Arg (3000)->Arg (10000)->Unit (benchmark::kMillisecond)->Complexity();
BENCHMARK (fullRefresh)->Arg (1000)->Arg (3000)->Arg (10000)->Unit (benchmark::kMillisecond)->Complexity();
} // namespace

int main (int argc, char** argv)
{
    // The catalog reads and writes its file under HOME: give it a temporary one.
    auto pattern = juce::File::getSpecialLocation (juce::File::tempDirectory)
                       .getChildFile ("brellin-bench-home-XXXXXX")
                       .getFullPathName()
                       .toStdString();
    const juce::File home (juce::String::fromUTF8 (mkdtemp (pattern.data())));
    setenv ("HOME", home.getFullPathName().toRawUTF8(), 1);

    int result = 0;
    {
        const juce::ScopedJuceInitialiser_GUI juceRuntime;
        benchmark::Initialize (&argc, argv);

        if (benchmark::ReportUnrecognizedArguments (argc, argv))
            result = 1;
        else
            benchmark::RunSpecifiedBenchmarks();

        benchmark::Shutdown();
        platform::StandInAudioUnits::instance().clear();
    }

    home.deleteRecursively();
    return result;
}
