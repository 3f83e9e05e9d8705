#include "FuzzSupport.h"

#include "support/StandInAudioUnits.h"
#include "support/TestSeam.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace juce
{
bool dispatchNextMessageOnSystemQueue (bool returnIfNoPendingMessages);
} // namespace juce

namespace brellin::fuzz
{
namespace
{
/** Its state is read the way the framework's VST3 hosting reads a hosted plug-in's state: as a
    binary XML block, with the framework's reader. */
class FuzzPlugin final : public juce::AudioPluginInstance
{
public:
    FuzzPlugin()
        : juce::AudioPluginInstance (BusesProperties().withInput ("In", juce::AudioChannelSet::stereo(), true).withOutput ("Out", juce::AudioChannelSet::stereo(), true))
    {
        for (auto* id : { "a", "b", "c" })
            addHostedParameter (std::make_unique<juce::AudioParameterFloat> (juce::ParameterID { id, 1 }, id, 0.0f, 1.0f, 0.5f));
    }

    void fillInPluginDescription (juce::PluginDescription& d) const override { d = fuzzPlugin(); }
    const juce::String getName() const override { return "Fuzz Plugin"; }
    void prepareToPlay (double, int) override {}
    void releaseResources() override {}
    void processBlock (juce::AudioBuffer<float>& b, juce::MidiBuffer&) override { b.applyGain (getParameters()[0]->getValue()); }
    using juce::AudioPluginInstance::processBlock;
    double getTailLengthSeconds() const override { return 0.0; }
    bool acceptsMidi() const override { return false; }
    bool producesMidi() const override { return false; }
    juce::AudioProcessorEditor* createEditor() override { return nullptr; }
    bool hasEditor() const override { return false; }
    int getNumPrograms() override { return 1; }
    int getCurrentProgram() override { return 0; }
    void setCurrentProgram (int) override {}
    const juce::String getProgramName (int) override { return {}; }
    void changeProgramName (int, const juce::String&) override {}

    void getStateInformation (juce::MemoryBlock& d) override
    {
        juce::XmlElement xml ("FUZZSTATE");

        for (auto* p : getParameters())
            xml.setAttribute (dynamic_cast<juce::AudioProcessorParameterWithID*> (p)->paramID, (double) p->getValue());

        copyXmlToBinary (xml, d);
    }

    void setStateInformation (const void* data, int size) override
    {
        const auto xml = getXmlFromBinary (data, size);

        if (xml == nullptr)
            return;

        for (auto* p : getParameters())
        {
            const auto v = (float) xml->getDoubleAttribute (dynamic_cast<juce::AudioProcessorParameterWithID*> (p)->paramID, 0.5);
            p->setValue (std::isfinite (v) ? juce::jlimit (0.0f, 1.0f, v) : 0.0f);
        }
    }
};

juce::MemoryBlock document (const juce::String& root, const juce::PluginDescription* desc, const juce::MemoryBlock& state,
                            const juce::String& pluginTag = "PLUGIN", const juce::String& stateTag = "STATE")
{
    juce::XmlElement xml (root);
    xml.setAttribute ("version", "1");
    xml.setAttribute ("window", 1);
    xml.setAttribute ("preset", "Seed");

    if (desc != nullptr)
    {
        auto plugin = desc->createXml();
        plugin->setTagName (pluginTag);
        xml.addChildElement (plugin.release());
        xml.createNewChildElement (stateTag)->addTextElement (state.toBase64Encoding());
    }

    juce::MemoryBlock block;
    juce::AudioProcessor::copyXmlToBinary (xml, block);
    return block;
}
} // namespace

void startJuce()
{
    static juce::ScopedJuceInitialiser_GUI* runtime = nullptr;

    static juce::File home;
    static HostProcessor* catalogKeeper = nullptr;

    if (runtime != nullptr)
        return;

    // Never the real home: the catalog every processor reads and saves, and presets, live under ~.
    home = juce::File::createTempFile ("brellin-fuzz-home");
    home.createDirectory();
    setenv ("HOME", home.getFullPathName().toRawUTF8(), 1);

    juce::JUCEApplicationBase::createInstance = []() -> juce::JUCEApplicationBase* { return nullptr; };
    runtime = new juce::ScopedJuceInitialiser_GUI();

    // The process-wide catalog lives as long as some processor does: keep one, so that each input
    // does not read and write the catalog afresh. It does not describe the installed LV2 plug-ins
    // (seconds of a thread of its own, and lilv's own leaks): no input here names one.
    CatalogTestSeam::describeInstalledLV2 (false);
    // The inputs' plug-in is an in-process one, created through the tests' fake Audio Unit format.
    PluginFormatsTestSeam::putFirst (&test::makeStandInAudioUnitFormat);
    catalogKeeper = new HostProcessor();

    // JUCE's shutdown uses statics that its first use constructs (the timer thread, the list of
    // objects deleted at shutdown): run every path once, then register the shutdown, so that it
    // runs at exit before those statics are destroyed.
    for (const auto& seed : seedBlocks())
    {
        HostProcessor p;
        p.setStateInformation (seed.getData(), (int) seed.getSize());
        drainMessages();
    }

    std::atexit ([] {
        delete catalogKeeper;
        delete runtime;
        runtime = nullptr;
        home.deleteRecursively();
    });
}

void drainMessages (int maxMs)
{
    const auto end = juce::Time::getMillisecondCounterHiRes() + maxMs;
    int idle = 0;

    // An asynchronous load posts more work from the work it runs: stop only after a few idle turns.
    while (idle < 3 && juce::Time::getMillisecondCounterHiRes() < end)
    {
        if (juce::dispatchNextMessageOnSystemQueue (true))
            idle = 0;
        else
            ++idle;
    }
}

const juce::PluginDescription& fuzzPlugin()
{
    static const auto desc = [] {
        brellin::test::StandInAudioUnits::Entry entry;
        entry.codes = { platform::effectType, platform::fourCC ("Fzzp"), platform::fourCC ("Brfz") };
        entry.name = "Fuzz: Fuzz Plugin";
        entry.version = 0x010000;
        entry.factory = [] { return makeFuzzPlugin(); };
        brellin::test::StandInAudioUnits::instance().add (entry);

        juce::PluginDescription d;
        d.name = d.descriptiveName = "Fuzz Plugin";
        d.manufacturerName = "Fuzz";
        d.pluginFormatName = "AudioUnit";
        d.fileOrIdentifier = platform::audioUnitIdentifier (entry.codes);
        d.category = "Effect";
        d.numInputChannels = d.numOutputChannels = 2;
        return d;
    }();
    return desc;
}

std::unique_ptr<juce::AudioPluginInstance> makeFuzzPlugin()
{
    return std::make_unique<FuzzPlugin>();
}

std::vector<juce::MemoryBlock> seedBlocks()
{
    std::vector<juce::MemoryBlock> seeds;
    juce::MemoryBlock pluginState;
    FuzzPlugin().getStateInformation (pluginState);

    auto vst3 = fuzzPlugin();
    vst3.pluginFormatName = "VST3";
    vst3.fileOrIdentifier = "/nonexistent/Missing.vst3";

    seeds.push_back (document ("BRELLIN", nullptr, {}));
    seeds.push_back (document ("BRELLIN", &fuzzPlugin(), pluginState));
    seeds.push_back (document ("brellin", &fuzzPlugin(), pluginState, "plugin", "state"));
    seeds.push_back (document ("BRELLIN", &fuzzPlugin(), {}));
    seeds.push_back (document ("BRELLIN", &vst3, pluginState));

    // Protected hosting on, as the product writes it.
    auto isolated = document ("BRELLIN", &fuzzPlugin(), pluginState);
    if (auto xml = juce::AudioProcessor::getXmlFromBinary (isolated.getData(), (int) isolated.getSize()))
    {
        xml->setAttribute ("isolated", 1);
        juce::AudioProcessor::copyXmlToBinary (*xml, isolated);
    }
    seeds.push_back (isolated);

    // What the product itself writes while hosting, and while a load is pending.
    HostProcessor p;
    p.swapIn (makeFuzzPlugin(), fuzzPlugin());
    p.setPresetName ("Written");
    seeds.emplace_back();
    p.getStateInformation (seeds.back());
    p.loadPlugin (fuzzPlugin(), pluginState);
    seeds.emplace_back();
    p.getStateInformation (seeds.back());
    p.unloadPlugin();
    drainMessages();
    return seeds;
}

void writeSeedsIfAsked (const std::function<juce::MemoryBlock (const juce::MemoryBlock&, int)>& wrap)
{
    const auto folder = juce::SystemStats::getEnvironmentVariable ("BRELLIN_FUZZ_WRITE_SEEDS", {});

    if (folder.isEmpty())
        return;

    const juce::File dir (folder);
    dir.createDirectory();
    const auto seeds = seedBlocks();

    for (size_t i = 0; i < seeds.size(); ++i)
        dir.getChildFile ("seed-" + juce::String ((int) i)).replaceWithData (wrap (seeds[i], (int) i).getData(), wrap (seeds[i], (int) i).getSize());

    std::printf ("wrote %d seeds to %s\n", (int) seeds.size(), dir.getFullPathName().toRawUTF8());
    std::exit (0);
}

void fail (const char* why)
{
    std::fprintf (stderr, "fuzz invariant broken: %s\n", why);
    std::abort();
}
} // namespace brellin::fuzz
