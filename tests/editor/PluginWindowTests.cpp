// The detached plug-in window on a real X display (run under Xvfb; skipped without a display
// unless BRELLIN_REQUIRE_DISPLAY is set): title, size, resizability, and the deferred close.
#include "editor/PluginWindow.h"

#include "plugin/Variant.h"
#include "editor/Palette.h"
#include "support/TestSupport.h"

#include <TestPlugins.h>
#include <gtest/gtest.h>

namespace brellin
{
namespace
{
using namespace brellin::test;

bool haveDisplay()
{
    return juce::SystemStats::getEnvironmentVariable ("DISPLAY", {}).isNotEmpty();
}

#define SKIP_WITHOUT_DISPLAY()                                                                      \
    if (! haveDisplay())                                                                            \
    {                                                                                               \
        if (juce::SystemStats::getEnvironmentVariable ("BRELLIN_REQUIRE_DISPLAY", {}).isNotEmpty()) \
            FAIL() << "no X display";                                                               \
        GTEST_SKIP() << "needs an X display (ctest runs it under xvfb-run)";                        \
    }

/** A hosted plug-in's editor as the window gets it; counts its deletions. */
class HostedEditor final : public juce::AudioProcessorEditor
{
public:
    HostedEditor (juce::AudioProcessor& p, bool resizable, int& deletionCount)
        : juce::AudioProcessorEditor (p), deletions (deletionCount)
    {
        setResizable (resizable, false);
        setSize (320, 200);
    }

    ~HostedEditor() override { ++deletions; }

private:
    int& deletions;
};

/** The title the X server holds for a window, as xprop reads it. */
juce::String nativeTitle (juce::Component& window)
{
    const auto id = (juce::pointer_sized_uint) window.getWindowHandle();
    juce::ChildProcess xprop;
    if (! xprop.start (juce::StringArray { "xprop", "-id", juce::String (id), "WM_NAME" }))
        return {};
    return xprop.readAllProcessOutput().trim();
}

const juce::String separator = juce::String::fromUTF8 ("  \xc2\xb7  ");
} // namespace

TEST (PluginWindow, TitleSizeAndDesktopPlacement)
{
    SKIP_WITHOUT_DISPLAY();

    TriGain plugin;
    int deletions = 0;
    const auto title = PluginWindow::titleFor ("Reverb");
    EXPECT_EQ (title, "Reverb" + separator + variant::pluginName);

    auto window = std::make_unique<PluginWindow> (title, std::make_unique<HostedEditor> (plugin, false, deletions), nullptr);

    EXPECT_EQ (window->getName(), title);
    EXPECT_TRUE (window->isOnDesktop());
    EXPECT_TRUE (window->isVisible());
    EXPECT_TRUE (window->isUsingNativeTitleBar());
    EXPECT_TRUE (window->isAlwaysOnTop());
    ASSERT_NE (window->getPeer(), nullptr);
    const auto style = window->getPeer()->getStyleFlags();
    EXPECT_NE (style & juce::ComponentPeer::windowHasMinimiseButton, 0);
    EXPECT_NE (style & juce::ComponentPeer::windowHasCloseButton, 0);
    EXPECT_EQ (style & juce::ComponentPeer::windowHasMaximiseButton, 0);
    EXPECT_NE (style & juce::ComponentPeer::windowHasTitleBar, 0) << "the native title bar";
    EXPECT_EQ (window->getBackgroundColour(), col::bg);

    // Sized to the hosted editor, centred on the screen.
    ASSERT_NE (window->getContentComponent(), nullptr);
    EXPECT_EQ (window->getContentComponent()->getBounds(), juce::Rectangle<int> (0, 0, 320, 200));
    EXPECT_EQ (window->getWidth(), 320);
    EXPECT_EQ (window->getHeight(), 200);
    const auto* display = juce::Desktop::getInstance().getDisplays().getPrimaryDisplay();
    ASSERT_NE (display, nullptr);
    const auto centre = display->userArea.getCentre();
    EXPECT_LE (std::abs (window->getBounds().getCentreX() - centre.x), 1);
    EXPECT_LE (std::abs (window->getBounds().getCentreY() - centre.y), 1);

    // The title really reaches the X server, middle dot included.
    EXPECT_EQ (nativeTitle (*window), "WM_NAME(UTF8_STRING) = \"" + title + "\"");

    // A hosted editor that resizes itself takes the window with it.
    window->getContentComponent()->setSize (400, 260);
    EXPECT_EQ (window->getWidth(), 400);
    EXPECT_EQ (window->getHeight(), 260);

    window.reset();
    EXPECT_EQ (deletions, 1) << "the window owns the hosted editor";
}

TEST (PluginWindow, ResizableExactlyWhenTheHostedEditorIs)
{
    SKIP_WITHOUT_DISPLAY();

    for (const auto resizable : { false, true })
    {
        SCOPED_TRACE (resizable);
        TriGain plugin;
        int deletions = 0;
        PluginWindow window ("Plug", std::make_unique<HostedEditor> (plugin, resizable, deletions), nullptr);

        EXPECT_EQ (window.isResizable(), resizable);
        ASSERT_NE (window.getPeer(), nullptr);
        EXPECT_EQ ((window.getPeer()->getStyleFlags() & juce::ComponentPeer::windowIsResizable) != 0, resizable);
        // No corner resizer of the framework's own in either case.
        for (auto* child : window.getChildren())
            EXPECT_EQ (dynamic_cast<juce::ResizableCornerComponent*> (child), nullptr);
    }
}

TEST (PluginWindow, CloseIsDeferredToTheNextMessageLoopTurn)
{
    SKIP_WITHOUT_DISPLAY();

    TriGain plugin;
    int deletions = 0;
    int requests = 0;
    std::unique_ptr<PluginWindow> window;

    // What the main editor does with a close request: delete the window, if it still exists.
    const auto closeHandler = [&] {
        ++requests;
        window.reset();
    };

    window = std::make_unique<PluginWindow> ("Plug", std::make_unique<HostedEditor> (plugin, false, deletions), closeHandler);
    ASSERT_NE (window->getPeer(), nullptr);

    // The press arrives through the window's peer, as the X close message does.
    window->getPeer()->handleUserClosingWindow();
    ASSERT_NE (window, nullptr) << "still there when the close press returns";
    EXPECT_TRUE (window->isOnDesktop());
    EXPECT_EQ (requests, 0);

    EXPECT_TRUE (pumpUntil ([&] { return window == nullptr; }, 1000));
    EXPECT_EQ (requests, 1);
    EXPECT_EQ (deletions, 1);

    // Two presses before the first request runs: both run, one deletion.
    window = std::make_unique<PluginWindow> ("Plug", std::make_unique<HostedEditor> (plugin, false, deletions), closeHandler);
    window->closeButtonPressed();
    window->closeButtonPressed();
    EXPECT_NE (window, nullptr);
    EXPECT_TRUE (pumpUntil ([&] { return requests == 3; }, 1000));
    pumpFor (20);
    EXPECT_EQ (requests, 3);
    EXPECT_EQ (window, nullptr);
    EXPECT_EQ (deletions, 2);

    // A request still queued when its window is already gone holds its own copy of the handler.
    window = std::make_unique<PluginWindow> ("Plug", std::make_unique<HostedEditor> (plugin, false, deletions), closeHandler);
    window->closeButtonPressed();
    window.reset();
    EXPECT_EQ (deletions, 3);
    EXPECT_TRUE (pumpUntil ([&] { return requests == 4; }, 1000));
    EXPECT_EQ (deletions, 3);
}

TEST (PluginWindow, EmptyCloseRequestIgnoresTheCloseButton)
{
    SKIP_WITHOUT_DISPLAY();

    TriGain plugin;
    int deletions = 0;
    PluginWindow window ("Plug", std::make_unique<HostedEditor> (plugin, false, deletions), nullptr);
    window.closeButtonPressed();
    pumpFor (50);
    EXPECT_TRUE (window.isOnDesktop());
    EXPECT_TRUE (window.isVisible());
    EXPECT_EQ (deletions, 0);
}
} // namespace brellin
