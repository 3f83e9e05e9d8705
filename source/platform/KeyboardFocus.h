// Keyboard focus for the editor inside the DAW's window. On Linux the DAW embeds the editor's X11
// window in a window of its own (XEmbed). JUCE 7's plug-in side never asks the embedder for the
// focus, so a DAW built with JUCE keeps its embedding component unfocused and, each time the
// window manager gives its window the focus, puts the focus on a key window of its own: the keys
// typed into the editor's search box then go there. The editor asks for the focus as the XEmbed
// protocol says whenever the user clicks where typing matters.
#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

namespace brellin::platform
{
/** Asks the window that embeds editor's native window to hand it the keyboard focus (XEmbed's
    focus request), and takes the focus for that window now. Nothing happens when editor is not
    on the desktop, or not embedded in another application's window. Message thread. */
void requestKeyboardFocus (juce::Component& editor);
} // namespace brellin::platform
