// The hosted plug-in and everything around it: the instance and its locks, the pending load,
// loading, swapping and unloading, fitting its buses to the DAW's (BusFitting), and the audio path
// through it (ChannelRouting carries the channels).
// Owned by HostProcessor, which hears about every change through the Owner interface.
//
// Threads: loads, swaps, unloads and restores run on the message thread (off it they re-post
// themselves); the DAW's audio thread calls process, which only try-locks; other DAW threads may
// prepare, release, set the offline flag, save the state and forward slot values.
//
// Lock order, kept inside this class: the message-manager lock, then descriptionLock, then
// instanceLock, then bindingLock. The audio thread tries instanceLock (and, for DAW changes that
// waited for a block, bindingLock) without waiting, and never touches the message-manager lock. A
// DAW thread forwarding a slot value tries bindingLock only, so it never holds the audio path up;
// a value that meets it busy waits here, for the next block.
#pragma once

#include "engine/ParameterPoints.h"
#include "engine/ProjectState.h"
#include "engine/SlotTarget.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <array>
#include <atomic>
#include <memory>
#include <optional>
#include <vector>

namespace brellin
{
class HostedPlugin final : public SlotTarget,
                           private juce::AudioProcessorParameter::Listener,
                           private juce::AudioProcessorListener
{
public:
    /** How a load ended, as a code the processor puts into words. failed: the format could not
        create it, and its own message (JUCE's) says why when it says anything. */
    enum class LoadOutcome
    {
        hosted,
        failed,
        bundleMissing,      // a VST3 bundle no longer at its path
        audioUnitsMissing,  // an Audio Unit, where there are none
        unconnectablePorts, // an LV2 plug-in whose audio ports JUCE cannot map onto channels
        guestMissing,       // protected: no guest program at its place (the detail is its path)
        guestNotStarted,    // protected: the guest's process could not be made or started
        guestCrashed,       // protected: the guest's process ended while it loaded the plug-in
        guestHung,          // protected: the guest stopped answering while it loaded the plug-in
        otherKind           // a project's plug-in of the other variant's kind (an instrument in the
                            // effect; in the instrument, an effect that takes no MIDI)
    };

    /** What the owner hears: a swap coming, the slots to follow, how a load goes, and the hosted
        plug-in's own changes. Message thread, except where said. */
    struct Owner
    {
        virtual ~Owner() = default;
        /** The hosted instance is about to be replaced: its editor must go first. */
        virtual void beforeSwap() = 0;
        /** The slots must follow the bound parameters (unbound ones take unboundValues, or 0);
            bindingChanged when a swap made it, not a restore into the running instance. */
        virtual void slotsChanged (const SlotValues* unboundValues, bool bindingChanged) = 0;
        virtual void loadStarted (const juce::PluginDescription&) = 0;
        /** error is the format's message for failed (and may be empty then), the program's path
            for guestMissing, else empty. */
        virtual void loadFinished (const juce::PluginDescription&, LoadOutcome, const juce::String& error) = 0;
        /** The process of a plug-in hosted in a process of its own ended (crashed) or stopped
            answering and was ended (hung): the instance stays, passing the audio (silent in the
            instrument) and answering from its last state, until a load, restart or unload. */
        virtual void hostedEnded (bool hung) = 0;
        virtual void unloaded() = 0;
        /** A bound parameter moved or began or ended a gesture. Any thread. */
        virtual void hostedParameterChanged (int index, float value) = 0;
        virtual void hostedGestureChanged (int index, bool starting) = 0;
        /** The hosted instance says its latency, tail or parameter list may have changed. Any
            thread, the audio thread included: it must not wait. */
        virtual void hostedProcessorChanged() noexcept = 0;
    };

    /** An instrument gives its hosted plug-in no input; an effect feeds it the DAW's. */
    enum class Kind
    {
        effect,
        instrument
    };

    HostedPlugin (Owner&, Kind);
    ~HostedPlugin() override;

    /** Starts loading desc, hosted with state once created; restoredSlots are the project's slot
        values for slots the new plug-in leaves unbound. Any thread; returns at once. */
    void load (const juce::PluginDescription& desc, const juce::MemoryBlock& state,
               const std::optional<SlotValues>& restoredSlots = std::nullopt);
    /** Removes the hosted plug-in and cancels a pending load. Any thread. */
    void unload (const SlotValues* unboundValues = nullptr);
    /** Makes newInstance (possibly null) the hosted plug-in. Message thread. */
    void swapIn (std::unique_ptr<juce::AudioPluginInstance> newInstance, const juce::PluginDescription& desc,
                 const SlotValues* unboundValues = nullptr);
    /** The plug-in part of a project restore: unload, restore into the running instance, or load. Message thread. */
    void restore (const ProjectState&);
    /** Loads the project's plug-in anew, as a project naming it would, from the state a save
        would write now; restoredSlots as for load. Nothing without a plug-in. Message thread. */
    void restart (const std::optional<SlotValues>& restoredSlots);

    /** Whether the plug-in runs in a process of its own (brellin-guest, through GuestPlugin), where
        its crash or hang cannot take the DAW down with it. With moveRunning, a hosted plug-in moves
        there (or back) with its current state, as a swap: it plays on where it is until the move
        is done, and where it is after a move that fails, which the flag then follows again.
        restoredSlots as for load. Message thread. */
    void setIsolated (bool, bool moveRunning = false, const std::optional<SlotValues>& restoredSlots = std::nullopt);
    /** Any thread. */
    bool isIsolated() const noexcept { return isolated.load(); }
    /** Whether the hosted instance runs in a process of its own. Message thread. */
    bool hostedRunsInGuest() const noexcept;
    /** Whether the hosted instance's process has ended (it stays hosted until a load that
        succeeds, or an unload), and whether it was ended for a hang. Message thread. */
    bool hostedProcessEnded (bool& hung) const noexcept;

    /** The hosted plug-in's description, or the pending one while a load runs. Any thread. */
    juce::PluginDescription description() const;
    bool isLoading() const;
    /** The plug-in a restored project named that could not be hosted (missing, or of the other
        kind), kept for every save until a plug-in is hosted or removed, or a project restores
        something else; an empty description when there is none. Any thread. */
    juce::PluginDescription unhostedPlugin() const;
    /** The hosted instance, for its editor. Message thread. */
    juce::AudioPluginInstance* instance() const noexcept { return hosted.get(); }
    juce::AudioPluginFormatManager& formats() noexcept { return formatManager; }

    /** The plug-in part of a saved project: the pending plug-in and state while a load runs, else
        the hosted one with its state now, else the project's plug-in that could not be hosted, as
        it came. Any thread. */
    void saveInto (ProjectState&);

    /** Any DAW thread. */
    void prepare (double sampleRate, int maximumBlockSize, int numIns, int numOuts);
    void release();
    void setNonRealtime (bool isNonRealtime) noexcept;
    /** Runs the block through the hosted plug-in, with the DAW's changes that waited for it and
        the DAW's automation points of the block (those collected for another binding are not
        played); false, without touching the buffer, when nothing is hosted or the instance is
        busy (the caller's fallback then runs). The audio thread. */
    bool process (juce::AudioBuffer<float>&, juce::MidiBuffer&, int hostIns, int hostOuts,
                  juce::AudioPlayHead*, bool isNonRealtime, const SlotPoints& points = {}) noexcept;

    /** The hosted plug-in's latency and tail, 0 when none. Message thread. */
    int latencySamples() const;
    double tailSeconds() const noexcept { return tail.load(); }
    void updateTail();

    /** Fits a hosted instance's buses to the DAW's channel counts of the last prepare, for this
        variant's kind. */
    void configureBuses (juce::AudioPluginInstance&);

    // SlotTarget
    void forward (int index, float value) override;
    juce::uint32 binding() const noexcept override { return bindingCount.load(); }
    bool textFor (int index, float value, int maximumLength, juce::String& text) override;
    juce::AudioProcessorParameter* boundParameter (int index) const override;

    static constexpr int scratchChannels = 32;
    /** An LV2 plug-in takes its controls once per run, so a block with automation points is run
        in sub-blocks that start at the points; none is shorter than this. A point less than this
        after the start of the sub-block it falls in takes effect at that start. */
    static constexpr int lv2MinimumSubBlock = 32;
    /** The DAW's MIDI one block may carry for the hosted LV2 plug-in to be run in sub-blocks;
        a block with more is run whole, its points applied at its start. */
    static constexpr int lv2SubBlockMidiBytes = 16384;
    /** Where the sub-block that starts at start ends in a block of n samples, when the first
        point still to take effect is at nextPoint (-1: none): at that point, or lv2MinimumSubBlock
        before the block's end when the point is nearer to it, or at the block's end when that
        leaves a sub-block shorter than lv2MinimumSubBlock. */
    static int lv2SubBlockEnd (int start, int nextPoint, int n) noexcept;

private:
    friend struct HostedPluginTestSeam;

    struct PendingLoad
    {
        juce::PluginDescription desc;
        juce::MemoryBlock state;
        std::optional<SlotValues> slots;
        /** Set for a project's plug-in, which stays in the project when it cannot be hosted. */
        PluginElements asRead;
        bool fromProject = false;
        /** The parameters' values to give the new instance after its state: those a plug-in
            whose guest ended had taken since its state was last fetched. */
        std::vector<float> parameterValues;
        /** A project restored into the running plug-in to move it into a guest: the project's
            state went nowhere else, so should the guest fail to load it, the project's plug-in
            and state take the running one's place in the project (as one that cannot be hosted). */
        bool replacesHosted = false;
        /** The running plug-in moved by setIsolated: should that fail, the flag follows where it
            still runs. */
        bool movesHosted = false;
    };

    /** Message thread. */
    void startLoad (PendingLoad);

    /** A creation result, hosted unless it is null or refused. Message thread. */
    void onCreated (std::unique_ptr<juce::AudioPluginInstance>, juce::String error, const juce::PluginDescription&,
                    bool fromProject, LoadOutcome outcomeIfNone = LoadOutcome::failed);
    /** Reloads what a save would hold now, where isIsolated says. Message thread. */
    void reloadFromSave (const std::optional<SlotValues>& restoredSlots, bool movesHosted = false);
    bool isOfTheOtherKind (const juce::PluginDescription&, juce::AudioPluginInstance&) const;
    /** LV2 instances take parameter values into their ports only inside a block, and save and
        re-prepare from the ports: these bring the ports up to date first. settle may be called on
        any thread without our locks and never holds the audio path up while the DAW's audio runs;
        runEmptyBlock needs instanceLock. */
    void settleParameterValues();
    void runEmptyBlock() noexcept;
    /** The hosted plug-in's processBlock with the block's automation points at their offsets. */
    void runHosted (juce::AudioBuffer<float>&, juce::MidiBuffer&, const SlotPoints&) noexcept;
    void runInSubBlocks (juce::AudioBuffer<float>&, juce::MidiBuffer&, const SlotPoints&) noexcept;
    void setBound (int index, float value) noexcept;
    /** Forwards the DAW changes that met a busy binding, unless another binding came since. The
        audio thread, under instanceLock. */
    void forwardWaiting() noexcept;
    /** After a block: tells the owner when an LV2 instance's latency port moved. The audio thread. */
    void noteLatencyOfLv2() noexcept;
    void listenTo (juce::AudioPluginInstance*, bool shouldListen);
    void parameterValueChanged (int parameterIndex, float newValue) override;
    void parameterGestureChanged (int parameterIndex, bool gestureIsStarting) override;
    void audioProcessorParameterChanged (juce::AudioProcessor*, int, float) override {}
    void audioProcessorChanged (juce::AudioProcessor*, const ChangeDetails&) override;

    Owner& owner;
    const bool isInstrument;
    juce::AudioPluginFormatManager formatManager;

    mutable juce::CriticalSection descriptionLock; // currentDesc, pending, unhosted, loading, reading hosted for a save
    /** hosted, bound, the audio path. A spin lock: the audio thread only ever tries it, once per
        block, and a try of a spin lock is a single atomic exchange. */
    juce::SpinLock instanceLock;
    /** Guards bound for the DAW's forwards, which must not hold the audio path up: taken inside
        instanceLock by the swap, tried alone by a forward. */
    juce::SpinLock bindingLock;

    std::unique_ptr<juce::AudioPluginInstance> hosted;
    juce::PluginDescription currentDesc;
    PendingLoad pending;
    std::optional<PendingLoad> unhosted; // a project's plug-in that could not be hosted
    bool loading = false;
    int loadGeneration = 0; // the ticket counter of loads and unloads; message thread
    std::shared_ptr<bool> aliveToken = std::make_shared<bool> (true);
    std::array<juce::AudioProcessorParameter*, SlotCount> bound {};
    /** Counts the changes of bound (SlotTarget::binding); changed under bindingLock. */
    std::atomic<juce::uint32> bindingCount { 0 };
    /** DAW changes that met bindingLock busy, each a binding count and a value's bits (see
        HostedPlugin.cpp), or noneWaiting; anyWaiting when one may be set. */
    std::array<std::atomic<juce::uint64>, SlotCount> waiting;
    std::atomic<bool> anyWaiting { false };
    /** The hosted instance, when it takes automation points at their offsets (a VST3 instance of
        Brellin's patched JUCE hosting). Under instanceLock. */
    juce::VST3ParameterPoints* hostedPoints = nullptr;
    // The LV2 sub-blocks' bookkeeping: each slot's points and how far they were applied.
    std::array<int, SlotCount + 1> runStart {};
    std::array<int, SlotCount> runNext {};
    juce::MidiBuffer subBlockMidi;

    juce::AudioBuffer<float> scratch; // the hosted block when it cannot run on the DAW's buffer
    double lastSampleRate = 48000.0;
    int lastBlockSize = 512;
    int lastNumIns; // 2 for an effect, 0 for an instrument, until the first prepare
    int lastNumOuts = 2;
    std::atomic<double> tail { 0.0 };
    std::atomic<double> blockMs { 512.0 / 48.0 };

    // The hosted instance's LV2 needs (see settleParameterValues). hostedActive: between its
    // prepare and its release, under instanceLock; the rest any thread.
    std::atomic<bool> hostedIsLv2 { false };
    bool hostedActive = false;
    std::atomic<juce::uint32> blocksStarted { 0 };
    std::atomic<juce::uint32> lastBlockStartMs { 0 };
    float emptyChannel[1] = {};
    std::array<float*, scratchChannels> emptyChannels;
    std::atomic<bool> nonRealtime { false };
    std::atomic<bool> isolated { false };
    struct GuestWatch;
    std::unique_ptr<GuestWatch> guestWatch; // hears the end of a hosted guest's process
    int latencySeen = 0;                    // the hosted instance's latency as of its last block; under instanceLock

    JUCE_DECLARE_NON_COPYABLE (HostedPlugin)
};
} // namespace brellin
