// The window the DAW shows for Brellin: a header bar (logo, name, plug-in chooser, protected
// hosting, presets, window mode, unload) over a body holding the plug-in browser, the hosted
// plug-in's editor, or a line of text (with a button that starts a plug-in whose process ended). Created by HostProcessor::createEditor and owned by the DAW; it keeps nothing that matters
// beyond its lifetime and re-derives everything it shows from the processor on each change.
// Message thread only.
#pragma once

#include "editor/BrowserPanel.h"
#include "editor/DarkLook.h"
#include "editor/EditorTexts.h"
#include "editor/KeyboardTargets.h"
#include "editor/PluginWindow.h"
#include "platform/WindowEvents.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <functional>
#include <memory>

namespace brellin
{
class HostProcessor;

class HostEditor final : public juce::AudioProcessorEditor,
                         public juce::ChangeListener,
                         public juce::ComponentListener,
                         private juce::AsyncUpdater
{
public:
    explicit HostEditor (HostProcessor&);
    ~HostEditor() override;

    /** What the processor makes its editor with. */
    static std::function<juce::AudioProcessorEditor*(HostProcessor&)> factory();

    void paint (juce::Graphics&) override;
    void resized() override;
    /** The DAW has applied a size the editor asked for: only now can the whole window be painted. */
    void parentSizeChanged() override;
    /** The DAW has put the editor into its window (or taken it out): the hosted editor may come. */
    void parentHierarchyChanged() override;

    /** Every change message of the processor: rebuild. */
    void changeListenerCallback (juce::ChangeBroadcaster*) override;
    /** Keeps the editor's size matched to the embedded hosted editor when that resizes itself. */
    void componentMovedOrResized (juce::Component&, bool wasMoved, bool wasResized) override;

    /** Re-derives the header, the body and the size from the processor. The hosted plug-in's own
        editor (or its separate window) is made only while this editor is on screen. */
    void rebuild();
    /** Opens (true) or closes (false) the plug-in browser over the body. */
    void showBrowser (bool show);

    //==============================================================================
    /** Builds the preset menu from the preset folder and shows it under presetButton. */
    void presetMenu();
    /** Opens the dialog that asks for a preset's name and saves under it; at most one at a time. */
    void askPresetName();

    /** Item numbers of the preset menu; a listed preset i has firstPresetItem + i. */
    enum PresetItem
    {
        savePresetItem = 1,
        updatePresetItem = 2,
        openFolderItem = 3,
        noPresetsItem = -1,
        firstPresetItem = 100
    };

    /** The ".brellin" files directly inside the preset folder, ordered by name. */
    static juce::Array<juce::File> presetFiles();
    /** The preset menu for the processor's current state, listing files. */
    juce::PopupMenu buildPresetMenu (const juce::Array<juce::File>& files);
    /** Acts on the item chosen from a menu built from menuFiles (0: dismissed). */
    void presetMenuChosen (int result, const juce::Array<juce::File>& menuFiles);

    //==============================================================================
    static constexpr int headerHeight = 44;
    static constexpr int minWidth = 760;
    static constexpr int browserMinHeight = 484;
    static constexpr int minHostedHeight = 60;
    static constexpr int detachedHeight = 134;
    static constexpr int loadingHeight = 204; // also the height of a project's plug-in that could not be hosted
    static constexpr int genericEditorWidth = 560;
    static constexpr int genericEditorHeight = 420;
    static constexpr int isolatedButtonWidth = 100;
    static constexpr int restartButtonWidth = 100;

    HostProcessor& proc;
    DarkLook look;
    juce::Image logo;
    juce::TextButton pluginButton;
    /** Lit while the hosted plug-in runs in a process of its own; a click switches it. */
    juce::TextButton isolatedButton { editorText::isolatedButton };
    juce::TextButton presetButton { editorText::presetButton ({}) };
    juce::TextButton windowButton;
    juce::TextButton unloadButton { editorText::unloadButton };
    /** In the body, only while the hosted plug-in's process has ended or stopped answering. */
    juce::TextButton restartButton { editorText::restartButton };
    std::unique_ptr<juce::AudioProcessorEditor> hostedEditor;
    std::unique_ptr<PluginWindow> pluginWindow;
    std::unique_ptr<BrowserPanel> browser;
    juce::Component::SafePointer<juce::AlertWindow> nameDialog;
    juce::String bodyText;
    bool applyingSize = false;
    /** Set when the processor swaps its hosted plug-in; the next rebuild shows the new one, even
        over an open browser. */
    bool hostedPluginChanged = false;
    std::shared_ptr<bool> alive = std::make_shared<bool> (true);

private:
    /** The headless tests' stand-in for a display (tests/support/TestSeam.h); nothing else uses it. */
    friend struct HostEditorTestSeam;

    /** Hears every click inside the editor; one where typing matters asks for the keyboard. */
    struct ClickWatcher final : public juce::MouseListener
    {
        std::function<void (const juce::MouseEvent&)> onMouseDown;
        void mouseDown (const juce::MouseEvent& e) override { onMouseDown (e); }
    };

    /** In a window on a display. A DAW asking whether there is an editor creates one and deletes
        it unshown (JUCE's VST3 hosting does so for hasEditor); a hosted editor made then would make
        its native windows with no window of ours to live in, or with no display at all. */
    bool onScreen() const;
    void handleAsyncUpdate() override;
    /** The hosted instance's own editor, or a generic parameter editor when it has none. */
    std::unique_ptr<juce::AudioProcessorEditor> createHostedEditor();
    /** Unregisters from and deletes the embedded hosted editor, then deletes the separate window. */
    void dropHostedEditor();
    /** Sizes the editor around the embedded hosted editor and lays out. */
    void fitHostedEditor();
    /** The browser's close: delete it, show the embedded hosted editor again, rebuild. */
    void closeBrowser();
    /** The separate window's close button, posted: back into the body. */
    void windowClosed();
    /** Puts the embedded hosted editor, taken off the window while the browser covered it, back. */
    void showHostedEditorAgain();
    /** A click on something that takes typing (a text field, a list): make sure the keys come here. */
    void clicked (const juce::MouseEvent&);
    /** Where the plug-in chooser starts: after the logo or after the title, whichever ends later. */
    int leftReserve() const;
    /** Runs f later on the message thread, unless this editor has been deleted by then. */
    template <typename Fn>
    void postIfAlive (Fn&& f);

    bool wasOnScreen = false;
    bool assumedOnScreen = false; // set by the headless tests only, which have no display
    /** The project's plug-in that could not be hosted that the body last showed, so that a new one
        takes the body from an open browser once. */
    juce::String unhostedShown;
    /** Whether the body last showed that the hosted plug-in's process ended, which takes the body
        from an open browser once. */
    bool faultShown = false;
    ClickWatcher clickWatcher;
    ClickedFieldKeeper fieldKeeper { *this };
    platform::QueuedEventWaker eventWaker { *this }; // X events JUCE read but left undispatched

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (HostEditor)
};
} // namespace brellin
