// A DAW's side of a built Brellin bundle, as the bundle tests play it. Its thread is the test's
// own, which is never Brellin's message thread: it restores and saves projects, reads the slots
// as its parameter list shows them, records every value and gesture Brellin reports, writes
// values back as parameter changes (carried by the next block) and processes blocks of the test
// tone.
#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <mutex>
#include <vector>

namespace brellin::test
{
/** A fixture bundle built in the test tree, by its target name ("fixture_trigain"). */
juce::File fixtureBundle (const char* target);

/** A fixture's description, as Brellin's project state names it. */
juce::PluginDescription fixtureDescription (const char* target);

/** The state a fixture saves with its first parameters at these normalised values. */
juce::MemoryBlock fixtureStateWith (const char* target, const std::vector<float>& firstParameters);

/** A Brellin block with its root's isolated attribute set ("1": the plug-in protected, in a guest
    process) or removed; empty when the block holds no document. */
juce::MemoryBlock withIsolation (const juce::MemoryBlock& brellinState, bool isolated);

class DawSide final : private juce::AudioProcessorParameter::Listener
{
public:
    static constexpr double sampleRate = 48000.0;
    static constexpr int blockSize = 256;
    static constexpr int slotCount = 128;

    /** offline: the DAW renders (a bounce) rather than plays, so no block has a real-time
        deadline: what a protected plug-in's guest gives is compared whatever the machine's load. */
    explicit DawSide (const juce::String& bundlePath, bool offline = false);
    ~DawSide() override;

    bool isOpen() const { return plugin != nullptr; }
    juce::AudioPluginInstance& instance() { return *plugin; }
    juce::AudioProcessorParameter& slot (int index) { return *plugin->getParameters()[index]; }

    /** Restores a project's Brellin block, as a DAW reopening it does; returns at once. */
    void open (const juce::MemoryBlock& brellinState);
    /** The Brellin block a DAW saving its project stores. */
    juce::MemoryBlock save();

    /** The slots' values as the DAW's parameter list shows them now. */
    std::vector<float> slotValues();
    /** A DAW change of slot index (0-based), delivered with the next block. */
    void setSlot (int index, float value);
    /** Every slot set back to these values, as a DAW restoring its own copy does. */
    void writeBack (const std::vector<float>& values);

    /** Processes blocks of the test tone, each with a middle C held; returns the last one. */
    const juce::AudioBuffer<float>& processBlocks (int count);
    /** The index of the first sample of the next block. */
    juce::int64 position() const { return nextSample; }

    /** Runs the DAW's own message loop (not Brellin's) until pred holds or timeoutMs passes. */
    static bool pumpUntil (const std::function<bool()>& pred, int timeoutMs = 10000);
    /** Waits, pumping the DAW's loop, until slot index shows this name. */
    bool waitForSlotName (int index, const juce::String& name, int timeoutMs = 10000);

    struct Report
    {
        int index;
        float value;
    };

    /** Every value change Brellin reported for a slot, in order. */
    std::vector<Report> reports() const;

    struct Gesture
    {
        int index;
        bool starting;
        size_t reportsBefore; // how many value reports came before it
    };

    /** Every gesture begin and end Brellin reported for a slot, in order. */
    std::vector<Gesture> gestures() const;
    /** Forgets the reports and gestures so far. */
    void clearReports();

private:
    void parameterValueChanged (int parameterIndex, float newValue) override;
    void parameterGestureChanged (int parameterIndex, bool gestureIsStarting) override;

    std::unique_ptr<juce::AudioPluginInstance> plugin;
    juce::AudioBuffer<float> buffer;
    juce::int64 nextSample = 0;

    mutable std::mutex reportLock;
    std::vector<Report> reported;
    std::vector<Gesture> gestured;
};
} // namespace brellin::test
