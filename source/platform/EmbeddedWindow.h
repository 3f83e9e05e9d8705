// A plug-in's GUI shown in a window of another process: the guest process makes the window
// (EmbeddableWindow), hands its id over, and Brellin shows it inside its own editor
// (EmbeddedWindow). On Linux the window is an X11 window embedded with XEmbed; elsewhere neither
// exists yet (create returns null, and the callers fall back to what needs no foreign window).
#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <cstdint>
#include <functional>
#include <memory>

namespace brellin::platform
{
/** In Brellin's process: a component that shows a window of another process, sized to it. The
    window follows the component's size, and the component follows the window's own resizes (and
    then calls onOwnResize). Message thread. */
class EmbeddedWindow final : public juce::Component
{
public:
    /** Takes the window (reparented into ours at once); null where that cannot be done. */
    static std::unique_ptr<EmbeddedWindow> create (std::uint64_t windowId);
    /** Gives the window back when it still exists; touches nothing of it once windowGone was called. */
    ~EmbeddedWindow() override;

    /** The window's process has ended, or is about to be: its window goes now, and with it
        whatever it showed last. */
    void windowGone();
    bool hasWindow() const noexcept;

    /** The window has resized itself; the component has taken its size. */
    std::function<void()> onOwnResize;
    /** The window was destroyed under the component (its native parent was); called later, and
        the component may be deleted from it. */
    std::function<void()> onWindowLost;

    void resized() override;
    void childBoundsChanged (juce::Component*) override;

private:
    struct Native;

    explicit EmbeddedWindow (std::uint64_t windowId);
    void lost();

    std::unique_ptr<Native> native;
    bool applyingSize = false;

    JUCE_DECLARE_NON_COPYABLE (EmbeddedWindow)
};

/** In the guest's process: a window of this process's own that holds content (a component put
    on it here), kept out of the window manager's way (never mapped as a top-level, and one a
    window manager ignores even then) until another process embeds it and maps it. When a window
    inside content takes the keyboard (a plug-in's own window, on a click), the window asks its
    embedder for the keyboard as XEmbed says, and for keepFocusMs gives the keyboard back to that
    window whenever the embedders' and the window manager's late focus rounds move it up to one of
    the windows around it. Message thread. */
class EmbeddableWindow final : private juce::Timer
{
public:
    /** content goes on the new window at its current size; null without a display. */
    static std::unique_ptr<EmbeddableWindow> create (juce::Component& content);
    /** Takes content off the window, then destroys the window. */
    ~EmbeddableWindow() override;

    std::uint64_t id() const noexcept { return window; }
    /** The window's size, to match its content's. */
    void setSize (int width, int height);

    static constexpr int keepFocusMs = 1500;
    static constexpr int keepFocusCheckMs = 20;

private:
    struct FocusWatch;

    EmbeddableWindow (juce::Component&, std::uint64_t);
    void focusArrivedInside();
    void timerCallback() override;

    juce::Component& content;
    std::uint64_t window = 0;
    std::unique_ptr<FocusWatch> focusWatch;
    std::uint64_t focusedInside = 0; // the window inside content that last took the keyboard
    juce::uint32 keepingSinceMs = 0;

    JUCE_DECLARE_NON_COPYABLE (EmbeddableWindow)
};
} // namespace brellin::platform
