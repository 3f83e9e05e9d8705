// One of the 128 fixed proxy parameters the DAW sees. Slot k is bound to the hosted plug-in's
// k-th parameter when it has one: DAW changes are forwarded to it, and its changes come back
// through HostProcessor's listener callbacks. Owned by the processor's parameter tree.
#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <atomic>
#include <limits>

namespace brellin
{
class HostProcessor;

/** Number of proxy parameters; bounds every loop over a hosted plug-in's parameters. */
inline constexpr int SlotCount = 128;

/** Two slot values closer than this are the same value: a report or a DAW change that differs
    by less from what the other side already has is an echo. */
inline constexpr float slotTolerance = 1.0e-6f;

class SlotParam final : public juce::AudioProcessorParameterWithID
{
public:
    SlotParam (HostProcessor& owner, int index);
    ~SlotParam() override;

    float getValue() const override;
    /** DAW to hosted plug-in: stores, then forwards under a try-lock of the instance lock. A change
        that only repeats what the DAW was last given is stored but not forwarded. Any thread. */
    void setValue (float newValue) override;
    float getDefaultValue() const override;
    juce::String getName (int maximumStringLength) const override;
    juce::String getLabel() const override;
    /** The bound parameter's text, or the value as a percentage; never waits. Off the message
        thread the text comes from a cache the message thread keeps for the slot's current value. */
    juce::String getText (float value, int maximumStringLength) const override;
    float getValueForText (const juce::String& text) const override;
    bool isAutomatable() const override;
    juce::String getParameterID() const override;

    /** "p1" ... "p128". */
    static juce::String idForIndex (int index);
    /** The text of an unbound slot, or of any slot whose text is not at hand. */
    static juce::String percentText (float value);

    /** The bound parameter's text for textValue, kept for DAW threads. Message thread. */
    void setCachedText (float textValue, const juce::String& text);
    void clearCachedText();
    /** Whether the cache holds the text for v. Any thread. */
    bool hasCachedTextFor (float v) const;

    std::atomic<float> value { 0.0f };
    HostProcessor& owner;
    const int index;

    /** The value the DAW was last given for this slot, or last gave it. */
    std::atomic<float> lastGiven { 0.0f };
    /** What the DAW had been given before the latest refresh changed the slot (a load, a swap, a
        restore); for a short while after it, a DAW change back to it is a stale one. notStale
        once the DAW has sent a change of its own since. */
    std::atomic<float> givenBeforeRefresh { notStale };
    static constexpr float notStale = std::numeric_limits<float>::quiet_NaN();
    /** A DAW change that met a busy instance lock, forwarded by the next block instead. */
    std::atomic<bool> forwardPending { false };
    /** The DAW must be told this slot's value again: a stale change of its was dropped. */
    std::atomic<bool> reportPending { false };

private:
    bool cachedText (float v, juce::String& text) const;

    mutable juce::SpinLock textLock;
    juce::String textForValue;
    float textValue = 0.0f;
    bool hasText = false;
};
} // namespace brellin
