#include "engine/SlotBank.h"

#include "engine/ForwardGuard.h"
#include "platform/MessageThread.h"

#include <cmath>

namespace brellin
{
namespace
{
/** What a bound slot shows after a restore. A stepped parameter reads back the value of the step
    that the project's value selected (0 for a toggle the DAW set to 0.3): the DAW keeps the value
    it saved, which selects that same step. */
float restoredValue (juce::AudioProcessorParameter& bound, const SlotValues* projectValues, int index)
{
    const auto current = bound.getValue();

    if (projectValues == nullptr || ! bound.isDiscrete())
        return current;

    const auto saved = (*projectValues)[(size_t) index];

    if (std::abs (saved - current) < slotTolerance
        || bound.getText (saved, SlotBank::maxTextLength) != bound.getText (current, SlotBank::maxTextLength))
        return current;

    return saved;
}
} // namespace

SlotBank::SlotBank (SlotTarget& targetIn)
    : target (targetIn)
{
    for (int i = 0; i < SlotCount; ++i)
        names.add (SlotParam::unboundName (i));
}

void SlotBank::addTo (juce::AudioProcessor& processor)
{
    jassert (slots.isEmpty());

    for (int i = 0; i < SlotCount; ++i)
    {
        auto* slot = new SlotParam (*this, i);
        slots.add (slot);
        processor.addParameter (slot);
    }
}

juce::String SlotBank::name (int index) const
{
    const juce::ScopedLock lock (slotLock);
    return names[index];
}

SlotValues SlotBank::values() const
{
    SlotValues values {};

    for (int i = 0; i < SlotCount; ++i)
        values[(size_t) i] = slots.getUnchecked (i)->value.load();

    return values;
}

void SlotBank::refresh (const SlotValues* projectValues)
{
    JUCE_ASSERT_MESSAGE_THREAD

    juce::StringArray newNames;
    SlotValues newValues {};

    for (int i = 0; i < SlotCount; ++i)
    {
        auto* bound = target.boundParameter (i);
        // Cut here as well: JUCE's hosted VST3 parameters ignore the length they are asked for.
        newNames.add (bound != nullptr ? bound->getName (maxNameLength).substring (0, maxNameLength) : SlotParam::unboundName (i));
        newValues[(size_t) i] = bound != nullptr           ? restoredValue (*bound, projectValues, i)
                                : projectValues != nullptr ? (*projectValues)[(size_t) i]
                                                           : 0.0f;
    }

    // The DAW is told every value that changed. What it had before stays known for a moment: a
    // DAW may still deliver values it queued for the plug-in that was there before. A gesture of
    // the plug-in's still open ends first: the parameters now bound may be another plug-in's.
    for (int i = 0; i < SlotCount; ++i)
    {
        auto& slot = *slots.getUnchecked (i);
        tellHostedGesture (slot, false);
        const auto v = newValues[(size_t) i];
        const auto given = slot.lastGiven.load();

        if (std::abs (v - given) < slotTolerance)
        {
            slot.value.store (v);
            continue;
        }

        slot.noteEchoCandidate (given);
        report (slot, v);
    }

    // The names last: a DAW that sees them can ask for the new values' texts at once.
    refreshTexts();

    const juce::ScopedLock lock (slotLock);
    names.swapWith (newNames);
}

void SlotBank::takeRestored (const std::optional<SlotValues>& restored)
{
    for (int i = 0; i < SlotCount; ++i)
    {
        auto& slot = *slots.getUnchecked (i);

        if (restored)
            slot.value.store ((*restored)[(size_t) i]);

        slot.lastGiven.store (slot.value.load());
    }

    requestUpdate(); // the texts of the restored values
}

void SlotBank::report (SlotParam& slot, float newValue)
{
    // JUCE's VST3 wrapper passes a change made on the message thread to the DAW at once, and the
    // gesture around it on the message thread only, as the SDK asks for any edit a plug-in makes.
    const ForwardGuard guard;
    slot.value.store (newValue);
    slot.lastGiven.store (newValue);
    slot.noteEchoCandidate (newValue);
    const auto ownGesture = ! hostedGestureOpen[(size_t) slot.index];

    if (ownGesture)
        slot.beginChangeGesture();

    slot.sendValueChangedMessageToListeners (newValue);

    if (ownGesture)
        slot.endChangeGesture();
}

void SlotBank::tellHostedGesture (SlotParam& slot, bool starting)
{
    auto& open = hostedGestureOpen[(size_t) slot.index];

    if (open == starting)
        return;

    open = starting;

    if (starting)
        slot.beginChangeGesture();
    else
        slot.endChangeGesture();
}

void SlotBank::hostedValueChanged (int index, float newValue)
{
    if (index < 0 || index >= SlotCount || ForwardGuard::active())
        return;

    auto& slot = *slots.getUnchecked (index);

    if (std::abs (slot.value.load() - newValue) < slotTolerance)
        return;

    const ForwardGuard guard;
    slot.setValue (newValue);
    slot.lastGiven.store (newValue);
    slot.noteEchoCandidate (newValue);

    if (onMessageThread())
    {
        slot.sendValueChangedMessageToListeners (newValue);
        requestUpdate(); // the new value's text
        return;
    }

    // Off the message thread JUCE's VST3 wrapper passes the change on only with the next block's
    // output, which a DAW may read late or never show: the message thread tells it again. Inside
    // the plug-in's gesture only the message thread does, so that the DAW gets it inside too.
    if (! inHostedGesture[(size_t) index].load())
        slot.sendValueChangedMessageToListeners (newValue);

    requestReport (slot);
}

void SlotBank::hostedGestureChanged (int index, bool starting)
{
    if (index < 0 || index >= SlotCount)
        return;

    auto& slot = *slots.getUnchecked (index);

    // JUCE's VST3 wrapper passes a gesture to the DAW from the message thread only.
    if (onMessageThread())
    {
        tellHostedGesture (slot, starting);
        return;
    }

    inHostedGesture[(size_t) index].store (starting);
    (starting ? beginPending : endPending)[(size_t) index].store (true);
    reportsPending.store (true);
    requestUpdate();
}

void SlotBank::fromDaw (SlotParam& slot, float newValue)
{
    requestUpdate(); // the new value's text
    target.forward (slot.index, newValue);
}

void SlotBank::dawPoint (int index, int offset, float value) noexcept
{
    if (index < 0 || index >= SlotCount)
        return;

    if (numPoints == 0)
        pointsBinding = target.binding();

    const auto startsSlot = numPoints == 0 || points[(size_t) numPoints - 1].slot != index;

    if (startsSlot)
        pointsBefore[(size_t) index] = slots.getUnchecked (index)->value.load();

    const SlotPoint point { index, juce::jmax (0, offset), value };

    // Full: a slot's last point still replaces its previous one, so that the block ends where the
    // DAW's automation does; other points are lost (their slot still gets its change for the block).
    if (numPoints < maxSlotPointsPerBlock)
        points[(size_t) numPoints++] = point;
    else if (! startsSlot)
        points[(size_t) numPoints - 1] = point;
}

SlotPoints SlotBank::blockPoints() noexcept
{
    if (numPoints == 0)
        return {};

    // A DAW that sends one parameter's queue more than once in a block (the SDK says once) gives
    // a slot several runs of points; only the last one is played, as the slot ends at its value.
    // So no slot has more than one run below. Each slot of the list has its lastRun written here.
    for (int first = 0; first < numPoints;)
    {
        const auto index = points[(size_t) first].slot;
        lastRun[(size_t) index] = first;

        while (first < numPoints && points[(size_t) first].slot == index)
            ++first;
    }

    // Each slot's points are kept or dropped together, compacted in place.
    int kept = 0;

    for (int first = 0; first < numPoints;)
    {
        const auto index = points[(size_t) first].slot;
        auto end = first + 1;

        while (end < numPoints && points[(size_t) end].slot == index)
            ++end;

        if (lastRun[(size_t) index] != first)
        {
            first = end;
            continue;
        }

        const auto before = pointsBefore[(size_t) index];
        bool moves = false;

        for (int k = first; k < end; ++k)
            moves = moves || std::abs (points[(size_t) k].value - before) >= slotTolerance;

        // The slot holds its last point unless that was dropped as an echo of a value the DAW
        // had been given (see SlotParam::setValue): then none of its points are forwarded.
        const auto taken = std::abs (slots.getUnchecked (index)->value.load() - points[(size_t) end - 1].value) < slotTolerance;

        // One point at the block's start is what the slot's change already forwarded.
        const auto onlyAtStart = end - first == 1 && points[(size_t) first].offset == 0;

        if (moves && taken && ! onlyAtStart)
            for (int k = first; k < end; ++k)
                points[(size_t) kept++] = points[(size_t) k];

        first = end;
    }

    numPoints = kept;
    return { points.data(), kept, &pointsBefore, pointsBinding };
}

void SlotBank::requestReport (SlotParam& slot) noexcept
{
    slot.reportPending.store (true);
    reportsPending.store (true);
    requestUpdate();
}

void SlotBank::update()
{
    tellPending();
    refreshTexts();

    if (afterUpdate)
        afterUpdate();
}

void SlotBank::tellPending()
{
    if (! reportsPending.exchange (false))
        return;

    for (auto* slot : slots)
    {
        // Taken in the reverse of the order they were set in: an end taken comes with the
        // value and the begin set before it.
        const auto i = (size_t) slot->index;
        const auto ends = endPending[i].exchange (false);
        const auto reports = slot->reportPending.exchange (false);
        const auto begins = beginPending[i].exchange (false);

        if (begins)
            tellHostedGesture (*slot, true);

        if (reports)
            report (*slot, slot->value.load());

        if (ends)
            tellHostedGesture (*slot, false);
    }
}

void SlotBank::endHostedGestures()
{
    JUCE_ASSERT_MESSAGE_THREAD

    tellPending();

    for (auto* slot : slots)
    {
        inHostedGesture[(size_t) slot->index].store (false);
        tellHostedGesture (*slot, false);
    }
}

void SlotBank::refreshTexts()
{
    JUCE_ASSERT_MESSAGE_THREAD

    // Only the message thread changes the binding.
    const auto binding = target.binding();

    for (int i = 0; i < SlotCount; ++i)
    {
        auto& slot = *slots.getUnchecked (i);
        auto* bound = target.boundParameter (i);

        if (bound == nullptr)
        {
            slot.clearCachedText();
            continue;
        }

        const auto v = slot.value.load();

        if (! slot.hasCachedTextFor (v, binding))
            slot.setCachedText (v, bound->getText (v, maxTextLength), binding);
    }
}
} // namespace brellin
