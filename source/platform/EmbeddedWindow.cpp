#if defined(__linux__) || defined(__FreeBSD__)
    // JUCE's X11 layer (its display and the Xlib functions it loaded).
    #define JUCE_GUI_BASICS_INCLUDE_XHEADERS 1
#endif

#include "platform/EmbeddedWindow.h"

#include "platform/KeyboardFocus.h"
#include "platform/XEmbed.h"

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

/** How many levels below ancestor window lies (0 for ancestor itself), or -1 when it is not below it. */
int depthBelow (::Display* dpy, ::Window ancestor, ::Window window)
{
    for (int depth = 0; window != 0 && window != PointerRoot; ++depth, window = xembed::parentOf (dpy, window))
        if (window == ancestor)
            return depth;

    return -1;
}

/** Whether window is a plug-in's own inside ours, a JUCE window: right under ours are JUCE's
    own (its key window, the hosts of embedded windows), and below those a plug-in's. */
bool isPluginWindowIn (::Display* dpy, ::Window ours, ::Window window)
{
    return depthBelow (dpy, ours, window) >= 2;
}

::Window inputFocus (::Display* dpy)
{
    ::Window focused = 0;
    int revert = 0;
    juce::X11Symbols::getInstance()->xGetInputFocus (dpy, &focused, &revert);
    return focused;
}

/** The last (topmost) child of window, or 0. */
::Window lastChild (::Display* dpy, ::Window window)
{
    ::Window root = 0, parent = 0, *children = nullptr, found = 0;
    unsigned int count = 0;

    if (juce::X11Symbols::getInstance()->xQueryTree (dpy, window, &root, &parent, &children, &count) == 0)
        return 0;

    if (children != nullptr)
    {
        if (count > 0)
            found = children[count - 1];

        juce::X11Symbols::getInstance()->xFree (children);
    }

    return found;
}

/** A plug-in's own window inside a JUCE window: one in a host window of JUCE's embedding (a child
    of ours that holds a window), or 0. */
::Window pluginWindowIn (::Display* dpy, ::Window ours)
{
    ::Window root = 0, parent = 0, *children = nullptr, found = 0;
    unsigned int count = 0;

    if (juce::X11Symbols::getInstance()->xQueryTree (dpy, ours, &root, &parent, &children, &count) == 0)
        return 0;

    for (unsigned int i = count; found == 0 && i > 0; --i)
        found = lastChild (dpy, children[i - 1]);

    if (children != nullptr)
        juce::X11Symbols::getInstance()->xFree (children);

    return found;
}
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
    Native (EmbeddedWindow& o, std::uint64_t id) : owner (o), windowId (id), embed (id) {}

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

    /** Takes the keyboard for the window when the window asks (a click in it) or when its
        owner gives it the keyboard, and passes it on both ways: up, by asking the DAW's window
        that embeds ours in turn, so that the DAW's own focus rounds land on our window rather
        than on a key window of the DAW's; and down, onto the other process's JUCE window inside
        the embedded one (JUCE's own embedding would focus the embedded window itself, where
        that process's JUCE does not see itself focused). */
    struct FocusPassingEmbed final : public juce::XEmbedComponent
    {
        explicit FocusPassingEmbed (std::uint64_t id) : juce::XEmbedComponent ((unsigned long) id, true, true), window (id) {}

        void focusGained (FocusChangeType) override
        {
            auto* dpy = display();
            auto* peer = getPeer();

            if (dpy == nullptr || peer == nullptr)
                return;

            {
                const ScopedErrorsIgnored ignored (dpy);
                const auto embedded = (::Window) window;
                const auto inner = innerWindow (dpy, embedded);

                // Not taken from the other process's windows when it already has it (one of its
                // plug-in's own windows, which a click there focused).
                if (peer->isFocused() && depthBelow (dpy, inner, inputFocus (dpy)) < 0)
                    juce::X11Symbols::getInstance()->xSetInputFocus (dpy, inner, RevertToParent, CurrentTime);

                xembed::send (dpy, embedded, xembed::focusIn, xembed::focusCurrent);

                if (inner != embedded)
                    xembed::send (dpy, inner, xembed::focusIn, xembed::focusCurrent);
            }

            requestKeyboardFocus (*this);
        }

        /** The window the other process put inside the embedded one (its JUCE window), or the
            embedded one when it holds none. */
        static ::Window innerWindow (::Display* dpy, ::Window embedded)
        {
            const auto inner = lastChild (dpy, embedded);
            return inner != 0 ? inner : embedded;
        }

        const std::uint64_t window;
    };

    EmbeddedWindow& owner;
    const std::uint64_t windowId;
    // It takes key focus for the window, and follows the window's own resizes.
    FocusPassingEmbed embed;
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

    {
        const juce::XWindowSystemUtilities::ScopedXLock lock;
        x->xSync (dpy, False);
    }

    if (auto* peer = content.getPeer())
        made->focusWatch = std::make_unique<FocusWatch> (*made, (::Window) peer->getNativeHandle());

    return made;
}

/** A connection of its own to the X server that hears of the focus entering the windows inside
    content's: JUCE's own handling looks at the focus only later, when the window manager's or an
    embedder's focus round may already have moved it on (the FocusIn would then pass unseen). */
struct EmbeddableWindow::FocusWatch
{
    FocusWatch (EmbeddableWindow& o, ::Window watched) : owner (o)
    {
        auto* x = juce::X11Symbols::getInstance();
        connection = x->xOpenDisplay (nullptr);

        if (connection == nullptr)
            return;

        {
            const ScopedErrorsIgnored ignored (connection);
            x->xSelectInput (connection, watched, FocusChangeMask);
        }

        juce::LinuxEventLoop::registerFdCallback (x->xConnectionNumber (connection), [this] (int) { readEvents(); });
    }

    ~FocusWatch()
    {
        if (connection == nullptr)
            return;

        auto* x = juce::X11Symbols::getInstance();
        juce::LinuxEventLoop::unregisterFdCallback (x->xConnectionNumber (connection));
        x->xCloseDisplay (connection);
    }

    void readEvents()
    {
        auto* x = juce::X11Symbols::getInstance();
        auto arrived = false;

        while (x->xPending (connection) > 0)
        {
            ::XEvent event {};
            x->xNextEvent (connection, &event);

            // Virtual: the focus went to a window below the watched one.
            if (event.type == FocusIn && event.xfocus.mode != NotifyGrab && event.xfocus.mode != NotifyUngrab
                && (event.xfocus.detail == NotifyVirtual || event.xfocus.detail == NotifyNonlinearVirtual))
                arrived = true;
        }

        if (arrived)
            owner.focusArrivedInside();
    }

    EmbeddableWindow& owner;
    ::Display* connection = nullptr;

    JUCE_DECLARE_NON_COPYABLE (FocusWatch)
};

EmbeddableWindow::EmbeddableWindow (juce::Component& c, std::uint64_t w) : content (c), window (w) {}

EmbeddableWindow::~EmbeddableWindow()
{
    stopTimer();
    focusWatch.reset();
    content.removeFromDesktop();

    if (auto* dpy = display())
    {
        const juce::XWindowSystemUtilities::ScopedXLock lock;
        juce::X11Symbols::getInstance()->xDestroyWindow (dpy, (::Window) window);
        juce::X11Symbols::getInstance()->xFlush (dpy);
    }
}

void EmbeddableWindow::focusArrivedInside()
{
    auto* dpy = display();
    auto* peer = content.getPeer();

    if (dpy == nullptr || peer == nullptr)
        return;

    {
        const juce::XWindowSystemUtilities::ScopedXLock lock;
        const ScopedErrorsIgnored ignored (dpy);
        const auto ours = (::Window) peer->getNativeHandle();

        // Gone again already, the focus was in the plug-in's outermost one.
        if (const auto focused = inputFocus (dpy); isPluginWindowIn (dpy, ours, focused))
            focusedInside = focused;
        else if (const auto plugin = pluginWindowIn (dpy, ours); plugin != 0)
            focusedInside = plugin;

        // Within the time it is kept (the keyboard given back arrives here too), no more: a
        // window that takes it back each time would otherwise be fought for good.
        if (isTimerRunning())
            return;

        // The embedder is asked to hand the keyboard over, so that it focuses our window, not a
        // key window of its own, when its window is focused again.
        if (const auto embedder = xembed::parentOf (dpy, (::Window) window); embedder != 0)
            xembed::send (dpy, embedder, xembed::requestFocus);

        juce::X11Symbols::getInstance()->xFlush (dpy);
    }

    keepingSinceMs = juce::Time::getMillisecondCounter();
    timerCallback();
    startTimer (keepFocusCheckMs);
}

void EmbeddableWindow::timerCallback()
{
    auto* dpy = display();
    auto* peer = content.getPeer();

    if (dpy == nullptr || peer == nullptr
        || juce::Time::getMillisecondCounter() - keepingSinceMs > (juce::uint32) keepFocusMs)
    {
        stopTimer();
        return;
    }

    const juce::XWindowSystemUtilities::ScopedXLock lock;
    const ScopedErrorsIgnored ignored (dpy);
    const auto ours = (::Window) peer->getNativeHandle();
    const auto focused = inputFocus (dpy);

    if (isPluginWindowIn (dpy, ours, focused))
    {
        focusedInside = focused;
        return;
    }

    const auto inside = (::Window) focusedInside;
    ::XWindowAttributes attributes {};

    if (inside != 0 && focused != 0 && focused != PointerRoot && depthBelow (dpy, focused, inside) > 0
        && juce::X11Symbols::getInstance()->xGetWindowAttributes (dpy, inside, &attributes) != 0
        && attributes.map_state == IsViewable)
    {
        juce::X11Symbols::getInstance()->xSetInputFocus (dpy, inside, RevertToParent, CurrentTime);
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

struct EmbeddableWindow::FocusWatch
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
void EmbeddableWindow::focusArrivedInside() {}
void EmbeddableWindow::timerCallback() {}
#endif
} // namespace brellin::platform
