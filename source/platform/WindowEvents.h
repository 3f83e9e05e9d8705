// Keeps the editor's window events flowing inside a DAW on Linux. JUCE 7.0.5 handles X events only
// when its connection to the X server has new data to read, but it reads that connection at other
// times too (looking for its own shared-memory paint completions, waiting for replies), and the
// events read on the way (the exposure after the DAW resized the window, say) then wait in Xlib's
// queue until something else arrives, such as the pointer moving over the window: part of the
// window stays unpainted meanwhile.
#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

namespace brellin::platform
{
/** While editor is on the desktop, looks into Xlib's event queue every periodMs and, when events
    wait there, sends editor's window a client message of its own: its arrival makes JUCE handle
    them all. Does nothing elsewhere than on Linux. Message thread. */
class QueuedEventWaker final : private juce::Timer
{
public:
    explicit QueuedEventWaker (juce::Component& editor);
    ~QueuedEventWaker() override;

    static constexpr int periodMs = 100;

private:
    void timerCallback() override;

    juce::Component& editor;

    JUCE_DECLARE_NON_COPYABLE (QueuedEventWaker)
};
} // namespace brellin::platform
