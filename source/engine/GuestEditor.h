// The editor of a plug-in that runs in a guest process, as Brellin's process shows it: the
// guest's window with the plug-in's own GUI embedded (platform/EmbeddedWindow) at its size. The
// plug-in's resizes reach it through the window; its own (the detached window's, for a resizable
// editor) go to the guest, whose editor takes them within its limits. Made by
// GuestPlugin::createEditor, owned by whoever shows it and deleted before the GuestPlugin. When
// the guest ends the window goes at once, and the editor is empty until its owner drops it.
// Message thread.
#pragma once

#include "engine/GuestPlugin.h"
#include "platform/EmbeddedWindow.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <memory>

namespace brellin
{
class GuestEditor final : public juce::AudioProcessorEditor
{
public:
    /** The guest's editor embedded; null when the guest gives no window (no editor, no display,
        gone, or slower than openTimeoutMs). */
    static std::unique_ptr<GuestEditor> open (GuestPlugin&);
    /** Gives the window back and has the guest close its editor. */
    ~GuestEditor() override;

    /** The guest has ended: its window goes, with whatever it showed last. */
    void guestEnded();
    /** Whether the guest's window is still embedded. */
    bool showsGuestWindow() const noexcept;

    void paint (juce::Graphics&) override;
    void resized() override;

    /** How long the guest may take to make the plug-in's editor. */
    static constexpr int openTimeoutMs = 5000;

private:
    GuestEditor (GuestPlugin&, std::unique_ptr<platform::EmbeddedWindow>, const juce::ValueTree& reply);
    /** Has the guest open its editor, and takes its window; null when it gives none. */
    static std::unique_ptr<platform::EmbeddedWindow> openGuestWindow (GuestPlugin&, juce::ValueTree& reply);
    void show (std::unique_ptr<platform::EmbeddedWindow>);
    void reopen();
    void followWindow();

    GuestPlugin& plugin;
    std::unique_ptr<platform::EmbeddedWindow> embedded;
    juce::Rectangle<int> sizeOfGuest; // the size the guest's editor last had, as far as we know
    bool followingWindow = false;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (GuestEditor)
};
} // namespace brellin
