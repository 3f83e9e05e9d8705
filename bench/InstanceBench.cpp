// What each instance costs the DAW: this program is the DAW, and loads the built Brellin FX bundle
// through JUCE's VST3 hosting many times over in one process, as a session with many tracks does.
//
// - Opening: an instance made, prepared and handed a project that hosts a plug-in, until every
//   instance hosts it (for "nothing", a project without a plug-in): ms per instance, against the
//   same plug-in inserted directly (one LV2 world for all of them, as a DAW has).
// - Memory: the process's resident memory growth per open instance, kB.
// - Closing: releasing and deleting every instance: ms per instance.
// - Idle: the instances left alone for a few seconds, no audio running and the DAW's own message
//   loop not pumped (so that only the plug-ins' own threads run): % of one core for all of them,
//   less what the process spends as long without them once they are closed.
//
//   brellin_bench_instances [--instances 64] [--idle-seconds 4] [--bundle <Brellin.vst3>]
#include "BenchSupport.h"
#include "BuildPaths.h"
#include "Vst3Host.h"

#include "engine/SlotParam.h"

#include <sys/resource.h>

#include <cstdio>
#include <fstream>

namespace
{
using namespace brellin;

constexpr double sampleRate = 48000.0;
constexpr int blockSize = 512;
constexpr const char* overdriveUri = "http://drobilla.net/plugins/mda/Overdrive";
constexpr const char* zamCompBundle = "/usr/lib/vst3/ZamComp.vst3";

double residentKb()
{
    std::ifstream statm ("/proc/self/statm");
    long pages = 0, resident = 0;
    statm >> pages >> resident;
    return (double) resident * (double) sysconf (_SC_PAGESIZE) / 1024.0;
}

double cpuSeconds()
{
    rusage usage {};
    getrusage (RUSAGE_SELF, &usage);
    return (double) usage.ru_utime.tv_sec + (double) usage.ru_stime.tv_sec
           + ((double) usage.ru_utime.tv_usec + (double) usage.ru_stime.tv_usec) / 1.0e6;
}

double nowMs()
{
    return juce::Time::getMillisecondCounterHiRes();
}

/** Waits until the process has been quiet for half a second (the catalog's start-up work, a
    previous case's late work), at most 30 s. */
void settle()
{
    for (int i = 0; i < 60; ++i)
    {
        const auto cpu = cpuSeconds();
        juce::Thread::sleep (500);

        if (cpuSeconds() - cpu < 0.01)
            return;
    }
}

struct Figures
{
    double openMs = 0.0, kb = 0.0, closeMs = 0.0, idlePercent = 0.0;
    bool ok = false;
};

using Instances = std::vector<std::unique_ptr<juce::AudioPluginInstance>>;

/** Opens count instances with make (which returns once each is made and handed its project),
    waits until ready holds for all, idles, and closes them. */
Figures measure (int count, double idleSeconds, const std::function<std::unique_ptr<juce::AudioPluginInstance>()>& make,
                 const std::function<bool (juce::AudioPluginInstance&)>& ready)
{
    Figures f;
    Instances instances;
    settle();
    const auto kbBefore = residentKb();
    const auto started = nowMs();

    for (int i = 0; i < count; ++i)
    {
        auto p = make();

        if (p == nullptr)
            return f;

        instances.push_back (std::move (p));
    }

    f.ok = host::pumpUntil ([&] {
        return std::all_of (instances.begin(), instances.end(), [&] (const auto& p) { return ready (*p); });
    },
                            60000);
    f.openMs = (nowMs() - started) / count;
    f.kb = (residentKb() - kbBefore) / count;

    // Left alone: nothing moves, nothing plays, and the DAW's loop sleeps.
    settle();
    const auto cpuStart = cpuSeconds();
    const auto wallStart = nowMs();
    juce::Thread::sleep ((int) (idleSeconds * 1000.0));
    f.idlePercent = 100.0 * (cpuSeconds() - cpuStart) / ((nowMs() - wallStart) / 1000.0);

    const auto closing = nowMs();

    for (auto& p : instances)
    {
        p->releaseResources();
        p.reset();
    }

    f.closeMs = (nowMs() - closing) / count;

    // What the process spends without them, measured the same way, is not theirs.
    settle();
    const auto baseCpu = cpuSeconds();
    const auto baseWall = nowMs();
    juce::Thread::sleep ((int) (idleSeconds * 1000.0));
    f.idlePercent -= 100.0 * (cpuSeconds() - baseCpu) / ((nowMs() - baseWall) / 1000.0);
    return f;
}

juce::File brellinBundle { test::paths::fxBundle };

std::unique_ptr<juce::AudioPluginInstance> brellinHosting (const juce::PluginDescription* desc)
{
    juce::String error;
    auto p = host::loadBundle (brellinBundle, sampleRate, blockSize, error);

    if (p == nullptr)
        return nullptr;

    p->enableAllBuses();
    p->prepareToPlay (sampleRate, blockSize);

    if (desc != nullptr)
        host::setComponentState (*p, host::makeBrellinState (*desc, {}));

    return p;
}
} // namespace

int main (int argc, char** argv)
{
    const bench::TempHome home;
    const juce::ScopedJuceInitialiser_GUI juceRuntime;

    int count = 64;
    double idleSeconds = 4.0;

    for (int i = 1; i + 1 < argc; ++i)
    {
        if (juce::String (argv[i]) == "--instances")
            count = juce::jmax (1, juce::String (argv[i + 1]).getIntValue());
        else if (juce::String (argv[i]) == "--idle-seconds")
            idleSeconds = juce::jmax (0.5, juce::String (argv[i + 1]).getDoubleValue());
        else if (juce::String (argv[i]) == "--bundle")
            brellinBundle = juce::File::getCurrentWorkingDirectory().getChildFile (argv[i + 1]);
    }

    juce::LV2PluginFormat lv2; // the DAW's own LV2 world, for the plug-ins it inserts directly
    juce::OwnedArray<juce::PluginDescription> found;
    lv2.findAllTypesForFile (found, overdriveUri);
    const auto overdrive = found.isEmpty() ? juce::PluginDescription() : *found.getFirst();
    const auto zamComp = host::describeBundle (juce::File (zamCompBundle));

    // A Brellin is hosting once its first slot carries the plug-in's first parameter's name.
    const auto bound = [] (juce::AudioPluginInstance& p) {
        return p.getParameters()[0]->getName (64) != SlotParam::unboundName (0);
    };
    const auto always = [] (juce::AudioPluginInstance&) { return true; };

    struct Case
    {
        const char* side;
        const char* name;
        std::function<std::unique_ptr<juce::AudioPluginInstance>()> make;
        std::function<bool (juce::AudioPluginInstance&)> ready;
    };

    const auto direct = [] (juce::AudioPluginFormat& format, const juce::PluginDescription& desc) {
        juce::String error;
        auto p = format.createInstanceFromDescription (desc, sampleRate, blockSize, error);

        if (p != nullptr)
            p->prepareToPlay (sampleRate, blockSize);

        return p;
    };
    juce::VST3PluginFormat vst3;

    const std::vector<Case> cases = {
        { "direct", "lv2-overdrive", [&] { return direct (lv2, overdrive); }, always },
        { "brellin", "nothing", [] { return brellinHosting (nullptr); }, always },
        { "brellin", "lv2-overdrive", [&] { return brellinHosting (&overdrive); }, bound },
        { "direct", "vst3-zamcomp", [&] { return direct (vst3, zamComp); }, always },
        { "brellin", "vst3-zamcomp", [&] { return brellinHosting (&zamComp); }, bound },
    };

    // One Brellin stays through all the cases, as the DAW's first track would: the process's
    // one-time costs (the framework inside the bundle, the catalog) are not any instance's.
    const auto keeper = brellinHosting (nullptr);
    juce::Thread::sleep (8000); // the catalog describes the LV2 plug-ins a few seconds after it starts

    // A first round, not counted, leaves the allocator holding what the DAW's side of 64 Brellins
    // takes (JUCE's hosting keeps a few kB per parameter, Brellin FX has 2,209): later rounds
    // reuse it, and each case's growth is then its own.
    measure (
        count, 0.5, [] { return brellinHosting (nullptr); }, always);

    bench::RatioTable open ("opening one instance (ms), " + std::to_string (count) + " instances"),
        memory ("resident memory per instance (kB)"), close ("closing one instance (ms)"),
        idle ("idle, all " + std::to_string (count) + " instances together, beyond the process without them (% of one core)");

    for (const auto& c : cases)
    {
        if ((juce::String (c.name).startsWith ("lv2") && overdrive.fileOrIdentifier.isEmpty())
            || (juce::String (c.name).startsWith ("vst3") && zamComp.fileOrIdentifier.isEmpty()))
        {
            std::printf ("%s/%s: the plug-in is not installed (mda-lv2, zam-plugins)\n", c.side, c.name);
            continue;
        }

        const auto f = measure (count, idleSeconds, c.make, c.ready);
        std::printf ("%s/%s: open %.2f ms, %.0f kB, close %.2f ms, idle %.2f %% of a core%s\n", c.side, c.name, f.openMs, f.kb,
                     f.closeMs, f.idlePercent, f.ok ? "" : " (not every instance became ready)");
        std::fflush (stdout);
        open.add (c.side, c.name, f.openMs);
        memory.add (c.side, c.name, f.kb);
        close.add (c.side, c.name, f.closeMs);
        idle.add (c.side, c.name, f.idlePercent);
    }

    open.print (2);
    memory.print (0);
    close.print (2);
    idle.print (2);
    return 0;
}
