#include "processor/SlotParam.h"

#include "processor/ForwardGuard.h"
#include "processor/HostProcessor.h"

#include <cmath>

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
} // namespace

SlotParam::SlotParam (HostProcessor& ownerIn, int indexIn)
    : juce::AudioProcessorParameterWithID (juce::ParameterID { idForIndex (indexIn), 1 }, "- " + juce::String (indexIn + 1)),
      owner (ownerIn),
      index (indexIn)
{
}

SlotParam::~SlotParam() = default;

juce::String SlotParam::idForIndex (int i)
{
    return "p" + juce::String (i + 1);
}

juce::String SlotParam::percentText (float v)
{
    return juce::String ((int) std::nearbyint (v * 100.0f)) + "%";
}

float SlotParam::getValue() const
{
    return value.load();
}

void SlotParam::setValue (float newValue)
{
    value.store (newValue);

    if (ForwardGuard::active())
        return;

    const juce::ScopedTryLock lock (owner.instanceLock);

    if (! lock.isLocked())
        return;

    if (index < owner.boundParams.size())
    {
        if (auto* bound = owner.boundParams.getUnchecked (index))
        {
            const ForwardGuard guard;
            bound->setValue (newValue);
        }
    }
}

float SlotParam::getDefaultValue() const
{
    return 0.0f;
}

juce::String SlotParam::getName (int maximumStringLength) const
{
    if (maximumStringLength <= 0)
        return {};

    juce::String slotName;
    {
        const juce::ScopedLock lock (owner.slotLock);
        slotName = owner.slotNames[index];
    }
    return slotName.substring (0, maximumStringLength);
}

juce::String SlotParam::getLabel() const
{
    return {};
}

juce::String SlotParam::getText (float v, int maximumStringLength) const
{
    // A hosted VST3 parameter waits for the message-manager lock inside getText; off the message
    // thread that wait could meet a swap waiting for our instance lock, so it is not attempted.
    if (messageManagerAvailableWithoutWaiting())
    {
        const juce::ScopedTryLock lock (owner.instanceLock);

        if (lock.isLocked() && index < owner.boundParams.size())
            if (auto* bound = owner.boundParams.getUnchecked (index))
                return bound->getText (v, maximumStringLength);
    }

    return percentText (v);
}

float SlotParam::getValueForText (const juce::String& text) const
{
    auto p = text.getCharPointer();
    const auto number = juce::CharacterFunctions::readDoubleValue (p);
    return juce::jlimit (0.0f, 1.0f, (float) (number / 100.0));
}

bool SlotParam::isAutomatable() const
{
    return true;
}

juce::String SlotParam::getParameterID() const
{
    return idForIndex (index);
}
} // namespace brellin
