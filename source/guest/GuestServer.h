// The guest's side of one Brellin instance: hosts the plug-in with HostedPlugin (the same audio
// path, bus fitting, automation points and LV2 settling as in the DAW's process), answers the
// instance's calls on the message thread, runs its blocks on a serving thread of its own, and
// tells it of the plug-in's own changes. Made once by brellin-guest's main.
#pragma once

#include "engine/GuestChannel.h"
#include "engine/GuestProtocol.h"
#include "engine/HostedPlugin.h"
#include "guest/GuestEditorHost.h"
#include "platform/MessageThreadWakeup.h"
#include "platform/SharedMemory.h"

#include <atomic>
#include <memory>
#include <thread>

namespace brellin::guest
{
class Server final : private HostedPlugin::Owner
{
public:
    /** memory holds the Block; controlFd is the control channel's end. */
    Server (platform::SharedMemory memory, int controlFd);
    ~Server() override;

    /** Starts reading the control channel; the process ends when the instance closes it. */
    void start();

private:
    class PlayHead final : public juce::AudioPlayHead
    {
    public:
        juce::Optional<PositionInfo> getPosition() const override { return position; }
        juce::Optional<PositionInfo> position;
    };

    void read();
    /** Message thread. */
    void handle (Channel::Message);
    void reply (std::uint32_t id, const juce::ValueTree&);
    juce::ValueTree answerLoad (const juce::ValueTree& args, std::uint32_t id);
    juce::ValueTree describeInstance();
    juce::var currentValues();
    void addProcessorInfo (juce::ValueTree&);
    void forwardValues (const juce::var&);
    void sendProcessorInfo();

    /** How long before the next block is due the serving thread wakes to spin, and how long past
        it it spins before it sleeps until the block comes; at most this share of the time
        between blocks, so that the spin costs at most that share of a core. */
    static constexpr int wakeLeadUs = 60;
    static constexpr int lateSpinUs = 40;
    static constexpr double spinShare = 0.08;

    /** The serving thread: waits for each block, runs it, answers. */
    void serve();
    /** One block from the shared Block through the hosted plug-in, and its answer back. */
    void runBlock() noexcept;

    // HostedPlugin::Owner
    void beforeSwap() override {}
    void slotsChanged (const SlotValues*, bool) override {}
    void loadStarted (const juce::PluginDescription&) override {}
    void loadFinished (const juce::PluginDescription&, HostedPlugin::LoadOutcome, const juce::String& error) override;
    void unloaded() override {}
    void hostedEnded (bool) override {}
    void hostedParameterChanged (int index, float value) override;
    void hostedGestureChanged (int index, bool starting) override;
    void hostedProcessorChanged() noexcept override { processorChanges.request(); }
    /** The DAW's values of the block, forwarded before it runs. The serving thread. */
    void forwardBlockValues() noexcept;

    platform::SharedMemory memory;
    Block& block;
    Channel channel;
    std::unique_ptr<HostedPlugin> hosted;
    std::unique_ptr<EditorHost> editorHost; // the plug-in's editor while the instance shows it
    int loadingId = -1; // the load call waiting for its answer; message thread
    int dawIns = 2, dawOuts = 2;
    bool producesMidi = false;
    std::atomic<bool> quietChanges { false }; // while a restore moves the values: the reply carries them
    platform::MessageThreadWakeup processorChanges { [this] { sendProcessorInfo(); } };

    std::thread reader;
    std::thread serving;

    // The serving thread's.
    PlayHead playHead;
    juce::MidiBuffer midi;
    std::array<float*, maxChannels> channels {};
    SlotValues before {};
    std::array<std::atomic<float>, SlotCount> current {};

    JUCE_DECLARE_NON_COPYABLE (Server)
};
} // namespace brellin::guest
