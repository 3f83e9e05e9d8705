// The words of Brellin's window: the header's buttons, the preset menu and its dialog, the
// browser's buttons, filter and information line, the hosted plug-in's own window's title. What
// the processor says (the status line, the hosted plug-in's label) is in plugin/StatusTexts.h.
#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

namespace brellin::editorText
{
// The header.
/** The plug-in button with nothing hosted, and the chooser's arrow. */
extern const juce::String choosePlugin;
/** The plug-in button of a hosted (or kept) plug-in: its name and the chooser's arrow. */
juce::String chosenPlugin (const juce::String& name);
/** The plug-in button while name loads. */
juce::String loadingPlugin (const juce::String& name);
/** The preset button, with the preset's name once one is loaded or saved. */
juce::String presetButton (const juce::String& presetName);
/** The window button: moves the hosted editor into a window of its own, or brings it back. */
extern const juce::String detachButton;
extern const juce::String attachButton;
extern const juce::String unloadButton;
/** Switches the hosted plug-in between a process of its own and the DAW's. */
extern const juce::String isolatedButton;
/** Starts the hosted plug-in again after its process ended. */
extern const juce::String restartButton;
/** The body while the hosted plug-in's editor is in its own window. */
juce::String detachedBody (const juce::String& name);
/** The title of a hosted plug-in's window: its name and the variant's. */
juce::String windowTitle (const juce::String& pluginName);

// The preset menu and the dialog that names a preset.
extern const juce::String savePresetItem;
/** Saves the loaded preset again. */
juce::String updatePresetItem (const juce::String& presetName);
extern const juce::String noPresetsItem;
extern const juce::String openPresetFolderItem;
extern const juce::String saveDialogTitle;
extern const juce::String saveDialogPrompt;
extern const juce::String saveButton;
extern const juce::String cancelButton;

// The browser.
extern const juce::String searchHint;
extern const juce::String allFormats;
extern const juce::String audioUnitFilter;
extern const juce::String vst3Filter;
extern const juce::String lv2Filter;
/** A row's right side: the maker and the format's tag. */
juce::String rowDetail (const juce::PluginDescription&);
extern const juce::String loadButton;
extern const juce::String refreshLV2Button;
extern const juce::String refreshAudioUnitsButton;
extern const juce::String scanButton;
extern const juce::String stopScanButton;
extern const juce::String browseButton;
extern const juce::String closeButton;
extern const juce::String fileChooserTitle;
/** The information line while no scan runs: how many plug-ins are listed, and how to load one. */
juce::String pluginCount (int count);
/** The information line during a scan; inProcess when the bundles are loaded in the DAW's process
    (no brellin-scan next to the module), so that a plug-in that crashes takes the DAW with it. */
juce::String scanProgress (bool inProcess, int percent, const juce::String& bundleName);
extern const juce::String scanRunningElsewhere;
extern const juce::String cannotOpenFile;
extern const juce::String cannotHostItself;
} // namespace brellin::editorText
