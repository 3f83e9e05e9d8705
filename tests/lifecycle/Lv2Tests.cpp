// LV2 plug-ins that use the LV2 worker (avldrums loads its drum kit in a worker job on its first
// block): destroying or re-creating an instance while its work is queued or running, and offline
// renders, which must have the worker's results in the block that asked for them. Through JUCE's
// LV2 hosting directly, and through Brellin's own swaps and unloads with audio running. Run under
// AddressSanitizer by tools/sanitize.sh address.
#include "lifecycle/LifecycleSupport.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <random>
#include <thread>

namespace brellin::test
{
namespace
{
constexpr auto avldrums = "http://gareus.org/oss/lv2/avldrums#BlackPearl";
constexpr auto mdaJx10 = "http://drobilla.net/plugins/mda/JX10";
constexpr double rate = 48000.0;
constexpr int blockSize = 256;

/** The description JUCE's LV2 format gives the plug-in, or an empty one when it is not installed. */
juce::PluginDescription describeLv2 (const char* uri)
{
    juce::LV2PluginFormat format;
    juce::OwnedArray<juce::PluginDescription> found;
    format.findAllTypesForFile (found, uri);
    return found.isEmpty() ? juce::PluginDescription() : *found[0];
}

std::unique_ptr<juce::AudioPluginInstance> createLv2 (const juce::PluginDescription& desc)
{
    juce::LV2PluginFormat format;
    juce::String error;
    auto instance = format.createInstanceFromDescription (desc, rate, blockSize, error);
    EXPECT_NE (instance, nullptr) << error;
    return instance;
}

/** One block with a snare hit (General MIDI drums, channel 10); true when it made a sound. */
bool hitSnare (juce::AudioPluginInstance& instance)
{
    juce::AudioBuffer<float> buffer (juce::jmax (instance.getTotalNumInputChannels(), instance.getTotalNumOutputChannels()),
                                     blockSize);
    buffer.clear();
    juce::MidiBuffer midi;
    midi.addEvent (juce::MidiMessage::noteOn (10, 38, (juce::uint8) 127), 0);
    instance.processBlock (buffer, midi);
    return buffer.getMagnitude (0, 0, blockSize) > 0.001f;
}

/** Another instance of the plug-in playing on its own audio thread meanwhile: it shares JUCE's
    worker thread with the instances the test destroys, and takes its responses from it. */
class PlayingElsewhere
{
public:
    explicit PlayingElsewhere (const juce::PluginDescription& desc) : instance (createLv2 (desc))
    {
        instance->prepareToPlay (rate, blockSize);
        audio = std::thread ([this] {
            while (! stop)
            {
                sounded = hitSnare (*instance) || sounded;
                std::this_thread::sleep_for (std::chrono::milliseconds (2));
            }
        });
    }

    ~PlayingElsewhere()
    {
        stop = true;
        audio.join();
    }

    std::atomic<bool> stop { false }, sounded { false };

private:
    std::unique_ptr<juce::AudioPluginInstance> instance;
    std::thread audio;
};
} // namespace

TEST (Lv2Worker, SwapAndUnloadWhileWorking)
{
    const auto desc = describeLv2 (avldrums);

    if (desc.fileOrIdentifier.isEmpty())
        GTEST_SKIP() << "avldrums.lv2 is not installed (apt-get install avldrums.lv2)";

    // The kit loads in a worker job scheduled by the first block, and its response arrives in a
    // later block: each way of ending the instance meets that job queued, running or answered.
    enum class End
    {
        destroyAtOnce,        // the job still queued (or just taken)
        destroyWhileRunning,  // a few ms in: the kit is being read
        prepareAgain,         // prepareToPlay re-creates the plug-in with its job outstanding
        destroyAfterResponse, // the response queued, no block has taken it
    };

    const PlayingElsewhere other (desc);
    std::mt19937 random (13);

    for (int round = 0; round < 12; ++round)
    {
        for (const auto end : { End::destroyAtOnce, End::destroyWhileRunning, End::prepareAgain, End::destroyAfterResponse })
        {
            auto instance = createLv2 (desc);
            ASSERT_NE (instance, nullptr);
            instance->prepareToPlay (rate, blockSize);
            hitSnare (*instance);

            switch (end)
            {
                case End::destroyAtOnce:
                    break;
                case End::destroyWhileRunning:
                    std::this_thread::sleep_for (std::chrono::microseconds (random() % 8000));
                    break;
                case End::prepareAgain:
                    instance->prepareToPlay (rate, blockSize);
                    hitSnare (*instance);
                    instance->prepareToPlay (rate, blockSize);
                    break;
                case End::destroyAfterResponse:
                    std::this_thread::sleep_for (std::chrono::milliseconds (60));
                    break;
            }

            instance.reset();
        }
    }

    // The instance that stayed got its own kit all along.
    EXPECT_TRUE (pumpUntil ([&] { return other.sounded.load(); }));
}

TEST (Lv2Worker, OfflineWorkIsDoneInTheBlock)
{
    const auto desc = describeLv2 (avldrums);

    if (desc.fileOrIdentifier.isEmpty())
        GTEST_SKIP() << "avldrums.lv2 is not installed (apt-get install avldrums.lv2)";

    // Offline, the worker's job runs in the block that schedules it: the kit that the first block
    // asks for plays in the second (realtime, it loads in the background for many blocks). The
    // host may say so before preparing (which re-creates the plug-in) or after.
    for (const bool beforePrepare : { true, false })
    {
        SCOPED_TRACE (beforePrepare ? "offline before prepareToPlay" : "offline after prepareToPlay");
        auto instance = createLv2 (desc);
        ASSERT_NE (instance, nullptr);

        if (beforePrepare)
            instance->setNonRealtime (true);

        instance->prepareToPlay (rate, blockSize);

        if (! beforePrepare)
            instance->setNonRealtime (true);

        hitSnare (*instance);
        EXPECT_TRUE (hitSnare (*instance));
    }
}

TEST (Lv2Worker, BrellinSwapsAndUnloadsWhileItWorks)
{
    const auto drums = describeLv2 (avldrums);
    const auto synth = describeLv2 (mdaJx10);

    if (drums.fileOrIdentifier.isEmpty() || synth.fileOrIdentifier.isEmpty())
        GTEST_SKIP() << "avldrums.lv2 or mda-lv2 is not installed";

    // The DAW's audio thread runs blocks all along; the message thread swaps avldrums in (its
    // kit starts loading in its first block), then out for mda JX10 or for nothing, at once or a
    // few blocks later.
    HostProcessor p;
    prepareStereo (p, rate, blockSize);
    std::atomic<bool> stop { false };
    std::atomic<int> blocks { 0 };
    std::thread audio ([&] {
        juce::AudioBuffer<float> buffer (2, blockSize);
        juce::MidiBuffer midi;

        while (! stop)
        {
            buffer.clear();
            midi.clear();
            midi.addEvent (juce::MidiMessage::noteOn (10, 38, (juce::uint8) 100), 0);
            p.processBlock (buffer, midi);
            ++blocks;
            std::this_thread::sleep_for (std::chrono::milliseconds (1));
        }
    });

    for (int round = 0; round < 16; ++round)
    {
        ASSERT_TRUE (loadAndWait (p, drums)) << p.status();
        const auto seen = blocks.load();
        pumpUntil ([&] { return blocks.load() > seen + (round % 4); });

        if (round % 2 == 0)
        {
            ASSERT_TRUE (loadAndWait (p, synth)) << p.status();
        }
        else
        {
            p.unloadPlugin();
            pumpFor (round % 3);
        }
    }

    stop = true;
    audio.join();
    EXPECT_GT (blocks.load(), 16);
}
} // namespace brellin::test
