// A HostedPlugin as the DAW's Brellin holds one, hosting a plug-in either in this process or in a
// guest process through a GuestPlugin, with the DAW's threads around it: blocks run on an audio
// thread of their own, saves on another thread, and the test's thread is the message thread.
#pragma once

#include "engine/GuestPlugin.h"
#include "engine/HostedPlugin.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <mutex>
#include <vector>

namespace brellin::test
{
/** brellin-guest as the built effect bundle ships it. */
juce::File guestProgram();

/** The description JUCE's LV2 format gives a URI, or an empty one. */
juce::PluginDescription describeLv2Uri (const char* uri);

/** The process ids of this process's children running brellin-guest. */
std::vector<int> guestChildren();

class GuestRig final : private HostedPlugin::Owner
{
public:
    static constexpr double rate = 48000.0;
    static constexpr int blockSize = 512;

    explicit GuestRig (HostedPlugin::Kind = HostedPlugin::Kind::effect, int blockSizeIn = blockSize);
    ~GuestRig() override;

    /** Loads desc in this process; false when it failed. Message thread. */
    bool loadInProcess (const juce::PluginDescription&, const juce::MemoryBlock& state = {});
    /** Loads desc in a guest, hosted as HostedPlugin hosts what it creates; null when it failed
        (error says why). Message thread. */
    GuestPlugin* loadInGuest (const juce::PluginDescription&, const juce::MemoryBlock& state = {});

    struct Run
    {
        std::vector<float> output; // every block's channels, one after the other
        std::vector<float> input;
    };

    /** Runs blocks of the test signal on an audio thread of its own (an instrument's has no input,
        and middle C held from the first block to the twelfth); beforeBlock (on that thread) may
        forward values or set points for the block. pauseMs between blocks, as real time. */
    Run run (int blocks, bool offline, const std::function<void (int block)>& beforeBlock = {}, int pauseMs = 0);

    /** The automation points the next block carries (at most 256), and the values before them. */
    void setPoints (std::initializer_list<SlotPoint>);

    /** The plug-in part of a save, made on a DAW thread while this one pumps the message loop. */
    juce::MemoryBlock saveOnDawThread();

    HostedPlugin hosted;
    juce::String error;
    std::vector<std::pair<int, float>> changesSeen() const;
    /** How often the hosted instance said its latency, tail or parameters changed. */
    std::atomic<int> hostedSeen { 0 };

private:
    void beforeSwap() override {}
    void slotsChanged (const SlotValues*, bool) override {}
    void loadStarted (const juce::PluginDescription&) override {}
    void loadFinished (const juce::PluginDescription&, HostedPlugin::LoadOutcome, const juce::String&) override;
    void unloaded() override {}
    void hostedEnded (bool) override {}
    void hostedParameterChanged (int index, float value) override;
    void hostedGestureChanged (int, bool) override {}
    void hostedProcessorChanged() noexcept override;
    /** The points setPoints gave, for the next block only. */
    SlotPoints takePoints() noexcept;

    const HostedPlugin::Kind rigKind;
    const int blockLength;
    std::atomic<int> finishedLoads { 0 };
    std::atomic<bool> lastLoadHosted { false };
    mutable std::mutex changesLock;
    std::vector<std::pair<int, float>> changes;
    std::array<SlotPoint, 256> points {};
    int numPoints = 0;
    bool pointsTaken = false;
    SlotValues before {}, held {};
};
} // namespace brellin::test
