// Loading, replacing and unloading the hosted plug-in, and the slots' side of the parameter traffic.
#include "processor/BlockCopy.h"
#include "processor/ForwardGuard.h"
#include "processor/HostProcessor.h"

#include <cmath>

namespace brellin
{
namespace
{
bool onMessageThread()
{
    auto* mm = juce::MessageManager::getInstanceWithoutCreating();
    return mm != nullptr && mm->isThisTheMessageThread();
}

/** Runs f on the message thread later, unless the processor behind token has gone by then. */
template <typename Fn>
void postIfAlive (const std::shared_ptr<bool>& token, Fn&& f)
{
    juce::MessageManager::callAsync ([weak = std::weak_ptr<bool> (token), f = std::forward<Fn> (f)]() mutable {
        if (auto alive = weak.lock(); alive != nullptr && *alive)
            f();
    });
}
} // namespace

void HostProcessor::loadPlugin (const juce::PluginDescription& desc, const juce::MemoryBlock& state)
{
    if (! onMessageThread())
    {
        postIfAlive (aliveToken, [this, desc, state] { loadPlugin (desc, state); });
        return;
    }

    {
        const juce::ScopedLock lock (descriptionLock);
        loading = true;
        pendingDesc = desc;
        copyBlock (pendingState, state);
    }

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
    {
        const juce::ScopedLock lock (descriptionLock);
        copyBlock (state, pendingState);

        if (created == nullptr)
        {
            loading = false;
            pendingState.reset();
        }
    }

    if (created == nullptr)
    {
        statusText = "Non riesco a caricare " + desc.name + (error.isNotEmpty() ? ": " + error : juce::String());
        sendChangeMessage();
        return;
    }

    configureBuses (*created);
    created->setRateAndBufferSizeDetails (lastSampleRate, lastBlockSize);
    created->prepareToPlay (lastSampleRate, lastBlockSize);
    created->setNonRealtime (isNonRealtime());

    if (state.getSize() > 0)
        created->setStateInformation (state.getData(), (int) state.getSize());

    swapIn (std::move (created), desc);

    statusText = hostedLabel (desc);
    sendChangeMessage();
}

void HostProcessor::swapIn (std::unique_ptr<juce::AudioPluginInstance> newInstance, const juce::PluginDescription& desc)
{
    JUCE_ASSERT_MESSAGE_THREAD

    if (onBeforeSwap)
        onBeforeSwap();

    listenTo (instance.get(), false);

    std::unique_ptr<juce::AudioPluginInstance> old;
    {
        const juce::ScopedLock dl (descriptionLock);
        const juce::ScopedLock il (instanceLock);

        old = std::move (instance);
        instance = std::move (newInstance);

        currentDesc = desc;
        loading = false;
        pendingState.reset();

        const auto& params = instance != nullptr ? instance->getParameters() : juce::Array<juce::AudioProcessorParameter*>();

        for (int i = 0; i < SlotCount; ++i)
            boundParams.set (i, i < params.size() ? params.getUnchecked (i) : nullptr);
    }

    if (old != nullptr)
    {
        old->releaseResources();
        old.reset();
    }

    listenTo (instance.get(), true);
    refreshSlots();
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

    ++loadGeneration;

    {
        const juce::ScopedLock lock (descriptionLock);
        loading = false;
        pendingState.reset();
    }

    presetName.clear();
    swapIn (nullptr, {});

    statusText = status::noPlugin;
    sendChangeMessage();
}

void HostProcessor::listenTo (juce::AudioPluginInstance* p, bool shouldListen)
{
    if (p == nullptr)
        return;

    const auto& params = p->getParameters();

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
} // namespace

void HostProcessor::refreshSlots()
{
    juce::StringArray names;

    for (int i = 0; i < SlotCount; ++i)
    {
        auto* bound = boundParams[i];
        // Cut here as well: JUCE's hosted VST3 parameters ignore the length they are asked for.
        names.add (bound != nullptr ? bound->getName (maxSlotNameLength).substring (0, maxSlotNameLength)
                                    : "- " + juce::String (i + 1));
        slots.getUnchecked (i)->value.store (bound != nullptr ? bound->getValue() : 0.0f);
    }

    const juce::ScopedLock lock (slotLock);
    slotNames.swapWith (names);
}

void HostProcessor::parameterValueChanged (int parameterIndex, float newValue)
{
    if (parameterIndex < 0 || parameterIndex >= SlotCount || ForwardGuard::active())
        return;

    auto* slot = slots.getUnchecked (parameterIndex);

    if (std::abs (slot->value.load() - newValue) < 1.0e-6f)
        return;

    const ForwardGuard guard;
    slot->setValue (newValue);
    slot->sendValueChangedMessageToListeners (newValue);
}

void HostProcessor::parameterGestureChanged (int parameterIndex, bool gestureIsStarting)
{
    if (parameterIndex < 0 || parameterIndex >= SlotCount)
        return;

    auto* slot = slots.getUnchecked (parameterIndex);

    if (gestureIsStarting)
        slot->beginChangeGesture();
    else
        slot->endChangeGesture();
}
} // namespace brellin
