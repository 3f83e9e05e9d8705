// The panel in which the user picks the plug-in to host: the catalog's plug-ins of this build's
// kind, searched and filtered, the Audio Unit (and on Linux LV2) refresh, the VST3 scan with its progress, and a
// plug-in file opened straight from disk. Owned by the main editor, which sets onChoose and
// onClose and loads what is chosen; the panel never loads a plug-in itself.
// Message thread only.
#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <functional>
#include <memory>

namespace brellin
{
class HostProcessor;

class BrowserPanel final : public juce::Component,
                           public juce::ListBoxModel,
                           public juce::ChangeListener,
                           public juce::Timer
{
public:
    explicit BrowserPanel (HostProcessor&);
    ~BrowserPanel() override;

    void paint (juce::Graphics&) override;
    void resized() override;

    int getNumRows() override;
    void paintListBoxItem (int row, juce::Graphics&, int width, int height, bool rowIsSelected) override;
    void listBoxItemDoubleClicked (int row, const juce::MouseEvent&) override;
    void returnKeyPressed (int lastRowSelected) override;

    /** Catalog changes (scan ended, Audio Units refreshed, a file added): delivered asynchronously. */
    void changeListenerCallback (juce::ChangeBroadcaster*) override;
    /** Runs only while a scan may be running; stops itself once the scan thread has ended. */
    void timerCallback() override;

    /** Rebuilds rows from the catalog, the search text and the format filter. */
    void refill();
    /** Sets the status line and the scan button's text. */
    void updateInfo();
    /** Hands a copy of that row's description to onChoose; a row outside rows does nothing. */
    void choose (int row);
    /** Opens the native file chooser for a plug-in bundle; the result goes to openPluginFile. */
    void browseFile();
    /** Adds the first plug-in that a format finds in file to the catalog and chooses it, or says
        on the status line that the file cannot be opened. The catalog runs the format's file
        check here, which loads the bundle. */
    void openPluginFile (const juce::File& file);

    /** The folder the file chooser starts in. */
    static juce::File pluginFolder();

    static constexpr int rowHeight = 26;
    static constexpr int scanTimerMs = 200;

    enum FormatFilter
    {
        allFormats = 1,
        audioUnitOnly = 2,
        vst3Only = 3,
        lv2Only = 4 // offered where LV2 plug-ins are hosted (Linux)
    };

    /** Linux hosts LV2, the platform's own format: the refresh button refreshes it too ("AGGIORNA
        LV2"), and the format filter offers it. */
#if JUCE_PLUGINHOST_LV2 && JUCE_LINUX
    static constexpr bool hostsLV2 = true;
#else
    static constexpr bool hostsLV2 = false;
#endif

    std::function<void (const juce::PluginDescription&)> onChoose;
    std::function<void()> onClose;

    HostProcessor& processor;
    juce::TextEditor search;
    juce::ComboBox formatBox;
    juce::ListBox listBox;
    juce::TextButton loadButton;
    juce::TextButton refreshButton;
    juce::TextButton scanButton;
    juce::TextButton browseButton;
    juce::TextButton closeButton;
    juce::Label info;
    juce::Array<juce::PluginDescription> rows;
    std::unique_ptr<juce::FileChooser> chooser;

private:
    bool scanRunning() const;
    void scanButtonClicked();

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (BrowserPanel)
};
} // namespace brellin
