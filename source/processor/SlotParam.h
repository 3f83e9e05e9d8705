// One of the 128 fixed proxy parameters the DAW sees. Slot k is bound to the hosted plug-in's
// k-th parameter when it has one: DAW changes are forwarded to it, and its changes come back
// through HostProcessor's listener callbacks. Owned by the processor's parameter tree.
#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <atomic>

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
    /** Values the DAW may still send back although it has moved on: those Brellin reported
        (a DAW can echo a report long after it), and those it had been given before a load, swap
        or restore changed the slot (a DAW can deliver what it queued for the plug-in before).
        For echoWindowMs after it was noted, a DAW change to one of them is not forwarded. */
    void noteEchoCandidate (float v) noexcept;
    bool isEchoCandidate (float v) const noexcept;
    static constexpr juce::uint32 echoWindowMs = 1000;

    /** A DAW change that met a busy instance lock, forwarded by the next block instead. */
    std::atomic<bool> forwardPending { false };
    /** The DAW must be told this slot's value again: a stale change of its was dropped. */
    std::atomic<bool> reportPending { false };

private:
    bool cachedText (float v, juce::String& text) const;

    static constexpr int echoCandidates = 4;
    std::atomic<float> echoValue[echoCandidates] {};
    std::atomic<juce::uint32> echoTimeMs[echoCandidates] {};
    std::atomic<juce::uint32> echoCount { 0 };

    mutable juce::SpinLock textLock;
    juce::String textForValue;
    float textValue = 0.0f;
    bool hasText = false;
};
} // namespace brellin
