// XEmbed's messages, and the window-tree question both sides of an embedding ask, for the
// platform layer's X11 code (Linux only). Include it after JUCE's X headers
// (JUCE_GUI_BASICS_INCLUDE_XHEADERS defined before the first JUCE include).
#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#if JUCE_LINUX || JUCE_BSD
namespace brellin::platform::xembed
{
constexpr long requestFocus = 3;
constexpr long focusIn = 4;
constexpr long focusCurrent = 0; // focusIn's detail: the focus stays where it was inside

/** The window that window is a child of, or 0 at the top (a child of the root: not embedded). */
inline ::Window parentOf (::Display* dpy, ::Window window)
{
    auto* x = juce::X11Symbols::getInstance();
    ::Window root = 0, parent = 0, *children = nullptr;
    unsigned int count = 0;

    if (x->xQueryTree (dpy, window, &root, &parent, &children, &count) == 0)
        return 0;

    if (children != nullptr)
        x->xFree (children);

    return parent != root ? parent : 0;
}

/** Sends an XEmbed message to window (it reaches the client that made it); not flushed. */
inline void send (::Display* dpy, ::Window to, long opcode, long detail = 0)
{
    ::XEvent event {};
    event.xclient.type = ClientMessage;
    event.xclient.display = dpy;
    event.xclient.window = to;
    event.xclient.message_type = juce::XWindowSystem::getInstance()->getAtoms().XembedMsgType;
    event.xclient.format = 32;
    event.xclient.data.l[0] = CurrentTime;
    event.xclient.data.l[1] = opcode;
    event.xclient.data.l[2] = detail;
    juce::X11Symbols::getInstance()->xSendEvent (dpy, to, False, NoEventMask, &event);
}
} // namespace brellin::platform::xembed
#endif
