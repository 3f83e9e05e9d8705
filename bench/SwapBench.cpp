// The audio thread while the message thread loads, swaps and unloads: a HostProcessor runs
// blocks of 64 samples at 48 kHz, paced as a DAW's audio thread runs them, while the message thread
// goes through load/swap/unload cycles of real fixture bundles (Tri Gain, then Mono Level in its
// place, then nothing), and a DAW-style thread moves slots, reads their texts and saves the state.
// The same run without the cycles (Tri Gain hosted all along) is the reference. Per run: the
// longest processBlock, the mean one, and the share of blocks that took the fallback path while
// a plug-in was hosted (the instance lock was busy) and over the whole run.
//
//   brellin_bench_swaps [--cycles 1000]
#include "BenchHosting.h"
#include "BenchSupport.h"

#include <atomic>
#include <cstdio>
#include <thread>

namespace
{
using namespace brellin;

constexpr double sampleRate = 48000.0;
constexpr int blockSize = 64;

struct Figures
{
    double longestUs = 0.0, meanUs = 0.0, fallbackWhileHostedPercent = 0.0, fallbackPercent = 0.0;
    long blocks = 0;
    double seconds = 0.0;
};

/** Runs the audio and DAW threads for as long as messageThreadWork runs on this (the message) thread. */
Figures run (HostProcessor& p, std::atomic<bool>& hosted, const std::function<void()>& messageThreadWork)
{
    std::atomic<bool> stop { false };
    Figures f;
    long fallbacks = 0, hostedBlocks = 0, hostedFallbacks = 0;
    double totalUs = 0.0;

    std::thread audio ([&] {
        juce::AudioBuffer<float> buffer (2, blockSize), input (2, blockSize);

        for (int ch = 0; ch < 2; ++ch)
            for (int i = 0; i < blockSize; ++i)
                input.setSample (ch, i, 0.25f * std::sin (0.05f * (float) (i + 1) * (float) (ch + 1)));

        juce::MidiBuffer midi;
        const auto period = (double) blockSize / sampleRate;
        auto next = juce::Time::getMillisecondCounterHiRes();

        while (! stop)
        {
            buffer.makeCopyOf (input, true);
            const auto wasHosted = hosted.load();
            const auto start = juce::Time::getHighResolutionTicks();
            p.processBlock (buffer, midi);
            const auto us = 1.0e6 * juce::Time::highResolutionTicksToSeconds (juce::Time::getHighResolutionTicks() - start);

            f.longestUs = juce::jmax (f.longestUs, us);
            totalUs += us;
            ++f.blocks;

            // Both fixtures change the signal; the fallback passes it through untouched.
            const auto fellBack = buffer.getSample (0, 7) == input.getSample (0, 7) && buffer.getSample (1, 50) == input.getSample (1, 50);
            fallbacks += fellBack ? 1 : 0;
            hostedBlocks += wasHosted ? 1 : 0;
            hostedFallbacks += wasHosted && fellBack ? 1 : 0;

            next += period * 1000.0;
            const auto wait = next - juce::Time::getMillisecondCounterHiRes();

            if (wait > 0.0)
                std::this_thread::sleep_for (std::chrono::microseconds ((long) (wait * 1000.0)));
        }
    });

    std::atomic<bool> dawDone { false };

    std::thread daw ([&] {
        juce::Random random (7);
        juce::MemoryBlock state;

        for (int i = 0; ! stop; ++i)
        {
            // Slot 1 is Tri Gain's gain or Mono Level's level: either way the output still
            // differs from the input, which only the fallback passes through.
            auto* slot = p.getParameters()[0];
            slot->setValueNotifyingHost (0.3f + 0.4f * random.nextFloat());
            benchmark::DoNotOptimize (slot->getText (slot->getValue(), 32).length());
            benchmark::DoNotOptimize (p.getParameters()[1 + i % 2]->getText (0.5f, 32).length());

            if (i % 50 == 0)
                p.getStateInformation (state);

            std::this_thread::sleep_for (std::chrono::milliseconds (1 + random.nextInt (2)));
        }

        dawDone = true;
    });

    const auto started = juce::Time::getMillisecondCounterHiRes();
    messageThreadWork();
    f.seconds = (juce::Time::getMillisecondCounterHiRes() - started) / 1000.0;
    stop = true;
    audio.join();
    bench::pumpUntil ([&] { return dawDone.load(); }, 60000); // its state save may wait for this thread
    daw.join();

    f.meanUs = f.blocks > 0 ? totalUs / (double) f.blocks : 0.0;
    f.fallbackPercent = f.blocks > 0 ? 100.0 * (double) fallbacks / (double) f.blocks : 0.0;
    f.fallbackWhileHostedPercent = hostedBlocks > 0 ? 100.0 * (double) hostedFallbacks / (double) hostedBlocks : 0.0;
    return f;
}

juce::MemoryBlock stateWithSlots (const juce::PluginDescription& desc, std::initializer_list<float> values)
{
    HostProcessor p;
    bench::prepare (p, 2, 2, blockSize, sampleRate);
    juce::MemoryBlock state;

    if (bench::host (p, desc))
    {
        int i = 0;

        for (auto v : values)
            p.hostedInstance()->getParameters()[i++]->setValue (v);

        p.hostedInstance()->getStateInformation (state);
    }

    return state;
}
} // namespace

int main (int argc, char** argv)
{
    const bench::TempHome home;
    const juce::ScopedJuceInitialiser_GUI juceRuntime;

    int cycles = 1000;

    for (int i = 1; i + 1 < argc; ++i)
        if (juce::String (argv[i]) == "--cycles")
            cycles = juce::jmax (1, juce::String (argv[i + 1]).getIntValue());

    const auto triGain = bench::describe (bench::fixtureBundle ("fixture_trigain"));
    const auto monoLevel = bench::describe (bench::fixtureBundle ("fixture_monolevel"));
    const auto offset = stateWithSlots (triGain, { 0.5f, 0.75f }); // Tri Gain adding 0.25

    HostProcessor p;
    bench::prepare (p, 2, 2, blockSize, sampleRate);
    std::atomic<bool> hosted { false };

    if (! bench::host (p, triGain, offset))
    {
        std::fprintf (stderr, "cannot host the Tri Gain fixture\n");
        return 1;
    }

    {
        juce::AudioBuffer<float> buffer (2, blockSize);
        buffer.clear();
        juce::MidiBuffer midi;
        p.processBlock (buffer, midi);

        if (buffer.getSample (0, 0) == 0.0f)
        {
            std::fprintf (stderr, "the hosted Tri Gain passes silence through: fallback blocks could not be told apart\n");
            return 1;
        }
    }

    std::printf ("%d load/swap/unload cycles, then as long again with Tri Gain hosted all along...\n", cycles);
    std::fflush (stdout);

    hosted = false;
    p.unloadPlugin();

    const auto swaps = run (p, hosted, [&] {
        for (int c = 0; c < cycles; ++c)
        {
            if (! bench::host (p, triGain, offset))
                break;

            hosted = true;
            bench::host (p, monoLevel); // Tri Gain plays until Mono Level takes its place
            hosted = false;
            p.unloadPlugin();
        }
    });

    bench::host (p, triGain, offset);
    hosted = true;

    const auto steady = run (p, hosted, [&] {
        bench::pumpUntil ([] { return false; }, (int) (swaps.seconds * 1000.0));
    });

    std::printf ("with cycles: %ld blocks in %.1f s; without: %ld blocks in %.1f s\n", swaps.blocks, swaps.seconds, steady.blocks,
                 steady.seconds);

    const struct
    {
        const char* title;
        double Figures::*field;
        int decimals;
    } tables[] = {
        { "longest processBlock, us", &Figures::longestUs, 1 },
        { "mean processBlock, us", &Figures::meanUs, 2 },
        { "blocks that fell back while a plug-in was hosted, %", &Figures::fallbackWhileHostedPercent, 3 },
        { "blocks that fell back, all blocks (nothing hosted between an unload and the next load), %", &Figures::fallbackPercent, 3 },
    };

    for (const auto& t : tables)
    {
        bench::RatioTable table (t.title);
        table.add ("steady", "64 samples", steady.*t.field);
        table.add ("cycles", "64 samples", swaps.*t.field);
        table.print (t.decimals);
    }

    p.unloadPlugin();
    return 0;
}
