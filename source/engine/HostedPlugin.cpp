#include "engine/HostedPlugin.h"

#include "engine/BlockCopy.h"
#include "engine/BusFitting.h"
#include "engine/ChannelRouting.h"
#include "engine/ForwardGuard.h"
#include "engine/GuestPlugin.h"
#include "platform/MessageThread.h"
#include "platform/PluginFormats.h"

#include <cstring>

namespace brellin
{
namespace
{
/** Whether this thread may call into a hosted parameter that takes the message-manager lock,
    without waiting for the message thread. */
bool messageManagerAvailableWithoutWaiting()
{
    auto* mm = juce::MessageManager::getInstanceWithoutCreating();
    return mm != nullptr && (mm->isThisTheMessageThread() || mm->currentThreadHasLockedMessageManager());
}

/** A DAW change waiting for a block: the binding it met in the upper half, the value's bits in
    the lower. */
constexpr juce::uint64 noneWaiting = ~(juce::uint64) 0;

juce::uint64 waitingForward (juce::uint32 binding, float value) noexcept
{
    juce::uint32 bits;
    std::memcpy (&bits, &value, sizeof (bits));
    return ((juce::uint64) binding << 32) | bits;
}

float waitingValue (juce::uint64 w) noexcept
{
    const auto bits = (juce::uint32) w;
    float value;
    std::memcpy (&value, &bits, sizeof (value));
    return value;
}

const SlotPoints noPoints;

bool isLv2 (const juce::PluginDescription& desc)
{
    return desc.pluginFormatName == "LV2";
}

/** Whether JUCE cannot run this LV2 instance. JUCE 7.0.5 maps the plug-in's audio ports onto its
    buses by their designations; when two ungrouped ports share one (x42's xfade has two left and
    two right inputs), the buses hold fewer channels than there are ports, no port is mapped, and
    every port is connected to nullptr: the first block would crash. */
bool hasUnconnectablePorts (juce::AudioPluginInstance& p)
{
    const auto ports = p.getPluginDescription();

    for (const auto isInput : { true, false })
    {
        int channels = 0;

        for (int i = 0; i < p.getBusCount (isInput); ++i)
            channels += p.getBus (isInput, i)->getDefaultLayout().size();

        if (channels != (isInput ? ports.numInputChannels : ports.numOutputChannels))
            return true;
    }

    return false;
}

HostedPlugin::LoadOutcome outcomeOf (platform::Unavailability unavailability)
{
    switch (unavailability)
    {
        case platform::Unavailability::bundleMissing:
            return HostedPlugin::LoadOutcome::bundleMissing;
        case platform::Unavailability::audioUnitsMissing:
            return HostedPlugin::LoadOutcome::audioUnitsMissing;
        case platform::Unavailability::none:
            break;
    }

    return HostedPlugin::LoadOutcome::failed;
}
} // namespace

HostedPlugin::HostedPlugin (Owner& ownerIn, Kind kind)
    : owner (ownerIn),
      isInstrument (kind == Kind::instrument),
      lastNumIns (kind == Kind::instrument ? 0 : 2)
{
    emptyChannels.fill (emptyChannel);

    for (auto& w : waiting)
        w.store (noneWaiting);

    platform::addPluginFormats (formatManager);
}

/** Passes a hosted guest's end on to the owner. */
struct HostedPlugin::GuestWatch final : public GuestPlugin::Listener
{
    explicit GuestWatch (Owner& o) : owner (o) {}
    void guestEnded (GuestPlugin::EndReason reason) override { owner.hostedEnded (reason == GuestPlugin::EndReason::hung); }
    Owner& owner;
};

HostedPlugin::~HostedPlugin()
{
    *aliveToken = false;

    if (hosted != nullptr)
    {
        listenTo (hosted.get(), false);
        hosted->releaseResources();
    }

    // A late forward from the DAW finds every slot unbound.
    const juce::SpinLock::ScopedLockType lock (instanceLock);
    {
        const juce::SpinLock::ScopedLockType bl (bindingLock);
        bound.fill (nullptr);
    }
    hosted.reset();
}

//==============================================================================
void HostedPlugin::load (const juce::PluginDescription& desc, const juce::MemoryBlock& state,
                         const std::optional<SlotValues>& restoredSlots)
{
    if (! onMessageThread())
    {
        // The DAW's thread returns at once; what the load needs first is made meanwhile.
        platform::prepareFormatFor (desc);
        postIfAlive (aliveToken, [this, desc, state, restoredSlots] { load (desc, state, restoredSlots); });
        return;
    }

    PendingLoad request;
    request.desc = desc;
    copyBlock (request.state, state);
    request.slots = restoredSlots;
    startLoad (std::move (request));
}

void HostedPlugin::startLoad (PendingLoad request)
{
    JUCE_ASSERT_MESSAGE_THREAD

    const auto desc = request.desc;
    const auto fromProject = request.fromProject;
    juce::MemoryBlock state;

    if (isolated)
        copyBlock (state, request.state);

    {
        const juce::ScopedLock lock (descriptionLock);
        loading = true;
        pending = std::move (request);
    }

    const auto ticket = ++loadGeneration;
    owner.loadStarted (desc);

    if (isolated)
    {
        GuestPlugin::Options options;
        options.kind = isInstrument ? Kind::instrument : Kind::effect;
        options.dawIns = lastNumIns;
        options.dawOuts = lastNumOuts;

        GuestPlugin::createAsync (
            desc, state, lastSampleRate, lastBlockSize,
            [this, weak = std::weak_ptr<bool> (aliveToken), ticket, desc, fromProject] (std::unique_ptr<GuestPlugin> created,
                                                                                        const GuestPlugin::LoadFailure& failure) {
                const auto alive = weak.lock();

                if (alive == nullptr || ! *alive || ticket != loadGeneration)
                    return;

                onCreated (std::move (created), failure.detail, desc, fromProject, failure.outcome);
            },
            options);
        return;
    }

    formatManager.createPluginInstanceAsync (
        desc, lastSampleRate, lastBlockSize,
        [this, weak = std::weak_ptr<bool> (aliveToken), ticket, desc, fromProject] (std::unique_ptr<juce::AudioPluginInstance> created,
                                                                                    const juce::String& error) {
            const auto alive = weak.lock();

            if (alive == nullptr || ! *alive || ticket != loadGeneration)
                return; // a newer load or unload owns the state; created is destroyed unused

            onCreated (std::move (created), error, desc, fromProject);
        });
}

bool HostedPlugin::isOfTheOtherKind (const juce::PluginDescription& desc, juce::AudioPluginInstance& p) const
{
    // An instrument in the effect would make no sound of the DAW's audio; in the instrument, a
    // plug-in that is no instrument and takes no MIDI would hear nothing at all. The description
    // may not know (JUCE's LV2 format reads MDA JX10's class as a plain plug-in): one with no
    // audio input that takes MIDI is an instrument too. (Not the instance's own description: asking
    // a hosted JUCE 7.0.5 VST3 instance for it makes the process crash at exit, in the module's
    // factory release.)
    const auto instrument = desc.isInstrument
                            || (p.getTotalNumInputChannels() == 0 && p.getTotalNumOutputChannels() > 0 && p.acceptsMidi());
    return isInstrument ? ! instrument && ! p.acceptsMidi() : instrument;
}

void HostedPlugin::onCreated (std::unique_ptr<juce::AudioPluginInstance> created, juce::String error,
                              const juce::PluginDescription& desc, bool fromProject, LoadOutcome outcomeIfNone)
{
    // A guest made the instance, restored it and checked its ports in its own process.
    const auto inGuest = dynamic_cast<GuestPlugin*> (created.get()) != nullptr;

    // Where JUCE would say only that no format fits, Brellin knows better.
    if (created == nullptr && outcomeIfNone == LoadOutcome::failed)
        outcomeIfNone = outcomeOf (platform::unavailability (formatManager, desc));

    // Refused rather than run: its first block would crash the DAW.
    if (created != nullptr && ! inGuest && isLv2 (desc) && hasUnconnectablePorts (*created))
    {
        created.reset();
        outcomeIfNone = LoadOutcome::unconnectablePorts;
    }

    // The browser lists only plug-ins of this variant's kind; a project may name any.
    if (created != nullptr && fromProject && isOfTheOtherKind (desc, *created))
    {
        created.reset();
        outcomeIfNone = LoadOutcome::otherKind;
    }

    juce::MemoryBlock state;
    std::optional<SlotValues> restoredSlots;
    std::vector<float> parameterValues;
    std::optional<PendingLoad> replacing;
    bool followHosted = false;
    {
        const juce::ScopedLock lock (descriptionLock);
        copyBlock (state, pending.state);
        restoredSlots = pending.slots;
        parameterValues = pending.parameterValues;

        if (created == nullptr)
        {
            followHosted = pending.movesHosted;

            // A project's plug-in that cannot be hosted where nothing else is keeps its place in
            // the project; with a plug-in still hosted, that one stays and is what a save holds,
            // unless the project's state was meant for it and could not go anywhere else.
            if (pending.fromProject && hosted != nullptr && pending.replacesHosted)
                replacing = std::move (pending);
            else if (pending.fromProject && hosted == nullptr)
                unhosted = std::move (pending);

            loading = false;
            pending = {};
        }
    }

    if (created == nullptr)
    {
        if (replacing)
        {
            swapIn (nullptr, {}, restoredSlots ? &*restoredSlots : nullptr);
            const juce::ScopedLock lock (descriptionLock);
            unhosted = std::move (replacing);
        }

        // A plug-in that could not move plays on where it was, and the flag says so again.
        if (bool hung = false; followHosted && hosted != nullptr && ! hostedProcessEnded (hung))
            isolated = hostedRunsInGuest();

        const auto withDetail = outcomeIfNone == LoadOutcome::failed || outcomeIfNone == LoadOutcome::guestMissing;
        owner.loadFinished (desc, outcomeIfNone, withDetail ? error : juce::String());
        return;
    }

    // Prepared outside every lock, before the audio thread can see it.
    configureBuses (*created);
    created->setRateAndBufferSizeDetails (lastSampleRate, lastBlockSize);
    created->prepareToPlay (lastSampleRate, lastBlockSize);
    created->setNonRealtime (nonRealtime.load());

    if (state.getSize() > 0 && ! inGuest)
        created->setStateInformation (state.getData(), (int) state.getSize());

    for (int i = 0; i < juce::jmin ((int) parameterValues.size(), created->getParameters().size()); ++i)
        created->getParameters().getUnchecked (i)->setValue (parameterValues[(size_t) i]);

    swapIn (std::move (created), desc, restoredSlots ? &*restoredSlots : nullptr);
    owner.loadFinished (desc, LoadOutcome::hosted, {});
}

void HostedPlugin::swapIn (std::unique_ptr<juce::AudioPluginInstance> newInstance, const juce::PluginDescription& desc,
                           const SlotValues* unboundValues)
{
    JUCE_ASSERT_MESSAGE_THREAD

    owner.beforeSwap();
    listenTo (hosted.get(), false);

    std::unique_ptr<juce::AudioPluginInstance> old;
    {
        const juce::ScopedLock dl (descriptionLock);
        const juce::SpinLock::ScopedLockType il (instanceLock);

        old = std::move (hosted);
        hosted = std::move (newInstance);
        hostedPoints = dynamic_cast<juce::VST3ParameterPoints*> (hosted.get());
        hostedActive = hosted != nullptr; // prepared before it came here
        // In a guest, the guest's own HostedPlugin runs the LV2 sub-blocks and settles the ports.
        hostedIsLv2 = hosted != nullptr && isLv2 (desc) && dynamic_cast<GuestPlugin*> (hosted.get()) == nullptr;
        latencySeen = hosted != nullptr ? hosted->getLatencySamples() : 0;

        currentDesc = desc;
        loading = false;
        pending = {};
        unhosted.reset();

        const auto& params = hosted != nullptr ? hosted->getParameters() : juce::Array<juce::AudioProcessorParameter*>();
        const juce::SpinLock::ScopedLockType bl (bindingLock);

        for (int i = 0; i < SlotCount; ++i)
            bound[(size_t) i] = i < params.size() ? params.getUnchecked (i) : nullptr;

        // DAW changes and points the DAW meant for the parameters bound before are not forwarded
        // to these, nor the texts cached for them shown.
        bindingCount.fetch_add (1);
    }

    // Released and destroyed here, on the message thread, outside both locks.
    if (old != nullptr)
    {
        old->releaseResources();
        old.reset();
    }

    listenTo (hosted.get(), true);
    owner.slotsChanged (unboundValues, true);
}

void HostedPlugin::unload (const SlotValues* unboundValues)
{
    if (! onMessageThread())
    {
        postIfAlive (aliveToken, [this] { unload(); });
        return;
    }

    ++loadGeneration;

    {
        const juce::ScopedLock lock (descriptionLock);
        loading = false;
        pending = {};
    }

    swapIn (nullptr, {}, unboundValues);
    owner.unloaded();
}

void HostedPlugin::restore (const ProjectState& project)
{
    JUCE_ASSERT_MESSAGE_THREAD

    const auto* unboundValues = project.slots ? &*project.slots : nullptr;

    if (! project.hasPlugin)
    {
        unload (unboundValues);
        return;
    }

    // On the message thread nothing else changes hosted, loading or currentDesc: no lock to read them.
    const auto samePlugin = hosted != nullptr && ! loading && currentDesc.fileOrIdentifier == project.plugin.fileOrIdentifier
                            && currentDesc.pluginFormatName == project.plugin.pluginFormatName;
    // A project that runs its plug-in protected gives its state to the guest only: restoring it in
    // this process first could be what crashes the plug-in, and the DAW with it.
    const auto movesIntoGuest = samePlugin && isolated.load() && ! hostedRunsInGuest();

    if (samePlugin && ! movesIntoGuest)
    {
        if (project.pluginState.getSize() > 0)
        {
            // Its parameters move one by one while it restores; the slots then follow all of
            // them at once, as a change made by the restore.
            listenTo (hosted.get(), false);
            {
                const juce::ScopedLock lock (descriptionLock);
                hosted->setStateInformation (project.pluginState.getData(), (int) project.pluginState.getSize());
            }
            listenTo (hosted.get(), true);
        }

        owner.slotsChanged (unboundValues, false);

        // Then, out of its guest, it is loaded in this process from the project's state: should
        // that fail, the plug-in plays on in its guest with the project's state.
        if (hostedRunsInGuest() == isolated.load())
            return;
    }

    PendingLoad request;
    request.desc = project.plugin;
    copyBlock (request.state, project.pluginState);
    request.slots = project.slots;
    request.asRead = project.asRead;
    request.fromProject = true;
    request.replacesHosted = movesIntoGuest;
    startLoad (std::move (request));
}

void HostedPlugin::restart (const std::optional<SlotValues>& restoredSlots)
{
    JUCE_ASSERT_MESSAGE_THREAD
    reloadFromSave (restoredSlots);
}

void HostedPlugin::reloadFromSave (const std::optional<SlotValues>& restoredSlots, bool movesHosted)
{
    ProjectState project;
    saveInto (project);

    if (! project.hasPlugin)
        return;

    // As from a project: should it fail, the plug-in and its state stay in the project.
    PendingLoad request;
    request.desc = project.plugin;
    copyBlock (request.state, project.pluginState);
    request.slots = restoredSlots;
    request.asRead = project.asRead;
    request.fromProject = true;
    request.movesHosted = movesHosted;

    // A guest that ended kept the state it last gave, and its parameters' values since.
    if (auto* guest = dynamic_cast<GuestPlugin*> (hosted.get()); guest != nullptr && guest->hasGuestEnded() && ! loading)
        for (int i = 0; i < juce::jmin (SlotCount, guest->getParameters().size()); ++i)
            request.parameterValues.push_back (guest->getParameters().getUnchecked (i)->getValue());

    startLoad (std::move (request));
}

void HostedPlugin::setIsolated (bool shouldBeIsolated, bool moveRunning, const std::optional<SlotValues>& restoredSlots)
{
    JUCE_ASSERT_MESSAGE_THREAD

    if (isolated.exchange (shouldBeIsolated) == shouldBeIsolated || ! moveRunning)
        return;

    // A load still running restarts where it is now to go; a hosted plug-in moves with its state.
    if (loading || (hosted != nullptr && hostedRunsInGuest() != shouldBeIsolated))
        reloadFromSave (restoredSlots, ! loading);
}

bool HostedPlugin::hostedRunsInGuest() const noexcept
{
    return dynamic_cast<GuestPlugin*> (hosted.get()) != nullptr;
}

bool HostedPlugin::hostedProcessEnded (bool& hung) const noexcept
{
    const auto* guest = dynamic_cast<GuestPlugin*> (hosted.get());

    if (guest == nullptr || ! guest->hasGuestEnded())
        return false;

    hung = guest->endReason() == GuestPlugin::EndReason::hung;
    return true;
}

void HostedPlugin::listenTo (juce::AudioPluginInstance* p, bool shouldListen)
{
    if (p == nullptr)
        return;

    if (auto* guest = dynamic_cast<GuestPlugin*> (p))
    {
        if (guestWatch == nullptr)
            guestWatch = std::make_unique<GuestWatch> (owner);

        guest->setListener (shouldListen ? guestWatch.get() : nullptr);
    }

    // A VST3 instance tells of a new latency (with its restart request) on the message thread,
    // and a guest when its plug-in told it. An LV2 one learns it from its latency port after a
    // block, on the audio thread, where a listener would have JUCE take its listener lock:
    // process looks at its latency instead.
    if (! isLv2 (p->getPluginDescription()) || dynamic_cast<GuestPlugin*> (p) != nullptr)
    {
        if (shouldListen)
            p->addListener (this);
        else
            p->removeListener (this);
    }

    const auto& params = p->getParameters();

    for (int i = 0; i < juce::jmin (SlotCount, params.size()); ++i)
    {
        if (shouldListen)
            params.getUnchecked (i)->addListener (this);
        else
            params.getUnchecked (i)->removeListener (this);
    }
}

void HostedPlugin::parameterValueChanged (int parameterIndex, float newValue)
{
    owner.hostedParameterChanged (parameterIndex, newValue);
}

void HostedPlugin::parameterGestureChanged (int parameterIndex, bool gestureIsStarting)
{
    owner.hostedGestureChanged (parameterIndex, gestureIsStarting);
}

void HostedPlugin::audioProcessorChanged (juce::AudioProcessor*, const ChangeDetails&)
{
    owner.hostedProcessorChanged();
}

//==============================================================================
juce::PluginDescription HostedPlugin::description() const
{
    const juce::ScopedLock lock (descriptionLock);
    return loading ? pending.desc : currentDesc;
}

bool HostedPlugin::isLoading() const
{
    const juce::ScopedLock lock (descriptionLock);
    return loading;
}

juce::PluginDescription HostedPlugin::unhostedPlugin() const
{
    const juce::ScopedLock lock (descriptionLock);
    return unhosted ? unhosted->desc : juce::PluginDescription();
}

void HostedPlugin::saveInto (ProjectState& project)
{
    // Before the locks: it may wait a moment for the DAW's audio to run a block.
    settleParameterValues();

    // The hosted VST3 instance takes the message-manager lock in its getStateInformation: take it
    // before descriptionLock, never after.
    const juce::MessageManagerLock mmLock;
    const juce::ScopedLock lock (descriptionLock);

    // While a load is pending the plug-in that was asked for is what the project must reopen with,
    // even if the outgoing one still plays.
    if (loading || (hosted == nullptr && unhosted))
    {
        const auto& asked = loading ? pending : *unhosted;
        project.hasPlugin = true;
        project.plugin = asked.desc;
        copyBlock (project.pluginState, asked.state);
        project.asRead = asked.asRead;
    }
    else if (hosted != nullptr)
    {
        project.hasPlugin = true;
        project.plugin = currentDesc;
        hosted->getStateInformation (project.pluginState);
    }
}

//==============================================================================
void HostedPlugin::configureBuses (juce::AudioPluginInstance& p)
{
    fitBuses (p, { lastNumIns, lastNumOuts, ! isInstrument });
}

void HostedPlugin::prepare (double sampleRate, int maximumBlockSize, int numIns, int numOuts)
{
    // The hosted VST3 instance takes the message-manager lock in its prepareToPlay: take it
    // before our own lock, never after.
    const juce::MessageManagerLock mmLock;
    const juce::SpinLock::ScopedLockType lock (instanceLock);

    // An LV2 instance re-prepares from its ports: values set since its last block go there first.
    if (hostedActive && hostedIsLv2)
        runEmptyBlock();

    lastSampleRate = sampleRate;
    lastBlockSize = juce::jmax (maximumBlockSize, 1);
    blockMs = 1000.0 * lastBlockSize / juce::jmax (lastSampleRate, 1.0);

    if (numIns != lastNumIns || numOuts != lastNumOuts)
    {
        lastNumIns = numIns;
        lastNumOuts = numOuts;

        if (hosted != nullptr)
        {
            hosted->releaseResources();
            configureBuses (*hosted);
        }
    }

    if (hosted != nullptr)
    {
        // JUCE's VST3 hosting skips a prepare of an active instance at the rate and size it holds,
        // which setRateAndBufferSizeDetails has just set: a new rate or size comes to it released.
        if (hostedActive && (hosted->getSampleRate() != lastSampleRate || hosted->getBlockSize() != lastBlockSize))
            hosted->releaseResources();

        hosted->setRateAndBufferSizeDetails (lastSampleRate, lastBlockSize);
        hosted->prepareToPlay (lastSampleRate, lastBlockSize);
        hostedActive = true;
    }

    scratch.setSize (scratchChannels, lastBlockSize, false, false, true);
    subBlockMidi.ensureSize ((size_t) lv2SubBlockMidiBytes);
}

void HostedPlugin::release()
{
    const juce::SpinLock::ScopedLockType lock (instanceLock);

    if (hosted == nullptr)
        return;

    // Its next prepare starts from its ports (see prepare).
    if (hostedActive && hostedIsLv2)
        runEmptyBlock();

    hosted->releaseResources();
    hostedActive = false;
}

void HostedPlugin::settleParameterValues()
{
    if (! hostedIsLv2)
        return;

    // While the DAW's audio runs, its next block takes the values to the ports: wait (here, on
    // the saving thread) for a block that starts after now to end, that is for the one after it
    // to start. A block takes at most a little over its own length.
    const auto now = juce::Time::getMillisecondCounter();
    const auto waitMs = juce::jlimit (5.0, 250.0, 3.0 * blockMs.load() + 2.0);

    if (now - lastBlockStartMs.load() < (juce::uint32) waitMs)
    {
        const auto seen = blocksStarted.load();
        const auto until = juce::Time::getMillisecondCounterHiRes() + waitMs;

        while (juce::Time::getMillisecondCounterHiRes() < until)
        {
            if (blocksStarted.load() - seen >= 2)
                return;

            juce::Thread::sleep (1);
        }
    }

    // No audio is running (or it stalled): run the block here, where no audio block can run
    // alongside it.
    const juce::SpinLock::ScopedLockType lock (instanceLock);

    if (hosted != nullptr && hostedActive && hostedIsLv2)
        runEmptyBlock();
}

void HostedPlugin::runEmptyBlock() noexcept
{
    // Every audio port gets a channel (JUCE connects a port beyond the buffer's channels to
    // nullptr), none with a sample in it.
    const auto channels = juce::jlimit (1, scratchChannels, juce::jmax (hosted->getTotalNumInputChannels(), hosted->getTotalNumOutputChannels()));
    juce::AudioBuffer<float> none (emptyChannels.data(), channels, 0);
    juce::MidiBuffer midi;
    hosted->setPlayHead (nullptr);
    hosted->processBlock (none, midi);
}

void HostedPlugin::setNonRealtime (bool isNonRealtime) noexcept
{
    nonRealtime.store (isNonRealtime);

    // It must not wait for the lock: a hosted instance that misses the change here gets it with
    // its next block (process compares the two flags).
    const juce::SpinLock::ScopedTryLockType lock (instanceLock);

    if (lock.isLocked() && hosted != nullptr && hosted->isNonRealtime() != isNonRealtime)
        hosted->setNonRealtime (isNonRealtime);
}

bool HostedPlugin::process (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi, int hostIns, int hostOuts,
                            juce::AudioPlayHead* playHead, bool isNonRealtime, const SlotPoints& points) noexcept
{
    const juce::SpinLock::ScopedTryLockType lock (instanceLock);

    if (! lock.isLocked() || hosted == nullptr)
        return false;

    // Only a save of an LV2 instance waits for blocks (settleParameterValues).
    if (hostedIsLv2.load (std::memory_order_relaxed))
    {
        lastBlockStartMs.store (juce::Time::getMillisecondCounter(), std::memory_order_relaxed);
        blocksStarted.fetch_add (1);
    }

    if (anyWaiting.load (std::memory_order_relaxed))
        forwardWaiting();

    const auto& played = points.binding == bindingCount.load (std::memory_order_relaxed) ? points : noPoints;
    const auto n = buffer.getNumSamples();

    hosted->setPlayHead (playHead);

    if (hosted->isNonRealtime() != isNonRealtime)
        hosted->setNonRealtime (isNonRealtime);

    const ChannelCounts counts { hostIns, hostOuts, hosted->getTotalNumInputChannels(), hosted->getTotalNumOutputChannels() };

    // The hosted plug-in's outputs are the DAW's: it works on the DAW's buffer in place.
    if (runsInPlace (counts, buffer.getNumChannels()))
    {
        juce::AudioBuffer<float> outputs (buffer.getArrayOfWritePointers(), hostOuts, n);
        routeIn (buffer, outputs, counts);
        runHosted (outputs, midi, played);
        noteLatencyOfLv2();
        return true;
    }

    const auto need = hostedBlockChannels (counts);

    if (scratch.getNumChannels() < need || scratch.getNumSamples() < n)
        scratch.setSize (juce::jmax (need, scratch.getNumChannels()), n, false, false, true);

    juce::AudioBuffer<float> work (scratch.getArrayOfWritePointers(), need, n);
    routeIn (buffer, work, counts);
    runHosted (work, midi, played);
    noteLatencyOfLv2();
    routeOut (work, buffer, counts);
    return true;
}

void HostedPlugin::runHosted (juce::AudioBuffer<float>& audio, juce::MidiBuffer& midi, const SlotPoints& points) noexcept
{
    if (points.count > 0 && hostedIsLv2.load (std::memory_order_relaxed))
    {
        runInSubBlocks (audio, midi, points);
        return;
    }

    // The slots' changes for the block already reached the plug-in as values at its start; a
    // VST3 instance that takes points has them replaced by the DAW's points at their offsets.
    if (hostedPoints != nullptr)
    {
        for (int k = 0; k < points.count; ++k)
        {
            const auto& point = points.points[k];

            if (auto* p = bound[(size_t) point.slot])
                hostedPoints->addParameterPoint (p->getParameterIndex(), point.offset, point.value);
        }
    }

    hosted->processBlock (audio, midi);
}

int HostedPlugin::lv2SubBlockEnd (int start, int nextPoint, int n) noexcept
{
    if (nextPoint < 0)
        return n;

    const auto end = juce::jmin (nextPoint, n - lv2MinimumSubBlock);
    return end >= start + lv2MinimumSubBlock ? end : n;
}

void HostedPlugin::setBound (int index, float value) noexcept
{
    if (auto* p = bound[(size_t) index])
    {
        const ForwardGuard guard;
        p->setValue (value);
    }
}

void HostedPlugin::runInSubBlocks (juce::AudioBuffer<float>& audio, juce::MidiBuffer& midi, const SlotPoints& points) noexcept
{
    const auto n = audio.getNumSamples();

    // More MIDI than the sub-blocks' buffer was sized for: the block runs whole (its slots'
    // changes reached the plug-in as values at its start).
    if (midi.data.size() > lv2SubBlockMidiBytes)
    {
        hosted->processBlock (audio, midi);
        return;
    }

    // Each slot's points are a run of the list; a slot whose first point comes after the start
    // has its value from before the block until then. SlotPoints has one run per slot at most;
    // should a list have more, those past SlotCount runs are not played.
    int runs = 0, played = 0;

    for (; played < points.count; ++played)
    {
        if (played > 0 && points.points[played].slot == points.points[played - 1].slot)
            continue;

        if (runs == SlotCount)
            break;

        runStart[(size_t) runs] = played;
        runNext[(size_t) runs] = played;
        ++runs;

        const auto slot = points.points[played].slot;

        if (points.points[played].offset >= lv2MinimumSubBlock)
            setBound (slot, (*points.before)[(size_t) slot]);
    }

    runStart[(size_t) runs] = played;

    for (int start = 0; start < n;)
    {
        // The points too close after this start for a sub-block of their own take effect here;
        // the next sub-block starts at the first point after them.
        int nextPoint = -1;

        for (int r = 0; r < runs; ++r)
        {
            auto& next = runNext[(size_t) r];

            for (; next < runStart[(size_t) r + 1] && points.points[next].offset < start + lv2MinimumSubBlock; ++next)
                setBound (points.points[next].slot, points.points[next].value);

            if (next < runStart[(size_t) r + 1])
                nextPoint = nextPoint < 0 ? points.points[next].offset : juce::jmin (nextPoint, points.points[next].offset);
        }

        const auto end = lv2SubBlockEnd (start, nextPoint, n);

        // No room for another sub-block: the points left take effect here too.
        if (end == n)
            for (int r = 0; r < runs; ++r)
                for (auto& next = runNext[(size_t) r]; next < runStart[(size_t) r + 1]; ++next)
                    setBound (points.points[next].slot, points.points[next].value);

        juce::AudioBuffer<float> part (audio.getArrayOfWritePointers(), audio.getNumChannels(), start, end - start);
        subBlockMidi.clear();
        subBlockMidi.addEvents (midi, start, end - start, -start);
        hosted->processBlock (part, subBlockMidi);
        start = end;
    }
}

void HostedPlugin::noteLatencyOfLv2() noexcept
{
    if (! hostedIsLv2.load (std::memory_order_relaxed) || hosted->getLatencySamples() == latencySeen)
        return;

    latencySeen = hosted->getLatencySamples();
    owner.hostedProcessorChanged();
}

int HostedPlugin::latencySamples() const
{
    return hosted != nullptr ? hosted->getLatencySamples() : 0;
}

void HostedPlugin::updateTail()
{
    tail.store (hosted != nullptr ? hosted->getTailLengthSeconds() : 0.0);
}

//==============================================================================
void HostedPlugin::forward (int index, float value)
{
    if (index < 0 || index >= SlotCount)
        return;

    const auto bindingNow = bindingCount.load();
    const juce::SpinLock::ScopedTryLockType lock (bindingLock);

    if (lock.isLocked())
    {
        // A change of this thread's that waited is older than this one.
        waiting[(size_t) index].store (noneWaiting);
        setBound (index, value);
        return;
    }

    waiting[(size_t) index].store (waitingForward (bindingNow, value));
    anyWaiting.store (true);
}

void HostedPlugin::forwardWaiting() noexcept
{
    const juce::SpinLock::ScopedTryLockType lock (bindingLock);

    if (! lock.isLocked())
        return; // a DAW thread is forwarding just now: the next block

    anyWaiting.store (false);
    const auto bindingNow = bindingCount.load();

    for (int i = 0; i < SlotCount; ++i)
    {
        const auto w = waiting[(size_t) i].exchange (noneWaiting);

        if (w != noneWaiting && (juce::uint32) (w >> 32) == bindingNow)
            setBound (i, waitingValue (w));
    }
}

bool HostedPlugin::textFor (int index, float value, int maximumLength, juce::String& text)
{
    // A hosted VST3 parameter waits for the message-manager lock inside getText; off the message
    // thread that wait could meet a swap waiting for our instance lock, so it is not attempted.
    // There the binding cannot change either: only the message thread changes it.
    if (! messageManagerAvailableWithoutWaiting() || bound[(size_t) index] == nullptr)
        return false;

    text = bound[(size_t) index]->getText (value, maximumLength);
    return true;
}

juce::AudioProcessorParameter* HostedPlugin::boundParameter (int index) const
{
    return bound[(size_t) index];
}
} // namespace brellin
