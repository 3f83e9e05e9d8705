// The hosted plug-in's own editor in the guest process, on a window of the guest's own that the
// Brellin instance embeds in its editor (platform/EmbeddedWindow). One at a time, made and
// deleted at the instance's call (Server owns it). The window keeps the editor's size: the
// plug-in's own resizes reach the instance through the window, the instance's reach the editor
// here, within what the editor allows. Message thread.
#pragma once

#include "platform/EmbeddedWindow.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <memory>

namespace brellin::guest
{
class EditorHost final : public juce::Component
{
public:
    /** The plug-in's editor on a new window, not yet shown; null when the plug-in has none, gives
        none, or there is no display. */
    static std::unique_ptr<EditorHost> open (juce::AudioProcessor& plugin);
    /** Takes the window down, then deletes the plug-in's editor. */
    ~EditorHost() override;

    /** What the instance needs to embed it: the window's id, the size, whether and how far the
        editor may be resized. */
    juce::ValueTree describe() const;
    /** The size the instance gives the editor; the editor may keep its own, or take one within
        its limits, and the window follows it either way. */
    void askSize (int width, int height);

    void childBoundsChanged (juce::Component*) override;
    void resized() override;

private:
    explicit EditorHost (juce::AudioProcessorEditor*);

    std::unique_ptr<juce::AudioProcessorEditor> editor;
    std::unique_ptr<platform::EmbeddableWindow> window;

    JUCE_DECLARE_NON_COPYABLE (EditorHost)
};
} // namespace brellin::guest
