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

class SlotParam final : public juce::AudioProcessorParameterWithID
{
public:
    SlotParam (HostProcessor& owner, int index);
    ~SlotParam() override;

    float getValue() const override;
    /** DAW to hosted plug-in: stores, then forwards under a try-lock of the instance lock. Any thread. */
    void setValue (float newValue) override;
    float getDefaultValue() const override;
    juce::String getName (int maximumStringLength) const override;
    juce::String getLabel() const override;
    /** The bound parameter's text, or the value as a percentage; never waits. Any thread. */
    juce::String getText (float value, int maximumStringLength) const override;
    float getValueForText (const juce::String& text) const override;
    bool isAutomatable() const override;
    juce::String getParameterID() const override;

    /** "p1" ... "p128". */
    static juce::String idForIndex (int index);
    /** The text of an unbound slot, or of any slot while the instance lock is busy. */
    static juce::String percentText (float value);

    std::atomic<float> value { 0.0f };
    HostProcessor& owner;
    const int index;
};
} // namespace brellin
