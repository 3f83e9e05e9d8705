/*
 * Holds one slot's value as the DAW sees it and decides which of the DAW's changes go on to the
 * bank. A change is forwarded only if it passes three tests in setValue: the forward guard, the
 * value last given, and a small ring of recent values that the bank also fills. Names come from
 * the bank, and texts from the bank's target or a cache that the bank's updates refill. Values are
 * kept in atomics, the cached text under a spin lock.
 */
#include "engine/SlotParam.h"

#include "engine/ForwardGuard.h"
#include "engine/SlotBank.h"

#include <cmath>

namespace brellin
{
SlotParam::SlotParam (SlotBank& bankIn, int indexIn)
    : juce::AudioProcessorParameterWithID (juce::ParameterID { idForIndex (indexIn), 1 }, unboundName (indexIn)),
      index (indexIn),
      bank (bankIn)
{
}

SlotParam::~SlotParam() = default;

juce::String SlotParam::idForIndex (int i)
{
    return "p" + juce::String (i + 1);
}

juce::String SlotParam::unboundName (int i)
{
    return "- " + juce::String (i + 1);
}

juce::String SlotParam::percentText (float v)
{
    // Rounds to the nearest whole percent: 0.426 gives "43%".
    return juce::String ((int) std::nearbyint (v * 100.0f)) + "%";
}

float SlotParam::getValue() const
{
    return value.load();
}

void SlotParam::setValue (float newValue)
{
    // The bank holds this guard while it passes on a hosted change, so a set made under it is
    // stored and not sent back; the bank keeps lastGiven itself.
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
        // lastGiven stays put, so a drift in tiny steps is measured from one fixed value and is
        // forwarded once it adds up to slotTolerance.
        value.store (newValue);
        return;
    }

    if (isEchoCandidate (newValue))
    {
        // The slot keeps its value, which the requested report tells the DAW again; blockPoints
        // sees the mismatch and drops the points too.
        bank.requestReport (*this);
        return;
    }

    // Stored before the bank is told, because the update it requests reads value to make the text.
    value.store (newValue);
    lastGiven.store (newValue);
    bank.fromDaw (*this, newValue);
}

void SlotParam::noteEchoCandidate (float v) noexcept
{
    // With four entries, the fifth value noted lands on index 0 and replaces the oldest.
    const auto k = echoCount.fetch_add (1) % (juce::uint32) echoCandidates;
    echoValue[k].store (v);
    echoTimeMs[k].store (juce::Time::getMillisecondCounter());
}

bool SlotParam::isEchoCandidate (float v) const noexcept
{
    const auto now = juce::Time::getMillisecondCounter();
    // Entries not yet filled hold 0 and must not make a real 0 look like an echo.
    const auto noted = juce::jmin (echoCount.load(), (juce::uint32) echoCandidates);

    // The unsigned subtraction still gives the right age when the millisecond counter wraps.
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

    return bank.name (index).substring (0, maximumStringLength);
}

juce::String SlotParam::getLabel() const
{
    return {};
}

juce::String SlotParam::getText (float v, int maximumStringLength) const
{
    if (juce::String text; bank.target.textFor (index, v, maximumStringLength, text)
                                || cachedText (v, bank.target.binding(), text))
        return text.substring (0, juce::jmax (0, maximumStringLength));

    return percentText (v);
}

void SlotParam::setCachedText (float v, const juce::String& text, juce::uint32 binding)
{
    const juce::SpinLock::ScopedLockType lock (textLock);
    textForValue = text;
    textValue = v;
    textBinding = binding;
    hasText = true;
}

void SlotParam::clearCachedText()
{
    const juce::SpinLock::ScopedLockType lock (textLock);

    if (! hasText)
        return;

    textForValue = {};
    hasText = false;
}

bool SlotParam::hasCachedTextFor (float v, juce::uint32 binding) const
{
    const juce::SpinLock::ScopedLockType lock (textLock);
    return hasText && textBinding == binding && std::abs (v - textValue) < slotTolerance;
}

bool SlotParam::cachedText (float v, juce::uint32 binding, juce::String& text) const
{
    const juce::SpinLock::ScopedLockType lock (textLock);

    // Tested and copied under one lock, so the text belongs to the value and binding just checked.
    if (! hasText || textBinding != binding || std::abs (v - textValue) >= slotTolerance)
        return false;

    text = textForValue;
    return true;
}

float SlotParam::getValueForText (const juce::String& text) const
{
    auto p = text.getCharPointer();
    const auto number = juce::CharacterFunctions::readDoubleValue (p);
    // "43%" gives 0.43, and "250" is limited to 1.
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
