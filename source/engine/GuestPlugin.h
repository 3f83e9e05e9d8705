// The hosted plug-in as it runs in a guest process (brellin-guest) of its own: an
// AudioPluginInstance in the DAW's process that stands in for it, so that HostedPlugin hosts it
// through its swap engine as any other instance, while a crash or hang of the plug-in takes only
// the guest down. Owned by whoever hosts it (HostedPlugin); it owns its guest, which ends with it.
//
// Each block travels through shared memory (audio, MIDI, the DAW's values and points, the
// transport) and the audio thread waits for the guest's answer at most a fixed fraction of the
// block's length: a block the guest misses passes the input through (silence for a plug-in with no
// input) and is counted, and a guest that misses every block for hangMs is killed as a hang. The
// rest (loading, preparing, state, texts, bus layouts) goes over the control channel with time
// limits (see guest::Link: a guest whose message thread hangs is killed as a hang too, and no
// call waits for it twice); the last state fetched or restored, and the last values, answer once
// the guest is gone or while it does not answer.
//
// Threads: created on any thread, delivered on the message thread; processBlock and
// addParameterPoint on the audio thread (no lock, no allocation, no wait past the deadline);
// everything else on any other thread. The guest's own changes (values, gestures, latency and
// tail) arrive on the guest link's thread and are passed on as any instance's are.
#pragma once

#include "engine/GuestLink.h"
#include "engine/HostedPlugin.h"
#include "engine/ParameterPoints.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <array>
#include <atomic>
#include <functional>
#include <memory>
#include <map>
#include <mutex>
#include <pthread.h>

namespace brellin
{
class GuestEditor;

class GuestPlugin final : public juce::AudioPluginInstance,
                          public juce::VST3ParameterPoints,
                          private guest::Link::Events
{
public:
    /** How the guest ended: crashed (a crash, a kill, an exit) or hung (killed here for missing
        every block, or leaving a control call unanswered, for hangMs). */
    enum class EndReason
    {
        crashed,
        hung
    };

    /** Hears of the guest's end, once, on the message thread. */
    struct Listener
    {
        virtual ~Listener() = default;
        virtual void guestEnded (EndReason) = 0;
    };

    struct Options
    {
        /** The guest program; empty: brellin-guest next to the module this code was loaded from. */
        juce::File program;
        /** The kind of Brellin the plug-in is hosted in, and the DAW's main channel counts: the
            guest fits the plug-in's buses to them when it loads it, as HostedPlugin does. */
        HostedPlugin::Kind kind = HostedPlugin::Kind::effect;
        int dawIns = 2;
        int dawOuts = 2;
    };

    /** How a guest's load ended when it gave no instance: the guest's own outcome and its format's
        message, or why the guest could not run it (guestMissing comes with the program's path). */
    struct LoadFailure
    {
        HostedPlugin::LoadOutcome outcome = HostedPlugin::LoadOutcome::hosted;
        juce::String detail;
    };

    using Created = std::function<void (std::unique_ptr<GuestPlugin>, const LoadFailure&)>;

    /** Starts a guest that loads desc and restores state into it; done gets the instance, or null
        and a reason, on the message thread (as AudioPluginFormatManager::createPluginInstanceAsync
        does). Any thread; returns at once. */
    static void createAsync (const juce::PluginDescription& desc, const juce::MemoryBlock& state, double sampleRate,
                             int blockSize, Created done, const Options& options);

    /** brellin-guest next to the module this code was loaded from (in a bundle,
        Contents/<arch>-linux/). */
    static juce::File programNextToOurModule();

    /** The part of a block's real-time length the guest has to answer in. A hand-over costs
        15-20 µs when the guest has to be woken (it spins through the time the block is due, and
        then sees it within a microsecond) and a timed wait overshoots by 25-75 µs (p99 about
        50 µs) on an idle machine, so the quarter left covers the DAW's own work in the callback
        and the overshoot, while the plug-in keeps most of the time it has in-process: ZamVerb at
        64 samples (1333 µs at 48 kHz) takes up to 770 µs a block (p99) here, which half the
        block would miss. */
    static constexpr double deadlineFraction = 0.75;
    /** A guest that misses every block, or leaves a control call unanswered, for this long is a
        hang, and is killed. */
    static constexpr int hangMs = guest::hangMs;
    /** How long a block waits for a guest that runs offline (no real-time deadline applies). */
    static constexpr int offlineBlockWaitMs = hangMs;
    /** How long a block's wait spins before it sleeps: twice as long as the guest's last answers
        took, at least this and at most the deadline. An answer seen while spinning needs no
        wake-up of the DAW's thread (15-20 µs and more), which a plug-in whose time per block
        varies (ZamVerb's p99 is 1.5 times its median) would otherwise pay on its slower blocks;
        the thread spends about the time it spent on the plug-in in-process. */
    static constexpr int minimumSpinMicroseconds = 30;
    /** Time limits of the calls on the control channel. */
    static constexpr int loadTimeoutMs = 30000;
    static constexpr int stateTimeoutMs = 1500;
    static constexpr int controlTimeoutMs = 1500;
    static constexpr int textTimeoutMs = 40;

    /** Kills the guest and waits for its end (a few milliseconds). */
    ~GuestPlugin() override;

    /** Who hears of the guest's end (null: nobody). Message thread. */
    void setListener (Listener*);
    /** Whether the guest has ended, and how. Any thread. */
    bool hasGuestEnded() const noexcept;
    EndReason endReason() const noexcept;
    /** Blocks the guest missed (each passed the input through or was silent). Any thread. */
    juce::uint64 missedBlocks() const noexcept { return missed.load(); }
    /** The guest's process id (0 when none). */
    int guestProcessId() const noexcept;
    /** The CPU time the guest's serving thread spent on the last block it answered, for the
        benchmarks. */
    juce::int64 guestCpuNsOfLastBlock() const noexcept;
    /** The blocks (and parts of blocks) handed to the guest so far, for the benchmarks: the
        number of the last one. */
    std::uint32_t blocksHandedOver() const noexcept;
    /** How the guest spent block number (one of the last guest::timingsKept), for the benchmarks;
        false when it has not answered it or the record has moved on. Any thread. */
    bool guestTiming (std::uint32_t number, guest::BlockTiming&) const noexcept;

    // AudioPluginInstance
    void fillInPluginDescription (juce::PluginDescription&) const override;
    const juce::String getName() const override { return description.name; }
    void prepareToPlay (double sampleRate, int maximumExpectedSamplesPerBlock) override;
    void releaseResources() override;
    void processBlock (juce::AudioBuffer<float>&, juce::MidiBuffer&) override;
    using juce::AudioPluginInstance::processBlock;
    void setNonRealtime (bool isNonRealtime) noexcept override;
    bool isBusesLayoutSupported (const BusesLayout&) const override;
    /** Asked of the guest, as a plug-in in this process is asked whenever the host wants it; what
        it last said when it is slow or gone, or when asked on the audio thread. */
    double getTailLengthSeconds() const override;
    bool acceptsMidi() const override { return takesMidi; }
    bool producesMidi() const override { return makesMidi; }
    bool isMidiEffect() const override { return midiEffect; }
    /** The plug-in's own editor, shown by the guest in a window embedded here (GuestEditor); null
        when the guest gives none (the host then shows a generic one). Message thread. */
    juce::AudioProcessorEditor* createEditor() override;
    bool hasEditor() const override { return guestHasEditor; }
    int getNumPrograms() override { return 1; }
    int getCurrentProgram() override { return 0; }
    void setCurrentProgram (int) override {}
    const juce::String getProgramName (int) override { return {}; }
    void changeProgramName (int, const juce::String&) override {}
    void getStateInformation (juce::MemoryBlock&) override;
    void setStateInformation (const void* data, int sizeInBytes) override;

    // VST3ParameterPoints: the DAW's points of the next block. The audio thread.
    void addParameterPoint (int parameterIndex, int sampleOffset, float value) noexcept override;

private:
    class Parameter;
    friend class GuestEditor;

    GuestPlugin (std::shared_ptr<guest::Link>, const juce::PluginDescription&, const juce::ValueTree& loaded,
                 const juce::MemoryBlock& state);
    static BusesProperties busesOf (const juce::ValueTree& loaded);

    // guest::Link::Events
    void guestParameterChanged (int index, float value) override;
    void guestGestureChanged (int index, bool starting) override;
    void guestProcessorChanged (int latency, double tailSeconds) override;
    void guestEnded (bool hung) override;

    /** Runs samples [start, start + length) of the block through the guest, telling it when the
        next is due (0: not known); false when it missed. */
    bool runPart (juce::AudioBuffer<float>&, const juce::MidiBuffer& in, int start, int length, int channels,
                  std::int64_t nextPostNs) noexcept;
    void passWhatCannotRun (juce::AudioBuffer<float>&, int start, int length, int channels) const noexcept;
    void noteMiss() noexcept;
    /** The values the DAW set since the last block, taken (dirty marks cleared) or only read. */
    int takeChangedValues (guest::BlockValue* into, bool clearMarks) noexcept;
    void applyValues (const juce::var& values);
    void applyProcessorInfo (const juce::ValueTree& reply);
    Parameter* proxy (int index) const noexcept;

    std::shared_ptr<guest::Link> link;
    const juce::PluginDescription description;
    bool takesMidi = false, makesMidi = false, midiEffect = false, guestHasEditor = false;
    GuestEditor* shownEditor = nullptr; // message thread
    std::vector<Parameter*> proxies;    // the first SlotCount of the guest's, owned by the processor
    std::array<std::atomic<juce::uint64>, 2> changedValues {};
    mutable std::atomic<double> tail { 0.0 };
    std::atomic<double> rate { 48000.0 };
    std::atomic<bool> prepared { false };
    bool trustLayouts = false; // while the constructor takes the guest's layout

    std::mutex stateLock;
    juce::MemoryBlock lastState;
    /** A state fetched while the guest missed every block since missesSinceNs may be the one
        that hangs it: should that run of misses end in a kill, the state before it is the last. */
    juce::MemoryBlock stateBeforeMisses;
    std::int64_t fetchedDuringMissesSinceNs = 0;

    mutable std::mutex layoutLock;
    mutable std::map<juce::String, bool> layoutAnswers;

    // The audio thread's.
    std::array<SlotPoint, maxSlotPointsPerBlock> points {};
    int numPoints = 0;
    std::uint32_t posted = 0;
    std::atomic<pthread_t> audioThread {};
    std::int64_t firstMissNs = 0;
    std::atomic<std::int64_t> missesSinceNs { 0 }; // firstMissNs, for the other threads
    std::int64_t recentAnswerNs = 0;               // the guest's answers lately, a moving average
    juce::MidiBuffer midiOut;
    bool schedulingSent = false;

    std::atomic<juce::uint64> missed { 0 };
    std::atomic<int> ending { -1 }; // -1 while the guest runs, else an EndReason
    Listener* listener = nullptr;
    std::shared_ptr<bool> aliveToken = std::make_shared<bool> (true);

    JUCE_DECLARE_NON_COPYABLE (GuestPlugin)
};
} // namespace brellin
