#if defined(__linux__) || defined(__FreeBSD__)
    // JUCE's X11 layer (its display and the Xlib functions it loaded), for the focus request.
    #define JUCE_GUI_BASICS_INCLUDE_XHEADERS 1
#endif

#include "platform/KeyboardFocus.h"

namespace brellin::platform
{
#if JUCE_LINUX || JUCE_BSD
namespace
{
constexpr long xembedRequestFocus = 3;

/** The window that the editor's own native window is a child of, when it is embedded (0 otherwise). */
::Window embedderOf (::Display* display, ::Window window)
{
    auto* x = juce::X11Symbols::getInstance();
    ::Window root = 0, parent = 0, *children = nullptr;
    unsigned int count = 0;

    if (x->xQueryTree (display, window, &root, &parent, &children, &count) == 0)
        return 0;

    if (children != nullptr)
        x->xFree (children);

    return parent != root ? parent : 0;
}
} // namespace

void requestKeyboardFocus (juce::Component& editor)
{
    auto* peer = editor.getPeer();
    auto* windowSystem = juce::XWindowSystem::getInstanceWithoutCreating();

    if (peer == nullptr || windowSystem == nullptr || windowSystem->getDisplay() == nullptr)
        return;

    auto* display = windowSystem->getDisplay();
    const auto window = (::Window) peer->getNativeHandle();
    auto* x = juce::X11Symbols::getInstance();

    {
        juce::XWindowSystemUtilities::ScopedXLock lock;

        if (const auto embedder = embedderOf (display, window); embedder != 0)
        {
            ::XEvent event {};
            event.xclient.type = ClientMessage;
            event.xclient.display = display;
            event.xclient.window = embedder;
            event.xclient.message_type = windowSystem->getAtoms().XembedMsgType;
            event.xclient.format = 32;
            event.xclient.data.l[0] = CurrentTime;
            event.xclient.data.l[1] = xembedRequestFocus;
            x->xSendEvent (display, embedder, False, NoEventMask, &event);
            x->xFlush (display);
        }
    }

    peer->grabFocus();
}
#else
void requestKeyboardFocus (juce::Component& editor)
{
    // Elsewhere the plug-in's view takes the keyboard as JUCE already does on a click.
    if (auto* peer = editor.getPeer())
        peer->grabFocus();
}
#endif
} // namespace brellin::platform
