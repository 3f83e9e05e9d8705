#if defined(__linux__) || defined(__FreeBSD__)
    // JUCE's X11 layer (its display and the Xlib functions it loaded).
    #define JUCE_GUI_BASICS_INCLUDE_XHEADERS 1
#endif

#include "platform/EmbeddedWindow.h"

#include <juce_gui_extra/juce_gui_extra.h>

namespace brellin::platform
{
#if JUCE_LINUX || JUCE_BSD
namespace
{
constexpr long xembedVersion = 0;
constexpr long xembedMapped = 1 << 0;

::Display* display()
{
    auto* windowSystem = juce::XWindowSystem::getInstance();
    return windowSystem != nullptr ? windowSystem->getDisplay() : nullptr;
}

/** X errors of the calls made in its scope are dropped: those about a window whose process has
    gone. A DAW need not swallow them (Xlib's own handler ends the process). */
class ScopedErrorsIgnored
{
public:
    explicit ScopedErrorsIgnored (::Display* d) : dpy (d)
    {
        if (dpy == nullptr)
            return;

        juce::X11Symbols::getInstance()->xSync (dpy, False);
        previous = juce::X11Symbols::getInstance()->xSetErrorHandler (ignore);
    }

    ~ScopedErrorsIgnored()
    {
        if (dpy == nullptr)
            return;

        juce::X11Symbols::getInstance()->xSync (dpy, False);
        juce::X11Symbols::getInstance()->xSetErrorHandler (previous);
    }

private:
    static int ignore (::Display*, ::XErrorEvent*) { return 0; }

    ::Display* dpy;
    ::XErrorHandler previous = nullptr;

    JUCE_DECLARE_NON_COPYABLE (ScopedErrorsIgnored)
};
} // namespace

/** Whether the window is still there (a window inside one that was destroyed goes with it). */
bool windowExists (std::uint64_t windowId)
{
    auto* dpy = display();

    if (dpy == nullptr)
        return false;

    const ScopedErrorsIgnored ignored (dpy);
    ::XWindowAttributes attributes {};
    return juce::X11Symbols::getInstance()->xGetWindowAttributes (dpy, (::Window) windowId, &attributes) != 0;
}

struct EmbeddedWindow::Native
{
    Native (EmbeddedWindow& o, std::uint64_t id) : owner (o), windowId (id), embed ((unsigned long) id, true, true) {}

    /** JUCE's XEmbed host side moves its X window only when the component itself moves, not
        when a parent does: the watcher tells it. And a new peer (JUCE makes one for a window
        whose style changes, such as one put always on top) means the old peer's X window was
        destroyed, with every window inside it, the embedded one too. */
    struct Watcher final : public juce::ComponentMovementWatcher
    {
        explicit Watcher (Native& n) : juce::ComponentMovementWatcher (&n.embed), native (n) {}

        using juce::ComponentMovementWatcher::componentMovedOrResized;
        void componentMovedOrResized (bool, bool) override { native.embed.updateEmbeddedBounds(); }
        void componentVisibilityChanged() override {}

        void componentPeerChanged() override
        {
            native.embed.updateEmbeddedBounds();

            if (native.embed.getPeer() != nullptr && ! windowExists (native.windowId))
                native.owner.lost();
        }

        Native& native;
    };

    EmbeddedWindow& owner;
    const std::uint64_t windowId;
    // It takes key focus for the window, and follows the window's own resizes.
    juce::XEmbedComponent embed;
    Watcher watcher { *this };
};

std::unique_ptr<EmbeddedWindow> EmbeddedWindow::create (std::uint64_t windowId)
{
    auto* dpy = display();

    if (dpy == nullptr || windowId == 0)
        return nullptr;

    return std::unique_ptr<EmbeddedWindow> (new EmbeddedWindow (windowId));
}

EmbeddedWindow::EmbeddedWindow (std::uint64_t windowId)
{
    setOpaque (true);

    {
        // A window that has already gone leaves an empty component.
        const ScopedErrorsIgnored ignored (display());
        native = std::make_unique<Native> (*this, windowId);
    }

    const auto size = native->embed.getBounds();
    addAndMakeVisible (native->embed);
    setSize (juce::jmax (1, size.getWidth()), juce::jmax (1, size.getHeight()));
}

EmbeddedWindow::~EmbeddedWindow()
{
    windowGone();
}

void EmbeddedWindow::windowGone()
{
    if (native == nullptr)
        return;

    // Its host window goes too, which is what keeps the last pixels of a window that has died.
    const ScopedErrorsIgnored ignored (display());
    removeChildComponent (&native->embed);
    native.reset();
}

bool EmbeddedWindow::hasWindow() const noexcept
{
    return native != nullptr;
}

void EmbeddedWindow::lost()
{
    // Later: the owner replaces this component, which is in the middle of a peer change here.
    juce::MessageManager::callAsync ([safe = juce::Component::SafePointer<EmbeddedWindow> (this)] {
        if (safe != nullptr && safe->onWindowLost)
        {
            const auto handler = safe->onWindowLost;
            handler();
        }
    });
}

void EmbeddedWindow::resized()
{
    if (native == nullptr)
        return;

    const juce::ScopedValueSetter<bool> applying (applyingSize, true);
    native->embed.setBounds (getLocalBounds());
}

void EmbeddedWindow::childBoundsChanged (juce::Component* child)
{
    if (native == nullptr || child != &native->embed || applyingSize)
        return;

    const auto size = native->embed.getBounds();

    if (size.getWidth() == getWidth() && size.getHeight() == getHeight())
        return;

    setSize (size.getWidth(), size.getHeight());

    if (onOwnResize)
        onOwnResize();
}

//==============================================================================
std::unique_ptr<EmbeddableWindow> EmbeddableWindow::create (juce::Component& content)
{
    auto* dpy = display();

    if (dpy == nullptr)
        return nullptr;

    auto* x = juce::X11Symbols::getInstance();
    ::Window window = 0;
    {
        const juce::XWindowSystemUtilities::ScopedXLock lock;
        const auto root = x->xRootWindow (dpy, x->xDefaultScreen (dpy));

        // Override-redirect: no window manager takes it even if it were mapped at the root.
        ::XSetWindowAttributes attributes {};
        attributes.border_pixel = 0;
        attributes.background_pixmap = None;
        attributes.override_redirect = True;
        window = x->xCreateWindow (dpy, root, 0, 0, (unsigned int) juce::jmax (1, content.getWidth()),
                                   (unsigned int) juce::jmax (1, content.getHeight()), 0, CopyFromParent, InputOutput,
                                   nullptr, CWBorderPixel | CWBackPixmap | CWOverrideRedirect, &attributes);

        if (window == 0)
            return nullptr;

        // XEmbed's info: its embedder maps it once it is reparented there, and never before.
        const auto info = juce::XWindowSystem::getInstance()->getAtoms().XembedInfo;
        const long data[2] = { xembedVersion, xembedMapped };
        x->xChangeProperty (dpy, window, info, info, 32, PropModeReplace, reinterpret_cast<const unsigned char*> (data), 2);
    }

    std::unique_ptr<EmbeddableWindow> made (new EmbeddableWindow (content, (std::uint64_t) window));
    content.setTopLeftPosition (0, 0);
    content.addToDesktop (0, reinterpret_cast<void*> (window));
    content.setVisible (true);

    const juce::XWindowSystemUtilities::ScopedXLock lock;
    x->xSync (dpy, False);
    return made;
}

EmbeddableWindow::EmbeddableWindow (juce::Component& c, std::uint64_t w) : content (c), window (w) {}

EmbeddableWindow::~EmbeddableWindow()
{
    content.removeFromDesktop();

    if (auto* dpy = display())
    {
        const juce::XWindowSystemUtilities::ScopedXLock lock;
        juce::X11Symbols::getInstance()->xDestroyWindow (dpy, (::Window) window);
        juce::X11Symbols::getInstance()->xFlush (dpy);
    }
}

void EmbeddableWindow::setSize (int width, int height)
{
    if (auto* dpy = display())
    {
        const juce::XWindowSystemUtilities::ScopedXLock lock;
        juce::X11Symbols::getInstance()->xResizeWindow (dpy, (::Window) window, (unsigned int) juce::jmax (1, width),
                                                        (unsigned int) juce::jmax (1, height));
        juce::X11Symbols::getInstance()->xFlush (dpy);
    }
}
#else
struct EmbeddedWindow::Native
{
};

std::unique_ptr<EmbeddedWindow> EmbeddedWindow::create (std::uint64_t)
{
    return nullptr;
}

EmbeddedWindow::EmbeddedWindow (std::uint64_t) {}
EmbeddedWindow::~EmbeddedWindow() = default;
void EmbeddedWindow::windowGone() { native.reset(); }
void EmbeddedWindow::lost() {}
bool EmbeddedWindow::hasWindow() const noexcept { return false; }
void EmbeddedWindow::resized() {}
void EmbeddedWindow::childBoundsChanged (juce::Component*) {}

std::unique_ptr<EmbeddableWindow> EmbeddableWindow::create (juce::Component&)
{
    return nullptr;
}

EmbeddableWindow::EmbeddableWindow (juce::Component& c, std::uint64_t w) : content (c), window (w) {}
EmbeddableWindow::~EmbeddableWindow() = default;
void EmbeddableWindow::setSize (int, int) {}
#endif
} // namespace brellin::platform
