// The audio path in-process: the Tri Gain fixture bundle (built without MIDI input) processed
// directly, through JUCE's VST3 hosting, against the same fixture hosted by a HostProcessor,
// on the same buffers: stereo in and out, and mono in with stereo out (Brellin feeds the mono
// input to the fixture's inputs). The difference is HostProcessor::processBlock's own work.
//
//   brellin_bench_audio [--benchmark_filter=...]
#include "BenchHosting.h"
#include "BenchSupport.h"

#include <map>

namespace
{
using namespace brellin;

constexpr int maxBlock = 4096;

struct Layout
{
    const char* name;
    int inputs, outputs;
};

const Layout layouts[] = { { "stereo", 2, 2 }, { "mono-stereo", 1, 2 } };

/** A HostProcessor hosting the fixture with the layout, and the same fixture loaded directly
    with the layout the hosted one ended up with. */
struct Pair
{
    std::unique_ptr<HostProcessor> brellin;
    std::unique_ptr<juce::AudioPluginInstance> direct;
};

Pair& pairFor (const Layout& layout)
{
    static std::map<std::string, Pair> pairs;
    auto& pair = pairs[layout.name];

    if (pair.brellin != nullptr)
        return pair;

    const auto desc = bench::describe (bench::fixtureBundle ("bench_trigain_nomidi"));
    pair.brellin = std::make_unique<HostProcessor>();
    bench::prepare (*pair.brellin, layout.inputs, layout.outputs, maxBlock);

    if (! bench::host (*pair.brellin, desc))
        return pair;

    juce::String error;
    juce::AudioPluginFormatManager formats;
    formats.addFormat (new juce::VST3PluginFormat());
    pair.direct = formats.createPluginInstance (desc, 48000.0, maxBlock, error);

    if (pair.direct != nullptr)
    {
        pair.direct->setBusesLayout (pair.brellin->hostedInstance()->getBusesLayout());
        pair.direct->prepareToPlay (48000.0, maxBlock);
    }

    return pair;
}

void perBlock (benchmark::State& state, bool hosted, const Layout* layout, int blockSize)
{
    auto& pair = pairFor (*layout);

    if (pair.direct == nullptr)
    {
        state.SkipWithError ("the fixture could not be loaded or hosted");
        return;
    }

    juce::AudioProcessor& p = hosted ? static_cast<juce::AudioProcessor&> (*pair.brellin) : *pair.direct;
    const auto channels = juce::jmax (2, p.getTotalNumInputChannels(), p.getTotalNumOutputChannels());
    juce::AudioBuffer<float> source (channels, blockSize), buffer (channels, blockSize);

    for (int ch = 0; ch < channels; ++ch)
        for (int i = 0; i < blockSize; ++i)
            source.setSample (ch, i, 0.25f * std::sin (0.031f * (float) i * (float) (ch + 1)));

    juce::MidiBuffer midi;
    const juce::ScopedNoDenormals noDenormals;

    for (auto _ : state)
    {
        for (int ch = 0; ch < channels; ++ch)
            buffer.copyFrom (ch, 0, source, ch, 0, blockSize);

        p.processBlock (buffer, midi);
        benchmark::DoNotOptimize (buffer.getReadPointer (0));
    }
}

void registerBenchmarks()
{
    for (const auto& layout : layouts)
        for (const int blockSize : { 16, 64, 256, 1024, 4096 })
            for (const bool hosted : { false, true })
            {
                const auto name = std::string (hosted ? "hosted/" : "direct/") + layout.name + "/" + std::to_string (blockSize);
                benchmark::RegisterBenchmark (name.c_str(), perBlock, hosted, &layout, blockSize)->Unit (benchmark::kNanosecond);
            }
}
} // namespace

int main (int argc, char** argv)
{
    const bench::TempHome home;
    const juce::ScopedJuceInitialiser_GUI juceRuntime;
    registerBenchmarks();
    return bench::runBenchmarks (argc, argv, { bench::timePerIteration ("ns per block") });
}
