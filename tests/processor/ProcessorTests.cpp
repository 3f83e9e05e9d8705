// The processor's layouts, its audio path with and without a hosted plug-in, its preparation
// rules, and the audio thread's promise: no waiting, no allocation once prepared.
#include "support/TestSeam.h"
#include "TestPlugins.h"
#include "editor/HostEditor.h"
#include "lifecycle/LifecycleSupport.h"
#include "plugin/HostProcessor.h"
#include "support/AllocationCounter.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <functional>
#include <thread>

namespace brellin::test
{
namespace
{
using Set = juce::AudioChannelSet;

/** Puts p on the given DAW layout and prepares it. */
void prepare (HostProcessor& p, Set in, Set out, double rate = 48000.0, int block = 256)
{
    // The instrument build has no input bus, and JUCE refuses a layout whose number of buses
    // differs from the processor's, so in is ignored there.
    auto l = juce::AudioProcessor::BusesLayout();
    if (! isInstrumentBuild())
        l.inputBuses.add (in);
    l.outputBuses.add (out);
    // The layout is set before the preparation, since prepareToPlay is where the channel counts
    // are taken up. A failed assertion returns from this helper only, leaving p unprepared.
    ASSERT_TRUE (p.setBusesLayout (l));
    p.prepareToPlay (rate, block);
}

/** An effect with configurable channel counts whose output shows what it received: every output
    channel k = (input channel min(k, ins-1)) * 2 + 0.1 * (k + 1). */
class Probe final : public TestPluginBase
{
public:
    Probe (int insIn, int outsIn)
        : TestPluginBase (props (insIn, outsIn)), ins (insIn), outs (outsIn)
    {
        name = "Probe";
    }

    // Static so that the base class can be initialised from it; other plug-ins in this file use it
    // as well. A count of 0 adds no bus at all instead of a disabled one.
    static BusesProperties props (int ins, int outs)
    {
        BusesProperties b;
        if (ins > 0)
            b = b.withInput ("In", Set::canonicalChannelSet (ins), true);
        if (outs > 0)
            b = b.withOutput ("Out", Set::canonicalChannelSet (outs), true);
        return b;
    }

    bool isBusesLayoutSupported (const BusesLayout& l) const override
    {
        // With only its own counts accepted, fitting cannot change the Probe to suit the DAW.
        // Differences in channel counts must then be bridged by the host's routing, which is what
        // the tests want to see.
        return l.getMainInputChannels() == ins && l.getMainOutputChannels() == outs;
    }

    void processBlock (juce::AudioBuffer<float>& b, juce::MidiBuffer& midi) override
    {
        ++blocks;
        lastMidiEvents = midi.getNumEvents();
        lastChannels = b.getNumChannels();
        lastSamples = b.getNumSamples();
        // Inputs and outputs share the block, so the input is copied before an output overwrites
        // it: with 1 in and 2 out, output 1 reads input 0 after output 0 was written. At least one
        // cleared channel exists, so a Probe without inputs reads silence.
        juce::AudioBuffer<float> in (juce::jmax (1, ins), b.getNumSamples());
        in.clear();
        for (int k = 0; k < ins; ++k)
            in.copyFrom (k, 0, b, k, 0, b.getNumSamples());

        // An input sample of 0.25 on every channel gives 0.6 on output 0 and 0.7 on output 1. The
        // different offsets make swapped or duplicated channels visible.
        for (int k = 0; k < outs; ++k)
            for (int i = 0; i < b.getNumSamples(); ++i)
                b.setSample (k, i, 2.0f * in.getSample (juce::jmin (k, juce::jmax (0, ins - 1)), i) + 0.1f * (float) (k + 1));
    }
    using juce::AudioProcessor::processBlock;

    int ins, outs;
    std::atomic<int> blocks { 0 };
    // The value -1 means that no block has arrived yet; it cannot be mistaken for a block with no
    // events, channels or samples.
    int lastMidiEvents = -1;
    int lastChannels = -1, lastSamples = -1;
};

/** What a Probe with pIns inputs and pOuts outputs, hosted on the DAW's hostIns and hostOuts,
    leaves in the DAW's output channel ch at sample i for the DAW's input. */
float probeOutput (const juce::AudioBuffer<float>& input, int hostIns, int hostOuts, int pIns, int pOuts, int ch, int i)
{
    // What the plug-in received on input k, then produced on output j.
    auto received = [&] (int k) {
        // With no DAW input, as in the instrument build, the plug-in hears silence. Otherwise the
        // last DAW channel feeds the inputs beyond it, so a mono track reaches both inputs of a
        // stereo plug-in.
        if (hostIns == 0 || pIns == 0)
            return 0.0f;
        return input.getSample (juce::jmin (k, hostIns - 1), i);
    };
    auto produced = [&] (int j) {
        return 2.0f * received (juce::jmin (j, juce::jmax (0, pIns - 1))) + 0.1f * (float) (j + 1);
    };

    if (pOuts == 0)
        return 0.0f;
    // A mono DAW output gets the mean of the first two plug-in outputs: 0.6 and 0.7 become 0.65.
    // No outputs was handled above, so there are at least two here.
    if (hostOuts == 1 && pOuts != 1)
        return 0.5f * produced (0) + 0.5f * produced (1);
    // The last plug-in output serves the DAW channels beyond it, so a mono plug-in is heard on
    // both sides.
    return produced (juce::jmin (ch, pOuts - 1));
}

/** Hosts plugin, fitted to p's channels and prepared as p was (rate and block size). */
void hostPrepared (HostProcessor& p, std::unique_ptr<juce::AudioProcessor> plugin, double rate, int block)
{
    auto inst = wrapAsInstance (std::move (plugin));
    // Fitting comes before preparing, so that the plug-in is prepared on its final channel counts,
    // and the swap comes last, so that p receives it ready to run.
    p.configureBuses (*inst);
    inst->prepareToPlay (rate, block);
    p.swapIn (std::move (inst), {});
}

// The returned pointer is borrowed: ownership moves to p with the swap, so use it only while p
// still hosts this plug-in.
Probe* hostProbe (HostProcessor& p, int ins, int outs, double rate = 48000.0, int block = 256)
{
    auto probe = std::make_unique<Probe> (ins, outs);
    auto* raw = probe.get();
    hostPrepared (p, std::move (probe), rate, block);
    return raw;
}

/** A plug-in that runs only on its own channel counts and halves what its block holds, without
    allocating. */
class Halver final : public TestPluginBase
{
public:
    // Needed beside Probe because Probe makes a buffer in each block, which would spoil a count of
    // allocations.
    Halver (int insIn, int outsIn) : TestPluginBase (Probe::props (insIn, outsIn)), ins (insIn), outs (outsIn) {}

    bool isBusesLayoutSupported (const BusesLayout& l) const override
    {
        return l.getMainInputChannels() == ins && l.getMainOutputChannels() == outs;
    }

    void processBlock (juce::AudioBuffer<float>& b, juce::MidiBuffer&) override { b.applyGain (0.5f); }
    using juce::AudioProcessor::processBlock;

private:
    int ins, outs;
};

/** Stereo pass-through that moves its one parameter from its audio thread on every block, in a
    gesture: begin, a new value, end, as some plug-ins' own automation does. */
class AudioThreadDrag final : public TestPluginBase
{
public:
    AudioThreadDrag() : TestPluginBase (Probe::props (2, 2))
    {
        // The processor owns the parameter once it is added; knob is only a pointer for
        // processBlock to use.
        addParameter (knob = new juce::AudioParameterFloat (juce::ParameterID { "knob", 1 }, "Knob", 0.0f, 1.0f, 0.0f));
    }

    void processBlock (juce::AudioBuffer<float>&, juce::MidiBuffer&) override
    {
        knob->beginChangeGesture();
        // The value starts at 0 and then alternates, 0.75, 0.25, 0.75, so each block sends a real
        // change. The range is 0 to 1, which makes the plain value and the normalised one the same
        // number.
        knob->setValueNotifyingHost (knob->get() < 0.5f ? 0.75f : 0.25f);
        knob->endChangeGesture();
    }

    using juce::AudioProcessor::processBlock;

    juce::AudioParameterFloat* knob;
};

/** A plug-in that takes mono or stereo on each side, made with the given main buses, and counts
    the layouts it is asked about. */
struct Counting final : TestPluginBase
{
    explicit Counting (Set in = Set::stereo(), Set out = Set::stereo())
        : TestPluginBase (BusesProperties().withInput ("In", in, true).withOutput ("Out", out, true))
    {
    }
    void processBlock (juce::AudioBuffer<float>&, juce::MidiBuffer&) override {}
    using juce::AudioProcessor::processBlock;
    bool isBusesLayoutSupported (const BusesLayout& l) const override
    {
        // Counting the questions shows whether a preparation touched the layout at all, even if it
        // ended on the same one. The counter is mutable because JUCE declares this method const.
        ++queries;
        // A disabled bus has 0 channels and so passes too, which lets an instrument build turn the
        // input off.
        return l.getMainOutputChannels() <= 2 && l.getMainInputChannels() <= 2;
    }
    mutable int queries = 0;
};
} // namespace

// One table serves both builds, each reading its own column. The layouts are only asked about and
// never applied, so the order of the rows does not matter.
TEST (Layouts, TableOfTheVariant)
{
    HostProcessor p;
    struct Case
    {
        Set in, out;
        bool effect, instrument;
    };
    const Case cases[] = {
        { Set::mono(), Set::mono(), true, false },
        { Set::mono(), Set::stereo(), true, false },
        { Set::stereo(), Set::stereo(), true, false },
        { Set::stereo(), Set::mono(), false, false },
        { Set::create5point1(), Set::create5point1(), false, false },
        { Set::stereo(), Set::create5point1(), false, false },
        { Set::disabled(), Set::stereo(), false, true },
        { Set::disabled(), Set::mono(), false, true },
        { Set::disabled(), Set::disabled(), false, false },
        { Set::disabled(), Set::create5point1(), false, false },
    };

    for (const auto& c : cases)
    {
        juce::AudioProcessor::BusesLayout l;
        l.inputBuses.add (c.in);
        l.outputBuses.add (c.out);
        const auto expected = isInstrumentBuild() ? c.instrument : c.effect;
        EXPECT_EQ (p.isBusesLayoutSupported (l), expected) << c.in.getDescription() << " -> " << c.out.getDescription();
    }

    // A missing main input counts as disabled.
    juce::AudioProcessor::BusesLayout noInput;
    // Without an input bus in the layout, the effect must refuse and the instrument must accept,
    // just as for the disabled rows above.
    noInput.outputBuses.add (Set::stereo());
    EXPECT_EQ (p.isBusesLayoutSupported (noInput), isInstrumentBuild());
}

TEST (Identity, NameMidiAndPrograms)
{
    HostProcessor p { HostEditor::factory() };
    EXPECT_EQ (p.getName(), isInstrumentBuild() ? "Brellin Instrument" : "Brellin FX");
    EXPECT_TRUE (p.acceptsMidi());
    EXPECT_FALSE (p.producesMidi());
    EXPECT_TRUE (p.hasEditor());
    EXPECT_EQ (p.getNumPrograms(), 1);
    EXPECT_EQ (p.getCurrentProgram(), 0);
    EXPECT_EQ (p.getProgramName (0), "Predefinito"); // a program list needs a named program
    EXPECT_EQ (p.status(), "Nessun plugin caricato");
    EXPECT_EQ (p.getBusCount (true), isInstrumentBuild() ? 0 : 1);
    EXPECT_EQ (p.getBusCount (false), 1);
    EXPECT_EQ (p.getBus (false, 0)->getName(), "Output");
    if (! isInstrumentBuild())
    {
        EXPECT_EQ (p.getBus (true, 0)->getName(), "Input");
    }
    {
        // Before the DAW's first prepare a plug-in is fitted to stereo, the effect's input too.
        auto fitted = wrapAsInstance (std::make_unique<Counting> (Set::mono(), Set::mono()));
        // The plug-in starts in mono, so finding stereo afterwards shows that the fitting acted
        // and did not merely leave the buses alone.
        p.configureBuses (*fitted);
        EXPECT_EQ (fitted->getChannelLayoutOfBus (false, 0), Set::stereo());
        EXPECT_EQ (fitted->getChannelLayoutOfBus (true, 0), isInstrumentBuild() ? Set::disabled() : Set::stereo());
    }
    // An ASSERT, as the lines below index into the list. The tests' Audio Unit format is what
    // makes it three.
    ASSERT_EQ (p.formats().getNumFormats(), 3);
    EXPECT_EQ (p.formats().getFormat (0)->getName(), "AudioUnit");
    EXPECT_EQ (p.formats().getFormat (1)->getName(), "VST3");
    EXPECT_EQ (p.formats().getFormat (2)->getName(), "LV2");

    std::unique_ptr<juce::AudioProcessorEditor> editor (p.createEditorIfNeeded());
    EXPECT_NE (editor, nullptr);
    // The caller owns the editor and deletes it while p is alive, since an editor refers to its
    // processor.
    editor.reset();
}

TEST (Fallback, NothingHostedStereo)
{
    HostProcessor p;
    prepare (p, Set::stereo(), Set::stereo());
    juce::AudioBuffer<float> buffer (2, 256), input (2, 256);
    fillTestSignal (buffer);
    // Processing works in place, so the input has to be kept for the comparison.
    input.makeCopyOf (buffer);
    juce::MidiBuffer midi;
    midi.addEvent (juce::MidiMessage::noteOn (1, 60, 0.8f), 3);

    p.processBlock (buffer, midi);

    // With nothing hosted the event stays in the DAW's buffer.
    EXPECT_EQ (midi.getNumEvents(), 1);
    for (int ch = 0; ch < 2; ++ch)
        for (int i = 0; i < 256; ++i)
            ASSERT_EQ (buffer.getSample (ch, i), isInstrumentBuild() ? 0.0f : input.getSample (ch, i));
}

TEST (Fallback, MonoInStereoOut)
{
    if (isInstrumentBuild())
        GTEST_SKIP() << "the instrument has no input";

    HostProcessor p;
    prepare (p, Set::mono(), Set::stereo());
    juce::AudioBuffer<float> buffer (2, 128);
    fillTestSignal (buffer);
    buffer.clear (1, 0, 128);
    // Channel 1 now holds three times channel 0, for instance 0.6 where the input is 0.2. A
    // fallback that left it alone would fail below, as both outputs must equal channel 0.
    buffer.addFrom (1, 0, buffer, 0, 0, 128, 3.0f); // junk in the output-only channel
    juce::AudioBuffer<float> input;
    input.makeCopyOf (buffer);
    juce::MidiBuffer midi;

    p.processBlock (buffer, midi);

    for (int i = 0; i < 128; ++i)
    {
        ASSERT_EQ (buffer.getSample (0, i), input.getSample (0, i));
        ASSERT_EQ (buffer.getSample (1, i), input.getSample (0, i));
    }
}

TEST (Fallback, BusyLockTakesFallbackWithoutWaiting)
{
    HostProcessor p;
    prepare (p, Set::stereo(), Set::stereo());
    // A plug-in is hosted and ready, so only the held lock can keep it from running.
    auto* probe = hostProbe (p, 2, 2);

    LockHeldElsewhere holder (HostProcessorTestSeam::instanceLock (p));

    juce::AudioBuffer<float> buffer (2, 256), input;
    fillTestSignal (buffer);
    input.makeCopyOf (buffer);
    juce::MidiBuffer midi;
    const auto before = probe->blocks.load();
    const auto start = juce::Time::getMillisecondCounterHiRes();

    for (int i = 0; i < 50; ++i)
    {
        // The buffer is refilled each time, because the block before has written its result over
        // it.
        buffer.makeCopyOf (input);
        p.processBlock (buffer, midi);
    }

    // Measured before the lock is released, so the time covers only blocks that met a held lock.
    // The bound of 1000 ms for 50 blocks leaves 20 ms for each.
    const auto elapsed = juce::Time::getMillisecondCounterHiRes() - start;
    holder.release();

    EXPECT_EQ (probe->blocks.load(), before) << "the hosted plug-in ran while the lock was held";
    EXPECT_LT (elapsed, 1000.0) << "blocks waited for the lock";
    for (int i = 0; i < 256; ++i)
        ASSERT_EQ (buffer.getSample (1, i), isInstrumentBuild() ? 0.0f : input.getSample (1, i));
}

TEST (HostedPath, ChannelAdaptation)
{
    struct Case
    {
        const char* what;
        Set dawIn, dawOut;
        int pIns, pOuts;
    };
    // The counts are the plug-in's own, and Probe refuses others. In the second row an input of
    // 0.2 gives outputs of 0.5 and 0.6, and the single DAW channel must carry 0.55.
    const Case cases[] = {
        { "mono DAW input into a stereo plug-in", Set::mono(), Set::stereo(), 2, 2 },
        { "stereo plug-in into a mono DAW output", Set::mono(), Set::mono(), 2, 2 },
        { "mono plug-in into a stereo output", Set::stereo(), Set::stereo(), 1, 1 },
        { "a plug-in with no outputs", Set::stereo(), Set::stereo(), 2, 0 },
        { "stereo to stereo", Set::stereo(), Set::stereo(), 2, 2 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        HostProcessor p;
        prepare (p, c.dawIn, c.dawOut);
        hostProbe (p, c.pIns, c.pOuts);

        // Read from p and not from the row, because the instrument build has no inputs whatever
        // dawIn says.
        const auto hostIns = p.getTotalNumInputChannels();
        const auto hostOuts = p.getTotalNumOutputChannels();
        // The DAW's one buffer carries inputs and outputs, so it needs as many channels as the
        // larger of the two.
        juce::AudioBuffer<float> buffer (juce::jmax (hostIns, hostOuts), 256), input;
        fillTestSignal (buffer);
        input.makeCopyOf (buffer);
        juce::MidiBuffer midi;
        p.processBlock (buffer, midi);

        for (int i = 0; i < 256; ++i)
            for (int ch = 0; ch < hostOuts; ++ch)
                ASSERT_NEAR (buffer.getSample (ch, i), probeOutput (input, hostIns, hostOuts, c.pIns, c.pOuts, ch, i), 1.0e-6f)
                    << "channel " << ch << " sample " << i;
    }
}

TEST (HostedPath, MidiReachesThePlugin)
{
    HostProcessor p;
    prepare (p, Set::stereo(), Set::stereo());
    auto* probe = hostProbe (p, 2, 2);
    // The block of 64 samples is shorter than the 256 prepared, and both events lie inside it.
    juce::AudioBuffer<float> buffer (2, 64);
    buffer.clear();
    juce::MidiBuffer midi;
    midi.addEvent (juce::MidiMessage::noteOn (1, 60, 0.8f), 0);
    midi.addEvent (juce::MidiMessage::noteOff (1, 60), 10);
    p.processBlock (buffer, midi);
    EXPECT_EQ (probe->lastMidiEvents, 2);
}

TEST (HostedPath, BlockLongerThanPreparedRunsWhole)
{
    // A DAW may send a block longer than it prepared for: the plug-in gets all of it, on the DAW's
    // buffer (its channels are the DAW's) or on a block of its own channels.
    struct Case
    {
        const char* what;
        int pIns, pOuts, channelsReceived;
    };
    // The last column is the larger of the plug-in's two counts, since its block must hold both
    // inputs and outputs.
    const Case cases[] = {
        { "on the DAW's buffer", 2, 2, 2 },
        { "on a block of its own, one channel", 1, 1, 1 },
        { "on a block of its own, more channels than the DAW's", 2, 4, 4 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        HostProcessor p;
        prepare (p, Set::stereo(), Set::stereo(), 44100.0, 64);
        auto* probe = hostProbe (p, c.pIns, c.pOuts, 44100.0, 64);

        const auto hostIns = p.getTotalNumInputChannels();
        juce::AudioBuffer<float> buffer (2, 1000), input;
        fillTestSignal (buffer);
        input.makeCopyOf (buffer);
        juce::MidiBuffer midi;
        p.processBlock (buffer, midi);

        // Also shows that the block was not cut up: pieces of 64 would end with one of 40 samples,
        // and that would be the size recorded last.
        EXPECT_EQ (probe->lastSamples, 1000);
        EXPECT_EQ (probe->lastChannels, c.channelsReceived);
        for (int ch = 0; ch < 2; ++ch)
            for (int i = 0; i < 1000; ++i)
                ASSERT_NEAR (buffer.getSample (ch, i), probeOutput (input, hostIns, 2, c.pIns, c.pOuts, ch, i), 1.0e-6f)
                    << "channel " << ch << " sample " << i;
    }
}

TEST (Prepare, BlockSizeFloorAndReconfiguration)
{
    HostProcessor p;
    // With nothing hosted the next load is prepared so; with a plug-in hosted, it is.
    p.prepareToPlay (96000.0, 0);
    // The preparation above asked for a block size of 0; the load must turn it into 1, and so must
    // the negative size sent to the hosted plug-in further down.
    ASSERT_TRUE (loadAndWait (p, fixtureDesc ("fixture_trigain")));
    EXPECT_EQ (p.hostedInstance()->getBlockSize(), 1);
    EXPECT_EQ (p.hostedInstance()->getSampleRate(), 96000.0);
    p.prepareToPlay (48000.0, -5);
    EXPECT_EQ (p.hostedInstance()->getBlockSize(), 1);
    EXPECT_EQ (p.hostedInstance()->getSampleRate(), 48000.0);

    // A hosted plug-in that counts its layout changes.
    auto counting = std::make_unique<Counting>();
    auto* raw = counting.get();
    // Swapped in directly, without configureBuses, so the plug-in keeps the stereo buses it was
    // made with.
    p.swapIn (wrapAsInstance (std::move (counting)), {});
    auto* wrapped = p.hostedInstance();

    // Cleared so that only questions asked by the next preparation count.
    raw->queries = 0;
    p.prepareToPlay (48000.0, 256); // same channel counts as before: no reconfiguration
    EXPECT_EQ (raw->queries, 0);
    EXPECT_EQ (wrapped->getSampleRate(), 48000.0);
    EXPECT_EQ (wrapped->getBlockSize(), 256);

    // The DAW changes the layout: the next prepare reconfigures once.
    juce::AudioProcessor::BusesLayout mono;
    if (! isInstrumentBuild())
        mono.inputBuses.add (Set::mono());
    mono.outputBuses.add (Set::mono());
    // The hosted plug-in is expected on the new channel counts only after the preparation that
    // follows.
    ASSERT_TRUE (p.setBusesLayout (mono));
    p.prepareToPlay (48000.0, 256);
    // One reconfiguration may ask about several layouts, so the exact number is left open.
    EXPECT_GT (raw->queries, 0);
    EXPECT_EQ (wrapped->getTotalNumOutputChannels(), 1);
    EXPECT_EQ (wrapped->getTotalNumInputChannels(), isInstrumentBuild() ? 0 : 1);

    // Preparing again on the same mono layout must ask nothing, which shows that the new counts
    // were remembered.
    raw->queries = 0;
    p.prepareToPlay (48000.0, 256);
    EXPECT_EQ (raw->queries, 0);
}

TEST (Prepare, ConfigureBusesDisablesExtraBusesAndFallsBackToStereo)
{
    // A plug-in with a sidechain input and a second output that only runs in stereo.
    struct Picky final : TestPluginBase
    {
        Picky()
            : TestPluginBase (BusesProperties().withInput ("In", Set::stereo(), true).withInput ("Side", Set::stereo(), true).withOutput ("Out", Set::stereo(), true).withOutput ("Aux", Set::stereo(), true))
        {
        }
        void processBlock (juce::AudioBuffer<float>&, juce::MidiBuffer&) override {}
        using juce::AudioProcessor::processBlock;
        bool isBusesLayoutSupported (const BusesLayout& l) const override
        {
            // Only the main buses are judged, so turning the side input and the second output off
            // is accepted. A disabled main input passes as well, but a mono output does not.
            return l.getMainOutputChannelSet() == Set::stereo()
                   && (l.getMainInputChannelSet() == Set::stereo() || l.getMainInputChannelSet().isDisabled());
        }
    };

    HostProcessor p;
    juce::AudioProcessor::BusesLayout mono;
    if (! isInstrumentBuild())
        mono.inputBuses.add (Set::mono());
    mono.outputBuses.add (Set::mono());
    // Sets the mono target before the plug-in is fitted. The effect build first wants mono on both
    // sides and the instrument build a mono output with the input off; the plug-in refuses either
    // because of its output.
    ASSERT_TRUE (p.setBusesLayout (mono));
    p.prepareToPlay (48000.0, 128);

    auto inst = wrapAsInstance (std::make_unique<Picky>());
    p.configureBuses (*inst);

    const auto l = inst->getBusesLayout();
    EXPECT_EQ (l.getChannelSet (false, 0), Set::stereo()) << "mono refused, retried in stereo";
    EXPECT_TRUE (l.getChannelSet (false, 1).isDisabled());
    EXPECT_TRUE (l.getChannelSet (true, 1).isDisabled());
    // The retry puts the effect's main input to stereo; the instrument's keeps what the plug-in had.
    EXPECT_EQ (l.getChannelSet (true, 0), Set::stereo());
}

TEST (AudioThread, NoAllocationAfterPrepare)
{
    if (! ScopedAllocationCount::available())
        GTEST_SKIP() << "the sanitizer's allocator is not counted";

    struct Case
    {
        const char* what;
        Set daw;
        // A factory and not an instance, so that each plug-in is made only when its own row runs.
        std::function<std::unique_ptr<juce::AudioProcessor>()> make; // none: nothing hosted
    };
    const Case cases[] = {
        { "nothing hosted", Set::stereo(), nullptr },
        { "on the DAW's buffer", Set::stereo(), [] { return std::make_unique<TriGain>(); } },
        { "a mono plug-in on a block of its own", Set::stereo(), [] { return std::make_unique<Halver> (1, 1); } },
        { "a stereo plug-in on a mono track", Set::mono(), [] { return std::make_unique<Halver> (2, 2); } },
        { "a plug-in moving a parameter in a gesture", Set::stereo(), [] { return std::make_unique<AudioThreadDrag>(); } },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        HostProcessor p;
        prepare (p, c.daw, c.daw, 48000.0, 512);
        if (c.make != nullptr)
        {
            // Hosted directly rather than loaded, and prepared with the same rate and block size
            // as p, so nothing remains to be set up when the first block arrives.
            hostPrepared (p, c.make(), 48000.0, 512);
            ASSERT_NE (p.hostedInstance(), nullptr);
        }

        const auto channels = c.daw.size();
        juce::AudioBuffer<float> buffer (channels, 512);
        juce::MidiBuffer midi;
        // Space for events is reserved here, before the counting starts.
        midi.ensureSize (1024);
        fillTestSignal (buffer);

        // On a thread of its own, as a DAW's audio thread is: a plug-in's changes made there take
        // the way to the message thread.
        std::size_t allocations = 0;
        std::thread audio ([&] {
            // Created inside the thread, so the work of starting that thread is not counted.
            const ScopedAllocationCount counter;
            // No length exceeds the 512 prepared, since the promise covers prepared sizes only.
            // They go from the full block down to one sample and up again, so a change of length
            // must not allocate either.
            for (const auto n : { 512, 100, 1, 511 })
            {
                // The view refers to the existing samples and copies none; JUCE keeps the pointers
                // for this few channels inside the object, so the test adds no allocation of its
                // own.
                juce::AudioBuffer<float> view (buffer.getArrayOfWritePointers(), channels, n);
                p.processBlock (view, midi);
            }
            allocations = counter.count();
        });
        // The join orders the thread's write before the read below, so allocations needs no
        // atomic.
        audio.join();
        EXPECT_EQ (allocations, 0u);
    }
}

TEST (Timer, TailAndLatencyFollowTheHostedPlugin)
{
    struct Tail final : TestPluginBase
    {
        Tail() : TestPluginBase (BusesProperties().withInput ("In", Set::stereo(), true).withOutput ("Out", Set::stereo(), true))
        {
            // Set in the constructor, before the plug-in is wrapped, so the latency has to be
            // picked up from its current value and not from a later change.
            setLatencySamples (77);
        }
        void processBlock (juce::AudioBuffer<float>&, juce::MidiBuffer&) override {}
        using juce::AudioProcessor::processBlock;
        double getTailLengthSeconds() const override { return 2.5; }
    };

    HostProcessor p;
    EXPECT_EQ (p.getTailLengthSeconds(), 0.0);
    // The values are checked right after the swap and right after the unload, with no message loop
    // in between, so both must be up to date when those calls return.
    p.swapIn (wrapAsInstance (std::make_unique<Tail>()), {});
    EXPECT_EQ (p.getTailLengthSeconds(), 2.5);
    EXPECT_EQ (p.getLatencySamples(), 77);
    p.unloadPlugin();
    EXPECT_EQ (p.getTailLengthSeconds(), 0.0);
    EXPECT_EQ (p.getLatencySamples(), 0);
}
} // namespace brellin::test
