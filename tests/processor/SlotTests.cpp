// The 128 proxy slots: identity, names, texts, and values in both directions with the echo guard.
#include "support/TestSeam.h"
#include "TestPlugins.h"
#include "engine/ForwardGuard.h"
#include "plugin/HostProcessor.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <thread>

namespace brellin::test
{
namespace
{
/** Counts what the DAW would hear about a processor's parameters. */
struct DawListener final : juce::AudioProcessorListener
{
    // Kept in arrival order, so a test can check how often a change was heard as well as its index
    // and value.
    void audioProcessorParameterChanged (juce::AudioProcessor*, int index, float value) override
    {
        changes.push_back ({ index, value });
    }
    void audioProcessorChanged (juce::AudioProcessor*, const ChangeDetails& d) override
    {
        // Other kinds of change detail are left out, so the count moves only when the names or
        // other facts about the parameters are announced.
        if (d.parameterInfoChanged)
            ++infoChanges;
    }
    // One vector holds both kinds of gesture in the order they come. The offset of 1000 keeps
    // index 0 readable, since its begin is 1000 and its end is -1000, where a bare sign could not
    // tell them apart.
    void audioProcessorParameterChangeGestureBegin (juce::AudioProcessor*, int index) override { gestures.push_back (index + 1000); }
    void audioProcessorParameterChangeGestureEnd (juce::AudioProcessor*, int index) override { gestures.push_back (-index - 1000); }

    std::vector<std::pair<int, float>> changes;
    std::vector<int> gestures;
    int infoChanges = 0;
};

/** A parameter that counts the values it is given and can report a change from inside setValue. */
struct CountingParam final : juce::AudioParameterFloat
{
    // With a range of 0 to 1 the plain value equals the normalised one, so tests compare without
    // converting. The default of 0.25 is also what a slot must show right after binding.
    CountingParam (const juce::String& id, const juce::String& nameIn)
        : juce::AudioParameterFloat (juce::ParameterID { id, 1 }, nameIn, 0.0f, 1.0f, 0.25f) {}

    // AudioParameterFloat calls this from each setValue, even when the value stays the same, so
    // the size of received is the number of deliveries.
    void valueChanged (float v) override
    {
        received.push_back (v);
        // The listeners are called while setValue is still running, on the same thread, which is
        // the case the echo guard has to handle.
        if (reportFromSetValue)
            sendValueChangedMessageToListeners (v);
    }

    std::vector<float> received;
    bool reportFromSetValue = false;
};

struct ManyParams final : TestPluginBase
{
    explicit ManyParams (int count)
        : TestPluginBase (BusesProperties().withInput ("In", juce::AudioChannelSet::stereo(), true).withOutput ("Out", juce::AudioChannelSet::stereo(), true))
    {
        for (int i = 0; i < count; ++i)
        {
            // Ids count from 0 and names from 1, so the parameter at index 127 is "q127" with the
            // name "Param 128".
            auto* param = new CountingParam ("q" + juce::String (i), "Param " + juce::String (i + 1));
            params.push_back (param);
            // The processor takes ownership here. The vector only observes, so its pointers live
            // as long as the plug-in does.
            addParameter (param);
        }
    }
    void processBlock (juce::AudioBuffer<float>&, juce::MidiBuffer&) override {}
    using juce::AudioProcessor::processBlock;

    std::vector<CountingParam*> params;
};

// Takes the raw pointer before the plug-in is moved into the processor, so the caller can still
// reach its parameters. Use it only while p hosts this plug-in, not after the next swap or unload.
ManyParams* hostMany (HostProcessor& p, int count)
{
    auto plugin = std::make_unique<ManyParams> (count);
    auto* raw = plugin.get();
    p.swapIn (wrapAsInstance (std::move (plugin)), {});
    return raw;
}
} // namespace

TEST (Slots, NewProcessorTable)
{
    HostProcessor p;
    const auto& params = p.getParameters();
    ASSERT_EQ (params.size(), SlotCount);

    for (int i = 0; i < SlotCount; ++i)
    {
        // The list holds base class pointers, and the checks below read members of SlotParam, so a
        // failed cast has to stop the test first.
        auto* slot = dynamic_cast<SlotParam*> (params[i]);
        ASSERT_NE (slot, nullptr);
        // The position in JUCE's list and the slot number must agree, because the DAW's listeners
        // are given that position as the index.
        EXPECT_EQ (slot, (&p.slot (i)));
        EXPECT_EQ (slot->index, i);
        EXPECT_EQ (slot->getParameterIndex(), i);
        EXPECT_EQ (slot->getParameterID(), "p" + juce::String (i + 1));
        EXPECT_EQ (slot->paramID, "p" + juce::String (i + 1));
        EXPECT_EQ (slot->getName (100), "- " + juce::String (i + 1));
        EXPECT_EQ (slot->getValue(), 0.0f);
        EXPECT_EQ (slot->getDefaultValue(), 0.0f);
        EXPECT_EQ (slot->getLabel(), "");
        EXPECT_EQ (slot->getText (slot->getValue(), 100), "0%");
        EXPECT_TRUE (slot->isAutomatable());
        EXPECT_FALSE (slot->isDiscrete());
        EXPECT_EQ (HostProcessorTestSeam::boundParams (p)[i], nullptr);
    }

    EXPECT_EQ (HostProcessorTestSeam::boundParams (p).size(), SlotCount);

    // The hashed VST3 id of "p1".
    EXPECT_EQ (juce::String ("p1").hashCode() & 0x7fffffff, 3521);
}

TEST (Slots, NameLengthsAndPercentTexts)
{
    HostProcessor p;
    // Slot 11 is called "- 12" while unbound, so two characters leave "- " and three leave "- 1".
    // A length of zero or below gives an empty name.
    EXPECT_EQ (p.slot (11).getName (2), "- ");
    EXPECT_EQ (p.slot (11).getName (0), "");
    EXPECT_EQ (p.slot (11).getName (-1), "");
    EXPECT_EQ (p.slot (11).getName (3), "- 1");

    struct Case
    {
        float value;
        const char* text;
    };
    // The exact halves go to the even number: 12.5 becomes 12 and 37.5 becomes 38. The length of 2
    // does not shorten these texts, as "100%" comes back whole.
    for (const auto& c : { Case { 0.5f, "50%" }, Case { 0.0f, "0%" }, Case { 1.0f, "100%" }, Case { 0.125f, "12%" },
                           Case { 0.375f, "38%" }, Case { 0.994f, "99%" }, Case { 0.006f, "1%" } })
        EXPECT_EQ (p.slot (0).getText (c.value, 2), c.text) << c.value;
}

TEST (Slots, ValueForText)
{
    HostProcessor p;
    struct Case
    {
        const char* text;
        float value;
    };
    // The leading number is read, divided by 100 and held within 0 to 1, so "150" gives 1 and "-3"
    // gives 0. Leading blanks, a plus sign, an exponent and trailing text are accepted, and text
    // without a number gives 0.
    for (const auto& c : { Case { "50%", 0.5f }, Case { "  25", 0.25f }, Case { "150", 1.0f }, Case { "-3", 0.0f },
                           Case { "abc", 0.0f }, Case { "", 0.0f }, Case { "12.5e0 dB", 0.125f }, Case { "+7", 0.07f } })
        EXPECT_FLOAT_EQ (p.slot (0).getValueForText (c.text), c.value) << '"' << c.text << '"';
}

TEST (Slots, BindingFollowsTheHostedPlugin)
{
    HostProcessor p;
    DawListener daw;
    p.addListener (&daw);

    auto tri = std::make_unique<TriGain>();
    p.swapIn (wrapAsInstance (std::move (tri)), {});

    EXPECT_EQ (p.slot (0).getName (100), "Gain");
    EXPECT_EQ (p.slot (1).getName (100), "Offset");
    EXPECT_EQ (p.slot (2).getName (100), TriGain::longName().substring (0, 64));
    // Also proves that the plug-in's own name is long enough to be cut, which the comparison above
    // would not show.
    EXPECT_EQ (p.slot (2).getName (100).length(), 64);
    EXPECT_FLOAT_EQ (p.slot (0).getValue(), 0.5f);
    EXPECT_FLOAT_EQ (p.slot (1).getValue(), 0.5f);
    EXPECT_EQ (p.slot (3).getName (100), "- 4");
    EXPECT_EQ (HostProcessorTestSeam::boundParams (p)[3], nullptr);
    EXPECT_EQ (p.slot (127).getName (100), "- 128");
    EXPECT_EQ (daw.infoChanges, 1);

    // 200 parameters: only the first 128 are bound; the rest are never heard.
    auto* many = hostMany (p, 200);
    // The count is cumulative: one notice for the whole swap, not one for each of the 128 slots.
    EXPECT_EQ (daw.infoChanges, 2);
    EXPECT_EQ (p.slot (127).getName (100), "Param 128");
    EXPECT_FLOAT_EQ (p.slot (127).getValue(), 0.25f);
    daw.changes.clear();
    // Index 150 has no slot, while 127 below is the last one that has, so the pair pins the limit
    // from both sides.
    many->params[150]->setValueNotifyingHost (0.9f);
    EXPECT_TRUE (daw.changes.empty());
    many->params[127]->setValueNotifyingHost (0.9f);
    ASSERT_EQ (daw.changes.size(), 1u);
    EXPECT_EQ (daw.changes[0].first, 127);

    // Unload: every slot unbound again, and the DAW is told.
    p.unloadPlugin();
    EXPECT_EQ (daw.infoChanges, 3);
    for (int i = 0; i < SlotCount; ++i)
    {
        EXPECT_EQ (HostProcessorTestSeam::boundParams (p)[i], nullptr);
        EXPECT_EQ (p.slot (i).getName (100), "- " + juce::String (i + 1));
        // The 0.9 that slot 127 took from the plug-in must not outlive the binding.
        EXPECT_EQ (p.slot (i).getValue(), 0.0f);
    }

    p.removeListener (&daw);
}

TEST (Slots, DawToPluginOnceWithoutEcho)
{
    for (const auto synchronousReport : { false, true })
    {
        SCOPED_TRACE (synchronousReport ? "plug-in reports from inside setValue" : "quiet plug-in");
        HostProcessor p;
        auto* many = hostMany (p, 3);
        many->params[1]->reportFromSetValue = synchronousReport;
        many->params[1]->received.clear();

        DawListener daw;
        p.addListener (&daw);
        // setValue does not itself notify listeners, unlike setValueNotifyingHost, so anything the
        // listener records here is an echo.
        p.slot (1).setValue (0.3f);
        // Removed before the assertions, because a failed ASSERT returns at once and the listener
        // is destroyed before p.
        p.removeListener (&daw);

        ASSERT_EQ (many->params[1]->received.size(), 1u);
        EXPECT_FLOAT_EQ (many->params[1]->received[0], 0.3f);
        EXPECT_FLOAT_EQ (p.slot (1).getValue(), 0.3f);
        EXPECT_TRUE (daw.changes.empty()) << "an echo went back to the DAW";
        // A guard left active would make later reports from this thread be ignored.
        EXPECT_FALSE (ForwardGuard::active());
    }
}

TEST (Slots, DawChangesNeverWaitAndAreNeverLost)
{
    HostProcessor p;
    auto* many = hostMany (p, 3);
    many->params[0]->received.clear();

    // The audio path busy (a block running, a prepare): the change is forwarded at once all the
    // same, and the message thread still has the bound text.
    const auto boundText = static_cast<juce::AudioProcessorParameter*> (many->params[0])->getText (0.8f, 10);
    {
        // If setValue or getText waited for this lock, the scope could not end and the test would
        // hang.
        LockHeldElsewhere audioPath (HostProcessorTestSeam::instanceLock (p));
        p.slot (0).setValue (0.6f);
        // An unbound slot would answer "80%", so equality with the parameter's own text shows that
        // the binding is still used.
        EXPECT_EQ (p.slot (0).getText (0.8f, 10), boundText);
    }
    ASSERT_EQ (many->params[0]->received.size(), 1u);
    EXPECT_FLOAT_EQ (many->params[0]->received[0], 0.6f);

    // The binding being changed: stored, and forwarded by the next block.
    {
        LockHeldElsewhere swap (HostProcessorTestSeam::bindingLock (p));
        p.slot (0).setValue (0.8f);
    }
    EXPECT_FLOAT_EQ (p.slot (0).getValue(), 0.8f);
    // Releasing the lock forwards nothing by itself; the value stays in the slot until a block
    // runs.
    EXPECT_EQ (many->params[0]->received.size(), 1u);

    p.prepareToPlay (48000.0, 64);
    juce::AudioBuffer<float> buffer (2, 64);
    buffer.clear();
    juce::MidiBuffer midi;
    p.processBlock (buffer, midi);
    ASSERT_EQ (many->params[0]->received.size(), 2u);
    EXPECT_FLOAT_EQ (many->params[0]->received[1], 0.8f);
    p.processBlock (buffer, midi);
    EXPECT_EQ (many->params[0]->received.size(), 2u) << "forwarded once";
}

TEST (Slots, AChangeThatWaitedNeverOverridesALaterOneNorReachesTheNextPlugin)
{
    HostProcessor p;
    auto* many = hostMany (p, 3);
    p.prepareToPlay (48000.0, 64);
    juce::AudioBuffer<float> buffer (2, 64);
    buffer.clear();
    juce::MidiBuffer midi;
    many->params[1]->received.clear();

    // Waits for a block, then the DAW moves on and the binding is free: the block that follows
    // must not bring the older value back.
    {
        LockHeldElsewhere swap (HostProcessorTestSeam::bindingLock (p));
        p.slot (1).setValue (0.2f);
    }
    // This write gets through directly and must also cancel the 0.2 that waits. Otherwise the
    // block would deliver a second, older value.
    p.slot (1).setValue (0.4f);
    p.processBlock (buffer, midi);
    ASSERT_EQ (many->params[1]->received.size(), 1u);
    EXPECT_FLOAT_EQ (many->params[1]->received[0], 0.4f);

    // Waits while a swap binds another plug-in: it was meant for the one that went.
    {
        LockHeldElsewhere swap (HostProcessorTestSeam::bindingLock (p));
        p.slot (1).setValue (0.9f);
    }
    auto* next = hostMany (p, 3);
    // Whatever arrived during the swap is dropped, so only the block below can add an entry.
    next->params[1]->received.clear();
    p.processBlock (buffer, midi);
    EXPECT_TRUE (next->params[1]->received.empty());
}

TEST (Slots, PluginToDawOnceWithTolerance)
{
    HostProcessor p;
    auto* many = hostMany (p, 3);
    DawListener daw;
    p.addListener (&daw);

    many->params[0]->setValueNotifyingHost (0.7f);
    ASSERT_EQ (daw.changes.size(), 1u);
    EXPECT_EQ (daw.changes[0].first, 0);
    EXPECT_FLOAT_EQ (daw.changes[0].second, 0.7f);
    EXPECT_FLOAT_EQ (p.slot (0).getValue(), 0.7f);

    // Within 1e-6 of the slot: ignored.
    HostProcessorTestSeam::hostedParameterChanged (p, 0, 0.7000005f);
    // The two values differ by about 0.0000005, which a float near 0.7 can still represent, so the
    // tolerance is what drops the report.
    EXPECT_EQ (daw.changes.size(), 1u);

    // Out of range and guarded reports: ignored.
    HostProcessorTestSeam::hostedParameterChanged (p, -1, 0.2f);
    HostProcessorTestSeam::hostedParameterChanged (p, 128, 0.2f);
    {
        // The value 0.1 is far from the slot's 0.7, so the tolerance cannot be what stops this
        // report; only the guard can.
        const ForwardGuard guard;
        HostProcessorTestSeam::hostedParameterChanged (p, 0, 0.1f);
    }
    EXPECT_EQ (daw.changes.size(), 1u);

    // Reported from another thread, as plug-ins do.
    std::thread ([&] { HostProcessorTestSeam::hostedParameterChanged (p, 2, 0.4f); }).join();
    // The thread was joined before this read, so the listener's vector is not touched from two
    // threads at once.
    EXPECT_EQ (daw.changes.size(), 2u);
    EXPECT_FLOAT_EQ (p.slot (2).getValue(), 0.4f);

    p.removeListener (&daw);
}

TEST (Slots, GesturesReachTheDaw)
{
    HostProcessor p;
    auto* many = hostMany (p, 3);
    DawListener daw;
    p.addListener (&daw);

    many->params[2]->beginChangeGesture();
    many->params[2]->endChangeGesture();
    // Index 200 has no slot, so this begin must add nothing to the two entries expected below.
    HostProcessorTestSeam::hostedGestureChanged (p, 200, true);

    ASSERT_EQ (daw.gestures.size(), 2u);
    EXPECT_EQ (daw.gestures[0], 1002);
    EXPECT_EQ (daw.gestures[1], -1002);
    p.removeListener (&daw);
}

TEST (Slots, ForwardGuardNestsPerThread)
{
    EXPECT_FALSE (ForwardGuard::active());
    {
        const ForwardGuard outer;
        {
            const ForwardGuard inner;
            EXPECT_TRUE (ForwardGuard::active());
            // Starts as true, so the false expected below can only come from the other thread.
            bool other = true;
            std::thread ([&] { other = ForwardGuard::active(); }).join();
            EXPECT_FALSE (other);
        }
        // The end of the inner guard must not end the outer one, so a plain flag cleared by each
        // destructor would fail here.
        EXPECT_TRUE (ForwardGuard::active());
    }
    EXPECT_FALSE (ForwardGuard::active());
}
} // namespace brellin::test
