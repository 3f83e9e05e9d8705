// The audio processor the DAW sees. It hosts at most one plug-in, runs the DAW's audio and MIDI
// through it, and exposes its first 128 parameters through the fixed SlotParam bank.
// Created by the framework's VST3 wrapper (createPluginFilter), which owns it.
//
// Threads: the message thread changes the hosted plug-in (loadPlugin, unloadPlugin, swapIn), runs
// the timer and the editor; the DAW's audio thread calls processBlock, which only try-locks;
// other DAW threads may call prepareToPlay, releaseResources, setNonRealtime, the state calls and
// the slots' parameter calls.
//
// Lock order, everywhere: the message-manager lock, then descriptionLock, then instanceLock,
// then slotLock. The audio thread touches instanceLock with a try-lock only and never the
// message-manager lock.
#pragma once

#include "Variant.h"
#include "catalog/HostCatalog.h"
#include "processor/SlotParam.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <array>
#include <atomic>
#include <functional>
#include <memory>
#include <optional>

namespace brellin
{
class HostProcessor final : public juce::AudioProcessor,
                            public juce::ChangeBroadcaster,
                            public juce::AudioProcessorParameter::Listener,
                            private juce::Timer
{
public:
    HostProcessor();
    ~HostProcessor() override;

    //==============================================================================
    const juce::String getName() const override;
    void prepareToPlay (double sampleRate, int maximumExpectedSamplesPerBlock) override;
    void releaseResources() override;
    void processBlock (juce::AudioBuffer<float>&, juce::MidiBuffer&) override;
    using juce::AudioProcessor::processBlock;
    double getTailLengthSeconds() const override;
    bool acceptsMidi() const override;
    bool producesMidi() const override;
    void setNonRealtime (bool isNonRealtime) noexcept override;
    juce::AudioProcessorEditor* createEditor() override;
    bool hasEditor() const override;
    int getNumPrograms() override;
    int getCurrentProgram() override;
    void setCurrentProgram (int) override;
    const juce::String getProgramName (int) override;
    void changeProgramName (int, const juce::String&) override;
    void getStateInformation (juce::MemoryBlock& destData) override;
    void setStateInformation (const void* data, int sizeInBytes) override;
    bool isBusesLayoutSupported (const BusesLayout&) const override;

    //==============================================================================
    /** The hosted plug-in's description, or the pending one while a load runs. Any thread. */
    juce::PluginDescription description() const;

    /** Fits a hosted instance's buses to this processor's channel counts. */
    void configureBuses (juce::AudioPluginInstance&);

    /** Starts loading desc and hosts it, with state, once created. Any thread; returns at once. */
    void loadPlugin (const juce::PluginDescription& desc, const juce::MemoryBlock& state);
    /** Removes the hosted plug-in and cancels a pending load. Any thread. */
    void unloadPlugin();
    /** Makes newInstance (possibly null) the hosted plug-in. Message thread only. */
    void swapIn (std::unique_ptr<juce::AudioPluginInstance> newInstance, const juce::PluginDescription& desc);

    /** Copies the bound parameters' names and values into the slots, and tells the DAW about
        every value that changed. Message thread. */
    void refreshSlots();

    using SlotValues = std::array<float, SlotCount>;
    /** The 128 slots' values, in slot order. Any thread. */
    SlotValues slotValues() const;

    /** A DAW change on its way to the bound parameter: forwarded at once, or by the next block
        when the instance lock is busy. Any thread; never waits. */
    void forwardFromDaw (SlotParam&, float newValue);
    /** Asks the message thread to tell the DAW the slot's value again. Any thread; never waits. */
    void requestReport (SlotParam&) noexcept;

    /** The variant's preset folder, created if missing. */
    static juce::File presetDir();
    /** Writes the current state as the preset name (trimmed, made a legal file name). Message thread. */
    void savePreset (const juce::String& name);
    /** Restores the state from a preset file, whose own name becomes the preset name. Message thread. */
    void loadPreset (const juce::File& file);

    void parameterValueChanged (int parameterIndex, float newValue) override;
    void parameterGestureChanged (int parameterIndex, bool gestureIsStarting) override;

    void timerCallback() override;

    //==============================================================================
    juce::String statusText;
    std::function<void()> onBeforeSwap;
    bool windowMode = false;
    juce::SharedResourcePointer<HostCatalog> catalog; // the process-wide plug-in catalog
    juce::AudioPluginFormatManager formatManager;
    juce::String presetName;

    juce::CriticalSection instanceLock;
    juce::CriticalSection descriptionLock;

    std::unique_ptr<juce::AudioPluginInstance> instance;
    juce::PluginDescription currentDesc;
    juce::PluginDescription pendingDesc;
    juce::MemoryBlock pendingState;
    bool loading = false;
    int loadGeneration = 0;
    std::shared_ptr<bool> aliveToken = std::make_shared<bool> (true);

    juce::Array<SlotParam*> slots;
    juce::Array<juce::AudioProcessorParameter*> boundParams;
    juce::StringArray slotNames;
    juce::CriticalSection slotLock;

    juce::AudioBuffer<float> scratch;
    double lastSampleRate = 48000.0;
    int lastBlockSize = 512;
    int lastNumIns = variant::initialInputChannels;
    int lastNumOuts = 2;
    std::atomic<double> tailSeconds { 0.0 };

    static constexpr int scratchChannels = 32;
    static constexpr int timerPeriodMs = 400;
    /** How often the message thread brings the slots' texts up to date for DAW threads. */
    static constexpr int slotTimerPeriodMs = 50;

private:
    /** Keeps the DAW side of the slots up to date from the message thread: texts, reports. */
    struct SlotTimer final : juce::Timer
    {
        explicit SlotTimer (HostProcessor& p) : owner (p) {}
        void timerCallback() override;
        HostProcessor& owner;
    };

    void startLoad (const juce::PluginDescription&, const juce::MemoryBlock& state, const std::optional<SlotValues>& restoredSlots);
    void unload (const SlotValues* unboundValues);
    void swapIn (std::unique_ptr<juce::AudioPluginInstance>, const juce::PluginDescription&, const SlotValues* unboundValues);
    /** unboundValues: what unbound slots hold afterwards (the values a project restored); null: 0. */
    void refreshSlots (const SlotValues* unboundValues);
    void reportSlot (SlotParam&, float newValue);
    void refreshSlotTexts();
    void flushPendingReports();
    void applyPendingForwards() noexcept;
    /** The restore's work on the message thread, once the block has been read. */
    void restore (const juce::XmlElement& document, const std::optional<SlotValues>& restoredSlots);
    /** What the DAW reads back right after a restore: the project's slot values, where it has them. */
    void takeRestoredSlotValues (const std::optional<SlotValues>&);

    static BusesProperties busesForVariant();
    void processFallback (juce::AudioBuffer<float>&) const noexcept;
    void onCreated (std::unique_ptr<juce::AudioPluginInstance>, const juce::String& error, int ticket,
                    const juce::PluginDescription& desc);
    void listenTo (juce::AudioPluginInstance*, bool shouldListen);

    std::optional<SlotValues> pendingSlots; // the restored slot values of the pending load; descriptionLock
    std::atomic<bool> forwardsPending { false }, reportsPending { false };
    SlotTimer slotTimer { *this };

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (HostProcessor)
};

/** "name  ·  AU" or "name  ·  VST3": the hosted plug-in as the status line and window title show it. */
juce::String hostedLabel (const juce::PluginDescription&);

/** The separator of the status line: two spaces, a middle dot, two spaces. */
extern const juce::String statusSeparator;

namespace status
{
extern const char* const noPlugin;
} // namespace status

/** The one program's name when no preset is loaded. */
extern const char* const defaultProgramName;
} // namespace brellin
