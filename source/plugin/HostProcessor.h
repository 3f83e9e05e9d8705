// The audio processor the DAW sees: a thin adapter over the hosted plug-in (HostedPlugin) and the
// proxy parameters (SlotBank), with the state the editor shows (status, preset name, window mode).
// Created by the framework's VST3 wrapper (createPluginFilter), which owns it.
//
// Threads: the message thread changes the hosted plug-in, runs the updates and the editor; the
// DAW's audio thread calls processBlock, which never waits; other DAW threads may call
// prepareToPlay, releaseResources, setNonRealtime, the state calls and the slots' parameter calls.
// The locks and their order belong to HostedPlugin and SlotBank; uiLock, a spin lock held only to
// copy the preset name and the window mode, is taken after them.
#pragma once

#include "catalog/HostCatalog.h"
#include "engine/HostedPlugin.h"
#include "engine/PresetLibrary.h"
#include "engine/SlotBank.h"
#include "plugin/StatusTexts.h"
#include "plugin/Variant.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <atomic>
#include <functional>

namespace brellin
{
class HostProcessor final : public juce::AudioProcessor,
                            public juce::ChangeBroadcaster,
                            public juce::VST3ParameterPoints,
                            private HostedPlugin::Owner,
                            private juce::Timer
{
public:
    /** Makes the editor the DAW shows; the entry file passes the real one in. */
    using EditorFactory = std::function<juce::AudioProcessorEditor*(HostProcessor&)>;

    explicit HostProcessor (EditorFactory = {});
    ~HostProcessor() override;

    //==============================================================================
    const juce::String getName() const override;
    void prepareToPlay (double sampleRate, int maximumExpectedSamplesPerBlock) override;
    void releaseResources() override;
    void processBlock (juce::AudioBuffer<float>&, juce::MidiBuffer&) override;
    using juce::AudioProcessor::processBlock;
    /** The DAW's bypass: the block passes as JUCE passes it, and its automation points go. */
    void processBlockBypassed (juce::AudioBuffer<float>&, juce::MidiBuffer&) override;
    using juce::AudioProcessor::processBlockBypassed;
    double getTailLengthSeconds() const override;
    bool acceptsMidi() const override;
    bool producesMidi() const override;
    void setNonRealtime (bool isNonRealtime) noexcept override;
    juce::AudioProcessorEditor* createEditor() override;
    bool hasEditor() const override;
    int getNumPrograms() override;
    int getCurrentProgram() override;
    void setCurrentProgram (int) override;
    /** The preset's name, or "Predefinito". Any thread. */
    const juce::String getProgramName (int) override;
    void changeProgramName (int, const juce::String&) override;
    void getStateInformation (juce::MemoryBlock& destData) override;
    /** Sets the slots to the project's values before it returns; the rest runs on the message thread. */
    void setStateInformation (const void* data, int sizeInBytes) override;
    bool isBusesLayoutSupported (const BusesLayout&) const override;

    /** The DAW's automation inside a block: each point of a slot's queue at its sample offset,
        from JUCE's VST3 wrapper before the block (the audio thread). */
    void addParameterPoint (int parameterIndex, int sampleOffset, float value) noexcept override;

    //==============================================================================
    // What the editor reads. Message thread, except where said.

    /** The hosted plug-in's description, or the pending one while a load runs. Any thread. */
    juce::PluginDescription description() const { return hosted.description(); }
    bool isLoading() const { return hosted.isLoading(); }
    /** The project's plug-in that could not be hosted, kept in the project; empty when none. Any thread. */
    juce::PluginDescription unhostedPlugin() const { return hosted.unhostedPlugin(); }
    /** The hosted instance, or null. */
    juce::AudioPluginInstance* hostedInstance() const noexcept { return hosted.instance(); }
    const juce::String& status() const noexcept { return statusText; }
    /** Any thread. */
    juce::String presetName() const;
    /** Any thread. */
    bool windowMode() const;
    /** Whether the hosted plug-in runs in a process of its own ("PROTETTO"); off by default, kept
        in the project and in presets. Any thread. */
    bool isIsolated() const noexcept { return hosted.isIsolated(); }

    /** What became of the hosted plug-in's process: while it is not none, the editor offers to
        start the plug-in again (restartHosted), and the status says so, or why the last try to
        start it again failed. */
    enum class HostedFault
    {
        none,
        crashed,      // "<name> si è chiuso di colpo"
        notResponding // "<name> non risponde più"
    };
    HostedFault hostedFault() const noexcept { return fault.load(); }
    HostCatalog& catalog() noexcept { return *sharedCatalog; }
    juce::AudioPluginFormatManager& formats() noexcept { return hosted.formats(); }
    SlotParam& slot (int index) const { return slots.slot (index); }
    SlotValues slotValues() const { return slots.values(); }

    //==============================================================================
    // Commands.

    /** Starts loading desc and hosts it, with state, once created. Any thread; returns at once. */
    void loadPlugin (const juce::PluginDescription& desc, const juce::MemoryBlock& state);
    /** Removes the hosted plug-in and cancels a pending load. Any thread. */
    void unloadPlugin();
    /** Makes newInstance (possibly null) the hosted plug-in. */
    void swapIn (std::unique_ptr<juce::AudioPluginInstance> newInstance, const juce::PluginDescription& desc);
    /** Copies the bound parameters' names and values into the slots and tells the DAW. */
    void refreshSlots();
    /** Fits a hosted instance's buses to this processor's channel counts. */
    void configureBuses (juce::AudioPluginInstance& p) { hosted.configureBuses (p); }
    void setWindowMode (bool);
    /** Switches protected hosting, and tells the editor. Message thread. */
    void setIsolated (bool);
    /** Loads the plug-in the project holds anew, from the state the next save would write (RIAVVIA).
        Message thread. */
    void restartHosted();
    void setPresetName (const juce::String&);
    /** Called before the hosted instance is replaced, so the editor can delete its editor first. */
    void setBeforeSwap (std::function<void()>);

    /** The variant's preset folder, created if missing. */
    static juce::File presetDir();
    /** The variant's presets, by name. */
    static juce::Array<juce::File> presetFiles();
    /** Writes the current state as the preset name (trimmed, made a legal file name). */
    void savePreset (const juce::String& name);
    /** Restores the state from a preset file, whose own name becomes the preset name. */
    void loadPreset (const juce::File& file);

    /** After the slots' last change, how long until the latency and the tail are read once more
        (a plug-in may change them a block or so after a parameter moved, telling no one). */
    static constexpr int timerPeriodMs = 400;

private:
    friend struct HostProcessorTestSeam;

    static BusesProperties busesForVariant();
    void processFallback (juce::AudioBuffer<float>&) const noexcept;
    /** Reads the hosted plug-in's latency and tail, and tells the DAW a new latency. */
    void refreshLatencyAndTail();
    /** The one late look after a change (see timerPeriodMs); it does not repeat. */
    void timerCallback() override;
    void restore (const ProjectState&);
    enum class StatusInBlock
    {
        no,
        whileLoading, // until the hosted plug-in says the load is over, whatever the status shows then
        yes
    };
    void setStatus (const juce::String&, StatusInBlock);
    /** The hosted plug-in's process ended or stopped answering: the status and the editor say so
        until the next load, restart or unload. */
    void hostedFaulted (HostedFault);

    // HostedPlugin::Owner
    void beforeSwap() override;
    void slotsChanged (const SlotValues* unboundValues, bool bindingChanged) override;
    void loadStarted (const juce::PluginDescription&) override;
    void loadFinished (const juce::PluginDescription&, HostedPlugin::LoadOutcome, const juce::String& error) override;
    void unloaded() override;
    void hostedEnded (bool hung) override { hostedFaulted (hung ? HostedFault::notResponding : HostedFault::crashed); }
    void hostedParameterChanged (int index, float value) override { slots.hostedValueChanged (index, value); }
    void hostedGestureChanged (int index, bool starting) override { slots.hostedGestureChanged (index, starting); }
    void hostedProcessorChanged() noexcept override { slots.requestUpdate(); }

    const EditorFactory editorFactory;
    juce::SharedResourcePointer<HostCatalog> sharedCatalog; // the process-wide plug-in catalog
    HostedPlugin hosted;
    SlotBank slots { hosted };
    PresetLibrary presets { variant::presetSubfolder };

    std::shared_ptr<bool> aliveToken = std::make_shared<bool> (true); // for posted restores
    juce::String statusText;                                          // message thread
    std::function<void()> onBeforeSwap;                               // message thread
    mutable juce::SpinLock uiLock;                                    // presetNameValue, windowModeValue, savedStatus
    juce::String presetNameValue;
    bool windowModeValue = false;
    juce::String savedStatus; // statusText while a load runs or after one failed, for the saved block
    bool savedStatusWhileLoading = false;
    std::atomic<HostedFault> fault { HostedFault::none }; // written on the message thread

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (HostProcessor)
};

} // namespace brellin
