// The DAW's audio thread allocates nothing while a plug-in runs in a guest: not GuestPlugin's
// hand-over, not HostedPlugin around it, with the DAW's values and automation points in every
// block, and not once the guest has gone (every block then passes its input).
#include "host/ProcessAllocations.h"
#include "guest/GuestRig.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <csignal>

namespace brellin::test
{
TEST (GuestAllocations, NoneOnTheAudioThread)
{
    if (! ProcessAllocationCount::available())
        GTEST_SKIP() << "sanitizer builds bring their own allocator";

    struct Case
    {
        const char* label;
        const char* fixture;
        bool killed;
    };
    const Case cases[] = {
        { "Tri Gain, values", "fixture_trigain", false },
        { "Point Log, points", "fixture_pointlog", false },
        { "Tri Gain, guest gone", "fixture_trigain", true },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.label);
        GuestRig rig;
        auto* guest = rig.loadInGuest (describeVst3 (fixtureBundle (c.fixture)));
        ASSERT_NE (guest, nullptr) << rig.error;

        if (c.killed)
        {
            ::kill (guest->guestProcessId(), SIGKILL);
            ASSERT_TRUE (pumpUntil ([&] { return guest->hasGuestEnded(); }, 2000));
        }

        const auto daw = [&] (int block) {
            rig.hosted.forward (0, 0.3f + 0.01f * (float) (block % 10));
            rig.setPoints ({ { 1, 64, 0.25f + 0.01f * (float) (block % 9) }, { 1, 200, 0.5f } });
        };
        rig.run (16, true, daw); // warmed up

        std::size_t onAudioThread = 0;
        std::string first;
        juce::AudioBuffer<float> buffer (2, GuestRig::blockSize);
        juce::MidiBuffer midi;
        midi.ensureSize (1024);

        std::thread audio ([&] {
            ProcessAllocationCount count;

            for (int b = 0; b < 200; ++b)
            {
                fillTestSignal (buffer, b);
                daw (b);
                rig.hosted.process (buffer, midi, 2, 2, nullptr, true);
            }

            count.stop();
            onAudioThread = count.onThisThread();
            first = count.firstAllocation();
        });

        audio.join();
        EXPECT_EQ (onAudioThread, 0u) << first;
        EXPECT_EQ (guest->missedBlocks(), 0u);
    }
}
} // namespace brellin::test
