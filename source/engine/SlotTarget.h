// What the slots need of the hosted plug-in: its parameter behind a slot, a value forwarded to it,
// and its text for a value. HostedPlugin is the one implementation.
#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

namespace brellin
{
class SlotTarget
{
public:
    virtual ~SlotTarget() = default;

    /** Forwards value to the parameter bound to slot index, if any; false, without waiting, when
        the binding cannot be reached just now (a swap is changing it). Any thread. */
    virtual bool forward (int index, float value) = 0;

    /** The bound parameter's text for value, when it can be had without waiting for another
        thread; false when unbound or not at hand. Any thread. */
    virtual bool textFor (int index, float value, int maximumLength, juce::String& text) = 0;

    /** The parameter bound to slot index, or null. Message thread only. */
    virtual juce::AudioProcessorParameter* boundParameter (int index) const = 0;
};
} // namespace brellin
