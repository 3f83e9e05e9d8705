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
    if (ForwardGuard::active())
    {
        value.store (newValue);
        return;
    }

    // A DAW repeats values it was given, echoes reports late, and may deliver values it queued for
    // the plug-in that was hosted before the latest swap or restore: none of them may reach the
    // hosted plug-in.
    if (std::abs (newValue - lastGiven.load()) < slotTolerance)
    {
        value.store (newValue);
        return;
    }

    if (isEchoCandidate (newValue))
    {
        owner.requestReport (*this);
        return;
    }

    value.store (newValue);
    lastGiven.store (newValue);
    owner.forwardFromDaw (*this, newValue);
}

void SlotParam::noteEchoCandidate (float v) noexcept
{
    const auto k = echoCount.fetch_add (1) % (juce::uint32) echoCandidates;
    echoValue[k].store (v);
    echoTimeMs[k].store (juce::Time::getMillisecondCounter());
}

bool SlotParam::isEchoCandidate (float v) const noexcept
{
    const auto now = juce::Time::getMillisecondCounter();
    const auto noted = juce::jmin (echoCount.load(), (juce::uint32) echoCandidates);

    for (juce::uint32 k = 0; k < noted; ++k)
        if (now - echoTimeMs[k].load() <= echoWindowMs && std::abs (v - echoValue[k].load()) < slotTolerance)
            return true;

    return false;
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
    // thread that wait could meet a swap waiting for our instance lock, so only the cache is asked.
    if (messageManagerAvailableWithoutWaiting())
    {
        const juce::ScopedTryLock lock (owner.instanceLock);

        if (lock.isLocked() && index < owner.boundParams.size())
            if (auto* bound = owner.boundParams.getUnchecked (index))
                return bound->getText (v, maximumStringLength);
    }
    else if (juce::String text; cachedText (v, text))
    {
        return text.substring (0, juce::jmax (0, maximumStringLength));
    }

    return percentText (v);
}

void SlotParam::setCachedText (float v, const juce::String& text)
{
    const juce::SpinLock::ScopedLockType lock (textLock);
    textForValue = text;
    textValue = v;
    hasText = true;
}

void SlotParam::clearCachedText()
{
    const juce::SpinLock::ScopedLockType lock (textLock);
    textForValue = {};
    hasText = false;
}

bool SlotParam::hasCachedTextFor (float v) const
{
    const juce::SpinLock::ScopedLockType lock (textLock);
    return hasText && std::abs (v - textValue) < slotTolerance;
}

bool SlotParam::cachedText (float v, juce::String& text) const
{
    const juce::SpinLock::ScopedLockType lock (textLock);

    if (! hasText || std::abs (v - textValue) >= slotTolerance)
        return false;

    text = textForValue;
    return true;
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
