/*
 * Holds the window's Italian wording, as constants where the text is fixed and as functions where
 * a name, a count or a percentage goes into it. The constants are built while the module loads, in
 * no set order relative to other source files' globals, so another file's global initialiser must
 * not read them. Some texts quote a button's label, so changing a label means searching for it
 * here too.
 */
#include "editor/EditorTexts.h"

#include "plugin/StatusTexts.h"
#include "plugin/Variant.h"

namespace brellin::editorText
{
namespace
{
juce::String chooserArrow()
{
    // Written as UTF-8 bytes and read with fromUTF8(), because juce::String's plain constructor
    // expects ASCII. A hex escape also swallows hex digits that follow it, so the next character
    // must not be 0 to 9 or a to f.
    return juce::String::fromUTF8 ("   \xe2\x96\xbe"); // three spaces, U+25BE
}

juce::String loadHint()
{
    const auto gap = juce::String::fromUTF8 ("   \xc2\xb7   ");
    // Quotes the text of scanButton, so the two must be changed together.
    return gap + "doppio clic per caricare" + gap + "i VST3 compaiono dopo CERCA VST3 (una volta sola)";
}
} // namespace

const juce::String choosePlugin = "SCEGLI PLUGIN" + chooserArrow();

juce::String chosenPlugin (const juce::String& name)
{
    return name + chooserArrow();
}

juce::String loadingPlugin (const juce::String& name)
{
    return "CARICO " + name + "...";
}

juce::String presetButton (const juce::String& presetName)
{
    // Without a name the button shows just "PRESET"; with "Warm" it shows "PRESET: Warm".
    return presetName.isNotEmpty() ? "PRESET: " + presetName : juce::String ("PRESET");
}

const juce::String detachButton = "FINESTRA";
const juce::String attachButton = "DENTRO";
const juce::String unloadButton = "TOGLI";
const juce::String isolatedButton = "PROTETTO";
const juce::String restartButton = "RIAVVIA";

juce::String detachedBody (const juce::String& name)
{
    // Names attachButton's label, DENTRO, in the sentence; keep them the same.
    return "L'interfaccia di " + name + juce::String::fromUTF8 (" \xc3\xa8 in una finestra a parte.   DENTRO la riporta qui.");
}

juce::String windowTitle (const juce::String& pluginName)
{
    return pluginName + statusSeparator + variant::pluginName;
}

const juce::String savePresetItem = "Salva preset...";

juce::String updatePresetItem (const juce::String& presetName)
{
    return "Aggiorna \"" + presetName + "\"";
}

const juce::String noPresetsItem = "Nessun preset salvato";
const juce::String openPresetFolderItem = "Apri la cartella dei preset";
const juce::String saveDialogTitle = "Salva preset";
const juce::String saveDialogPrompt = juce::String::fromUTF8 ("Nome del preset (se esiste gi\xc3\xa0 viene sostituito):");
const juce::String saveButton = "SALVA";
const juce::String cancelButton = "ANNULLA";

const juce::String searchHint = "Cerca per nome o marca...";
const juce::String allFormats = "Tutti i formati";
const juce::String audioUnitFilter = "Audio Unit";
const juce::String vst3Filter = "VST3";
const juce::String lv2Filter = "LV2";

juce::String rowDetail (const juce::PluginDescription& desc)
{
    return desc.manufacturerName + statusSeparator + formatTag (desc.pluginFormatName);
}

const juce::String loadButton = "CARICA";
const juce::String refreshLV2Button = "AGGIORNA LV2";
const juce::String refreshAudioUnitsButton = "AGGIORNA AU";
// This and stopScanButton take turns on one button: updateInfo() compares the button's text with
// the one that fits the scan's state, so the two must differ.
const juce::String scanButton = "CERCA VST3";
const juce::String stopScanButton = "FERMA";
const juce::String browseButton = "SFOGLIA FILE...";
const juce::String closeButton = "CHIUDI";
// Lists the same extensions as the browser's chooserPatterns; a new one belongs in both.
const juce::String fileChooserTitle = "Scegli un plugin (.component o .vst3)";

juce::String pluginCount (int count)
{
    // Adds no space after the number, so any gap has to come from kindWord.
    return juce::String (count) + variant::kindWord + loadHint();
}

juce::String scanProgress (bool inProcess, int percent, const juce::String& bundleName)
{
    // With 46 and "Echo" this reads "Cerco i VST3... 46%   Echo"; with an empty bundle name it
    // ends after the percentage and its spaces.
    return juce::String (inProcess ? "Cerco i VST3 senza rete (manca brellin-scan)... " : "Cerco i VST3... ") + juce::String (percent)
           + "%   " + bundleName;
}

const juce::String scanRunningElsewhere = juce::String::fromUTF8 ("Una scansione \xc3\xa8 gi\xc3\xa0 in corso in un'altra finestra.");
const juce::String cannotOpenFile = "Non riesco ad aprire questo file come plugin.";
const juce::String cannotHostItself = juce::String::fromUTF8 ("Brellin non pu\xc3\xb2 ospitare se stesso.");
} // namespace brellin::editorText
