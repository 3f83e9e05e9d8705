// What hosting the plug-in in a guest process costs the DAW's audio thread, against the same
// plug-in hosted in this process, in the same run: wall time and CPU per block (median and 99th
// percentile) at 64 and 512 samples, with the light Tri Gain fixture and with ZamVerb (Debian's
// zam-plugins), each through a HostedPlugin as Brellin hosts it, blocks paced as a DAW's audio
// callback runs (48 kHz, the audio thread SCHED_FIFO when the system allows); then the blocks the
// guest missed in a longer run of each.
//
//   brellin_bench_guest [--timing-seconds 5] [--seconds 60]
//
// The guest's own CPU is its serving thread's, per block, as the guest measures it. Where the
// guest's time went: from the hand-over to the serving thread's waking (and the share of blocks it
// saw while spinning, with no wake-up), its run, from its answer to the DAW's return, and the CPU
// its wait took (its spin before a block is due); for each missed block of the longer runs, the
// same figures of that block.
#include "BenchHosting.h"
#include "BenchSupport.h"

#include "engine/GuestPlugin.h"
#include "engine/HostedPlugin.h"
#include "platform/GuestProcess.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <sched.h>
#include <thread>

namespace
{
using namespace brellin;

constexpr double rate = 48000.0;

class QuietOwner final : public HostedPlugin::Owner
{
public:
    void beforeSwap() override {}
    void slotsChanged (const SlotValues*, bool) override {}
    void loadStarted (const juce::PluginDescription&) override {}
    void loadFinished (const juce::PluginDescription&, HostedPlugin::LoadOutcome o, const juce::String&) override
    {
        hosted = o == HostedPlugin::LoadOutcome::hosted;
        finished = true;
    }
    void unloaded() override {}
    void hostedEnded (bool) override {}
    void hostedParameterChanged (int, float) override {}
    void hostedGestureChanged (int, bool) override {}
    void hostedProcessorChanged() noexcept override {}

    std::atomic<bool> finished { false }, hosted { false };
};

std::int64_t nowNs (clockid_t clock)
{
    timespec t {};
    ::clock_gettime (clock, &t);
    return (std::int64_t) t.tv_sec * 1000000000 + t.tv_nsec;
}

/** One block as the guest spent it, µs. */
struct Spent
{
    double wake = 0, run = 0, runCpu = 0, back = 0, waitCpu = 0;
};

struct Figures
{
    double wallMedianUs = 0, wallP99Us = 0, cpuMedianUs = 0, cpuP99Us = 0, guestMedianUs = 0, guestP99Us = 0;
    juce::uint64 blocks = 0, missed = 0;
    bool realtime = false;
    std::vector<Spent> spent;  // the blocks answered in time
    std::vector<Spent> misses; // the blocks missed (back: how late the answer came after the deadline)
};

double percentile (std::vector<double>& v, double p)
{
    if (v.empty())
        return 0;

    const auto k = (size_t) std::clamp (p * (double) (v.size() - 1), 0.0, (double) (v.size() - 1));
    std::nth_element (v.begin(), v.begin() + (long) k, v.end());
    return v[k];
}

/** A HostedPlugin hosting desc in this process or in a guest, prepared for blockSize. */
struct Setup
{
    QuietOwner owner;
    HostedPlugin hosted { owner, HostedPlugin::Kind::effect };
    GuestPlugin* guest = nullptr;

    bool load (const juce::PluginDescription& desc, int blockSize, bool inGuest, const juce::File& program)
    {
        hosted.prepare (rate, blockSize, 2, 2);

        if (! inGuest)
        {
            hosted.load (desc, {});
            return bench::pumpUntil ([this] { return owner.finished.load(); }, 30000) && owner.hosted.load();
        }

        std::unique_ptr<GuestPlugin> created;
        bool done = false;
        GuestPlugin::Options options;
        options.program = program;
        GuestPlugin::createAsync (
            desc, {}, rate, blockSize,
            [&] (std::unique_ptr<GuestPlugin> p, const GuestPlugin::LoadFailure& failure) {
                created = std::move (p);
                done = true;

                if (created == nullptr)
                    std::fprintf (stderr, "guest: load failed (%d) %s\n", (int) failure.outcome, failure.detail.toRawUTF8());
            },
            options);

        if (! bench::pumpUntil ([&] { return done; }, 30000) || created == nullptr)
            return false;

        guest = created.get();
        hosted.configureBuses (*created);
        created->setRateAndBufferSizeDetails (rate, blockSize);
        created->prepareToPlay (rate, blockSize);
        hosted.swapIn (std::move (created), desc);
        return true;
    }

    /** Runs blocks in real time for seconds on an audio thread of its own. */
    Figures run (int blockSize, double seconds)
    {
        Figures f;
        const auto blocks = (size_t) (seconds * rate / blockSize);
        std::vector<double> wall, cpu, guestCpu;
        wall.reserve (blocks);
        cpu.reserve (blocks);
        guestCpu.reserve (blocks);
        const auto missedBefore = guest != nullptr ? guest->missedBlocks() : 0;

        f.spent.reserve (blocks);
        const auto deadlineNs = (std::int64_t) (GuestPlugin::deadlineFraction * 1.0e9 * blockSize / rate);

        const auto spentOn = [&] (const guest::BlockTiming& t, std::int64_t returnedNs) {
            return Spent { (double) (t.wokeNs - t.postedNs) / 1000.0, (double) (t.answeredNs - t.wokeNs) / 1000.0,
                           (double) t.runCpuNs / 1000.0, (double) (returnedNs - t.answeredNs) / 1000.0, (double) t.waitCpuNs / 1000.0 };
        };

        std::thread audio ([&] {
            sched_param param {};
            param.sched_priority = 70;
            f.realtime = ::sched_setscheduler (0, SCHED_FIFO, &param) == 0;

            juce::AudioBuffer<float> buffer (2, blockSize);
            juce::MidiBuffer midi;
            const auto periodNs = (std::int64_t) (1.0e9 * blockSize / rate);
            auto next = nowNs (CLOCK_MONOTONIC);
            std::vector<std::uint32_t> missedNumbers;
            missedNumbers.reserve (1024);

            for (size_t b = 0; b < blocks; ++b)
            {
                // The blocks missed before: answered since, or hung.
                if (guest != nullptr)
                {
                    for (const auto number : missedNumbers)
                    {
                        guest::BlockTiming t;

                        if (guest->guestTiming (number, t))
                        {
                            auto spent = spentOn (t, t.answeredNs);
                            spent.back = (double) (t.answeredNs - t.postedNs - deadlineNs) / 1000.0;
                            f.misses.push_back (spent);
                        }
                    }

                    missedNumbers.clear();
                }

                for (int ch = 0; ch < 2; ++ch)
                    for (int i = 0; i < blockSize; ++i)
                        buffer.setSample (ch, i, 0.25f * std::sin (0.031f * (float) ((int) b * blockSize + i) * (float) (ch + 1)));

                const auto w0 = nowNs (CLOCK_MONOTONIC);
                const auto c0 = nowNs (CLOCK_THREAD_CPUTIME_ID);
                hosted.process (buffer, midi, 2, 2, nullptr, false);
                const auto c1 = nowNs (CLOCK_THREAD_CPUTIME_ID);
                const auto w1 = nowNs (CLOCK_MONOTONIC);
                wall.push_back ((double) (w1 - w0) / 1000.0);
                cpu.push_back ((double) (c1 - c0) / 1000.0);

                if (guest != nullptr)
                {
                    guestCpu.push_back ((double) guest->guestCpuNsOfLastBlock() / 1000.0);
                    guest::BlockTiming t;

                    if (const auto number = guest->blocksHandedOver(); guest->guestTiming (number, t))
                        f.spent.push_back (spentOn (t, w1));
                    else if (missedNumbers.size() < missedNumbers.capacity())
                        missedNumbers.push_back (number);
                }

                next += periodNs;
                const timespec until { (time_t) (next / 1000000000), (long) (next % 1000000000) };
                ::clock_nanosleep (CLOCK_MONOTONIC, TIMER_ABSTIME, &until, nullptr);
            }
        });

        audio.join();

        f.blocks = blocks;
        f.wallMedianUs = percentile (wall, 0.5);
        f.wallP99Us = percentile (wall, 0.99);
        f.cpuMedianUs = percentile (cpu, 0.5);
        f.cpuP99Us = percentile (cpu, 0.99);

        f.guestMedianUs = percentile (guestCpu, 0.5);
        f.guestP99Us = percentile (guestCpu, 0.99);

        f.missed = guest != nullptr ? guest->missedBlocks() - missedBefore : 0;
        return f;
    }
};

template <typename Field>
std::pair<double, double> medianAndP99 (const std::vector<Spent>& spent, Field field)
{
    std::vector<double> v;
    v.reserve (spent.size());

    for (const auto& s : spent)
        v.push_back (s.*field);

    return { percentile (v, 0.5), percentile (v, 0.99) };
}

/** Where the guest's time went, median / p99, µs. */
void printWhere (const Figures& f, int blockSize)
{
    if (f.spent.empty())
        return;

    const auto wake = medianAndP99 (f.spent, &Spent::wake);
    const auto run = medianAndP99 (f.spent, &Spent::run);
    const auto back = medianAndP99 (f.spent, &Spent::back);
    const auto waitCpu = medianAndP99 (f.spent, &Spent::waitCpu);
    const auto spun = std::count_if (f.spent.begin(), f.spent.end(), [] (const Spent& s) { return s.wake < 3.0; });
    double waitCpuSum = 0;

    for (const auto& s : f.spent)
        waitCpuSum += s.waitCpu;

    const auto periodUs = 1.0e6 * blockSize / rate;
    std::printf ("%18s  wake %.1f / %.1f (%.0f %% seen spinning), guest run %.1f / %.1f, back %.1f / %.1f, guest wait CPU %.1f / %.1f "
                 "(%.1f %% of a core)\n",
                 "", wake.first, wake.second, 100.0 * (double) spun / (double) f.spent.size(), run.first, run.second, back.first,
                 back.second, waitCpu.first, waitCpu.second, 100.0 * waitCpuSum / (double) f.spent.size() / periodUs);
}

double argument (int argc, char** argv, const char* name, double fallback)
{
    for (int i = 1; i + 1 < argc; ++i)
        if (std::strcmp (argv[i], name) == 0)
            return std::atof (argv[i + 1]);

    return fallback;
}
} // namespace

int main (int argc, char** argv)
{
    const bench::TempHome home;
    const juce::ScopedJuceInitialiser_GUI juceRuntime;

    const auto timingSeconds = argument (argc, argv, "--timing-seconds", 5.0);
    const auto missSeconds = argument (argc, argv, "--seconds", 60.0);
    const auto program = juce::File (BRELLIN_GUEST_PROGRAM);

    struct Plugin
    {
        const char* name;
        juce::File bundle;
    };
    const Plugin plugins[] = {
        { "Tri Gain", bench::fixtureBundle ("bench_trigain_nomidi") },
        { "ZamVerb", juce::File ("/usr/lib/vst3/ZamVerb.vst3") },
    };

    std::printf ("per block, µs: wall median / p99, DAW thread CPU median / p99, guest serving thread CPU median / p99 (%.0f s each)\n",
                 timingSeconds);
    std::printf ("%-10s %6s  %-10s %10s %10s %10s %10s %10s %10s\n", "plug-in", "block", "hosted", "wall med", "wall p99", "cpu med",
                 "cpu p99", "guest med", "guest p99");

    for (const auto& plugin : plugins)
    {
        if (! plugin.bundle.isDirectory())
        {
            std::printf ("%-10s missing (%s)\n", plugin.name, plugin.bundle.getFullPathName().toRawUTF8());
            continue;
        }

        const auto desc = bench::describe (plugin.bundle);

        for (const auto blockSize : { 64, 512 })
        {
            Figures figures[2];

            for (const auto inGuest : { false, true })
            {
                Setup setup;

                if (! setup.load (desc, blockSize, inGuest, program))
                {
                    std::printf ("%-10s %6d  %-10s could not be hosted\n", plugin.name, blockSize, inGuest ? "guest" : "in-process");
                    continue;
                }

                setup.run (blockSize, 0.5); // warmed up
                auto& f = figures[inGuest ? 1 : 0];
                f = setup.run (blockSize, timingSeconds);
                std::printf ("%-10s %6d  %-10s %10.1f %10.1f %10.1f %10.1f %10.1f %10.1f%s\n", plugin.name, blockSize,
                             inGuest ? "guest" : "in-process", f.wallMedianUs, f.wallP99Us, f.cpuMedianUs, f.cpuP99Us, f.guestMedianUs,
                             f.guestP99Us, f.realtime ? "" : "  (no SCHED_FIFO)");

                if (inGuest)
                    printWhere (f, blockSize);
            }

            std::printf ("%-10s %6d  %-10s %+10.1f %+10.1f %+10.1f %+10.1f\n", plugin.name, blockSize, "added",
                         figures[1].wallMedianUs - figures[0].wallMedianUs, figures[1].wallP99Us - figures[0].wallP99Us,
                         figures[1].cpuMedianUs - figures[0].cpuMedianUs, figures[1].cpuP99Us - figures[0].cpuP99Us);
            std::fflush (stdout);
        }
    }

    std::printf ("\nblocks the guest missed in %.0f s in real time\n", missSeconds);

    for (const auto& plugin : plugins)
    {
        if (! plugin.bundle.isDirectory())
            continue;

        const auto desc = bench::describe (plugin.bundle);

        for (const auto blockSize : { 64, 512 })
        {
            Setup setup;

            if (! setup.load (desc, blockSize, true, program))
                continue;

            const auto f = setup.run (blockSize, missSeconds);
            std::printf ("%-10s %6d  %llu of %llu missed\n", plugin.name, blockSize, (unsigned long long) f.missed,
                         (unsigned long long) f.blocks);
            printWhere (f, blockSize);

            // Each miss: how late the guest woke, how long the plug-in ran (wall and CPU), how
            // long after the deadline it answered.
            for (size_t i = 0; i < f.misses.size() && i < 12; ++i)
                std::printf ("%18s  missed: wake %.1f, run %.1f (CPU %.1f), answered %.1f after the deadline\n", "", f.misses[i].wake,
                             f.misses[i].run, f.misses[i].runCpu, f.misses[i].back);

            std::fflush (stdout);
        }
    }

    return 0;
}
