// Audio through the real VST3 boundary, as a DAW runs it: this program is the host, and it
// processes blocks through a plug-in bundle loaded directly ("direct") and through the built
// Brellin FX bundle hosting that same bundle ("brellin"). The pairs: the Tri Gain fixture (a
// JUCE plug-in with MIDI input, so with JUCE's 2,080 MIDI-CC parameters), the same fixture built
// without MIDI input (no MIDI-CC parameters: the difference is what those cost the host), ZamEQ2
// (mono) and ZamVerb from Debian's zam-plugins, mda Overdrive (LV2, which Brellin runs in
// sub-blocks when a block carries automation points), and Brellin FX with nothing hosted. Brellin's own
// cost is also counted for Brellin Instrument with nothing hosted ("instrument"), whose wrapper
// and parameters are the FX's but with no audio input.
//
//   brellin_bench_bundle [--benchmark_filter=...]
//       ns per block of 64, 256 and 1024 samples at 48 kHz, both sides, and their ratios
//   brellin_bench_bundle --callgrind [--jobs N] [--only <regex>]
//       instructions per block, counted by valgrind's callgrind around the host's render call
//       only, for the same pairs at 64 and 1024 samples; and Brellin's own instructions per
//       block (its wrapper, its processBlock and its hosting side, without the hosted plug-in's
//       own processing and without the host's work). --only picks figures by a regular
//       expression on "total:<side>/<case>/<block>", "own:<brellin|instrument>/<case>/<block>" and
//       "points8:<side>/<case>/<block>" (the pairs with automation, and what the points cost).
//   brellin_bench_bundle --render <side>/<case> [--block N] [--blocks B] [--prepare-only] [--points P]
//       renders B blocks of one side through renderBlock() and nothing else: the program that
//       --callgrind runs under valgrind, once per figure. --points P automates the first
//       automatedSlots parameters (Brellin's slots, or the plug-in's own parameters directly)
//       with P points a block each, spread over the block, as a DAW's ramps reach a plug-in
//
// The Google Benchmark figures include the same pairs with automation ("<side>/<case>/<block>/
// points8"): 8 points a block on each of 4 parameters, handed to the instance at their offsets
// where this JUCE's hosting takes points (juce::VST3ParameterPoints), else as the last value.
//
// --brellin <path of a Brellin.vst3> makes the "brellin" side another build's Brellin FX (the
// figures before a change, say), with this build's host and cases.
#include "BenchPaths.h"
#include "BenchSupport.h"
#include "BuildPaths.h"
#include "Vst3Host.h"
#include "engine/ParameterPoints.h"

#include <cstdio>
#include <map>
#include <memory>
#include <regex>

#if __has_include(<valgrind/callgrind.h>)
    #include <valgrind/callgrind.h>
#endif

namespace brellin::bench
{
/** One block through the plug-in, as the host's render loop calls it. Kept out of line: the
    callgrind runs count instructions from its entry to its exit. */
[[gnu::noinline]] void renderBlock (juce::AudioPluginInstance& p, juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi)
{
    p.processBlock (buffer, midi);
}

constexpr int automatedSlots = 4;

/** A DAW's automation of the first parameters for the next block: points ramps at their
    offsets, moving every block. A host whose JUCE cannot hand points gives the last value. */
void automate (juce::AudioPluginInstance& p, int points, int blockSize, juce::int64 block)
{
    if (points <= 0)
        return;

    auto* receiver = dynamic_cast<juce::VST3ParameterPoints*> (&p);
    const auto& params = p.getParameters();

    for (int k = 0; k < juce::jmin (automatedSlots, params.size()); ++k)
    {
        const auto valueAt = [&] (int j) {
            return 0.25f + 0.5f * (float) ((block * points + j + 97 * k) % 1000) / 1000.0f;
        };

        if (receiver == nullptr)
        {
            params.getUnchecked (k)->setValue (valueAt (points - 1));
            continue;
        }

        for (int j = 0; j < points; ++j)
            receiver->addParameterPoint (k, j * blockSize / points, valueAt (j));
    }
}
} // namespace brellin::bench

namespace
{
using namespace brellin;

constexpr double sampleRate = 48000.0;
constexpr int maxBlock = 4096;

struct Case
{
    const char* name;
    const char* bundle; // null: nothing hosted (only the "brellin" side exists); an LV2 plug-in's URI
    int channels;
    bool lv2 = false;
};

const char* fixtureBundle (const char* target)
{
    for (const auto& f : test::paths::fixtures)
        if (f.target != nullptr && juce::String (f.target) == target)
            return f.bundle;

    return "";
}

const Case cases[] = {
    { "trigain", fixtureBundle ("fixture_trigain"), 2 },
    { "trigain-nomidi", bench::paths::triGainNoMidiBundle, 2 },
    { "zameq2", "/usr/lib/vst3/ZamEQ2.vst3", 1 },
    { "zamverb", "/usr/lib/vst3/ZamVerb.vst3", 2 },
    { "overdrive-lv2", "http://drobilla.net/plugins/mda/Overdrive", 2, true }, // run in sub-blocks with points
    { "nothing", nullptr, 2 },
};

/** The Brellin FX bundle the "brellin" side loads: this build's, or another's (--brellin). */
juce::String& brellinFxBundle()
{
    static juce::String path (test::paths::fxBundle);
    return path;
}

#if JUCE_PLUGINHOST_LV2
juce::LV2PluginFormat& lv2Format()
{
    static juce::LV2PluginFormat format;
    return format;
}
#endif

/** The description of a case's plug-in; empty when it is not installed. */
juce::PluginDescription describe (const Case& c)
{
    if (! c.lv2)
        return host::describeBundle (juce::File (c.bundle));

#if JUCE_PLUGINHOST_LV2
    juce::OwnedArray<juce::PluginDescription> found;
    lv2Format().findAllTypesForFile (found, c.bundle);

    if (! found.isEmpty())
        return *found.getFirst();
#endif

    return {};
}

const Case* findCase (const juce::String& name)
{
    for (const auto& c : cases)
        if (name == c.name)
            return &c;

    return nullptr;
}

bool available (const Case& c)
{
    return c.bundle == nullptr || (c.lv2 ? describe (c).fileOrIdentifier.isNotEmpty() : juce::File (c.bundle).isDirectory());
}

/** Main input (if any) and main output with the given channels, every other bus off. */
bool setMainLayout (juce::AudioPluginInstance& p, int channels)
{
    const auto set = channels == 1 ? juce::AudioChannelSet::mono() : juce::AudioChannelSet::stereo();
    auto layout = p.getBusesLayout();

    for (int i = 0; i < layout.inputBuses.size(); ++i)
        layout.inputBuses.getReference (i) = i == 0 ? set : juce::AudioChannelSet::disabled();

    for (int i = 0; i < layout.outputBuses.size(); ++i)
        layout.outputBuses.getReference (i) = i == 0 ? set : juce::AudioChannelSet::disabled();

    return p.setBusesLayout (layout);
}

std::unique_ptr<juce::AudioPluginInstance> prepared (std::unique_ptr<juce::AudioPluginInstance> p, int channels, int blockSize)
{
    setMainLayout (*p, channels);
    p->prepareToPlay (sampleRate, blockSize);
    return p;
}

std::unique_ptr<juce::AudioPluginInstance> open (const juce::File& bundle, int channels, int blockSize)
{
    juce::String error;
    auto p = host::loadBundle (bundle, sampleRate, blockSize, error);

    if (p == nullptr)
    {
        std::fprintf (stderr, "cannot load %s: %s\n", bundle.getFullPathName().toRawUTF8(), error.toRawUTF8());
        return nullptr;
    }

    return prepared (std::move (p), channels, blockSize);
}

/** The side of a case, loaded, laid out and prepared; a Brellin side ("brellin": Brellin FX,
    "instrument": Brellin Instrument) hosts the case's bundle. */
std::unique_ptr<juce::AudioPluginInstance> openSide (const juce::String& side, const Case& c, int blockSize)
{
    if (side == "direct" && c.lv2)
    {
#if JUCE_PLUGINHOST_LV2
        juce::String error;

        if (auto p = lv2Format().createInstanceFromDescription (describe (c), sampleRate, blockSize, error))
            return prepared (std::move (p), c.channels, blockSize);

        std::fprintf (stderr, "cannot load %s: %s\n", c.bundle, error.toRawUTF8());
#endif
        return nullptr;
    }

    if (side == "direct")
        return c.bundle != nullptr ? open (juce::File (c.bundle), c.channels, blockSize) : nullptr;

    const auto brellinBundle = side == "instrument" ? juce::String (test::paths::instrumentBundle) : brellinFxBundle();
    auto brellin = open (juce::File (brellinBundle), c.channels, blockSize);

    if (brellin == nullptr || c.bundle == nullptr)
        return brellin;

    const auto desc = describe (c);
    host::setComponentState (*brellin, host::makeBrellinState (desc, {}));

    auto* first = brellin->getParameters()[0];

    if (! host::pumpUntil ([first] { return first->getName (64) != "- 1"; }, 60000))
    {
        std::fprintf (stderr, "%s did not host %s\n", brellinBundle.toRawUTF8(), c.bundle);
        return nullptr;
    }

    return brellin;
}

/** A test tone of the case's channels, and the buffer the plug-in processes in place. */
struct Signal
{
    Signal (int channels, int blockSize) : source (channels, blockSize), buffer (channels, blockSize)
    {
        for (int ch = 0; ch < channels; ++ch)
            for (int i = 0; i < blockSize; ++i)
                source.setSample (ch, i, host::testTone (ch, i));
    }

    void refill()
    {
        for (int ch = 0; ch < source.getNumChannels(); ++ch)
            buffer.copyFrom (ch, 0, source, ch, 0, source.getNumSamples());

        midi.clear();
    }

    juce::AudioBuffer<float> source, buffer;
    juce::MidiBuffer midi;
};

//==============================================================================
// Google Benchmark: ns per block.

std::map<std::string, std::unique_ptr<juce::AudioPluginInstance>>& loaded()
{
    static std::map<std::string, std::unique_ptr<juce::AudioPluginInstance>> instances;
    return instances;
}

void perBlock (benchmark::State& state, std::string side, const Case* c, int blockSize, int points)
{
    auto& slot = loaded()[side + "/" + c->name];

    if (slot == nullptr)
        slot = openSide (side, *c, maxBlock);

    if (slot == nullptr)
    {
        state.SkipWithError ("cannot load the plug-in");
        return;
    }

    const juce::ScopedNoDenormals noDenormals; // as a DAW's audio thread runs
    Signal signal (juce::jmax (slot->getTotalNumInputChannels(), slot->getTotalNumOutputChannels()), blockSize);

    juce::int64 block = 0;

    for (int i = 0; i < 20; ++i)
    {
        signal.refill();
        bench::automate (*slot, points, blockSize, block++);
        bench::renderBlock (*slot, signal.buffer, signal.midi);
    }

    for (auto _ : state)
    {
        signal.refill();
        bench::automate (*slot, points, blockSize, block++);
        bench::renderBlock (*slot, signal.buffer, signal.midi);
    }
}

void registerBenchmarks()
{
    for (const int blockSize : { 64, 256, 1024 })
    {
        for (const auto& c : cases)
        {
            if (! available (c))
                continue;

            for (const char* side : { "direct", "brellin" })
            {
                if (c.bundle == nullptr && juce::String (side) == "direct")
                    continue;

                const auto name = std::string (side) + "/" + c.name + "/" + std::to_string (blockSize);
                benchmark::RegisterBenchmark (name.c_str(), perBlock, std::string (side), &c, blockSize, 0)
                    ->Unit (benchmark::kNanosecond);

                // Automation: the pairs whose plug-in has parameters to automate.
                if (c.bundle != nullptr && juce::String (c.name) != "trigain")
                    benchmark::RegisterBenchmark ((name + "/points8").c_str(), perBlock, std::string (side), &c, blockSize, 8)
                        ->Unit (benchmark::kNanosecond);
            }
        }
    }
}

//==============================================================================
// One side under callgrind.

int render (const juce::String& what, int blockSize, int blocks, bool prepareOnly, int points)
{
    const auto side = what.upToFirstOccurrenceOf ("/", false, false);
    const auto* c = findCase (what.fromFirstOccurrenceOf ("/", false, false));

    if (c == nullptr || (side != "direct" && side != "brellin" && side != "instrument"))
    {
        std::fprintf (stderr, "unknown side/case: %s\n", what.toRawUTF8());
        return 2;
    }

    auto p = openSide (side, *c, blockSize);

    if (p == nullptr)
        return 1;

    const juce::ScopedNoDenormals noDenormals;
    Signal signal (juce::jmax (p->getTotalNumInputChannels(), p->getTotalNumOutputChannels()), blockSize);

    juce::int64 block = 0;

    for (int i = 0; i < 50; ++i) // first blocks may set things up: not counted
    {
        signal.refill();
        bench::automate (*p, points, blockSize, block++);
        p->processBlock (signal.buffer, signal.midi);
    }

#ifdef CALLGRIND_ZERO_STATS
    // Under callgrind, forget what the warm-up cost: a collection toggled by a function that the
    // warm-up blocks also ran (Brellin's process) starts from here. Outside valgrind, nothing.
    CALLGRIND_ZERO_STATS;
#endif

    if (! prepareOnly)
    {
        for (int i = 0; i < blocks; ++i)
        {
            signal.refill();
            bench::automate (*p, points, blockSize, block++);
            bench::renderBlock (*p, signal.buffer, signal.midi);
        }
    }

    std::printf ("rendered %d blocks of %d samples: %s\n", prepareOnly ? 0 : blocks, blockSize, what.toRawUTF8());
    p->releaseResources();
    return 0;
}

/** Brellin's own entry point and a hosted JUCE plug-in's have the same name: toggling collection
    on it counts Brellin's process() and stops while the hosted fixture's own process() runs.
    What remains is Brellin's wrapper, its processBlock and its hosting side; with the Tri Gain
    fixture that hosting side includes JUCE's per-block work over the fixture's 2,084 parameters,
    which the fixture built without MIDI input does not have. */
const char* const renderPattern = "brellin::bench::renderBlock*";
const char* const wrapperPattern = "juce::JuceVST3Component::process(*";

struct Job
{
    juce::String table, side, caseName, pattern;
    int blockSize, points;
    juce::ChildProcess child;
    double perBlock = -1.0;
    juce::String output;
};

int callgrind (int jobsAtOnce, const juce::String& only)
{
    const auto valgrind = juce::File ("/usr/bin/valgrind");

    if (! valgrind.existsAsFile())
    {
        std::fprintf (stderr, "valgrind is not installed (apt-get install valgrind)\n");
        return 1;
    }

    constexpr int blocks = 2000;
    const auto self = juce::File::getSpecialLocation (juce::File::currentExecutableFile).getFullPathName();
    std::vector<std::unique_ptr<Job>> jobs;

    const std::regex selected (only.toStdString());

    const auto add = [&] (const char* table, const char* side, const Case& c, const char* pattern, int blockSize, int points = 0) {
        const auto key = juce::String (table) + ":" + side + "/" + c.name + "/" + juce::String (blockSize);

        if (! std::regex_search (key.toStdString(), selected))
            return;

        auto job = std::make_unique<Job>();
        job->table = table;
        job->side = side;
        job->caseName = c.name;
        job->pattern = pattern;
        job->blockSize = blockSize;
        job->points = points;
        jobs.push_back (std::move (job));
    };

    for (const int blockSize : { 64, 1024 })
    {
        for (const auto& c : cases)
        {
            if (! available (c))
                continue;

            if (c.bundle != nullptr)
                add ("total", "direct", c, renderPattern, blockSize);

            add ("total", "brellin", c, renderPattern, blockSize);

            // The same blocks with automation, for the pairs whose plug-in has parameters to automate.
            if (c.bundle != nullptr && juce::String (c.name) != "trigain")
            {
                add ("points8", "direct", c, renderPattern, blockSize, 8);
                add ("points8", "brellin", c, renderPattern, blockSize, 8);
            }
        }

        for (const char* juceFixture : { "nothing", "trigain-nomidi", "trigain" })
            add ("own", "brellin", *findCase (juceFixture), wrapperPattern, blockSize);

        add ("own", "instrument", *findCase ("nothing"), wrapperPattern, blockSize);
    }

    const auto start = [&] (Job& job) {
        job.child.start (juce::StringArray { valgrind.getFullPathName(), "--tool=callgrind", "--callgrind-out-file=/dev/null",
                                             "--collect-atstart=no", "--toggle-collect=" + job.pattern, self, "--render",
                                             job.side + "/" + job.caseName, "--block", juce::String (job.blockSize),
                                             "--blocks", juce::String (blocks), "--points", juce::String (job.points),
                                             "--brellin", brellinFxBundle() });
    };

    std::printf ("running %d callgrind jobs, %d at once (a minute or two each)...\n", (int) jobs.size(), jobsAtOnce);
    std::fflush (stdout);

    const std::regex collected ("Collected : ([0-9]+)");

    for (std::size_t first = 0; first < jobs.size(); first += (std::size_t) jobsAtOnce)
    {
        const auto last = std::min (jobs.size(), first + (std::size_t) jobsAtOnce);

        for (auto i = first; i < last; ++i)
            start (*jobs[i]);

        for (auto i = first; i < last; ++i)
        {
            auto& job = *jobs[i];
            job.output = job.child.readAllProcessOutput();
            job.child.waitForProcessToFinish (-1);

            std::smatch m;
            const auto text = job.output.toStdString();

            if (job.child.getExitCode() == 0 && std::regex_search (text, m, collected))
                job.perBlock = std::stod (m[1].str()) / blocks;
            else
                std::fprintf (stderr, "%s/%s/%d failed:\n%s\n", job.side.toRawUTF8(), job.caseName.toRawUTF8(), job.blockSize,
                              job.output.toRawUTF8());
        }
    }

    bench::RatioTable total ("instructions per block, the host's render call (callgrind)");
    bench::RatioTable own ("Brellin's own instructions per block: its wrapper, processBlock and hosting side (callgrind)");
    bench::RatioTable automated ("instructions per block with 8 points a block on each of 4 parameters, the host's render call (callgrind)");

    for (const auto& job : jobs)
    {
        if (job->perBlock < 0.0)
            continue;

        const auto caseName = (job->caseName + "/" + juce::String (job->blockSize)).toStdString();
        (job->table == "total" ? total : job->table == "own" ? own
                                                             : automated)
            .add (job->side.toStdString(), caseName, job->perBlock);
    }

    total.print (0);
    own.print (0);
    automated.print (0);

    // What the host spends per block on a plug-in's parameters, whatever the plug-in does.
    const auto figure = [&] (const char* table, const char* side, const char* caseName, int blockSize) {
        for (const auto& job : jobs)
            if (job->table == table && job->side == side && job->caseName == caseName && job->blockSize == blockSize)
                return job->perBlock;

        return -1.0;
    };

    std::printf ("\n");

    for (const int blockSize : { 64, 1024 })
    {
        for (const auto& c : cases)
        {
            for (const char* side : { "direct", "brellin" })
            {
                const auto with = figure ("points8", side, c.name, blockSize);
                const auto without = figure ("total", side, c.name, blockSize);

                if (with >= 0.0 && without >= 0.0)
                    std::printf ("32 automation points cost %.0f instructions per block of %d (%s/%s, host's work included)\n",
                                 with - without, blockSize, side, c.name);
            }
        }

        const auto withCc = figure ("total", "direct", "trigain", blockSize);
        const auto withoutCc = figure ("total", "direct", "trigain-nomidi", blockSize);

        if (withCc >= 0.0 && withoutCc >= 0.0)
            std::printf ("JUCE's 2,080 MIDI-CC parameters cost this JUCE host %.0f instructions per block of %d "
                         "(trigain - trigain-nomidi, direct)\n",
                         withCc - withoutCc, blockSize);

        const auto brellinTotal = figure ("total", "brellin", "nothing", blockSize);
        const auto brellinOwn = figure ("own", "brellin", "nothing", blockSize);

        if (brellinTotal >= 0.0 && brellinOwn >= 0.0)
            std::printf ("the host's own work for Brellin FX (2,209 parameters: 128 slots, Bypass, 2,080 MIDI CC) is %.0f "
                         "instructions per block of %d (nothing hosted: total - Brellin's own)\n",
                         brellinTotal - brellinOwn, blockSize);
    }

    return 0;
}

juce::String argumentAfter (const juce::StringArray& args, const char* name, const juce::String& fallback)
{
    const auto i = args.indexOf (name);
    return i >= 0 && i + 1 < args.size() ? args[i + 1] : fallback;
}
} // namespace

int main (int argc, char** argv)
{
    const bench::TempHome home;
    const juce::ScopedJuceInitialiser_GUI juceRuntime;

    juce::StringArray args;

    for (int i = 1; i < argc; ++i)
        args.add (juce::String::fromUTF8 (argv[i]));

    int result = 0;

    if (args.contains ("--brellin"))
        brellinFxBundle() = argumentAfter (args, "--brellin", brellinFxBundle());

    if (args.contains ("--render"))
        result = render (argumentAfter (args, "--render", {}), argumentAfter (args, "--block", "64").getIntValue(),
                         argumentAfter (args, "--blocks", "2000").getIntValue(), args.contains ("--prepare-only"),
                         argumentAfter (args, "--points", "0").getIntValue());
    else if (args.contains ("--callgrind"))
        result = callgrind (juce::jmax (1, argumentAfter (args, "--jobs", juce::String (juce::SystemStats::getNumCpus())).getIntValue()),
                            argumentAfter (args, "--only", ""));
    else
    {
        registerBenchmarks();
        result = bench::runBenchmarks (argc, argv, { bench::timePerIteration ("ns per block") });
    }

    for (auto& entry : loaded())
        if (entry.second != nullptr)
            entry.second->releaseResources();

    loaded().clear();
    return result;
}
