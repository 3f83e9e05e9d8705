// What the slots need of the hosted plug-in: its parameter behind a slot, a value forwarded to it,
// its text for a value, and which binding of parameters to slots is current. HostedPlugin is the
// one implementation.
#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

namespace brellin
{
class SlotTarget
{
public:
    virtual ~SlotTarget() = default;

    /** Forwards value to the parameter bound to slot index, if any, without waiting. A value that
        meets the binding busy (a swap is changing it) is kept by the target for its next block,
        and dropped if the swap binds other parameters. Any thread. */
    virtual void forward (int index, float value) = 0;

    /** Changes whenever the parameters behind the slots do (a swap): what the slots cached or
        collected for one binding is not used with another. Any thread. */
    virtual juce::uint32 binding() const noexcept = 0;

    /** The bound parameter's text for value, when it can be had without waiting for another
        thread; false when unbound or not at hand. Any thread. */
    virtual bool textFor (int index, float value, int maximumLength, juce::String& text) = 0;

    /** The parameter bound to slot index, or null. Message thread only. */
    virtual juce::AudioProcessorParameter* boundParameter (int index) const = 0;
};
} // namespace brellin
