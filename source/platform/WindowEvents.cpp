/*
 * A timer peeks at Xlib's queue and, if events wait there, sends the editor's window a client
 * message. That message travels through the X server and comes back as new data on the connection,
 * which sets JUCE's event handling going. Each tick sends at most one.
 */
#if defined(__linux__) || defined(__FreeBSD__)
    // JUCE's X11 layer (its display and the Xlib functions it loaded).
    #define JUCE_GUI_BASICS_INCLUDE_XHEADERS 1
#endif

#include "platform/WindowEvents.h"

namespace brellin::platform
{
QueuedEventWaker::QueuedEventWaker (juce::Component& e) : editor (e)
{
#if JUCE_LINUX || JUCE_BSD
    startTimer (periodMs);
#endif
}

QueuedEventWaker::~QueuedEventWaker()
{
    stopTimer();
}

void QueuedEventWaker::timerCallback()
{
#if JUCE_LINUX || JUCE_BSD
    auto* peer = editor.getPeer();
    auto* windowSystem = juce::XWindowSystem::getInstanceWithoutCreating();

    if (peer == nullptr || windowSystem == nullptr || windowSystem->getDisplay() == nullptr)
        return;

    auto* display = windowSystem->getDisplay();
    auto* x = juce::X11Symbols::getInstance();
    const juce::XWindowSystemUtilities::ScopedXLock lock;

    // QueuedAlready counts only what Xlib holds in memory; the check itself reads nothing from the
    // connection.
    if (x->xEventsQueued (display, QueuedAlready) == 0)
        return;

    static const auto wakeUp = x->xInternAtom (display, "BRELLIN_WAKE_UP", False);

    ::XEvent event {};
    event.xclient.type = ClientMessage;
    event.xclient.display = display;
    event.xclient.window = (::Window) peer->getNativeHandle();
    event.xclient.message_type = wakeUp;
    event.xclient.format = 32;
    // With an empty event mask the server delivers to the client that created the window.
    x->xSendEvent (display, event.xclient.window, False, NoEventMask, &event);
    x->xFlush (display);
#endif
}
} // namespace brellin::platform
