/*
 * Sets the window up completely in its constructor; closing only posts a request to the message
 * loop.
 */
#include "editor/PluginWindow.h"

#include "editor/EditorTexts.h"
#include "editor/Palette.h"

namespace brellin
{
PluginWindow::PluginWindow (const juce::String& title, std::unique_ptr<juce::AudioProcessorEditor> content,
                            std::function<void()> closeRequest)
    : juce::DocumentWindow (title, col::bg, juce::DocumentWindow::minimiseButton | juce::DocumentWindow::closeButton,
                            true),
      onCloseRequest (std::move (closeRequest))
{
    setUsingNativeTitleBar (true);

    // Asked before release() empties content; null content gives a window of fixed size.
    const auto resizable = content != nullptr && content->isResizable();
    // The window now owns the editor, and true makes it follow the editor's size, which the
    // centring below relies on.
    setContentOwned (content.release(), true);
    setResizable (resizable, false);
    setAlwaysOnTop (true);
    centreWithSize (getWidth(), getHeight());
    setVisible (true);
    toFront (true);
}

PluginWindow::~PluginWindow()
{
    onCloseRequest = nullptr;
}

// callAsync gets its own copy of the function, so the request does not depend on the window's
// member.
void PluginWindow::closeButtonPressed()
{
    // The window is still handling its close event here: whoever owns it deletes it later.
    if (onCloseRequest)
        juce::MessageManager::callAsync (onCloseRequest);
}

juce::String PluginWindow::titleFor (const juce::String& pluginName)
{
    return editorText::windowTitle (pluginName);
}
} // namespace brellin
