// The preset menu under the header's PRESET button and the name dialog: the items for every
// folder and processor state, what each chosen item does to the files in the temporary HOME, and
// the folder handed to the file browser without a shell. The PresetMenuDesktop tests show the
// real menu and dialog on an X display (run under Xvfb).
#include "editor/HostEditor.h"

#include "plugin/Variant.h"
#include "editor/HostEditorRig.h"
#include "platform/OpenFolder.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace brellin
{
namespace
{
using namespace brellin::test;

/** The menu as lines: "id text", with "(disabled)" and "(ticked)" marks; "---" for a separator. */
juce::StringArray linesOf (const juce::PopupMenu& menu)
{
    juce::StringArray lines;

    // The iterator stays on the top level of the menu, so items inside a submenu would not appear
    // in the lines.
    for (juce::PopupMenu::MenuItemIterator it (menu); it.next();)
    {
        const auto& item = it.getItem();

        // A separator has no text or id worth comparing, so it becomes "---" and skips the
        // formatting below.
        if (item.isSeparator)
        {
            lines.add ("---");
            continue;
        }

        // Marks follow the text in a fixed order, disabled before ticked, and the expected strings
        // rely on it: an enabled, ticked item 101 named "beta" gives "101 beta (ticked)".
        lines.add (juce::String (item.itemID) + " " + item.text + (item.isEnabled ? "" : " (disabled)")
                   + (item.isTicked ? " (ticked)" : ""));
    }

    return lines;
}

// The parent folder is made first, so a path in a subfolder not yet on disk works too. A failed
// ASSERT here returns from this helper alone: the failure is recorded, but the calling test goes
// on.
void writeFile (const juce::File& f, const char* bytes = "x")
{
    f.getParentDirectory().createDirectory();
    ASSERT_TRUE (f.replaceWithText (bytes));
}

/** A plug-in without an editor of its own, hosted as a stand-in Audio Unit. */
juce::PluginDescription plainPlugin (const juce::String& name)
{
    return editorPluginDesc (name, { 0, 0, false }, std::make_shared<EventLog>());
}

// Call it with a temporary HOME in scope: the path comes from presetDir(), which also creates the
// folder when it is missing.
juce::File presetFile (const juce::String& name)
{
    return HostProcessor::presetDir().getChildFile (name + ".brellin");
}

// Reads the normalised value, 0 to 1, of the first parameter. It doesn't check hostedInstance(),
// so a caller must have waited for a load to finish first.
float gainOf (HostProcessor& proc)
{
    return proc.hostedInstance()->getParameters()[0]->getValue();
}

/** PATH with a folder of our own in front, for the scope. */
class ScopedPathPrefix
{
public:
    explicit ScopedPathPrefix (const juce::File& dir)
        : previous (juce::SystemStats::getEnvironmentVariable ("PATH", {}))
    {
        // The folder goes in front because PATH is searched from left to right, so a command there
        // wins over an installed one of the same name. setenv copies the text, so the temporary
        // string may die at the end of the line.
        setenv ("PATH", (dir.getFullPathName() + ":" + previous).toRawUTF8(), 1);
    }

    ~ScopedPathPrefix() { setenv ("PATH", previous.toRawUTF8(), 1); }

private:
    juce::String previous;
};

/** An xdg-open of our own that writes the arguments of each call, NUL-terminated, to a file of its own. */
struct FakeOpener
{
    explicit FakeOpener (const juce::File& root) : bin (root.getChildFile ("bin"))
    {
        bin.createDirectory();
        // The script records a call beside itself. It writes to the hidden ".call-<pid>" and then
        // renames it, so a test polling for "call-*" never reads a half-written file. The process
        // id in the name keeps two calls in two files, which is how a second, injected call would
        // be noticed.
        const auto script = bin.getChildFile ("xdg-open");
        script.replaceWithText ("#!/bin/sh\n"
                                "d=\"$(dirname \"$0\")\"\n"
                                "printf '%s\\0' \"$@\" > \"$d/.call-$$\" && mv \"$d/.call-$$\" \"$d/call-$$\"\n",
                                false, false, "\n");
        // Without the execute bit the search through PATH would not run this file.
        script.setExecutePermission (true);
    }

    juce::Array<juce::File> calls() const { return bin.findChildFiles (juce::File::findFiles, false, "call-*"); }

    /** The arguments of every call so far, each call's joined with " | ". */
    juce::StringArray callArguments() const
    {
        juce::StringArray result;

        for (const auto& f : calls())
        {
            juce::MemoryBlock block;
            f.loadFileAsData (block);
            juce::StringArray args;
            const auto* bytes = static_cast<const char*> (block.getData());

            // Cuts the bytes at each NUL. For "/a", NUL, "b", NUL: at i = 2 it takes 2 bytes from
            // 0 and sets start to 3; at i = 4 it takes 1 byte from 3, giving "/a" and "b". Spaces
            // and newlines inside an argument survive, and an empty argument is kept as an empty
            // string.
            for (size_t start = 0, i = 0; i < block.getSize(); ++i)
            {
                if (bytes[i] == 0)
                {
                    args.add (juce::String::fromUTF8 (bytes + start, (int) (i - start)));
                    start = i + 1;
                }
            }

            result.add (args.joinIntoString (" | "));
        }

        return result;
    }

    // Const because it changes files on disk and no member, so tests can hold the opener as a
    // const object.
    void clear() const
    {
        for (const auto& f : calls())
            f.deleteFile();
    }

    // Both the folder to put in front of PATH and the place where the call files land, since the
    // script writes next to itself.
    juce::File bin;
};

/** The open AlertWindows on the desktop. */
int alertWindowsOnDesktop()
{
    int n = 0;
    for (int i = 0; i < juce::Desktop::getInstance().getNumComponents(); ++i)
        if (dynamic_cast<juce::AlertWindow*> (juce::Desktop::getInstance().getComponent (i)) != nullptr)
            ++n;
    return n;
}

// Each button as "TEXT=id". In an AlertWindow the command id is the value the dialog ends with
// when that button is pressed, so this checks the result along with the label.
juce::StringArray buttonTexts (juce::Component& c)
{
    juce::StringArray texts;
    for (auto* child : c.getChildren())
        if (auto* b = dynamic_cast<juce::TextButton*> (child))
            texts.add (b->getButtonText() + "=" + juce::String (b->getCommandID()));
    return texts;
}

/** A key press as the dialog's window receives it. */
bool press (juce::Component& window, const juce::KeyPress& key)
{
    // Called through Component, so the virtual call reaches the window's own handler without
    // needing X keyboard focus. True means the key was used.
    return window.keyPressed (key);
}

// The preset subfolder of the variant not being built: the instrument build gets "Effetti", the
// effect build "Strumenti".
const char* const otherVariantFolder = variant::isInstrument ? "Effetti" : "Strumenti";
} // namespace

//==============================================================================
TEST (PresetMenu, ItemsFollowTheFolderAndTheProcessor)
{
    struct Case
    {
        const char* what;
        bool hosted;
        juce::String presetName;
        juce::StringArray files;
        juce::StringArray expected;
    };

    // Written in the format of linesOf(), id first. The placeholder for an empty list has the id
    // -1, away from the commands 1 to 3 and from the presets, which count up from 100.
    const juce::String save = "1 Salva preset...";
    const juce::String saveOff = save + " (disabled)";
    const juce::String none = "-1 Nessun preset salvato (disabled)";
    const juce::String folder = "3 Apri la cartella dei preset";

    // A preset's id is 100 plus its place in a list sorted without regard to case: "beta",
    // "Alpha", "gamma" become 100 Alpha, 101 beta, 102 gamma. The files are given out of order so
    // that creation order can't pass by luck. The update line needs both a hosted plug-in and a
    // preset name. The last case needs a file system that tells "BETA" from "beta".
    const Case cases[] = {
        { "empty folder, nothing hosted", false, {}, {}, { saveOff, "---", none, "---", folder } },
        { "nothing hosted, a preset name", false, "Lead", { "Lead" }, { saveOff, "---", "100 Lead (ticked)", "---", folder } },
        { "hosted, empty folder", true, {}, {}, { save, "---", none, "---", folder } },
        { "hosted, a current preset", true, "beta", { "beta", "Alpha", "gamma" }, { save, "2 Aggiorna \"beta\"", "---", "100 Alpha", "101 beta (ticked)", "102 gamma", "---", folder } },
        { "a name that differs only in case is not ticked", true, "Beta", { "gamma", "beta", "Alpha", "BETA" }, { save, "2 Aggiorna \"Beta\"", "---", "100 Alpha", "101 BETA", "102 beta", "103 gamma", "---", folder } },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        // A new rig for each case brings its own temporary HOME, so files written by one case are
        // not listed in the next.
        EditorRig rig;
        if (c.hosted)
        {
            ASSERT_TRUE (rig.load (plainPlugin ("Menu")));
        }
        // The name is set without saving anything, so a case can hold a name that matches no file
        // exactly, such as "Beta" beside "beta" and "BETA".
        rig.proc.setPresetName (c.presetName);

        for (const auto& name : c.files)
            writeFile (presetFile (name));

        const auto files = HostEditor::presetFiles();
        EXPECT_EQ (files.size(), c.files.size());
        // Joined into one string so that a failure prints both menus whole, with their order.
        EXPECT_EQ (linesOf (rig.ed().buildPresetMenu (files)).joinIntoString ("\n"), c.expected.joinIntoString ("\n"));
    }
}

TEST (PresetMenu, ListsOnlyThisVariantsPresetFiles)
{
    ScopedTempHome home;
    const auto dir = HostProcessor::presetDir();
    EXPECT_TRUE (dir.isDirectory()) << "created on first use";
    EXPECT_EQ (dir, home.home().getChildFile ("Documents/Brellin Preset").getChildFile (variant::presetSubfolder));

    // One file that counts, then near misses: another extension, ".brellin" in the middle of a
    // name, a file one folder down, a folder named like a preset, and a preset of the other
    // variant.
    writeFile (dir.getChildFile ("Valido.brellin"));
    writeFile (dir.getChildFile ("note.txt"));
    writeFile (dir.getChildFile ("copia.brellin.bak"));
    writeFile (dir.getChildFile ("sotto/Nascosto.brellin"));
    dir.getChildFile ("Cartella.brellin").createDirectory();
    writeFile (dir.getParentDirectory().getChildFile (otherVariantFolder).getChildFile ("Altro.brellin"));

    const auto files = HostEditor::presetFiles();
    ASSERT_EQ (files.size(), 1);
    EXPECT_EQ (files[0], dir.getChildFile ("Valido.brellin"));

    // Files added or removed outside show up the next time the menu opens.
    writeFile (dir.getChildFile ("aggiunto.brellin"));
    dir.getChildFile ("Valido.brellin").deleteFile();
    // The second scan must differ from the first, so a list remembered between calls would fail
    // here.
    EXPECT_EQ (HostEditor::presetFiles(), juce::Array<juce::File> { dir.getChildFile ("aggiunto.brellin") });
}

TEST (PresetMenu, ChosenItemsLoadAndUpdatePresets)
{
    EditorRig rig;
    auto& ed = rig.ed();
    ASSERT_TRUE (rig.load (plainPlugin ("Suono")));

    // The two presets hold different values, 0.2 and 0.7, so the value read after a load tells
    // which file it came from.
    rig.proc.hostedInstance()->getParameters()[0]->setValueNotifyingHost (0.2f);
    rig.proc.savePreset ("Alpha");
    rig.proc.hostedInstance()->getParameters()[0]->setValueNotifyingHost (0.7f);
    rig.proc.savePreset ("Beta");
    ASSERT_TRUE (presetFile ("Alpha").existsAsFile());
    ASSERT_TRUE (presetFile ("Beta").existsAsFile());

    // With nothing hosted, choosing a preset has to bring back the plug-in itself and not just its
    // parameters.
    rig.proc.unloadPlugin();
    ASSERT_TRUE (rig.settle());
    // Taken once and passed to each choice below, as a menu keeps the list it was built from: item
    // 100 stands for Alpha and 101 for Beta.
    auto files = HostEditor::presetFiles();
    ASSERT_EQ (files.size(), 2);

    // A listed preset: loads its plug-in with its state, under the file's name.
    ed.presetMenuChosen (HostEditor::firstPresetItem, files);
    // The load finishes later on the message loop, so the instance and its values are read only
    // after settling.
    ASSERT_TRUE (rig.settle());
    ASSERT_NE (rig.proc.hostedInstance(), nullptr);
    EXPECT_EQ (rig.proc.presetName(), "Alpha");
    EXPECT_NEAR (gainOf (rig.proc), 0.2f, 1.0e-4f);
    EXPECT_TRUE (pumpUntil ([&] { return ed.presetButton.getButtonText() == "PRESET: Alpha"; }, 1000));

    // The update item rewrites the current preset's file with the current state.
    rig.proc.hostedInstance()->getParameters()[0]->setValueNotifyingHost (0.45f);
    ed.presetMenuChosen (HostEditor::updatePresetItem, files);
    // The preset file must equal the processor's state byte for byte, so the state is read again
    // here, after the update, and compared with the disk.
    juce::MemoryBlock now;
    rig.proc.getStateInformation (now);
    juce::MemoryBlock onDisk;
    ASSERT_TRUE (presetFile ("Alpha").loadFileAsData (onDisk));
    EXPECT_EQ (onDisk, now);

    ed.presetMenuChosen (HostEditor::firstPresetItem + 1, files);
    ASSERT_TRUE (rig.settle());
    EXPECT_EQ (rig.proc.presetName(), "Beta");
    // Still 0.7, so updating Alpha left Beta's file alone.
    EXPECT_NEAR (gainOf (rig.proc), 0.7f, 1.0e-4f);

    // Nothing for a dismissed menu, the disabled line, or an item beyond the list it was built from.
    for (const auto result : { 0, (int) HostEditor::noPresetsItem, HostEditor::firstPresetItem + 2, 99, 4 })
    {
        // With two files the valid preset items are 100 and 101. So 102 is the first one past the
        // end, 99 lies just below the start, and 4 follows the last command.
        SCOPED_TRACE (result);
        ed.presetMenuChosen (result, files);
        pumpFor (10);
        EXPECT_FALSE (rig.proc.isLoading());
        EXPECT_EQ (rig.proc.presetName(), "Beta");
        EXPECT_EQ (ed.nameDialog, nullptr);
        EXPECT_EQ (HostEditor::presetFiles().size(), 2);
    }

    // A file deleted after the menu opened: nothing changes.
    presetFile ("Alpha").deleteFile();
    // The list still names Alpha at index 0 although its file is gone, so the missing file has to
    // be noticed when the item is chosen.
    ed.presetMenuChosen (HostEditor::firstPresetItem, files);
    pumpFor (10);
    EXPECT_EQ (rig.proc.presetName(), "Beta");
}

#if JUCE_LINUX || JUCE_BSD
TEST (PresetMenu, OpeningTheFolderHandsItsPathToXdgOpenWithoutAShell)
{
    ScopedTempHome home;
    const FakeOpener opener (home.home());
    // Declared last, so it is destroyed first: PATH no longer names the opener's folder by the
    // time the temporary HOME ends.
    const ScopedPathPrefix path (opener.bin);

    struct Case
    {
        const char* what;
        juce::String folderName;
    };

    // Any of these, read by a shell, would run the fake opener again with INJECTED in its arguments.
    const Case cases[] = {
        { "spaces", "I miei preset" },
        { "quotes and semicolons", "a\"; xdg-open INJECTED; \"b" },
        { "single quotes", "it's'; xdg-open INJECTED; '" },
        { "command substitution", "$(xdg-open INJECTED) `xdg-open INJECTED`" },
        { "background and pipes", "x & xdg-open INJECTED | xdg-open INJECTED" },
        { "a leading dash is not an option", "-v" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        // Removes the previous case's record; otherwise the wait below would end at once on an old
        // call.
        opener.clear();
        const auto folder = home.home().getChildFile ("cartelle").getChildFile (c.folderName);
        ASSERT_TRUE (folder.createDirectory());

        EXPECT_TRUE (platform::openFolder (folder));
        // openFolder() can return before the script has written its record, so the test polls for
        // it.
        ASSERT_TRUE (pumpUntil ([&] { return ! opener.calls().isEmpty(); }, 3000));
        pumpFor (100); // room for a second, injected call to show up
        // A second call would add a line and a second argument would add " | ", so one comparison
        // covers both. The path is absolute and begins with "/", which is why a folder named "-v"
        // can't be read as an option.
        EXPECT_EQ (opener.callArguments().joinIntoString ("\n"), folder.getFullPathName()) << "one call, the path its only argument";
    }

    // Not a folder: nothing is started.
    opener.clear();
    EXPECT_FALSE (platform::openFolder (home.home().getChildFile ("manca")));
    writeFile (home.home().getChildFile ("file.txt"));
    EXPECT_FALSE (platform::openFolder (home.home().getChildFile ("file.txt")));
    // A wrongly started opener would leave its record a little later, so an immediate check would
    // prove nothing.
    pumpFor (100);
    EXPECT_TRUE (opener.calls().isEmpty());
}

TEST (PresetMenu, TheFolderItemOpensThePresetFolder)
{
    EditorRig rig;
    const FakeOpener opener (rig.home.home());
    const ScopedPathPrefix path (opener.bin);

    // Not there yet: the item creates it first.
    const auto dir = rig.home.home().getChildFile ("Documents/Brellin Preset").getChildFile (variant::presetSubfolder);
    // Removed in case setting up the rig has already created it; the folder found below must then
    // come from the item.
    dir.deleteRecursively();

    // An empty file list will do, as this item doesn't refer to a preset.
    rig.ed().presetMenuChosen (HostEditor::openFolderItem, {});
    ASSERT_TRUE (pumpUntil ([&] { return ! opener.calls().isEmpty(); }, 3000));
    EXPECT_TRUE (dir.isDirectory());
    EXPECT_EQ (opener.callArguments().joinIntoString ("\n"), dir.getFullPathName());
}
#endif

//==============================================================================
// On a real X display (ctest runs these under xvfb-run): the menu window and the dialog.

TEST (PresetMenuDesktop, ShowsUnderTheButtonAndActsOnTheChoice)
{
    BRELLIN_SKIP_WITHOUT_DISPLAY();

    EditorRig rig;
    auto& ed = rig.ed();
    ASSERT_TRUE (rig.load (plainPlugin ("Vetrina")));
    rig.proc.hostedInstance()->getParameters()[0]->setValueNotifyingHost (0.3f);
    rig.proc.savePreset ("Alpha");
    rig.proc.savePreset ("Beta");
    ed.setVisible (true);
    // The button needs a real place on the screen, because the menu's position is compared with it
    // below.
    ed.addToDesktop (0);

    ed.presetButton.triggerClick();
    ASSERT_TRUE (pumpUntil ([] { return juce::ModalComponentManager::getInstance()->getNumModalComponents() > 0; }, 1000));
    // A SafePointer turns null when the menu is deleted, and the waits below use that to know it
    // has gone.
    juce::Component::SafePointer<juce::Component> menu (juce::ModalComponentManager::getInstance()->getModalComponent (0));
    ASSERT_NE (menu, nullptr);
    EXPECT_TRUE (menu->isOnDesktop());
    EXPECT_EQ (&menu->getLookAndFeel(), &ed.look) << "the menu is drawn dark";
    EXPECT_GE (menu->getScreenY(), ed.presetButton.getScreenBounds().getBottom() - 2) << "below its button";
    EXPECT_LE (std::abs (menu->getScreenX() - ed.presetButton.getScreenX()), 20);
    pumpFor (50);
    renderToFile (*menu, "preset-menu-" + variantTag());

    // Choosing "Alpha", as a click on its item ends the menu.
    rig.proc.hostedInstance()->getParameters()[0]->setValueNotifyingHost (0.9f);
    // The item id is the menu's result. The gain was moved to 0.9 just before, so finding 0.3
    // afterwards shows that the value came from Alpha's file.
    menu->exitModalState (HostEditor::firstPresetItem);
    ASSERT_TRUE (pumpUntil ([&] { return menu == nullptr && ! rig.proc.isLoading() && rig.proc.presetName() == "Alpha"; }, 3000));
    ASSERT_TRUE (rig.settle());
    EXPECT_NEAR (gainOf (rig.proc), 0.3f, 1.0e-4f);

    // Closed with nothing chosen: nothing happens.
    rig.proc.setPresetName ("Resta");
    ed.presetMenu();
    ASSERT_TRUE (pumpUntil ([] { return juce::ModalComponentManager::getInstance()->getNumModalComponents() > 0; }, 1000));
    menu = juce::ModalComponentManager::getInstance()->getModalComponent (0);
    // Zero is the result of a menu closed without a choice.
    menu->exitModalState (0);
    ASSERT_TRUE (pumpUntil ([&] { return menu == nullptr; }, 1000));
    pumpFor (20);
    EXPECT_EQ (rig.proc.presetName(), "Resta");
    EXPECT_FALSE (rig.proc.isLoading());
}

TEST (PresetMenuDesktop, AChoiceArrivingAfterTheEditorWentDoesNothing)
{
    BRELLIN_SKIP_WITHOUT_DISPLAY();

    EditorRig rig;
    ASSERT_TRUE (rig.load (plainPlugin ("Fugace")));
    rig.proc.savePreset ("Alpha");
    // A name that belongs to no file, so a load of Alpha would show as a changed name.
    rig.proc.setPresetName ("Ora");

    rig.ed().presetMenu();
    ASSERT_TRUE (pumpUntil ([] { return juce::ModalComponentManager::getInstance()->getNumModalComponents() > 0; }, 1000));
    juce::Component::SafePointer<juce::Component> menu (juce::ModalComponentManager::getInstance()->getModalComponent (0));
    ASSERT_NE (menu, nullptr);

    // The editor goes while its menu is still open. The menu may go with it, hence the new null
    // check before a choice is sent.
    rig.editor.reset();
    if (menu != nullptr)
        menu->exitModalState (HostEditor::firstPresetItem);

    ASSERT_TRUE (pumpUntil ([&] { return menu == nullptr; }, 2000)) << "the menu goes away with its button";
    // Gives a late callback time to run, so the checks below would see its effect.
    pumpFor (50);
    EXPECT_FALSE (rig.proc.isLoading());
    EXPECT_EQ (rig.proc.presetName(), "Ora");
}

TEST (PresetMenuDesktop, NameDialogSavesUnderTheTypedName)
{
    BRELLIN_SKIP_WITHOUT_DISPLAY();

    EditorRig rig;
    auto& ed = rig.ed();
    ASSERT_TRUE (rig.load (plainPlugin ("Sintetico")));
    ed.setVisible (true);
    ed.addToDesktop (0);

    // "Salva preset..." opens the dialog, filled with the plug-in's name while there is no preset.
    ed.presetMenuChosen (HostEditor::savePresetItem, {});
    ASSERT_NE (ed.nameDialog, nullptr);
    // Kept to compare identity and to reach the controls while the dialog is open. It dangles once
    // the dialog closes, so later code asks ed.nameDialog again.
    auto* dialog = ed.nameDialog.getComponent();
    EXPECT_TRUE (dialog->isCurrentlyModal());
    EXPECT_TRUE (dialog->isOnDesktop());
    EXPECT_EQ (dialog->getName(), "Salva preset");
    EXPECT_EQ (&dialog->getLookAndFeel(), &ed.look);
    EXPECT_EQ (dialog->getNumButtons(), 2);
    // Saving ends the dialog with 1, cancelling with 0.
    EXPECT_EQ (buttonTexts (*dialog).joinIntoString (", "), "SALVA=1, ANNULLA=0");

    // Return and Escape press its buttons; a button pressed and let go elsewhere keeps no keys.
    for (auto* child : dialog->getChildren())
    {
        if (auto* b = dynamic_cast<juce::Button*> (child))
        {
            EXPECT_FALSE (b->getWantsKeyboardFocus() || b->getMouseClickGrabsKeyboardFocus()) << b->getButtonText();
        }
    }

    ASSERT_NE (dialog->getTextEditor ("name"), nullptr);
    EXPECT_EQ (dialog->getTextEditorContents ("name"), "Sintetico");
    pumpFor (50);
    renderToFile (*dialog, "preset-dialog-" + variantTag());

    // At most one dialog.
    ed.askPresetName();
    // Both ways of asking for a name, the direct call and the menu item, must find the open dialog
    // and leave it in place.
    ed.presetMenuChosen (HostEditor::savePresetItem, {});
    EXPECT_EQ (ed.nameDialog.getComponent(), dialog);
    EXPECT_EQ (alertWindowsOnDesktop(), 1);

    // Return saves; blanks go.
    dialog->getTextEditor ("name")->setText ("  Lead  ");
    EXPECT_TRUE (press (*dialog, juce::KeyPress (juce::KeyPress::returnKey)));
    // The key press only triggers the button; the dialog closes and the file is written in later
    // turns of the message loop.
    ASSERT_TRUE (pumpUntil ([&] { return ed.nameDialog == nullptr && presetFile ("Lead").existsAsFile(); }, 2000));
    EXPECT_EQ (rig.proc.presetName(), "Lead");
    EXPECT_TRUE (pumpUntil ([&] { return ed.presetButton.getButtonText() == "PRESET: Lead"; }, 1000));
    EXPECT_EQ (alertWindowsOnDesktop(), 0);

    struct Case
    {
        const char* what;
        juce::String typed;
        juce::KeyPress key;
        juce::String expectedFile; // empty: nothing written
        juce::String expectedPresetName;
    };

    // The cases run in order on one rig, each starting from the name the one before left.
    // "Bass/Lead: soft" loses "/" and ":" and is saved as "BassLead soft"; "/:?" loses its whole
    // text, so nothing is written and that name stays.
    const Case cases[] = {
        { "escape cancels", "Altro", juce::KeyPress (juce::KeyPress::escapeKey), {}, "Lead" },
        { "punctuation removed", "Bass/Lead: soft", juce::KeyPress (juce::KeyPress::returnKey), "BassLead soft", "BassLead soft" },
        { "nothing left of the name", "/:?", juce::KeyPress (juce::KeyPress::returnKey), {}, "BassLead soft" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        const auto before = HostEditor::presetFiles();
        const auto previousName = rig.proc.presetName();

        ed.askPresetName();
        ASSERT_NE (ed.nameDialog, nullptr);
        EXPECT_EQ (ed.nameDialog->getTextEditorContents ("name"), previousName) << "filled with the current preset";
        ed.nameDialog->getTextEditor ("name")->setText (c.typed);
        EXPECT_TRUE (press (*ed.nameDialog, c.key));
        ASSERT_TRUE (pumpUntil ([&] { return ed.nameDialog == nullptr; }, 2000));
        pumpFor (20);

        EXPECT_EQ (rig.proc.presetName(), c.expectedPresetName);
        if (c.expectedFile.isEmpty())
        {
            // Compares the whole list, so a file written under an unexpected name fails as well.
            EXPECT_EQ (HostEditor::presetFiles(), before);
        }
        else
        {
            EXPECT_TRUE (presetFile (c.expectedFile).existsAsFile());
        }
    }
}

TEST (PresetMenuDesktop, DeletingTheEditorEndsTheDialogWithoutSaving)
{
    BRELLIN_SKIP_WITHOUT_DISPLAY();

    EditorRig rig;
    ASSERT_TRUE (rig.load (plainPlugin ("Breve")));
    rig.ed().askPresetName();
    // Watches the dialog beyond the editor's life, since ed.nameDialog goes away with the editor.
    juce::Component::SafePointer<juce::AlertWindow> dialog (rig.ed().nameDialog);
    ASSERT_NE (dialog, nullptr);
    dialog->getTextEditor ("name")->setText ("Mai");

    rig.editor.reset();
    // Accepts either outcome at this point: the dialog already deleted, or still there but no
    // longer modal. The wait below then requires it to be deleted.
    EXPECT_FALSE (dialog != nullptr && dialog->isCurrentlyModal());
    ASSERT_TRUE (pumpUntil ([&] { return dialog == nullptr; }, 2000));
    pumpFor (20);
    EXPECT_FALSE (presetFile ("Mai").existsAsFile());
    // Hosting a plug-in gives no preset name by itself, so an empty name means that nothing was
    // saved or loaded.
    EXPECT_EQ (rig.proc.presetName(), "");
    EXPECT_EQ (alertWindowsOnDesktop(), 0);
}
} // namespace brellin
