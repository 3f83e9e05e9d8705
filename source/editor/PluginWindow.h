// The separate desktop window that shows the hosted plug-in's editor when the user detaches it.
// Owned by the main editor; the window owns the hosted editor and deletes it with itself.
#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <functional>
#include <memory>

namespace brellin
{
class PluginWindow final : public juce::DocumentWindow
{
public:
    /** Puts the window on the desktop at once, sized to content, centred, on top and focused.
        closeRequest runs on a later turn of the message loop when the close button is pressed;
        it may be empty. Message thread only. */
    PluginWindow (const juce::String& title, std::unique_ptr<juce::AudioProcessorEditor> content,
                  std::function<void()> closeRequest);
    ~PluginWindow() override;

    /** Posts onCloseRequest; never hides or deletes the window, which is still in use here. */
    void closeButtonPressed() override;

    /** "name  ·  Brellin FX" (or "Brellin Instrument"): the title for a hosted plug-in's window. */
    static juce::String titleFor (const juce::String& pluginName);

    std::function<void()> onCloseRequest;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (PluginWindow)
};
} // namespace brellin
