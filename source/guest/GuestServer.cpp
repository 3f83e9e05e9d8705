/*
 * Runs a hosted plug-in with three threads. A reader takes messages off the control channel and
 * passes them to the message thread, where handle works on the plug-in and sends any reply. A
 * serving thread waits for audio blocks in shared memory, runs them in place and signals them
 * done. A load has to come first: its reply waits for loadFinished, which also starts the serving
 * thread. The threads share the latest slot values through the atomics in current, so a block
 * starts from what messages, the plug-in itself or earlier blocks last set.
 */
#include "guest/GuestServer.h"

#include "engine/ForwardGuard.h"
#include "engine/ProjectState.h"
#include "platform/GuestProcess.h"

#include <ctime>
#include <unistd.h>

namespace brellin::guest
{
// The block reference is taken from the memory member after the parameter has been moved into it,
// so memory must stay declared before block in the class.
Server::Server (platform::SharedMemory memoryIn, int controlFd)
    : memory (std::move (memoryIn)),
      block (*static_cast<Block*> (memory.data())),
      channel (controlFd)
{
    // These pointers lead straight into the shared block, so the plug-in's output lands there
    // without a copy.
    for (int ch = 0; ch < maxChannels; ++ch)
        channels[(size_t) ch] = block.audio[ch];

    // MidiBuffer keeps a position and a size beside each event's bytes, so the reserve is larger
    // than the bytes alone.
    midi.ensureSize ((size_t) maxMidiBytes * 2);
}

Server::~Server() = default;

void Server::start()
{
    // To be called once: assigning over a thread that is still running would terminate the
    // process.
    reader = std::thread ([this] { read(); });
}

void Server::read()
{
    for (Channel::Message message;;)
    {
        // Blocks this thread until something arrives, which is why the channel is not read on the
        // message thread.
        const auto got = channel.receive (message);

        // The instance has gone (or its Brellin with it): so does this process, at once.
        if (got == Channel::Received::ended)
            ::_exit (0);

        // The lambda takes its own copy, because the loop reuses message for the next receive.
        // Replies are dropped here, as the guest makes no calls that wait for one.
        if (got == Channel::Received::message && message.kind != Kind::reply)
            juce::MessageManager::callAsync ([this, message] { handle (message); });
    }
}

void Server::reply (std::uint32_t id, const juce::ValueTree& tree)
{
    // The id is that of the call being answered, so the instance can match the two even when a
    // load's reply comes late.
    channel.send (Kind::reply, id, tree);
}

//==============================================================================
void Server::handle (Channel::Message message)
{
    const auto& args = message.tree;
    juce::ValueTree answer (ids::answer);
    // Null both before a load and while one is still under way, when hosted exists but has no
    // instance yet. The cases below therefore test the one they use.
    auto* instance = hosted != nullptr ? hosted->instance() : nullptr;

    // Cases that break send answer at the end; cases that return send nothing, or leave the reply
    // to come later.
    switch (message.kind)
    {
        case Kind::load:
            // A valid tree is a refusal and goes back at once. An invalid one means that loading
            // has begun and loadFinished will reply under this id.
            answer = answerLoad (args, message.id);

            if (! answer.isValid())
                return; // answered once the plug-in has loaded

            break;

        case Kind::prepare:
            if (hosted != nullptr)
            {
                // Released before the layout is touched, since JUCE expects bus layouts to change
                // only while a processor is not prepared.
                hosted->release();

                if (instance != nullptr)
                {
                    const auto layout = layoutFromVar (args[ids::layout]);

                    // A layout whose bus counts differ from the plug-in's is passed over: one
                    // input bus given for a plug-in with two leaves its layout as it was, and the
                    // prepare below still runs.
                    if (layout.inputBuses.size() == instance->getBusCount (true) && layout.outputBuses.size() == instance->getBusCount (false))
                        instance->setBusesLayout (layout);
                }

                // The channel counts of the load: the layout the instance chose is applied above,
                // and HostedPlugin fits nothing anew.
                hosted->prepare ((double) args[ids::rate], (int) args[ids::block], dawIns, dawOuts);
            }

            // The reply goes out even with nothing hosted; it then carries no processor values.
            addProcessorInfo (answer);
            break;

        case Kind::release:
            if (hosted != nullptr)
                hosted->release();

            return;

        case Kind::getState:
            // Values the instance sends along are set first, so that the state saved below
            // includes them.
            forwardValues (args[ids::values]);

            if (hosted != nullptr)
            {
                // Serves only to carry the state out of saveInto; nothing but its pluginState is
                // sent.
                ProjectState project;
                hosted->saveInto (project);
                answer.setProperty (ids::state, project.pluginState, nullptr);
            }

            break;

        case Kind::setState:
            if (hosted != nullptr && instance != nullptr)
            {
                ProjectState project;
                project.hasPlugin = true;
                // The restore is given the description of the plug-in already hosted, so the
                // message needs to bring the state alone.
                project.plugin = hosted->description();

                // (An empty block is not copied: JUCE's copy of one passes memcpy a null pointer.)
                if (const auto* state = args[ids::state].getBinaryData(); state != nullptr && state->getSize() > 0)
                    project.pluginState = *state;

                // Set around the restore only: parameter changes reported on this thread meanwhile
                // update current but send no event, and addProcessorInfo puts the resulting values
                // in the reply.
                quietChanges = true;
                hosted->restore (project);
                quietChanges = false;
            }

            addProcessorInfo (answer);
            break;

        case Kind::text:
            if (hosted != nullptr)
            {
                juce::String text;

                // Without a text for this slot the reply still goes out, lacking the property.
                if (hosted->textFor ((int) args[ids::index], (float) args[ids::value], 1024, text))
                    answer.setProperty (ids::text, text, nullptr);
            }

            break;

        case Kind::valueForText:
            if (hosted != nullptr)
            {
                const auto index = (int) args[ids::index];

                // The range is checked before the slot is looked up. A slot with no parameter
                // bound gives a reply without a value.
                if (index >= 0 && index < SlotCount)
                    if (auto* p = hosted->boundParameter (index))
                        answer.setProperty (ids::value, p->getValueForText (args[ids::text].toString()), nullptr);
            }

            break;

        case Kind::layoutSupported:
            // With no instance the test stops at the null check and the answer is false.
            answer.setProperty (ids::ok, instance != nullptr && instance->checkBusesLayoutSupported (layoutFromVar (args[ids::layout])), nullptr);
            break;

        case Kind::setValues:
            forwardValues (args[ids::values]);
            return;

        case Kind::tail:
            if (hosted != nullptr)
            {
                hosted->updateTail();
                answer.setProperty (ids::latency, hosted->latencySamples(), nullptr);
                answer.setProperty (ids::tail, hosted->tailSeconds(), nullptr);
            }

            break;

        case Kind::openEditor:
            // The old editor must go before another is opened: JUCE's createEditorIfNeeded returns
            // an editor that still exists, and two hosts would then own the same one.
            editorHost.reset();

            if (instance != nullptr)
                editorHost = EditorHost::open (*instance);

            if (editorHost != nullptr)
                answer = editorHost->describe();
            else
                answer.setProperty (ids::ok, false, nullptr);

            break;

        case Kind::closeEditor:
            editorHost.reset();
            return;

        case Kind::editorSize:
            if (editorHost != nullptr)
                editorHost->askSize ((int) args[ids::width], (int) args[ids::height]);

            return;

        case Kind::setNonRealtime:
            if (hosted != nullptr)
                hosted->setNonRealtime ((bool) args[ids::on]);

            return;

        // Kinds that the guest itself sends; if one arrives here it is ignored.
        case Kind::reply:
        case Kind::parameterChanged:
        case Kind::gestureChanged:
        case Kind::processorChanged:
            return;
    }

    reply (message.id, answer);
}

// Returns a refusal to send now, or an invalid tree once the load has started. The remaining work
// is then done by loadFinished.
juce::ValueTree Server::answerLoad (const juce::ValueTree& args, std::uint32_t id)
{
    juce::ValueTree failed (ids::answer);
    failed.setProperty (ids::ok, false, nullptr);

    const auto xml = juce::parseXML (args[ids::desc].toString());
    juce::PluginDescription desc;

    // hosted is not reset after a failed load, so a second load is refused in that case too.
    if (hosted != nullptr || xml == nullptr || ! desc.loadFromXml (*xml))
        return failed; // one plug-in per guest

    const auto kind = (bool) args[ids::instrument] ? HostedPlugin::Kind::instrument : HostedPlugin::Kind::effect;
    // Inputs may be none, but there is at least one output: a request for 0 and 0 becomes 0 and 1.
    // Later prepare calls use these same counts.
    dawIns = juce::jlimit (0, maxChannels, (int) args[ids::input]);
    dawOuts = juce::jlimit (1, maxChannels, (int) args["outputs"]);

    // Owner is a private base, so the conversion to it has to be made in the class's own code.
    hosted.reset (new HostedPlugin (static_cast<HostedPlugin::Owner&> (*this), kind));
    hosted->prepare ((double) args[ids::rate], (int) args[ids::block], dawIns, dawOuts);

    juce::MemoryBlock state;

    if (const auto* s = args[ids::state].getBinaryData(); s != nullptr && s->getSize() > 0)
        state = *s;

    // Set before load is called, because loadFinished ignores any outcome that comes while this is
    // negative, including one reported from within load.
    loadingId = (int) id;
    hosted->load (desc, state);
    return {};
}

void Server::loadFinished (const juce::PluginDescription&, HostedPlugin::LoadOutcome outcome, const juce::String& error)
{
    // No load call is waiting, so there is nobody to answer. This also keeps the serving thread
    // from being started twice.
    if (loadingId < 0)
        return;

    const auto id = (std::uint32_t) loadingId;
    loadingId = -1;

    // After a failure the instance gets the outcome and the error text, and no serving thread is
    // started.
    if (outcome != HostedPlugin::LoadOutcome::hosted || hosted->instance() == nullptr)
    {
        juce::ValueTree answer (ids::answer);
        answer.setProperty (ids::ok, false, nullptr);
        answer.setProperty (ids::outcome, (int) outcome, nullptr);
        answer.setProperty (ids::error, error, nullptr);
        reply (id, answer);
        return;
    }

    // Filled before the serving thread exists, as its first block reads these as the values in
    // force before it.
    for (int i = 0; i < SlotCount; ++i)
        if (auto* p = hosted->boundParameter (i))
            current[(size_t) i].store (p->getValue());

    // A plain bool is enough: it is written before the thread that reads it is created, and
    // creating a thread makes earlier writes visible to it.
    producesMidi = hosted->instance()->producesMidi();
    reply (id, describeInstance());
    serving = std::thread ([this] { serve(); });
}

juce::ValueTree Server::describeInstance()
{
    // Called only after loadFinished has checked that there is an instance.
    auto& p = *hosted->instance();
    juce::ValueTree answer (ids::answer);
    answer.setProperty (ids::ok, true, nullptr);
    answer.setProperty (ids::desc, p.getPluginDescription().createXml()->toString(), nullptr);
    answer.setProperty (ids::acceptsMidi, p.acceptsMidi(), nullptr);
    answer.setProperty (ids::producesMidi, p.producesMidi(), nullptr);
    answer.setProperty (ids::midiEffect, p.isMidiEffect(), nullptr);
    answer.setProperty (ids::hasEditor, p.hasEditor(), nullptr);

    juce::ValueTree buses (ids::buses);

    // Input buses are listed first, then output buses, each in index order.
    for (const auto isInput : { true, false })
    {
        for (int i = 0; i < p.getBusCount (isInput); ++i)
        {
            const auto* bus = p.getBus (isInput, i);
            juce::ValueTree b (ids::bus);
            b.setProperty (ids::input, isInput, nullptr);
            b.setProperty (ids::name, bus->getName(), nullptr);
            b.setProperty (ids::defaultLayout, channelSetToVar (bus->getDefaultLayout()), nullptr);
            b.setProperty (ids::current, channelSetToVar (bus->getCurrentLayout()), nullptr);
            buses.appendChild (b, nullptr);
        }
    }

    answer.appendChild (buses, nullptr);

    juce::ValueTree params (ids::params);
    const auto& list = p.getParameters();

    // Parameters past SlotCount have no slot and are left out.
    for (int i = 0; i < juce::jmin (SlotCount, list.size()); ++i)
    {
        const auto* param = list.getUnchecked (i);
        juce::ValueTree info (ids::param);
        const auto* hostedParam = dynamic_cast<const juce::HostedAudioProcessorParameter*> (param);
        // A parameter without an ID of its own gets its index as text, so the eighth is "7".
        info.setProperty (ids::id, hostedParam != nullptr ? hostedParam->getParameterID() : juce::String (i), nullptr);
        info.setProperty (ids::name, param->getName (1024), nullptr);
        info.setProperty (ids::label, param->getLabel(), nullptr);
        info.setProperty (ids::defaultValue, param->getDefaultValue(), nullptr);
        info.setProperty (ids::value, param->getValue(), nullptr);
        info.setProperty (ids::steps, param->getNumSteps(), nullptr);
        info.setProperty (ids::discrete, param->isDiscrete(), nullptr);
        info.setProperty (ids::boolean, param->isBoolean(), nullptr);
        info.setProperty (ids::automatable, param->isAutomatable(), nullptr);
        info.setProperty (ids::meta, param->isMetaParameter(), nullptr);
        info.setProperty (ids::inverted, param->isOrientationInverted(), nullptr);
        info.setProperty (ids::category, (int) param->getCategory(), nullptr);

        // The texts the DAW asks for first: the current value's and, for a parameter of a few
        // steps, every step's.
        juce::Array<juce::var> texts;
        // The list is flat: each value is followed directly by its text.
        const auto addText = [&] (float v) {
            texts.add (v);
            texts.add (param->getText (v, 1024));
        };

        addText (param->getValue());
        const auto steps = param->getNumSteps();

        // Five steps give 0, 0.25, 0.5, 0.75 and 1. The lower limit of 2 keeps the division from
        // being by zero, and the upper one bounds the size of the reply.
        if (param->isDiscrete() && steps >= 2 && steps <= 32)
            for (int k = 0; k < steps; ++k)
                addText ((float) k / (float) (steps - 1));

        info.setProperty (ids::texts, texts, nullptr);
        params.appendChild (info, nullptr);
    }

    answer.appendChild (params, nullptr);
    addProcessorInfo (answer);
    return answer;
}

juce::var Server::currentValues()
{
    std::array<BlockValue, SlotCount> values;
    int count = 0;

    // Slots without a parameter are skipped and the rest packed together, so each entry carries
    // its slot index.
    if (hosted != nullptr)
        for (int i = 0; i < SlotCount; ++i)
            if (auto* p = hosted->boundParameter (i))
                values[(size_t) count++] = { i, p->getValue() };

    return valuesToVar (values.data(), count);
}

void Server::addProcessorInfo (juce::ValueTree& answer)
{
    if (hosted == nullptr)
        return;

    // Refreshed first, so that the tail read below is up to date.
    hosted->updateTail();
    answer.setProperty (ids::latency, hosted->latencySamples(), nullptr);
    answer.setProperty (ids::tail, hosted->tailSeconds(), nullptr);
    answer.setProperty (ids::values, currentValues(), nullptr);
}

// The message thread's counterpart of forwardBlockValues, for values that come with a call instead
// of a block.
void Server::forwardValues (const juce::var& values)
{
    std::array<BlockValue, SlotCount> list;
    const auto count = valuesFromVar (values, list.data(), SlotCount);

    for (int i = 0; i < count && hosted != nullptr; ++i)
    {
        const auto [index, value] = list[(size_t) i];

        if (index >= 0 && index < SlotCount)
        {
            hosted->forward (index, value);
            // Stored here because hostedParameterChanged ignores what a forward causes, and the
            // next block would otherwise start from the old value.
            current[(size_t) index].store (value);
        }
    }
}

// Run through processorChanges, so that a change the plug-in reports on another thread is read and
// sent from the message thread.
void Server::sendProcessorInfo()
{
    if (hosted == nullptr)
        return;

    hosted->updateTail();
    const ProcessorEvent e { hosted->latencySamples(), 0, hosted->tailSeconds() };
    channel.sendEvent (Kind::processorChanged, &e, sizeof (e));
}

//==============================================================================
void Server::hostedParameterChanged (int index, float value)
{
    // What a forward of ours caused is no change of the plug-in's own; nor is what a restore moves.
    if (ForwardGuard::active() || index < 0 || index >= SlotCount)
        return;

    // Kept even during a restore, since the next block takes its starting values from here.
    current[(size_t) index].store (value);

    // Only changes on the message thread are held back; one reported by another thread during a
    // restore is still sent.
    if (quietChanges && juce::MessageManager::existsAndIsCurrentThread())
        return;

    const ValueEvent e { index, value };
    channel.sendEvent (Kind::parameterChanged, &e, sizeof (e));
}

void Server::hostedGestureChanged (int index, bool starting)
{
    const GestureEvent e { index, starting ? 1 : 0 };
    channel.sendEvent (Kind::gestureChanged, &e, sizeof (e));
}

void Server::forwardBlockValues() noexcept
{
    // The count comes from shared memory, so it is limited to the slots there are. If a slot
    // appears twice, the later value stands.
    for (int i = 0; i < juce::jlimit (0, SlotCount, block.numValues); ++i)
    {
        const auto [index, value] = block.values[i];

        if (index >= 0 && index < SlotCount)
        {
            hosted->forward (index, value);
            current[(size_t) index].store (value, std::memory_order_relaxed);
        }
    }
}

//==============================================================================
namespace
{
std::int64_t threadCpuNs() noexcept
{
    // Stays zero if the clock cannot be read. Otherwise 2 s and 5 ns give 2000000005, with the
    // multiplication done in 64 bits.
    timespec t {};
    ::clock_gettime (CLOCK_THREAD_CPUTIME_ID, &t);
    return (std::int64_t) t.tv_sec * 1000000000 + t.tv_nsec;
}
} // namespace

void Server::serve()
{
    platform::preciseTimersForThisThread();
    // The last block answered: one handed over before this thread began is run at once.
    std::uint32_t seen = block.done.load();
    // No policy adopted yet, so the first block's scheduling is taken over unless it is -1 as
    // well.
    int policy = -1, priority = -1;
    auto cpuBefore = threadCpuNs();

    for (;;)
    {
        // Awake a little before the host's next block is due, spinning through it: a block seen
        // while spinning needs no wake-up (15-20 µs, more after a long sleep). The spin is bounded
        // by spinShare of the time between blocks, so that small blocks do not cost a core.
        const auto due = block.nextPostNs;
        // The expected time between blocks, from the last post to the next one due.
        const auto period = due - block.postedNs;
        // The whole spin, at most 100 µs. A period of 10 ms would allow 800 µs and is cut to 100;
        // one of 0.5 ms allows about 40.
        const auto window = juce::jmin ((std::int64_t) (spinShare * (double) period), (std::int64_t) (wakeLeadUs + lateSpinUs) * 1000);
        // Splits the window 60 to 40 around the due time: 100 µs gives 60 before and 40 after, 40
        // µs gives 24 and 16.
        const auto lead = window * wakeLeadUs / (wakeLeadUs + lateSpinUs);
        // Without a due time later than the last post there is nothing to aim at, and both spin
        // times are passed as 0.
        const auto anticipate = due > 0 && period > 0 && window > 0;
        seen = platform::waitForChange (block.posted, seen, anticipate ? due - lead : 0, anticipate ? due - lead + window : 0);
        const auto woke = platform::monotonicNs();

        // Checked before the block is run; a stop leaves done unsignalled.
        if (block.stop.load() != 0)
            return;

        // Scheduling is adopted only when it differs from the last one, not on every block.
        if (block.schedulingPolicy.load() != policy || block.schedulingPriority.load() != priority)
        {
            policy = block.schedulingPolicy.load();
            priority = block.schedulingPriority.load();
            platform::adoptScheduling (policy, priority);
        }

        const auto started = threadCpuNs();
        runBlock();
        const auto after = threadCpuNs();
        block.serveCpuNs = after - started;

        // A ring indexed by block number, in which a new entry takes the place of the oldest.
        auto& timing = block.timings[seen % (std::uint32_t) timingsKept];
        __atomic_store_n (&timing.block, 0u, __ATOMIC_RELAXED);
        timing.postedNs = block.postedNs;
        timing.wokeNs = woke;
        timing.runCpuNs = after - started;
        // CPU time used since the previous run ended, which includes the spin but not the time
        // asleep.
        timing.waitCpuNs = started - cpuBefore;
        timing.answeredNs = platform::monotonicNs();
        // The block number is written last with release order: a reader that loads it with acquire
        // and finds this number also sees the times stored above.
        __atomic_store_n (&timing.block, seen, __ATOMIC_RELEASE);
        cpuBefore = after;

        // Signalled last, after the audio, MIDI and timings are written, because the instance may
        // take the answer as soon as done changes.
        platform::signalWord (block.done, seen);
    }
}

void Server::runBlock() noexcept
{
    // Counts read from the block are limited to the sizes of its arrays before they are used.
    const auto n = juce::jlimit (0, maxBlockSamples, block.numSamples);
    const auto numChannels = juce::jlimit (0, maxChannels, block.numChannels);
    juce::AudioBuffer<float> buffer (channels.data(), numChannels, n);

    midi.clear();

    for (int i = 0; i < juce::jlimit (0, maxMidiEvents, block.numMidi); ++i)
    {
        const auto& e = block.midi[i];

        // An event whose bytes fall outside the array is dropped, while an offset outside the
        // block is moved into it: with 256 samples, 300 becomes 255. An empty block puts events at
        // 0.
        if (e.start >= 0 && e.size > 0 && e.start + e.size <= maxMidiBytes)
            midi.addEvent (block.midiBytes + e.start, e.size, juce::jlimit (0, juce::jmax (0, n - 1), e.offset));
    }

    if (block.hasTransport != 0)
        playHead.position = readTransport (block.transport);
    else
        playHead.position = {};

    // Taken before forwardBlockValues overwrites current, so that the points come with the values
    // in force ahead of this block.
    for (int i = 0; i < SlotCount; ++i)
        before[(size_t) i] = current[(size_t) i].load (std::memory_order_relaxed);

    // The values first, at the block's start; the DAW's points (as the instance's side took
    // them, already one run per slot, in order) then replace them at their offsets.
    forwardBlockValues();
    const SlotPoints points { block.points, juce::jlimit (0, maxSlotPointsPerBlock, block.numPoints), &before, hosted->binding() };
    const auto processed = hosted->process (buffer, midi, juce::jlimit (0, numChannels, block.numIns),
                                            juce::jlimit (0, numChannels, block.numOuts), block.hasTransport != 0 ? &playHead : nullptr,
                                            block.nonRealtime != 0, points);

    // Points are stored in order, so a slot ends with its last one. If the block was not
    // processed, current keeps the values forwarded at its start.
    if (processed)
        for (int i = 0; i < juce::jlimit (0, maxSlotPointsPerBlock, block.numPoints); ++i)
            if (block.points[i].slot >= 0 && block.points[i].slot < SlotCount)
                current[(size_t) block.points[i].slot].store (block.points[i].value, std::memory_order_relaxed);

    block.processed = processed ? 1 : 0;
    // Unless set to 1 below, this tells the instance that the MIDI arrays do not hold output from
    // the plug-in.
    block.midiChanged = 0;

    if (processed && producesMidi)
    {
        int events = 0, bytes = 0;

        for (const auto metadata : midi)
        {
            // Output stops at the first event that does not fit, so what is sent is an unbroken
            // run from the beginning.
            if (events == maxMidiEvents || bytes + metadata.numBytes > maxMidiBytes)
                break;

            // The last field is where the event's bytes start: three events of 3 bytes begin at 0,
            // 3 and 6. The input can be overwritten here because MidiBuffer holds its own copies.
            block.midi[events++] = { metadata.samplePosition, metadata.numBytes, bytes };
            std::memcpy (block.midiBytes + bytes, metadata.data, (size_t) metadata.numBytes);
            bytes += metadata.numBytes;
        }

        block.numMidi = events;
        block.midiBytesUsed = bytes;
        block.midiChanged = 1;
    }
}
} // namespace brellin::guest
