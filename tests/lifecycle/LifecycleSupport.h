// Helpers for the hosting tests: fixture descriptions, loading and waiting, a DAW-side listener,
// blocks through the processor, and stand-in Audio Units that count what happens to them.
#pragma once

#include "plugin/HostProcessor.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <atomic>
#include <mutex>
#include <vector>

namespace brellin::test
{
/** The description of a fixture bundle (e.g. "fixture_trigain"), read once per process. */
juce::PluginDescription fixtureDesc (const char* target);

/** "Rotto" in the hand-written module: listed by its factory, which refuses to create it. */
juce::PluginDescription brokenDesc();

/** Starts a load on the message thread and pumps until it has finished; true when something is hosted. */
bool loadAndWait (HostProcessor&, const juce::PluginDescription&, const juce::MemoryBlock& state = {});

/** Sets the DAW layout (stereo in and out for the effect, stereo out for the instrument) and prepares. */
void prepareStereo (HostProcessor&, double sampleRate = 48000.0, int blockSize = 256);

/** Processes one block of the test signal; returns the output. */
juce::AudioBuffer<float> processTestSignal (HostProcessor&, int numSamples = 256, int seed = 1);

/** What the DAW hears about a processor through its listener interface. Any thread. */
struct DawSpy final : juce::AudioProcessorListener
{
    struct Change
    {
        int index;
        float value;
    };

    void audioProcessorParameterChanged (juce::AudioProcessor*, int index, float value) override;
    void audioProcessorChanged (juce::AudioProcessor*, const ChangeDetails&) override;
    void audioProcessorParameterChangeGestureBegin (juce::AudioProcessor*, int index) override;
    void audioProcessorParameterChangeGestureEnd (juce::AudioProcessor*, int index) override;

    std::vector<Change> changes() const;
    std::vector<int> gestures() const; // +index for a begin, -(index + 1) for an end

    std::atomic<int> latencyChanges { 0 }, infoChanges { 0 };

private:
    mutable std::mutex mutex;
    std::vector<Change> changeList;
    std::vector<int> gestureList;
};

/** Counts, per stand-in Audio Unit, what happened to its instances. */
struct InstanceCounts
{
    std::atomic<int> created { 0 }, destroyed { 0 }, prepared { 0 }, stateSet { 0 };
    /** Set when a heavy call (creation, preparation, state, release, destruction) met the
        processor's instanceLock held by another thread. */
    std::atomic<int> ranUnderInstanceLock { 0 };
    /** The processor whose instanceLock the calls check; null: no check. */
    std::atomic<HostProcessor*> owner { nullptr };
};

/** Registers a stand-in Audio Unit (a TriGain) whose instances report to counts. */
juce::PluginDescription registerCountedAudioUnit (const juce::String& name, const char (&subtype)[5], InstanceCounts& counts);

/** True when any thread, the caller included, holds lock: tried from a helper thread, because
    the lock is re-entrant for its owner. */
bool isHeld (juce::SpinLock& lock);
} // namespace brellin::test
