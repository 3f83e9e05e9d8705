#if defined(__linux__) || defined(__FreeBSD__)
    // JUCE's X11 layer (its display and the Xlib functions it loaded), for the focus request.
    #define JUCE_GUI_BASICS_INCLUDE_XHEADERS 1
#endif

#include "platform/KeyboardFocus.h"

#include "platform/XEmbed.h"

namespace brellin::platform
{
#if JUCE_LINUX || JUCE_BSD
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

        if (const auto embedder = xembed::parentOf (display, window); embedder != 0)
        {
            xembed::send (display, embedder, xembed::requestFocus);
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
