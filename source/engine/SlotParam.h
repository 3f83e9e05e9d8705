// One of the 128 fixed proxy parameters the DAW sees. Slot k is bound to the hosted plug-in's
// k-th parameter when it has one: DAW changes are forwarded to it through the SlotBank, and its
// changes come back through the bank's reports. Owned by the processor's parameter tree.
#pragma once

#include "engine/SlotValues.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <atomic>

namespace brellin
{
class SlotBank;

class SlotParam final : public juce::AudioProcessorParameterWithID
{
public:
    SlotParam (SlotBank& bank, int index);
    ~SlotParam() override;

    float getValue() const override;
    /** DAW to hosted plug-in: stores, then forwards without waiting. A change that only gives back
        what the DAW had (a repeat, a late echo, a value queued for the previous plug-in) is stored
        or dropped but never forwarded. Any thread. */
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
    /** "- 1" ... "- 128": the name of an unbound slot. */
    static juce::String unboundName (int index);
    /** The text of an unbound slot, or of any slot whose text is not at hand. */
    static juce::String percentText (float value);

    const int index;

private:
    friend class SlotBank;

    /** Values the DAW may still send back although it has moved on: those reported to it (a DAW
        can echo a report long after it) and those it had before a load, swap or restore changed
        the slot (a DAW can deliver what it queued for the plug-in before). For echoWindowMs after
        it was noted, a DAW change to one of them is not forwarded. */
    void noteEchoCandidate (float v) noexcept;
    bool isEchoCandidate (float v) const noexcept;
    static constexpr juce::uint32 echoWindowMs = 1000;

    /** The text of the bound parameter for v under binding (SlotTarget::binding): a cached text
        is used only while that binding lasts. */
    void setCachedText (float textValue, const juce::String& text, juce::uint32 binding);
    void clearCachedText();
    bool hasCachedTextFor (float v, juce::uint32 binding) const;
    bool cachedText (float v, juce::uint32 binding, juce::String& text) const;

    SlotBank& bank;
    std::atomic<float> value { 0.0f };
    /** The value the DAW was last given for this slot, or last gave it. */
    std::atomic<float> lastGiven { 0.0f };
    /** The DAW must be told this slot's value again (a change it gave back was dropped). */
    std::atomic<bool> reportPending { false };

    static constexpr int echoCandidates = 4;
    std::atomic<float> echoValue[echoCandidates] {};
    std::atomic<juce::uint32> echoTimeMs[echoCandidates] {};
    std::atomic<juce::uint32> echoCount { 0 };

    mutable juce::SpinLock textLock;
    juce::String textForValue;
    float textValue = 0.0f;
    juce::uint32 textBinding = 0;
    bool hasText = false;
};
} // namespace brellin
