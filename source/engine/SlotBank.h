// The 128 proxy parameters and everything the DAW sees of them: their names, their values both
// ways, the texts DAW threads read, and the bookkeeping that keeps DAW echoes out of the hosted
// plug-in. It reaches the hosted plug-in only through a SlotTarget. Owned by HostProcessor; the
// slots themselves are owned by the processor's parameter tree.
//
// Threads: refresh, update and the reports run on the message thread; the DAW's changes arrive on
// any thread (the audio thread included) and never wait; slotLock is held only while names are
// copied, and is the last lock in any order. update runs only when something asked for it (a
// change from either side, a report to make): an idle bank does no work at all.
#pragma once

#include "engine/SlotParam.h"
#include "engine/SlotTarget.h"
#include "platform/MessageThreadWakeup.h"

#include <array>
#include <atomic>
#include <optional>

namespace brellin
{
class SlotBank final
{
public:
    explicit SlotBank (SlotTarget&);

    /** Creates the slots and hands them to the processor's parameter tree, in slot order. Once. */
    void addTo (juce::AudioProcessor&);

    SlotParam& slot (int index) const { return *slots.getUnchecked (index); }
    /** The slot's display name as of the last refresh. Any thread. */
    juce::String name (int index) const;
    SlotValues values() const;

    /** Names and values from the bound parameters, after a swap or a restore; unbound slots take
        projectValues (a restored project's) or 0, and a bound stepped parameter keeps the
        project's value where that selects the step it is on. Tells the DAW every value that
        changed. Message thread. */
    void refresh (const SlotValues* projectValues);
    /** What the DAW reads back right after a restore: the project's values where it has them. Any thread. */
    void takeRestored (const std::optional<SlotValues>&);

    /** A bound parameter moved or began or ended a gesture inside the hosted plug-in. Any thread.
        Off the message thread (a plug-in's own GUI thread, its audio thread, a guest's events)
        the message thread tells the DAW: a gesture's begin, the slot's value, its end, in that
        order, the value inside the gesture as the SDK asks. */
    void hostedValueChanged (int index, float value);
    void hostedGestureChanged (int index, bool starting);
    /** The hosted plug-in can end no gesture any more (its process has gone): the DAW is told
        what was waiting, then the end of every gesture still open. Message thread. */
    void endHostedGestures();

    /** A point of the DAW's automation of slot index for the coming block, at its sample offset.
        The DAW's points for a slot come together, in order, before the slot's change to the last
        of them. The audio thread, before the block. */
    void dawPoint (int index, int offset, float value) noexcept;
    /** The block's points that the hosted plug-in takes at their offsets: those of the slots the
        DAW moved (not only repeated what it had) and whose change was not dropped as an echo,
        for the binding they came under. The audio thread, in the block, after the DAW's changes
        for it. */
    SlotPoints blockPoints() noexcept;
    /** Forgets the block's points. The audio thread, at the end of the block. */
    void clearPoints() noexcept { numPoints = 0; }

    /** The message thread's work after changes: reports asked for, texts for changed values,
        then afterUpdate. Runs when requested (requestUpdate, or a change the bank sees). */
    void update();
    /** Has update run on the message thread soon. Any thread, the audio thread included; never
        waits. */
    void requestUpdate() noexcept { updater.request(); }
    /** The owner's work that follows each update (set once, before the slots are used). */
    std::function<void()> afterUpdate;
    /** No update starts after this: the owner is going. Any thread. */
    void stopUpdates() { updater.stop(); }

    static constexpr int maxNameLength = 64;
    /** What JUCE's VST3 wrapper asks a parameter's text for. */
    static constexpr int maxTextLength = 128;

private:
    friend class SlotParam;

    void fromDaw (SlotParam&, float newValue);
    void requestReport (SlotParam&) noexcept;
    /** Tells the DAW newValue, inside the hosted plug-in's gesture when the DAW was told its begin,
        else inside a gesture of its own. Message thread. */
    void report (SlotParam&, float newValue);
    /** Tells the DAW the hosted plug-in's gesture on the slot began or ended, once each: the DAW
        gets balanced pairs whatever the plug-in sends. Message thread. */
    void tellHostedGesture (SlotParam&, bool starting);
    /** Tells the DAW the reports and gestures set off the message thread. Message thread. */
    void tellPending();
    void refreshTexts();

    SlotTarget& target;
    juce::Array<SlotParam*> slots;

    // The block's points (the audio thread only); pointsBefore[k]: slot k before its points.
    std::array<SlotPoint, maxSlotPointsPerBlock> points {};
    int numPoints = 0;
    SlotValues pointsBefore {};
    std::array<int, SlotCount> lastRun {}; // where each slot's last run of points starts
    juce::uint32 pointsBinding = 0;
    juce::StringArray names;
    juce::CriticalSection slotLock; // guards names
    std::atomic<bool> reportsPending { false }; // a report or a gesture to tell, on some slot
    /** Off the message thread, per slot: a gesture's begin or end still to tell (update takes
        them with the slot's value), and whether the plug-in's last word was a begin. */
    std::array<std::atomic<bool>, SlotCount> beginPending {}, endPending {}, inHostedGesture {};
    /** The DAW was told the hosted plug-in's gesture began on the slot, and not yet that it ended.
        Message thread. */
    std::array<bool, SlotCount> hostedGestureOpen {};
    platform::MessageThreadWakeup updater { [this] { update(); } };

    JUCE_DECLARE_NON_COPYABLE (SlotBank)
};
} // namespace brellin
