/*
 * Shows the catalog's plug-ins as a filtered list and turns a click, a return key or a picked file
 * into an onChoose call. refill() copies the matching descriptions into rows, which the list box,
 * the painting and choose() index, so a row number holds only until the next refill. Typing, the
 * format filter and catalog broadcasts lead to refill(); during a scan a timer calls only
 * updateInfo(), which rewrites the status line and the scan button. A file from disk goes around
 * rows: chooser, own-build check, catalog, onChoose.
 */
#include "editor/BrowserPanel.h"

#include "plugin/Variant.h"
#include "catalog/HostCatalog.h"
#include "editor/EditorFont.h"
#include "editor/EditorTexts.h"
#include "editor/KeyboardTargets.h"
#include "editor/Palette.h"
#include "platform/PluginFormats.h"
#include "plugin/HostProcessor.h"

namespace brellin
{
namespace
{
/** Brellin FX or Brellin Instrument, from either build: hosting one inside the other, or inside
    itself, only nests the window and doubles the latency of every swap. */
bool isOwnBuild (const juce::PluginDescription& desc)
{
    // The prefix covers both builds at once, while the exact maker's name keeps out another
    // maker's plug-in whose name happens to begin the same way.
    return desc.manufacturerName == "Ardmoor" && desc.name.startsWith ("Brellin");
}

/** Whether the file holds one of Brellin's own builds; read before the catalog keeps it. */
bool holdsOwnBuild (const juce::File& file)
{
    // A manager of its own, dropped on return, leaves the catalog untouched when the file is
    // refused.
    juce::AudioPluginFormatManager formats;
    platform::addPluginFormats (formats);

    for (auto* format : formats.getFormats())
    {
        // Asks by path first, so that a format that does not take such a file is not made to
        // search it.
        if (! format->fileMightContainThisPluginType (file.getFullPathName()))
            continue;

        juce::OwnedArray<juce::PluginDescription> found;
        format->findAllTypesForFile (found, file.getFullPathName());

        // One file can hold several plug-ins; a single own build among them is enough to refuse
        // the whole file.
        for (auto* d : found)
            if (isOwnBuild (*d))
                return true;
    }

    // Also the answer when no format finds anything in the file; openPluginFile() then leaves the
    // verdict to the catalog.
    return false;
}

const char* const chooserPatterns = "*.component;*.vst3";

bool keptByFormat (const juce::PluginDescription& desc, int formatId)
{
    if (formatId == BrowserPanel::audioUnitOnly)
        return desc.pluginFormatName == "AudioUnit";

    if (formatId == BrowserPanel::vst3Only)
        return desc.pluginFormatName == "VST3";

    if (formatId == BrowserPanel::lv2Only)
        return desc.pluginFormatName == "LV2";

    // allFormats ends here, and so does 0, which a combo box returns when nothing is selected:
    // both keep every plug-in.
    return true;
}
} // namespace

BrowserPanel::BrowserPanel (HostProcessor& p) : processor (p)
{
    loadButton.setButtonText (editorText::loadButton);
    refreshButton.setButtonText (hostsLV2 ? editorText::refreshLV2Button : editorText::refreshAudioUnitsButton);
    scanButton.setButtonText (editorText::scanButton);
    browseButton.setButtonText (editorText::browseButton);
    closeButton.setButtonText (editorText::closeButton);

    search.setTextToShowWhenEmpty (editorText::searchHint, col::dim);
    // Single-line text sits at the top of the box otherwise.
    search.setJustification (juce::Justification::centredLeft);
    search.onTextChange = [this] { refill(); };
    // Return loads only when the search has narrowed the list to exactly one row; with two or more
    // left it does nothing, so no guess is made.
    search.onReturnKey = [this] {
        if (rows.size() == 1)
            choose (0);
    };
    addAndMakeVisible (search);

    formatBox.addItem (editorText::allFormats, allFormats);
    formatBox.addItem (editorText::audioUnitFilter, audioUnitOnly);
    formatBox.addItem (editorText::vst3Filter, vst3Only);

    if (hostsLV2)
        formatBox.addItem (editorText::lv2Filter, lv2Only);
    formatBox.setSelectedId (allFormats, juce::dontSendNotification);
    formatBox.onChange = [this] { refill(); };
    addAndMakeVisible (formatBox);

    listBox.setModel (this);
    listBox.setRowHeight (rowHeight);
    listBox.setColour (juce::ListBox::backgroundColourId, col::panel);
    addAndMakeVisible (listBox);

    // With no row selected getSelectedRow() gives -1, which choose() ignores.
    loadButton.onClick = [this] { choose (listBox.getSelectedRow (0)); };
    // The Audio Units at once; the LV2 plug-ins are described on the catalog's worker, and the
    // list refills when it broadcasts.
    refreshButton.onClick = [this] {
        processor.catalog().refreshAudioUnits();
        processor.catalog().refreshLV2();
    };
    scanButton.onClick = [this] { scanButtonClicked(); };
    browseButton.onClick = [this] { browseFile(); };
    closeButton.onClick = [this] {
        if (onClose)
            onClose();
    };

    for (auto* button : { &loadButton, &refreshButton, &scanButton, &browseButton, &closeButton })
    {
        keepsNoKeys (*button);
        addAndMakeVisible (*button);
    }

    info.setColour (juce::Label::textColourId, col::dim);
    info.setFont (editorFont (12.0f, FontStyle::plain));
    addAndMakeVisible (info);

    processor.catalog().addChangeListener (this);

    // The scan belongs to the catalog, so one may already be running when the panel opens; without
    // the timer its progress would not move here.
    if (scanRunning())
        startTimer (scanTimerMs);

    refill();
}

BrowserPanel::~BrowserPanel()
{
    // Cuts the ties from outside before the members go. rows is declared after listBox and so is
    // destroyed before it; the model is cleared so that the list cannot ask for rows that are
    // gone.
    stopTimer();
    processor.catalog().removeChangeListener (this);
    listBox.setModel (nullptr);
}

//==============================================================================
void BrowserPanel::paint (juce::Graphics& g)
{
    g.fillAll (col::bg);
}

void BrowserPanel::resized()
{
    // Cuts strips off one rectangle, so the order of the cuts is the layout; the list gets what
    // remains. At a height of 400: 376 inside the margin, less 30, 8, 30, 24 and 4, leaves 280,
    // ten whole rows of 26.
    auto area = getLocalBounds().reduced (12);

    auto top = area.removeFromTop (30);
    formatBox.setBounds (top.removeFromRight (150));
    top.removeFromRight (8);
    search.setBounds (top);

    area.removeFromTop (8);
    auto bottom = area.removeFromBottom (30);
    info.setBounds (area.removeFromBottom (24));
    area.removeFromBottom (4);
    listBox.setBounds (area);

    closeButton.setBounds (bottom.removeFromRight (90));
    bottom.removeFromRight (8);
    loadButton.setBounds (bottom.removeFromRight (110));
    refreshButton.setBounds (bottom.removeFromLeft (120));
    bottom.removeFromLeft (8);
    scanButton.setBounds (bottom.removeFromLeft (110));
    bottom.removeFromLeft (8);
    browseButton.setBounds (bottom.removeFromLeft (130));
}

//==============================================================================
int BrowserPanel::getNumRows()
{
    return rows.size();
}

void BrowserPanel::paintListBoxItem (int row, juce::Graphics& g, int width, int height, bool rowIsSelected)
{
    // A list box may also ask to paint rows past the last one, to fill its visible area, so the
    // index is checked before rows is read.
    if (! juce::isPositiveAndBelow (row, rows.size()))
        return;

    const auto& desc = rows.getReference (row);
    auto nameColour = col::text;
    auto detailColour = col::dim;

    if (rowIsSelected)
    {
        g.setColour (col::accent.withAlpha ((juce::uint8) 0xD9));
        g.fillRect (0, 0, width, height);
        nameColour = col::bg;
        detailColour = col::bg;
    }
    else if (row % 2 == 1)
    {
        g.setColour (col::bar.withAlpha ((juce::uint8) 0x80));
        g.fillRect (0, 0, width, height);
    }

    g.setColour (nameColour);
    g.setFont (editorFont (14.0f, FontStyle::bold));
    // The two texts share the row without overlap: at a width of 600 the name spans 10 to 390 and
    // the detail 390 to 590. Changing one width means changing the other.
    g.drawText (desc.name, 10, 0, width - 220, height, juce::Justification::centredLeft, true);

    g.setColour (detailColour);
    g.setFont (editorFont (12.0f, FontStyle::plain));
    g.drawText (editorText::rowDetail (desc), width - 210, 0, 200, height, juce::Justification::centredRight, true);
}

void BrowserPanel::listBoxItemDoubleClicked (int row, const juce::MouseEvent&)
{
    choose (row);
}

void BrowserPanel::returnKeyPressed (int lastRowSelected)
{
    choose (lastRowSelected);
}

void BrowserPanel::changeListenerCallback (juce::ChangeBroadcaster*)
{
    refill();
}

void BrowserPanel::timerCallback()
{
    // Updates before it checks, so that the last tick, after the scan has ended, still puts back
    // the plug-in count and the button's text.
    updateInfo();

    if (! scanRunning())
        stopTimer();
}

//==============================================================================
void BrowserPanel::refill()
{
    // Trimmed, so a search of spaces alone lists everything.
    const auto query = search.getText().trim();
    const auto formatId = formatBox.getSelectedId();

    // Keeps the array's storage, as this runs at each change of the search text.
    rows.clearQuick();

    for (const auto& desc : processor.catalog().plugins (variant::isInstrument))
    {
        if (! keptByFormat (desc, formatId))
            continue;

        if (query.isEmpty() || desc.name.containsIgnoreCase (query) || desc.manufacturerName.containsIgnoreCase (query))
            rows.add (desc);
    }

    // updateContent() picks up the new row count; the repaint is for the case where the count
    // stays the same but the rows differ, such as three replaced by three others.
    listBox.updateContent();
    listBox.repaint();

    closeButton.setEnabled (processor.hostedInstance() != nullptr);
    updateInfo();
}

void BrowserPanel::updateInfo()
{
    // One snapshot decides both the button and the line, so the two cannot disagree if the scan
    // ends meanwhile.
    const auto scan = processor.catalog().scanStatus();
    const auto& scanText = scan.running ? editorText::stopScanButton : editorText::scanButton;

    // This runs five times a second during a scan, so the button is touched only when its text
    // changes.
    if (scanButton.getButtonText() != scanText)
        scanButton.setButtonText (scanText);

    if (scan.running)
    {
        const auto percent = juce::roundToInt (scan.progress * 100.0f);
        // Takes the string unchecked, since currentFile is empty when the scan is at no bundle;
        // the name is then empty too. "/usr/lib/vst3/Echo.vst3" shows as "Echo".
        const auto bundleName = juce::File::createFileWithoutCheckingPath (scan.currentFile).getFileNameWithoutExtension();
        info.setText (editorText::scanProgress (scan.inProcess, percent, bundleName), juce::dontSendNotification);
    }
    else if (scan.runningElsewhere)
    {
        info.setText (editorText::scanRunningElsewhere, juce::dontSendNotification);
    }
    else
    {
        info.setText (editorText::pluginCount (rows.size()), juce::dontSendNotification);
    }
}

void BrowserPanel::choose (int row)
{
    if (juce::isPositiveAndBelow (row, rows.size()) && onChoose)
    {
        // A copy, because the callback may lead to a refill or close the panel, and a reference
        // into rows would then dangle.
        const auto desc = rows[row];
        onChoose (desc);
    }
}

//==============================================================================
juce::File BrowserPanel::pluginFolder()
{
#if JUCE_MAC
    return juce::File ("/Library/Audio/Plug-Ins");
#else
    // The user's own folder comes first; the system-wide one is used when that does not exist.
    const auto userFolder = juce::File ("~/.vst3");
    return userFolder.isDirectory() ? userFolder : juce::File ("/usr/lib/vst3");
#endif
}

void BrowserPanel::browseFile()
{
    // launchAsync() returns at once, so the chooser is kept in a member to outlive this call; a
    // new one replaces the last.
    chooser = std::make_unique<juce::FileChooser> (editorText::fileChooserTitle, pluginFolder(), chooserPatterns, true, false);

    // Directories must be selectable because a plug-in bundle is a folder on disk.
    const auto chooserFlags = juce::FileBrowserComponent::openMode | juce::FileBrowserComponent::canSelectFiles
                              | juce::FileBrowserComponent::canSelectDirectories;

    // The answer arrives later, when the panel may have been deleted; the safe pointer is then
    // null and the answer is dropped.
    chooser->launchAsync (chooserFlags, [safeThis = juce::Component::SafePointer<BrowserPanel> (this)] (const juce::FileChooser& fc) {
        if (safeThis == nullptr)
            return;

        const auto result = fc.getResult();

        // A cancelled dialog returns an empty File.
        if (result != juce::File())
            safeThis->openPluginFile (result);
    });
}

void BrowserPanel::openPluginFile (const juce::File& file)
{
    // Must come before addPluginFile(), which would already have put the file in the catalog. The
    // message stays until the next updateInfo() overwrites it.
    if (holdsOwnBuild (file))
    {
        info.setText (editorText::cannotHostItself, juce::dontSendNotification);
        return;
    }

    const auto desc = processor.catalog().addPluginFile (file);

    if (! desc.has_value())
    {
        info.setText (editorText::cannotOpenFile, juce::dontSendNotification);
        return;
    }

    // Passes the catalog's description on directly: the broadcast that refills rows comes later,
    // and the current filter might hide the new entry.
    if (onChoose)
        onChoose (*desc);
}

//==============================================================================
bool BrowserPanel::scanRunning() const
{
    return processor.catalog().scanStatus().running;
}

void BrowserPanel::scanButtonClicked()
{
    auto& catalog = processor.catalog();

    if (catalog.scanStatus().running)
        catalog.stopScan();
    else
        catalog.startScan();

    // Started after a stop as well, because the scan first finishes its bundle and the line must
    // follow it to the end. If a start was refused, the first tick finds no scan and stops the
    // timer.
    startTimer (scanTimerMs);
    updateInfo();
}
} // namespace brellin
