// The project state with a hosted plug-in whose own state is 1 MiB: getStateInformation and
// setStateInformation (the same plug-in hosted, so its state is handed over at once, on the
// message thread as a DAW's restore ends up there), and a preset save and load of the same,
// against one copy of that 1 MiB state (the least any of them can do).
//
//   brellin_bench_state [--benchmark_filter=...]
#include "BenchHosting.h"
#include "BenchSupport.h"
#include "TestPlugins.h"
#include "support/TestSupport.h"

namespace
{
using namespace brellin;

constexpr std::size_t stateBytes = 1 << 20;

/** Stereo pass-through whose state is stateBytes of noise. */
class HeavyState final : public test::TestPluginBase
{
public:
    HeavyState() : test::TestPluginBase (stereoEffect())
    {
        name = "Heavy State";
        blob.setSize (stateBytes);
        juce::Random random (11);
        random.fillBitsRandomly (blob.getData(), blob.getSize());
    }

    void processBlock (juce::AudioBuffer<float>&, juce::MidiBuffer&) override {}
    using juce::AudioProcessor::processBlock;
    void getStateInformation (juce::MemoryBlock& dest) override { dest = blob; }
    void setStateInformation (const void* data, int size) override { blob.replaceAll (data, (size_t) size); }

    juce::MemoryBlock blob;
};

/** The processor hosting a HeavyState; main lets go of it while the JUCE runtime is still up. */
std::unique_ptr<HostProcessor>& processorSlot()
{
    static std::unique_ptr<HostProcessor> p;
    return p;
}

HostProcessor& processor()
{
    static const auto desc = test::registerStandInAudioUnit ("Heavy State", "Hvy1", false,
                                                             [] { return std::make_unique<HeavyState>(); });
    auto& p = processorSlot();

    if (p == nullptr)
    {
        p = std::make_unique<HostProcessor>();
        bench::prepare (*p, 2, 2, 512);
        bench::host (*p, desc);
    }

    return *p;
}

void perMiB (benchmark::State& state)
{
    state.SetBytesProcessed ((std::int64_t) state.iterations() * (std::int64_t) stateBytes);
}

void copyOnce (benchmark::State& state)
{
    HeavyState plugin;
    juce::MemoryBlock copy;

    for (auto _ : state)
    {
        copy = plugin.blob;
        benchmark::DoNotOptimize (copy.getData());
    }

    perMiB (state);
}

void getState (benchmark::State& state)
{
    auto& p = processor();
    juce::MemoryBlock block;

    for (auto _ : state)
    {
        p.getStateInformation (block);
        benchmark::DoNotOptimize (block.getData());
    }

    perMiB (state);
}

void setState (benchmark::State& state)
{
    auto& p = processor();
    juce::MemoryBlock block;
    p.getStateInformation (block);

    for (auto _ : state)
        p.setStateInformation (block.getData(), (int) block.getSize());

    if (p.hostedInstance() == nullptr || p.isLoading())
        state.SkipWithError ("the restore did not keep the plug-in hosted");

    perMiB (state);
}

void presetSave (benchmark::State& state)
{
    auto& p = processor();

    for (auto _ : state)
        p.savePreset ("Heavy");

    perMiB (state);
}

void presetLoad (benchmark::State& state)
{
    auto& p = processor();
    p.savePreset ("Heavy");
    const auto file = HostProcessor::presetDir().getChildFile ("Heavy.brellin");

    for (auto _ : state)
        p.loadPreset (file);

    if (p.hostedInstance() == nullptr || p.isLoading())
        state.SkipWithError ("the preset did not keep the plug-in hosted");

    perMiB (state);
}

BENCHMARK (copyOnce)->Name ("copy/1MiB")->Unit (benchmark::kMillisecond)->UseRealTime();
BENCHMARK (getState)->Name ("getStateInformation/1MiB")->Unit (benchmark::kMillisecond)->UseRealTime();
BENCHMARK (setState)->Name ("setStateInformation/1MiB")->Unit (benchmark::kMillisecond)->UseRealTime();
BENCHMARK (presetSave)->Name ("savePreset/1MiB")->Unit (benchmark::kMillisecond)->UseRealTime();
BENCHMARK (presetLoad)->Name ("loadPreset/1MiB")->Unit (benchmark::kMillisecond)->UseRealTime();
} // namespace

int main (int argc, char** argv)
{
    const bench::TempHome home;
    int result = 0;
    {
        const juce::ScopedJuceInitialiser_GUI juceRuntime;
        test::useStandInAudioUnitFormat(); // the hosted plug-in is an in-process stand-in Audio Unit
        result = bench::runBenchmarks (argc, argv, { bench::timePerIteration ("ms per call (wall-clock)", true) });
        processorSlot().reset();
    }
    return result;
}
