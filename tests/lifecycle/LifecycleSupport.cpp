/*
 * Sets up a HostProcessor for the lifecycle tests and records what it does to its listener and to
 * the plug-in it hosts. A test prepares the processor, loads a described fixture while the message
 * loop runs, then sends blocks through it. DawSpy collects the notifications a DAW would get, and
 * CountedTriGain counts its own calls and those made while the processor's instance lock was held.
 */
#include "support/TestSeam.h"
#include "lifecycle/LifecycleSupport.h"

#include "TestPlugins.h"
#include "support/TestSupport.h"

#include <map>
#include <thread>

namespace brellin::test
{
juce::PluginDescription fixtureDesc (const char* target)
{
    // Each target is scanned once and then copied from here; an entry whose fileOrIdentifier
    // stayed empty is scanned again on the next call. No lock guards the map.
    static std::map<std::string, juce::PluginDescription> cache;
    auto& entry = cache[target];

    if (entry.fileOrIdentifier.isEmpty())
        entry = describeVst3 (fixtureBundle (target));

    return entry;
}

juce::PluginDescription brokenDesc()
{
    // What a catalog kept from an earlier scan of the module. JUCE finds the class by its name
    // and by this id, the 31-multiplier hash of the class id's four words.
    const juce::uint32 words[] = { 0x46697852, 0x6f74746f, 0x00000002, 0x00000002 };
    // Unsigned, so overflow wraps modulo 2^32; the last two words, 2 and 2, add 2 * 31 + 2 = 64 to
    // the result.
    juce::uint32 hash = 0;

    for (auto w : words)
        hash = hash * 31 + w;

    auto d = fixtureDesc ("fixture_ecolink");
    d.name = d.descriptiveName = "Rotto";
    d.uniqueId = (int) hash;
    d.deprecatedUid = 0;
    return d;
}

// Waits at most 10 s. The result says only that some instance is hosted afterwards; it is not
// compared with desc.
bool loadAndWait (HostProcessor& p, const juce::PluginDescription& desc, const juce::MemoryBlock& state)
{
    p.loadPlugin (desc, state);
    pumpUntil ([&] { return ! p.isLoading(); }, 10000);
    return p.hostedInstance() != nullptr;
}

void prepareStereo (HostProcessor& p, double sampleRate, int blockSize)
{
    juce::AudioProcessor::BusesLayout layout;

    if (! isInstrumentBuild())
        layout.inputBuses.add (juce::AudioChannelSet::stereo());

    layout.outputBuses.add (juce::AudioChannelSet::stereo());
    p.setBusesLayout (layout);
    p.prepareToPlay (sampleRate, blockSize);
}

juce::AudioBuffer<float> processTestSignal (HostProcessor& p, int numSamples, int seed)
{
    juce::AudioBuffer<float> buffer (2, numSamples);
    fillTestSignal (buffer, seed);
    juce::MidiBuffer midi;
    p.processBlock (buffer, midi);
    return buffer;
}

//==============================================================================
void DawSpy::audioProcessorParameterChanged (juce::AudioProcessor*, int index, float value)
{
    // Reports can come from several threads, so the lists are written, and copied out, under the
    // mutex.
    const std::lock_guard<std::mutex> lock (mutex);
    changeList.push_back ({ index, value });
}

void DawSpy::audioProcessorChanged (juce::AudioProcessor*, const ChangeDetails& details)
{
    if (details.latencyChanged)
        ++latencyChanges;

    if (details.parameterInfoChanged)
        ++infoChanges;
}

void DawSpy::audioProcessorParameterChangeGestureBegin (juce::AudioProcessor*, int index)
{
    const std::lock_guard<std::mutex> lock (mutex);
    gestureList.push_back (index);
}

void DawSpy::audioProcessorParameterChangeGestureEnd (juce::AudioProcessor*, int index)
{
    const std::lock_guard<std::mutex> lock (mutex);
    // Offset by one so that the end of index 0, stored as -1, differs from its beginning, 0.
    gestureList.push_back (-(index + 1));
}

std::vector<DawSpy::Change> DawSpy::changes() const
{
    const std::lock_guard<std::mutex> lock (mutex);
    return changeList;
}

std::vector<int> DawSpy::gestures() const
{
    const std::lock_guard<std::mutex> lock (mutex);
    return gestureList;
}

//==============================================================================
bool isHeld (juce::SpinLock& lock)
{
    // A plain bool is enough, since join orders the helper thread's write before the read. The
    // caller's own hold counts as well, and the answer can be outdated as soon as it returns.
    bool free = false;
    std::thread ([&] {
        if (lock.tryEnter())
        {
            free = true;
            lock.exit();
        }
    }).join();
    return ! free;
}

namespace
{
/** A TriGain that reports its life to an InstanceCounts. */
class CountedTriGain final : public TriGain
{
public:
    explicit CountedTriGain (InstanceCounts& c) : counts (c)
    {
        check();
        ++counts.created;
    }

    ~CountedTriGain() override
    {
        check();
        ++counts.destroyed;
    }

    void prepareToPlay (double, int) override
    {
        check();
        ++counts.prepared;
    }

    void releaseResources() override { check(); }

    void setStateInformation (const void* data, int size) override
    {
        check();
        ++counts.stateSet;
        TriGain::setStateInformation (data, size);
    }

private:
    // Does nothing while counts.owner is null. The lock counts whichever thread holds it, not just
    // the one making this call.
    void check()
    {
        if (auto* owner = counts.owner.load(); owner != nullptr && isHeld (HostProcessorTestSeam::instanceLock (*owner)))
            ++counts.ranUnderInstanceLock;
    }

    InstanceCounts& counts;
};
} // namespace

// The factory keeps a reference to counts, as does every instance, whose destructor still writes
// to it: counts must outlive them all.
juce::PluginDescription registerCountedAudioUnit (const juce::String& name, const char (&subtype)[5], InstanceCounts& counts)
{
    auto desc = registerStandInAudioUnit (name, subtype, false, [&counts, name] {
        auto plugin = std::make_unique<CountedTriGain> (counts);
        plugin->name = name;
        return std::unique_ptr<juce::AudioProcessor> (std::move (plugin));
    });
    return desc;
}
} // namespace brellin::test
