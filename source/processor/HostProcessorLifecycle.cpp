// Loading, replacing and unloading the hosted plug-in, and the slots' side of the parameter traffic.
#include "processor/BlockCopy.h"
#include "processor/ForwardGuard.h"
#include "processor/HostProcessor.h"
#include "processor/MessageThread.h"

#include <cmath>

namespace brellin
{

void HostProcessor::loadPlugin (const juce::PluginDescription& desc, const juce::MemoryBlock& state)
{
    startLoad (desc, state, std::nullopt);
}

void HostProcessor::startLoad (const juce::PluginDescription& desc, const juce::MemoryBlock& state,
                               const std::optional<SlotValues>& restoredSlots)
{
    if (! onMessageThread())
    {
        // The lambda carries its own copies, as the caller's references may be gone by the time it
        // runs on the message thread. loadGeneration is a plain int, so only that thread may
        // change it.
        postIfAlive (aliveToken, [this, desc, state, restoredSlots] { startLoad (desc, state, restoredSlots); });
        return;
    }

    {
        const juce::ScopedLock lock (descriptionLock);
        loading = true;
        pendingDesc = desc;
        copyBlock (pendingState, state);
        pendingSlots = restoredSlots;
    }

    // Two loads in a row get tickets such as 5 and 6; when the first finishes, 5 no longer equals
    // loadGeneration and its instance is dropped. Unloading raises the counter too.
    const auto ticket = ++loadGeneration;

    statusText = "Carico " + desc.name + "...";
    sendChangeMessage();

    formatManager.createPluginInstanceAsync (
        desc, lastSampleRate, lastBlockSize,
        [this, weak = std::weak_ptr<bool> (aliveToken), ticket, desc] (std::unique_ptr<juce::AudioPluginInstance> created,
                                                                       const juce::String& error) {
            const auto alive = weak.lock();

            if (alive == nullptr || ! *alive || ticket != loadGeneration)
                return; // a newer load or unload owns the state; created is destroyed unused

            onCreated (std::move (created), error, ticket, desc);
        });
}

void HostProcessor::onCreated (std::unique_ptr<juce::AudioPluginInstance> created, const juce::String& error, int,
                               const juce::PluginDescription& desc)
{
    juce::MemoryBlock state;
    std::optional<SlotValues> restoredSlots;
    {
        // Copied out so that the plug-in calls below run without the lock. On success loading
        // stays true until swapIn, so a save in between still writes the pending state.
        const juce::ScopedLock lock (descriptionLock);
        copyBlock (state, pendingState);
        restoredSlots = pendingSlots;

        if (created == nullptr)
        {
            loading = false;
            pendingState.reset();
            pendingSlots.reset();
        }
    }

    if (created == nullptr)
    {
        statusText = "Non riesco a caricare " + desc.name + (error.isNotEmpty() ? ": " + error : juce::String());
        sendChangeMessage();
        return;
    }

    // The audio thread cannot see created yet, so it is configured and prepared without
    // instanceLock and is ready to process by the time swapIn publishes it.
    configureBuses (*created);
    created->setRateAndBufferSizeDetails (lastSampleRate, lastBlockSize);
    created->prepareToPlay (lastSampleRate, lastBlockSize);
    created->setNonRealtime (isNonRealtime());

    if (state.getSize() > 0)
        created->setStateInformation (state.getData(), (int) state.getSize());

    swapIn (std::move (created), desc, restoredSlots ? &*restoredSlots : nullptr);

    statusText = hostedLabel (desc);
    sendChangeMessage();
}

void HostProcessor::swapIn (std::unique_ptr<juce::AudioPluginInstance> newInstance, const juce::PluginDescription& desc)
{
    swapIn (std::move (newInstance), desc, nullptr);
}

// Pointer, description and bindings change as one step under both locks. Listeners leave the
// outgoing plug-in before that step and join the new one after it. A null newInstance takes the
// same path and leaves the slots unbound.
void HostProcessor::swapIn (std::unique_ptr<juce::AudioPluginInstance> newInstance, const juce::PluginDescription& desc,
                            const SlotValues* unboundValues)
{
    JUCE_ASSERT_MESSAGE_THREAD

    if (onBeforeSwap)
        onBeforeSwap();

    listenTo (instance.get(), false);

    // Declared outside the locked block so that the old plug-in is released and destroyed after
    // both locks are free; the swap then holds instanceLock no longer than the exchange needs.
    std::unique_ptr<juce::AudioPluginInstance> old;
    {
        const juce::ScopedLock dl (descriptionLock);
        const juce::ScopedLock il (instanceLock);

        old = std::move (instance);
        instance = std::move (newInstance);

        currentDesc = desc;
        loading = false;
        pendingState.reset();
        pendingSlots.reset();

        // Without an instance the list is empty, so each binding below becomes null. With 3
        // parameters, slots 0 to 2 are bound and slots 3 to 127 get null.
        const auto& params = instance != nullptr ? instance->getParameters() : juce::Array<juce::AudioProcessorParameter*>();

        // A DAW change still waiting for a block was meant for the outgoing plug-in.
        for (int i = 0; i < SlotCount; ++i)
        {
            boundParams.set (i, i < params.size() ? params.getUnchecked (i) : nullptr);
            slots.getUnchecked (i)->forwardPending.store (false);
            slots.getUnchecked (i)->clearCachedText();
        }
    }

    if (old != nullptr)
    {
        old->releaseResources();
        old.reset();
    }

    // Listening starts before refreshSlots reads the values, so a change in between is not missed.
    listenTo (instance.get(), true);
    refreshSlots (unboundValues);
    timerCallback();

    updateHostDisplay (juce::AudioProcessorListener::ChangeDetails().withLatencyChanged (true)
                                                                   .withParameterInfoChanged (true));
}

void HostProcessor::unloadPlugin()
{
    if (! onMessageThread())
    {
        postIfAlive (aliveToken, [this] { unloadPlugin(); });
        return;
    }

    unload (nullptr);
}

// Raising loadGeneration makes the callback of a load still running discard its instance, so it
// cannot undo the unload.
void HostProcessor::unload (const SlotValues* unboundValues)
{
    JUCE_ASSERT_MESSAGE_THREAD

    ++loadGeneration;

    {
        const juce::ScopedLock lock (descriptionLock);
        loading = false;
        pendingState.reset();
        pendingSlots.reset();
    }

    presetName.clear();
    swapIn (nullptr, {}, unboundValues);

    statusText = status::noPlugin;
    sendChangeMessage();
}

void HostProcessor::listenTo (juce::AudioPluginInstance* p, bool shouldListen)
{
    if (p == nullptr)
        return;

    const auto& params = p->getParameters();

    // The limit matches the bindings made in swapIn. Adding and removing must walk the same range,
    // or a listener would stay behind.
    for (int i = 0; i < juce::jmin (SlotCount, params.size()); ++i)
    {
        if (shouldListen)
            params.getUnchecked (i)->addListener (this);
        else
            params.getUnchecked (i)->removeListener (this);
    }
}

//==============================================================================
namespace
{
constexpr int maxSlotNameLength = 64;
/** What JUCE's VST3 wrapper asks a parameter's text for. */
constexpr int maxSlotTextLength = 128;
} // namespace

void HostProcessor::refreshSlots()
{
    refreshSlots (nullptr);
}

void HostProcessor::refreshSlots (const SlotValues* unboundValues)
{
    JUCE_ASSERT_MESSAGE_THREAD

    juce::StringArray names;
    SlotValues values {};

    for (int i = 0; i < SlotCount; ++i)
    {
        auto* bound = boundParams[i];
        // Cut here as well: JUCE's hosted VST3 parameters ignore the length they are asked for.
        names.add (bound != nullptr ? bound->getName (maxSlotNameLength).substring (0, maxSlotNameLength)
                                    : "- " + juce::String (i + 1));
        // A bound slot takes the plug-in's value. An unbound one takes its entry in unboundValues
        // if there is a set, else 0, whatever it held before.
        values[(size_t) i] = bound != nullptr ? bound->getValue() : unboundValues != nullptr ? (*unboundValues)[(size_t) i] : 0.0f;
    }

    // The DAW is told every value that changed. What it had before stays known for a moment: a
    // DAW may still deliver values it queued for the plug-in that was there before.
    for (int i = 0; i < SlotCount; ++i)
    {
        auto* slot = slots.getUnchecked (i);
        const auto v = values[(size_t) i];
        const auto given = slot->lastGiven.load();

        // lastGiven stays as it is here: it records what the DAW was last told, so small drifts
        // add up against it until they reach slotTolerance and get reported.
        if (std::abs (v - given) < slotTolerance)
        {
            slot->value.store (v);
            continue;
        }

        slot->noteEchoCandidate (given);
        reportSlot (*slot, v);
    }

    // The names last: a DAW that sees them can ask for the new values' texts at once.
    refreshSlotTexts();

    const juce::ScopedLock lock (slotLock);
    slotNames.swapWith (names);
}

void HostProcessor::reportSlot (SlotParam& slot, float newValue)
{
    // JUCE's VST3 wrapper passes a change made on the message thread to the DAW at once, and the
    // gesture around it on the message thread only, as the SDK asks for any edit a plug-in makes.
    const ForwardGuard guard;
    // Stored before the listeners are called, so a DAW that reads the slot back from inside the
    // notification gets newValue.
    slot.value.store (newValue);
    slot.lastGiven.store (newValue);
    slot.noteEchoCandidate (newValue);
    slot.beginChangeGesture();
    slot.sendValueChangedMessageToListeners (newValue);
    slot.endChangeGesture();
}

HostProcessor::SlotValues HostProcessor::slotValues() const
{
    SlotValues values {};

    for (int i = 0; i < SlotCount; ++i)
        values[(size_t) i] = slots.getUnchecked (i)->value.load();

    return values;
}

void HostProcessor::forwardFromDaw (SlotParam& slot, float newValue)
{
    const juce::ScopedTryLock lock (instanceLock);

    if (! lock.isLocked())
    {
        // newValue itself is not queued: applyPendingForwards reads the slot's value when it runs,
        // so several changes made while the lock is busy arrive as one. The slot's flag goes
        // first, so a reader of the shared flag finds it.
        slot.forwardPending.store (true);
        forwardsPending.store (true);
        return;
    }

    if (auto* bound = boundParams[slot.index])
    {
        // If the plug-in answers setValue with a listener call, parameterValueChanged finds the
        // guard active and stops there instead of sending the change back to the DAW.
        const ForwardGuard guard;
        bound->setValue (newValue);
    }
}

void HostProcessor::applyPendingForwards() noexcept
{
    // Cleared before the scan: a change flagged while the loop runs raises it again and is found
    // by the next pass. The caller must hold instanceLock, since swapIn rewrites boundParams under
    // it.
    forwardsPending.store (false);

    for (int i = 0; i < SlotCount; ++i)
    {
        auto* slot = slots.getUnchecked (i);

        if (! slot->forwardPending.exchange (false))
            continue;

        if (auto* bound = boundParams.getUnchecked (i))
        {
            const ForwardGuard guard;
            bound->setValue (slot->value.load());
        }
    }
}

void HostProcessor::requestReport (SlotParam& slot) noexcept
{
    slot.reportPending.store (true);
    reportsPending.store (true);
}

void HostProcessor::flushPendingReports()
{
    // The shared flag is cleared before the slots' own, as in applyPendingForwards. A report
    // carries the value of this moment, so repeated requests for one slot collapse into one.
    if (! reportsPending.exchange (false))
        return;

    for (auto* slot : slots)
        if (slot->reportPending.exchange (false))
            reportSlot (*slot, slot->value.load());
}

void HostProcessor::refreshSlotTexts()
{
    JUCE_ASSERT_MESSAGE_THREAD

    for (int i = 0; i < SlotCount; ++i)
    {
        auto* slot = slots.getUnchecked (i);
        auto* bound = boundParams[i];

        if (bound == nullptr)
        {
            slot->clearCachedText();
            continue;
        }

        // Read once, so the text and the value it is cached under agree even if another thread
        // moves the slot meanwhile. An unchanged value costs no getText call.
        const auto v = slot->value.load();

        if (! slot->hasCachedTextFor (v))
            slot->setCachedText (v, bound->getText (v, maxSlotTextLength));
    }
}

void HostProcessor::SlotTimer::timerCallback()
{
    owner.flushPendingReports();
    owner.refreshSlotTexts();
}

void HostProcessor::parameterValueChanged (int parameterIndex, float newValue)
{
    if (parameterIndex < 0 || parameterIndex >= SlotCount || ForwardGuard::active())
        return;

    auto* slot = slots.getUnchecked (parameterIndex);

    if (std::abs (slot->value.load() - newValue) < slotTolerance)
        return;

    const ForwardGuard guard;
    slot->setValue (newValue);
    slot->lastGiven.store (newValue);
    slot->noteEchoCandidate (newValue);
    slot->sendValueChangedMessageToListeners (newValue);

    // Off the message thread JUCE's VST3 wrapper passes the change on only with the next block's
    // output, which a DAW may read late or never show: the message thread tells it again.
    if (! onMessageThread())
        requestReport (*slot);
}

void HostProcessor::parameterGestureChanged (int parameterIndex, bool gestureIsStarting)
{
    if (parameterIndex < 0 || parameterIndex >= SlotCount)
        return;

    auto* slot = slots.getUnchecked (parameterIndex);

    // Gestures pass without the guard and tolerance tests, so a begin is not separated from its
    // matching end.
    if (gestureIsStarting)
        slot->beginChangeGesture();
    else
        slot->endChangeGesture();
}
} // namespace brellin
