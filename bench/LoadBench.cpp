// Loading: HostProcessor::loadPlugin until the plug-in is hosted (creation, bus set-up,
// preparation, the swap, the slots bound and named) against a bare
// AudioPluginFormatManager::createPluginInstanceAsync of the same bundle until its callback, both
// on the message thread, for the Tri Gain fixture (with JUCE's MIDI-CC parameters), Many Knobs
// (200 parameters) and ZamVerb. Letting go of the instance is not counted on either side; another
// instance keeps the bundle's module loaded throughout, as a DAW's other instances would.
//
//   brellin_bench_load [--benchmark_filter=...]
#include "BenchHosting.h"
#include "BenchSupport.h"

namespace
{
using namespace brellin;

struct Fixture
{
    const char* name;
    juce::File bundle;
};

const Fixture fixtures[] = {
    { "trigain", bench::fixtureBundle ("fixture_trigain") },
    { "manyknobs", bench::fixtureBundle ("fixture_manyknobs") },
    { "zamverb", juce::File ("/usr/lib/vst3/ZamVerb.vst3") },
};

/** An instance of the bundle that lives through the benchmark, so that the module stays loaded
    (a module whose last instance goes is shut down, and the next load starts it again). */
std::unique_ptr<juce::AudioPluginInstance> keepModuleLoaded (const juce::PluginDescription& desc)
{
    juce::String error;
    return juce::VST3PluginFormat().createInstanceFromDescription (desc, 48000.0, 512, error);
}

void bare (benchmark::State& state, const Fixture* f)
{
    const auto desc = bench::describe (f->bundle);
    const auto keeper = keepModuleLoaded (desc);
    juce::AudioPluginFormatManager formats;
    formats.addFormat (new juce::VST3PluginFormat());

    for (auto _ : state)
    {
        std::unique_ptr<juce::AudioPluginInstance> created;
        formats.createPluginInstanceAsync (desc, 48000.0, 512, [&] (std::unique_ptr<juce::AudioPluginInstance> p, const juce::String&) {
            created = std::move (p);
        });

        bench::pumpUntil ([&] { return created != nullptr; }, 20000);

        state.PauseTiming();
        const auto ok = created != nullptr;

        // Prepared and released before it goes, as a hosted instance is: ZamVerb let go of
        // unprepared makes its next creation take some 150 ms longer.
        if (ok)
        {
            created->prepareToPlay (48000.0, 512);
            created->releaseResources();
        }

        created.reset();
        state.ResumeTiming();

        if (! ok)
        {
            state.SkipWithError ("the bundle could not be loaded");
            break;
        }
    }
}

void hosted (benchmark::State& state, const Fixture* f)
{
    const auto desc = bench::describe (f->bundle);
    const auto keeper = keepModuleLoaded (desc);
    HostProcessor p;
    bench::prepare (p, 2, 2, 512);

    for (auto _ : state)
    {
        const auto ok = bench::host (p, desc);

        state.PauseTiming();
        p.unloadPlugin();
        state.ResumeTiming();

        if (! ok)
        {
            state.SkipWithError ("the bundle could not be hosted");
            break;
        }
    }
}
} // namespace

int main (int argc, char** argv)
{
    const bench::TempHome home;
    const juce::ScopedJuceInitialiser_GUI juceRuntime;

    for (const auto& f : fixtures)
    {
        if (! f.bundle.isDirectory())
            continue;

        benchmark::RegisterBenchmark ((std::string ("createPluginInstanceAsync/") + f.name).c_str(), bare, &f)
            ->Unit (benchmark::kMillisecond)
            ->UseRealTime();
        benchmark::RegisterBenchmark ((std::string ("loadPlugin/") + f.name).c_str(), hosted, &f)
            ->Unit (benchmark::kMillisecond)
            ->UseRealTime();
    }

    return bench::runBenchmarks (argc, argv, { bench::timePerIteration ("ms per load (wall-clock)", true) });
}
