// The editor's side of presets: the menu under the PRESET button, built afresh from the preset
// folder each time it opens, and the dialog that asks for a preset's name. Message thread only;
// the menu's and the dialog's results arrive later and do nothing once the editor has gone.
#include "editor/HostEditor.h"

#include "editor/EditorTexts.h"
#include "editor/KeyboardTargets.h"
#include "platform/OpenFolder.h"
#include "plugin/HostProcessor.h"

namespace brellin
{
juce::Array<juce::File> HostEditor::presetFiles()
{
    return HostProcessor::presetFiles();
}

juce::PopupMenu HostEditor::buildPresetMenu (const juce::Array<juce::File>& files)
{
    const auto hosting = proc.hostedInstance() != nullptr;
    juce::PopupMenu menu;
    menu.setLookAndFeel (&look);

    // Saving stays listed but greyed out while there is no hosted instance, whereas the update
    // item below is left out unless there is also a preset name to save under.
    menu.addItem (savePresetItem, editorText::savePresetItem, hosting);

    if (hosting && proc.presetName().isNotEmpty())
        menu.addItem (updatePresetItem, editorText::updatePresetItem (proc.presetName()));

    menu.addSeparator();

    // The placeholder is disabled, and its negative number matches no branch of presetMenuChosen.
    if (files.isEmpty())
        menu.addItem (noPresetsItem, editorText::noPresetsItem, false);

    for (int i = 0; i < files.size(); ++i)
    {
        const auto name = files.getReference (i).getFileNameWithoutExtension();
        // The number carries the index into files, so presetMenuChosen must get this same list in
        // the same order. With three files the items are 100, 101 and 102; the one named like the
        // current preset is ticked.
        menu.addItem (firstPresetItem + i, name, true, name == proc.presetName());
    }

    menu.addSeparator();
    menu.addItem (openFolderItem, editorText::openPresetFolderItem);
    return menu;
}

void HostEditor::presetMenu()
{
    const auto menuFiles = presetFiles();

    // The callback keeps its own copy of the list, so a number still means the file shown under it
    // if the folder changes while the menu is open. The weak pointer is tested before this is
    // used, since the editor may be deleted first.
    buildPresetMenu (menuFiles).showMenuAsync (juce::PopupMenu::Options().withTargetComponent (&presetButton),
                                               [this, weak = std::weak_ptr<bool> (alive), menuFiles] (int result) {
                                                   if (weak.lock() != nullptr)
                                                       presetMenuChosen (result, menuFiles);
                                               });
}

// With three files, 102 loads index 2 and 103 is out of range. A dismissed menu gives 0, which
// matches no branch.
void HostEditor::presetMenuChosen (int result, const juce::Array<juce::File>& menuFiles)
{
    if (result == openFolderItem)
    {
        if (const auto dir = HostProcessor::presetDir(); dir.isDirectory())
            platform::openFolder (dir);
    }
    else if (result == updatePresetItem)
    {
        proc.savePreset (proc.presetName());
    }
    else if (result == savePresetItem)
    {
        askPresetName();
    }
    else if (result >= firstPresetItem && result - firstPresetItem < menuFiles.size())
    {
        proc.loadPreset (menuFiles.getReference (result - firstPresetItem));
    }
}

void HostEditor::askPresetName()
{
    // A dialog that was dismissed but not yet deleted is no longer modal, so it does not block a
    // new one.
    if (nameDialog != nullptr && nameDialog->isCurrentlyModal())
        return;

    auto* dialog = new juce::AlertWindow (editorText::saveDialogTitle, editorText::saveDialogPrompt, juce::MessageBoxIconType::NoIcon, this);
    dialog->setLookAndFeel (&look);
    dialog->addTextEditor ("name", proc.presetName().isNotEmpty() ? proc.presetName() : proc.description().name);
    dialog->addButton (editorText::saveButton, 1, juce::KeyPress (juce::KeyPress::returnKey));
    dialog->addButton (editorText::cancelButton, 0, juce::KeyPress (juce::KeyPress::escapeKey));
    // Return and Escape press these; a press on one that is let go elsewhere must not keep the keys.
    buttonsKeepNoKeys (*dialog);

    nameDialog = dialog;
    // The last argument makes JUCE delete the dialog after this callback has run, so nothing here
    // owns it and its text can still be read. Cancel, Escape and the editor's destructor all end
    // it with 0, which saves nothing.
    dialog->enterModalState (true,
                             juce::ModalCallbackFunction::create ([this, weak = std::weak_ptr<bool> (alive),
                                                                   safeDialog = juce::Component::SafePointer<juce::AlertWindow> (dialog)] (int result) {
                                 if (weak.lock() == nullptr || safeDialog == nullptr)
                                     return;

                                 const auto name = safeDialog->getTextEditorContents ("name");
                                 // The dialog is deleted only after this returns, so it lets go of
                                 // the editor's look while that surely exists.
                                 safeDialog->setLookAndFeel (nullptr);

                                 if (result == 1)
                                     proc.savePreset (name);
                             }),
                             true);
}
} // namespace brellin
