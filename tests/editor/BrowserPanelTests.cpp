// The plug-in browser panel, headless: filtering, the ways to choose, the buttons, the status
// line, a real VST3 scan of fixture bundles, files opened directly, layout and row drawing.
#include "editor/BrowserPanel.h"

#include "plugin/Variant.h"
#include "catalog/HostCatalog.h"
#include "editor/DarkLook.h"
#include "editor/EditorFont.h"
#include "editor/Palette.h"
#include "support/StandInAudioUnits.h"
#include "platform/FileLock.h"
#include "plugin/HostProcessor.h"
#include "support/TestSeam.h"
#include "support/TestSupport.h"

#include <TestPlugins.h>
#include <gtest/gtest.h>

namespace brellin
{
namespace
{
using namespace brellin::test;

// The bytes C2 B7 are the UTF-8 form of the middle dot. Escapes plus fromUTF8 keep the value
// independent of the source file's encoding, which a plain char literal would not.
const juce::String dot = juce::String::fromUTF8 ("\xc2\xb7");
// The tail of the idle status line. Tests append it to a count and a kind word, or check for it
// with endsWith to tell that no progress or error text is showing. It uses dot, so it has to stay
// below it: namespace-scope objects in one file are initialised in order.
const juce::String hintText = "   " + dot + "   doppio clic per caricare   " + dot
                              + "   i VST3 compaiono dopo CERCA VST3 (una volta sola)";

// Makes a catalog entry with no plug-in behind it. The identifier comes from the name and format:
// "Velvet Verb" gives "AudioUnit:Effects/aufx,VelvetVerb,Test" or "/plugins/Velvet Verb.vst3". Two
// entries of the same name and format would therefore share an identity, whatever their makers.
juce::PluginDescription entry (const juce::String& name, const juce::String& maker, const juce::String& format,
                               const juce::String& category = {}, bool ofThisKind = true)
{
    juce::PluginDescription d;
    d.name = d.descriptiveName = name;
    d.manufacturerName = maker;
    d.pluginFormatName = format;
    d.category = category;
    // Relative to the variant being built, so the same test data means "listed" or "not listed" in
    // both the effect and the instrument build.
    d.isInstrument = ofThisKind ? variant::isInstrument : ! variant::isInstrument;
    d.fileOrIdentifier = format == "AudioUnit" ? "AudioUnit:Effects/aufx," + name.removeCharacters (" ") + ",Test"
                                               : "/plugins/" + name + ".vst3";
    // Hashing the identifier rather than the name gives the two formats of one plug-in different
    // ids.
    d.uniqueId = (int) d.fileOrIdentifier.hashCode();
    return d;
}

// Keeps the panel's row order, so comparing against a fixed list checks the sorting as well as the
// filtering. The format is part of the label because one name may appear in both formats.
juce::StringArray rowLabels (const BrowserPanel& panel)
{
    juce::StringArray labels;
    for (const auto& d : panel.rows)
        labels.add (d.name + " (" + d.pluginFormatName + ")");
    return labels;
}

/** A processor (and so the shared catalog) in a fresh HOME, and a panel laid out like the editor's body. */
struct PanelRig
{
    // The entries go into the catalog before the panel is built, so the panel has its rows as soon
    // as the constructor ends and a test can check them without pumping messages.
    explicit PanelRig (std::initializer_list<juce::PluginDescription> entries = {})
    {
        for (const auto& d : entries)
            listOf (processor.catalog()).addType (d);

        panel = std::make_unique<BrowserPanel> (processor);
        panel->setLookAndFeel (&look);
        panel->setSize (760, 440);
        // Records names in the order they were chosen, so a test sees repeated or unwanted choices
        // too, not just the latest.
        panel->onChoose = [this] (const juce::PluginDescription& d) { chosen.add (d.name); };
    }

    // Takes the panel down while look, processor and chosen still exist. Member order alone would
    // destroy chosen first, although the panel's callback writes to it.
    ~PanelRig()
    {
        panel->setLookAndFeel (nullptr);
        panel.reset();
    }

    /** Sets the search text as typing does (the panel hears of it asynchronously) and waits for the refill. */
    void type (const juce::String& text, int expectedRows)
    {
        // The second argument asks for the change notification; without it the panel would not
        // hear of the new text.
        panel->search.setText (text, true);
        // The wait looks at the row count alone, so it proves a refill only when the expected
        // count differs from the present one. A timeout is not reported here; it shows in the
        // caller's own checks.
        pumpUntil ([&] { return panel->rows.size() == expectedRows; }, 1000);
    }

    // Has to be the first member: the processor reaches its catalog through HOME, so the temporary
    // folder must be in place before the processor is built and stay until it is gone.
    ScopedTempHome home;
    HostProcessor processor;
    DarkLook look;
    std::unique_ptr<BrowserPanel> panel;
    juce::StringArray chosen;
};

// Carries its own leading space, as the tests join it straight to the number: "0" plus this word
// must read "0 effetti" or "0 strumenti".
const juce::String kindWord (variant::kindWord);

::testing::AssertionResult near (juce::Colour actual, juce::Colour expected, int tolerance = 2)
{
    // Compares channel by channel, alpha included, so rounding in a blend does not fail a test.
    // With the default tolerance of 2, a red of 100 matches 102 but not 103.
    const auto diff = [] (juce::uint8 a, juce::uint8 b) { return std::abs ((int) a - (int) b); };

    if (diff (actual.getAlpha(), expected.getAlpha()) <= tolerance && diff (actual.getRed(), expected.getRed()) <= tolerance
        && diff (actual.getGreen(), expected.getGreen()) <= tolerance
        && diff (actual.getBlue(), expected.getBlue()) <= tolerance)
        return ::testing::AssertionSuccess();

    return ::testing::AssertionFailure() << "got 0x" << actual.toDisplayString (true) << ", expected 0x"
                                         << expected.toDisplayString (true);
}

// Builds the event by hand so that it can be passed straight to mouseDoubleClick with no window or
// real mouse. The position is relative to target, the click count is 2, and the mouse-down point
// equals the current one, so it does not count as a drag.
juce::MouseEvent doubleClickAt (juce::Component& target, juce::Point<float> where)
{
    const auto now = juce::Time::getCurrentTime();
    return juce::MouseEvent (juce::Desktop::getInstance().getMainMouseSource(), where, {}, 1.0f, 0.0f, 0.0f, 0.0f,
                             0.0f, &target, &target, now, where, now, 2, false);
}
} // namespace

//==============================================================================
TEST (BrowserPanel, FiltersBySearchTextAndFormat)
{
    PanelRig rig ({ entry ("Velvet Verb", "Nordlicht Audio", "VST3", "Reverb"),
                    entry ("Velvet Verb", "Nordlicht Audio", "AudioUnit", "Reverb"),
                    entry ("Grit Drive", "acme labs", "VST3", "Distortion"),
                    entry ("Echo Tape", "Acme Labs", "AudioUnit", "Delay"),
                    entry ("Brellin FX", "Ardmoor", "VST3"),
                    entry ("Wrong Kind", "Acme Labs", "VST3", {}, false) });
    auto& panel = *rig.panel;

    // Four of the six entries remain: Wrong Kind has the opposite isInstrument, and Brellin FX is
    // not offered either. The order also shows that makers sort without regard to case: by
    // character code "acme labs" would come after "Nordlicht Audio" and put Grit Drive last.
    const juce::StringArray all { "Echo Tape (AudioUnit)", "Grit Drive (VST3)", "Velvet Verb (AudioUnit)",
                                  "Velvet Verb (VST3)" };

    struct Case
    {
        const char* what;
        const char* search;
        int formatId;
        juce::StringArray expected;
    };

    // The two "not searched" cases work because the text occurs in no name or maker: "Velvet Verb"
    // does not contain "Reverb", though both entries have it as their category.
    const Case cases[] = {
        { "everything of this kind, sorted by maker, name, format", "", BrowserPanel::allFormats, all },
        { "spaces only count as no search", "    ", BrowserPanel::allFormats, all },
        { "capitals match a lower-case maker", "ACME", BrowserPanel::allFormats, { "Echo Tape (AudioUnit)", "Grit Drive (VST3)" } },
        { "surrounding spaces are ignored", "  echo ", BrowserPanel::allFormats, { "Echo Tape (AudioUnit)" } },
        { "name, anywhere in it", "IVE", BrowserPanel::allFormats, { "Grit Drive (VST3)" } },
        { "format filter Audio Unit", "", BrowserPanel::audioUnitOnly, { "Echo Tape (AudioUnit)", "Velvet Verb (AudioUnit)" } },
        { "format filter VST3 with a search", "verb", BrowserPanel::vst3Only, { "Velvet Verb (VST3)" } },
        { "Audio Unit filter, search matching only VST3", "grit", BrowserPanel::audioUnitOnly, {} },
        { "category is not searched", "Reverb", BrowserPanel::allFormats, {} },
        { "format name is not searched", "VST3", BrowserPanel::allFormats, {} },
    };

    EXPECT_EQ (rowLabels (panel), all);

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        // From the full list each time, so that every case needs a refill to pass.
        panel.formatBox.setSelectedId (BrowserPanel::allFormats, juce::sendNotificationSync);
        rig.type ({}, all.size());
        ASSERT_EQ (panel.rows.size(), all.size());

        // The synchronous notification applies the format at once, so from here only the search
        // text is still on its way.
        panel.formatBox.setSelectedId (c.formatId, juce::sendNotificationSync);
        rig.type (c.search, c.expected.size());

        EXPECT_EQ (rowLabels (panel), c.expected);
        // The list box asks getNumRows how many rows to draw, so it has to agree with rows after
        // each refill.
        EXPECT_EQ (panel.getNumRows(), c.expected.size());
        EXPECT_EQ (panel.info.getText(), juce::String (c.expected.size()) + kindWord + hintText);
    }
}

TEST (BrowserPanel, ChoosesByDoubleClickReturnAndLoadButton)
{
    PanelRig rig ({ entry ("Alpha Comp", "Maker A", "VST3"), entry ("Beta Gate", "Maker B", "VST3"),
                    entry ("Gamma Verb", "Maker C", "AudioUnit") });
    auto& panel = *rig.panel;
    auto& chosen = rig.chosen;
    ASSERT_EQ (panel.rows.size(), 3);

    // "CARICA" with nothing selected does nothing.
    panel.loadButton.triggerClick();
    // triggerClick only posts a message. Without pumping, the check below would pass before the
    // click had been handled.
    pumpFor (20);
    EXPECT_TRUE (chosen.isEmpty());

    // A double click on a row, through the list's own row component.
    auto* rowComponent = panel.listBox.getComponentAt (40, BrowserPanel::rowHeight + 10);
    ASSERT_NE (rowComponent, nullptr);
    // For a point with no child under it getComponentAt gives the list box itself, and a double
    // click sent there would not test a row.
    ASSERT_NE (rowComponent, &panel.listBox);
    rowComponent->mouseDoubleClick (doubleClickAt (*rowComponent, { 30.0f, 10.0f }));
    EXPECT_EQ (chosen, juce::StringArray ({ "Beta Gate" }));

    // Return in the list chooses its selected row; "CARICA" the first selected one.
    panel.listBox.selectRow (2);
    // The return value matters too: true marks the key as used, so it does not travel on to parent
    // components.
    EXPECT_TRUE (panel.listBox.keyPressed (juce::KeyPress (juce::KeyPress::returnKey)));
    EXPECT_EQ (chosen, juce::StringArray ({ "Beta Gate", "Gamma Verb" }));

    panel.listBox.selectRow (0);
    panel.loadButton.triggerClick();
    pumpUntil ([&] { return chosen.size() == 3; }, 1000);
    EXPECT_EQ (chosen, juce::StringArray ({ "Beta Gate", "Gamma Verb", "Alpha Comp" }));

    // Return in the search box chooses only when exactly one row is shown.
    rig.type ("Maker", 3);
    panel.search.keyPressed (juce::KeyPress (juce::KeyPress::returnKey));
    pumpFor (20);
    EXPECT_EQ (chosen.size(), 3);

    rig.type ("gate", 1);
    panel.search.keyPressed (juce::KeyPress (juce::KeyPress::returnKey));
    pumpUntil ([&] { return chosen.size() == 4; }, 1000);
    EXPECT_EQ (chosen[3], "Beta Gate");

    // With no rows, or nobody listening, choosing does nothing.
    rig.type ("nothing like this", 0);
    panel.search.keyPressed (juce::KeyPress (juce::KeyPress::returnKey));
    // Both indices are out of range here: the list is empty, so 0 is one past the end, and -1 is
    // below the start. choose has to check its argument before it reads rows.
    panel.choose (0);
    panel.choose (-1);
    rig.type ({}, 3);
    panel.onChoose = nullptr;
    // Row 0 exists again, so the missing listener is the one thing that can stop this choice.
    panel.choose (0);
    pumpFor (20);
    EXPECT_EQ (chosen.size(), 4);
}

TEST (BrowserPanel, CloseButtonOnlyWhileSomethingIsHosted)
{
    PanelRig rig;
    auto& panel = *rig.panel;
    int closes = 0;
    panel.onClose = [&] { ++closes; };

    EXPECT_FALSE (panel.closeButton.isEnabled());
    // A click made in code has to respect the disabled state just as a mouse click would.
    panel.closeButton.triggerClick();
    pumpFor (20);
    EXPECT_EQ (closes, 0);

    rig.processor.swapIn (wrapAsInstance (std::make_unique<TriGain>()), entry ("Tri Gain", "Fixture Audio", "AudioUnit"));
    // refill also looks again at whether something is hosted. That is why the button changes here
    // although the rows stay empty.
    panel.refill();
    EXPECT_TRUE (panel.closeButton.isEnabled());
    panel.closeButton.triggerClick();
    pumpUntil ([&] { return closes == 1; }, 1000);
    EXPECT_EQ (closes, 1);

    // A null instance empties the host, which is the state the button has to follow back to
    // disabled.
    rig.processor.swapIn (nullptr, {});
    panel.refill();
    EXPECT_FALSE (panel.closeButton.isEnabled());
}

TEST (BrowserPanel, StatusLineCountsRowsOfThisKind)
{
    PanelRig rig;
    auto& panel = *rig.panel;

    // Spelt out instead of using kindWord, so a wrong word is caught here; the tests that build
    // their text from kindWord would agree with it.
    const auto expectedEmpty = juce::String (variant::isInstrument ? "0 strumenti" : "0 effetti") + hintText;
    EXPECT_EQ (panel.info.getText(), expectedEmpty);
    EXPECT_EQ (panel.scanButton.getButtonText(), "CERCA VST3");
    // The timer runs just while there is a scan to follow, so an idle panel does no polling.
    EXPECT_FALSE (panel.isTimerRunning());

    auto& catalog = rig.processor.catalog();
    listOf (catalog).addType (entry ("One", "M", "VST3"));
    listOf (catalog).addType (entry ("Two", "M", "AudioUnit"));
    // Of the other kind, so the catalog holds three entries while the panel shows and counts two.
    listOf (catalog).addType (entry ("Other", "M", "VST3", {}, false));
    // The entries were put straight into the list, so the test announces them itself. The message
    // arrives asynchronously, hence the wait for the rows.
    catalog.sendChangeMessage();
    pumpUntil ([&] { return panel.rows.size() == 2; }, 1000);

    EXPECT_EQ (panel.info.getText(), juce::String (variant::isInstrument ? "2 strumenti" : "2 effetti") + hintText);
    EXPECT_EQ (panel.info.findColour (juce::Label::textColourId), col::dim);
    EXPECT_FLOAT_EQ (panel.info.getFont().getHeight(), 12.0f);
    EXPECT_FALSE (panel.info.getFont().isBold());
}

TEST (BrowserPanel, RefreshButtonListsNewAudioUnits)
{
    PanelRig rig;
    auto& panel = *rig.panel;
    ASSERT_EQ (panel.rows.size(), 0);

    // Registered after the panel was built, so the row cannot come from the panel's first fill.
    // The kind follows the variant, or the row would be filtered out.
    registerStandInAudioUnit ("Panel Probe", "Pnlp", variant::isInstrument,
                              [] { return std::make_unique<TriGain>(); });
    panel.refreshButton.triggerClick();
    pumpUntil ([&] { return panel.rows.size() == 1; }, 2000);

    ASSERT_EQ (panel.rows.size(), 1);
    EXPECT_EQ (panel.rows[0].pluginFormatName, "AudioUnit");
    EXPECT_TRUE (panel.rows[0].name.contains ("Panel Probe"));
    // The registry is a shared instance, so the probe would otherwise still be registered for
    // later tests in this process.
    StandInAudioUnits::instance().clear();
}

TEST (BrowserPanel, ScanButtonRunsAndStopsARealScan)
{
    PanelRig rig;
    auto& panel = *rig.panel;
    auto& catalog = rig.processor.catalog();

    // Fixture bundles in the user's VST3 folder of the temporary HOME.
    const auto userFolder = rig.home.home().getChildFile (".vst3");
    ASSERT_TRUE (userFolder.createDirectory());
    // One effect and one instrument, so whichever variant is built finds one plug-in to show and
    // one to leave out.
    for (const char* fixture : { "fixture_trigain", "fixture_tonebox" })
    {
        const auto bundle = fixtureBundle (fixture);
        ASSERT_TRUE (bundle.isDirectory()) << fixture;
        ASSERT_TRUE (bundle.copyDirectoryTo (userFolder.getChildFile (bundle.getFileName())));
    }

    // Each bundle probed by the scanner program, as in the built bundle.
    CatalogTestSeam::probeWith (catalog, scannerInBundle (fxBundle()));
    panel.scanButton.triggerClick();
    pumpUntil ([&] { return panel.isTimerRunning(); }, 1000);
    EXPECT_TRUE (panel.isTimerRunning());

    // While it runs: "FERMA", the progress line, and a second panel joins in at once.
    juce::StringArray lines;
    bool sawStop = false;
    std::unique_ptr<BrowserPanel> latecomer;

    // The condition doubles as a sampler: each time it is evaluated during the scan it records
    // what the panel shows, since the label and progress text are gone once the scan ends.
    const auto finished = pumpUntil (
        [&] {
            if (catalog.scanStatus().running)
            {
                // Stays true once seen, because the label goes back to "CERCA VST3" at the end.
                sawStop = sawStop || panel.scanButton.getButtonText() == "FERMA";
                lines.addIfNotAlreadyThere (panel.info.getText());

                // Created in mid-scan, and once. It never gets a click of its own, so its running
                // timer and "FERMA" label must come from the catalog's shared status.
                if (latecomer == nullptr)
                {
                    latecomer = std::make_unique<BrowserPanel> (rig.processor);
                    EXPECT_TRUE (latecomer->isTimerRunning());
                    EXPECT_EQ (latecomer->scanButton.getButtonText(), "FERMA");
                }
            }
            // Waits for both, as the scan ends first and the panel notices on a later timer tick.
            // Stopping at the first condition could catch the button and text before their last
            // update.
            return ! catalog.scanStatus().running && ! panel.isTimerRunning();
        },
        30000);

    ASSERT_TRUE (finished);
    EXPECT_TRUE (sawStop);
    ASSERT_FALSE (lines.isEmpty());
    // The percentages seen depend on timing, so just the fixed parts are checked: the opening
    // words, and a percent sign followed by three spaces.
    for (const auto& line : lines)
        EXPECT_TRUE (line.startsWith ("Cerco i VST3... ") && line.contains ("%   ")) << line;

    // The last tick shows the idle line; the scan's change message brings in what it found.
    pumpUntil ([&] { return panel.rows.size() == catalog.plugins (variant::isInstrument).size(); }, 2000);
    EXPECT_EQ (panel.scanButton.getButtonText(), "CERCA VST3");
    EXPECT_EQ (panel.info.getText(), juce::String (panel.rows.size()) + kindWord + hintText);
    EXPECT_FLOAT_EQ (catalog.scanStatus().progress, 1.0f);

    const auto found = rowLabels (panel);
    // Exactly one of this pair is listed in either variant, which shows that scan results pass
    // through the same kind filter as other entries.
    EXPECT_EQ (found.contains ("Tri Gain (VST3)"), ! variant::isInstrument) << found.joinIntoString (", ");
    EXPECT_EQ (found.contains ("Tone Box (VST3)"), variant::isInstrument) << found.joinIntoString (", ");
    // The second panel's timer notices the end on its own next tick.
    EXPECT_TRUE (pumpUntil ([&] { return ! latecomer->isTimerRunning(); }, 2000));

    // Start again and stop at once: the scan winds up after the bundle it is at.
    panel.scanButton.triggerClick();
    // One button both starts and stops, and the click is handled asynchronously. The second click
    // means "stop" only after the label has changed.
    pumpUntil ([&] { return panel.scanButton.getButtonText() == "FERMA"; }, 1000);
    panel.scanButton.triggerClick();
    EXPECT_TRUE (pumpUntil ([&] { return ! catalog.scanStatus().running && ! panel.isTimerRunning(); }, 30000));
    EXPECT_EQ (panel.scanButton.getButtonText(), "CERCA VST3");
    // A stopped scan also ends with progress at 1, the same as one that ran through.
    EXPECT_FLOAT_EQ (catalog.scanStatus().progress, 1.0f);
    // Gives late change messages time to refill the panel, so the text checked next is the one
    // that remains.
    pumpFor (50);
    EXPECT_TRUE (panel.info.getText().endsWith (hintText)) << panel.info.getText();
}

TEST (BrowserPanel, SaysSoWhenTheScanLoadsThePlugInsInTheDawItself)
{
    // This test program has no brellin-scan next to it, as a bundle would: the scan loads each
    // bundle in this process, and the progress line says so.
    PanelRig rig;
    auto& panel = *rig.panel;
    auto& catalog = rig.processor.catalog();
    const auto line = juce::String ("Cerco i VST3 senza rete (manca brellin-scan)... ");

    panel.scanButton.triggerClick();
    // Fatal on failure because the rest needs a running scan: if none had started, the later click
    // would start one instead of stopping it.
    ASSERT_TRUE (pumpUntil ([&] { return catalog.scanStatus().running; }, 1000));
    EXPECT_TRUE (catalog.scanStatus().inProcess);
    // Checked without further pumping: the panel has to show the progress line as soon as the scan
    // is under way, not one timer tick later.
    EXPECT_TRUE (panel.info.getText().startsWith (line)) << panel.info.getText();
    panel.scanButton.triggerClick(); // FERMA

    EXPECT_TRUE (pumpUntil ([&] { return ! catalog.scanStatus().running && ! panel.isTimerRunning(); }, 30000));
    EXPECT_TRUE (panel.info.getText().endsWith (hintText)) << panel.info.getText();
}

TEST (BrowserPanel, SaysSoWhenAScanRunsInAnotherWindow)
{
    PanelRig rig;
    auto& panel = *rig.panel;
    auto& catalog = rig.processor.catalog();

    // Another build or another DAW process is scanning: it holds the user's scan lock.
    auto otherScan = std::make_unique<platform::FileLock> (HostCatalog::dataDir().getChildFile (HostCatalog::scanLockFileName), 0);
    ASSERT_TRUE (otherScan->isHeld());

    // The escaped bytes are the accented letters è and à in UTF-8.
    const auto elsewhere = juce::String::fromUTF8 ("Una scansione \xc3\xa8 gi\xc3\xa0 in corso in un'altra finestra.");
    panel.scanButton.triggerClick();
    EXPECT_TRUE (pumpUntil ([&] { return catalog.scanStatus().runningElsewhere; }, 1000));
    // Being refused the lock is not a scan of our own, so the two flags are kept apart.
    EXPECT_FALSE (catalog.scanStatus().running);
    pumpFor (50);
    // Still there after the pause, so no timer tick or refill has put the idle line over it.
    EXPECT_EQ (panel.info.getText(), elsewhere);
    EXPECT_EQ (panel.scanButton.getButtonText(), "CERCA VST3");

    // Once it has ended, the button scans here.
    otherScan.reset();
    panel.scanButton.triggerClick();
    // Has to come before the next wait. Right after the click nothing is running yet and the timer
    // is off, so that condition would already hold; the cleared flag shows that the click was
    // handled.
    EXPECT_TRUE (pumpUntil ([&] { return ! catalog.scanStatus().runningElsewhere; }, 1000));
    EXPECT_TRUE (pumpUntil ([&] { return ! catalog.scanStatus().running && ! panel.isTimerRunning(); }, 30000));
    EXPECT_FALSE (catalog.scanStatus().runningElsewhere);
    pumpFor (50);
    EXPECT_TRUE (panel.info.getText().endsWith (hintText)) << panel.info.getText();
}

TEST (BrowserPanel, OpensAPluginFileDirectly)
{
    PanelRig rig;
    auto& panel = *rig.panel;
    auto& catalog = rig.processor.catalog();
    const auto scratch = rig.home.home().getChildFile ("scratch");
    scratch.createDirectory();

    const auto notes = scratch.getChildFile ("notes.txt");
    notes.replaceWithText ("not a plug-in");
    const auto emptyBundle = scratch.getChildFile ("Hollow.vst3");
    emptyBundle.createDirectory();
    // Nothing is created at this path, so the case also covers a file that does not exist.
    const auto auPath = scratch.getChildFile ("Missing.component");

    struct Case
    {
        const char* what;
        juce::File file;
        juce::String chosen; // empty: cannot be opened
    };

    const Case cases[] = {
        { "no format takes a text file", notes, {} },
        { "a .vst3 folder without a module", emptyBundle, {} },
        { "a .component path: the Audio Unit format finds nothing in files", auPath, {} },
        { "a bundle with three plug-ins adds and chooses the first only", fixtureBundle ("fixture_trio"), "Trio Alba" },
        { "an ordinary bundle", fixtureBundle ("fixture_trigain"), "Tri Gain" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        // Clears the message left by the case before, so the text checked below belongs to this
        // file.
        panel.refill();
        rig.chosen.clear();
        const auto before = listOf (catalog).getTypes();

        panel.openPluginFile (c.file);

        if (c.chosen.isEmpty())
        {
            EXPECT_EQ (panel.info.getText(), "Non riesco ad aprire questo file come plugin.");
            EXPECT_TRUE (rig.chosen.isEmpty());
            // A file that cannot be opened must leave the catalog as it was.
            EXPECT_EQ (listOf (catalog).getNumTypes(), before.size());
            continue;
        }

        // No pumping in between: openPluginFile has made the choice by the time it returns.
        EXPECT_EQ (rig.chosen, juce::StringArray (c.chosen));
        EXPECT_EQ (listOf (catalog).getNumTypes(), before.size() + 1);

        // Plug-ins in one bundle share its path, so collecting names by path shows how many came
        // from it. For fixture_trio the result must be one name, not three.
        juce::StringArray fromThisFile;
        for (const auto& d : listOf (catalog).getTypes())
            if (d.fileOrIdentifier == c.file.getFullPathName())
                fromThisFile.add (d.name);
        EXPECT_EQ (fromThisFile, juce::StringArray (c.chosen));

        // Saved at once, and the panel refills from the catalog's change message.
        const auto saved = HostCatalog::dataDir().getChildFile (HostCatalog::catalogFileName).loadFileAsString();
        EXPECT_TRUE (saved.contains ("name=\"" + c.chosen + "\"")) << saved;
        EXPECT_FALSE (saved.contains ("Trio Brina"));
        EXPECT_FALSE (saved.contains ("Trio Cielo"));
    }

    // The message stays until the next refill.
    pumpFor (20);
    panel.openPluginFile (notes);
    pumpFor (20);
    EXPECT_EQ (panel.info.getText(), "Non riesco ad aprire questo file come plugin.");
    panel.refill();
    EXPECT_TRUE (panel.info.getText().endsWith (hintText));
}

TEST (BrowserPanel, RefusesBrellinsOwnBundles)
{
    PanelRig rig;
    auto& panel = *rig.panel;

    // Both variants are refused whichever one is running, so the effect cannot host the instrument
    // or the other way round.
    for (const auto& bundle : { fxBundle(), instrumentBundle() })
    {
        SCOPED_TRACE (bundle.getFileName());
        rig.chosen.clear();
        panel.openPluginFile (bundle);
        // Leaves time for a late choice or refill, either of which would fail the checks below.
        pumpFor (20);
        EXPECT_TRUE (rig.chosen.isEmpty()) << "Brellin hosting itself";
        EXPECT_EQ (panel.info.getText(), juce::String::fromUTF8 ("Brellin non pu\xc3\xb2 ospitare se stesso."));
    }

    // Another plug-in from a file still loads.
    panel.openPluginFile (fixtureBundle ("fixture_trigain"));
    EXPECT_EQ (rig.chosen, juce::StringArray ("Tri Gain"));
}

TEST (BrowserPanel, ChooserStartsInTheUserPluginFolderWhenThereIsOne)
{
    const ScopedTempHome home;
    // The new HOME has no .vst3 folder yet, so the system folder is the fallback.
    EXPECT_EQ (BrowserPanel::pluginFolder(), juce::File ("/usr/lib/vst3"));
    home.home().getChildFile (".vst3").createDirectory();
    EXPECT_EQ (BrowserPanel::pluginFolder(), home.home().getChildFile (".vst3"));
}

TEST (BrowserPanel, LayoutAtNormalAndTinySizes)
{
    PanelRig rig;
    auto& p = *rig.panel;

    struct Expected
    {
        juce::Component* component;
        juce::Rectangle<int> bounds;
    };

    p.setSize (760, 440);
    // The numbers follow from a margin of 12 and gaps of 8. In the top row 12 + 578 + 8 = 598, and
    // 598 + 150 = 748 = 760 - 12. The bottom row ends at 398 + 30 = 428 = 440 - 12, with the last
    // two buttons measured from the right: 658 + 90 = 748.
    const Expected normal[] = {
        { &p.search, { 12, 12, 578, 30 } },
        { &p.formatBox, { 598, 12, 150, 30 } },
        { &p.listBox, { 12, 50, 736, 320 } },
        { &p.info, { 12, 374, 736, 24 } },
        { &p.refreshButton, { 12, 398, 120, 30 } },
        { &p.scanButton, { 140, 398, 110, 30 } },
        { &p.browseButton, { 258, 398, 130, 30 } },
        { &p.loadButton, { 540, 398, 110, 30 } },
        { &p.closeButton, { 658, 398, 90, 30 } },
    };

    for (const auto& e : normal)
        EXPECT_EQ (e.component->getBounds(), e.bounds) << e.component->getBounds().toString();

    for (const auto size : { juce::Point<int> (20, 20), juce::Point<int> (0, 0), juce::Point<int> (200, 60) })
    {
        p.setSize (size.x, size.y);
        for (auto* child : p.getChildren())
        {
            const auto b = child->getBounds();
            EXPECT_GE (b.getWidth(), 0);
            EXPECT_GE (b.getHeight(), 0);
            // Two margins of 12 use up 24 pixels, so at that width or height nothing is left for
            // the children. The 200 by 60 panel still has 176 by 36 inside and is checked
            // separately.
            if (size.x <= 24 || size.y <= 24)
            {
                EXPECT_TRUE (b.isEmpty()) << size.toString() << ": " << b.toString();
            }
        }
    }

    p.setSize (200, 60);
    // Of the 176 pixels inside, the format box keeps 150 and the gap 8, which leaves 18 for the
    // search box: the search box gives way, not the format box.
    EXPECT_EQ (p.search.getBounds(), juce::Rectangle<int> (12, 12, 18, 30));
    EXPECT_EQ (p.formatBox.getBounds(), juce::Rectangle<int> (38, 12, 150, 30));
    EXPECT_EQ (p.listBox.getBounds().getHeight(), 0);
    // The search row takes 30 of the 36 pixels of height, so the buttons are squeezed to zero
    // height at the lower margin, 60 - 12 = 48, while keeping their width and place from the
    // right: 188 - 90 = 98.
    EXPECT_EQ (p.closeButton.getBounds(), juce::Rectangle<int> (98, 48, 90, 0));
}

//==============================================================================
TEST (BrowserPanel, RowsStripeAndSelectInThePaletteColours)
{
    PanelRig rig ({ entry ("Row Zero", "M0", "VST3"), entry ("Row One", "M1", "VST3"), entry ("Row Two", "M2", "VST3"),
                    entry ("Row Three", "M3", "VST3") });
    auto& panel = *rig.panel;

    const auto plain = col::panel;
    // Alpha 0x80 is 128 of 255, about half. Blending with overlaidWith gives the opaque colour the
    // pixels should have after painting over the panel.
    const auto striped = col::panel.overlaidWith (col::bar.withAlpha ((juce::uint8) 0x80));
    // Laid over the plain panel colour, not over the stripe: a selected odd row such as row 1 must
    // show no stripe beneath the fill.
    const auto selected = col::panel.overlaidWith (col::accent.withAlpha ((juce::uint8) 0xD9));

    struct Case
    {
        int selectedRow;
        juce::Colour rowColours[4];
    };

    const Case cases[] = {
        { -1, { plain, striped, plain, striped } },
        { 1, { plain, selected, plain, striped } },
        { 2, { plain, striped, selected, striped } },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.selectedRow);
        if (c.selectedRow < 0)
            panel.listBox.deselectAllRows();
        else
            panel.listBox.selectRow (c.selectedRow);

        // Renders the list into an image without a window. At scale 1 image pixels equal component
        // coordinates, which the positions below depend on.
        const auto image = panel.listBox.createComponentSnapshot (panel.listBox.getLocalBounds(), true, 1.0f);
        const auto width = image.getWidth();

        for (int row = 0; row < 4; ++row)
        {
            const auto y = row * BrowserPanel::rowHeight + BrowserPanel::rowHeight / 2;
            // The first 10 and the last 10 pixels of a row hold no text.
            EXPECT_TRUE (near (image.getPixelAt (4, y), c.rowColours[row])) << "row " << row;
            EXPECT_TRUE (near (image.getPixelAt (width - 5, y), c.rowColours[row])) << "row " << row;
        }
    }
}

TEST (BrowserPanel, RowTextFontsColoursAndEllipsis)
{
    const auto longName = juce::String ("An Extremely Long Plug-in Name That Cannot Possibly Fit In The Row ") + "Whatever";
    PanelRig rig ({ entry (longName, "Maker Of Things", "AudioUnit"), entry ("Short", "Studio", "VST3") });
    auto& panel = *rig.panel;
    // "Maker Of Things" sorts before "Studio", so the long name is row 0, without a stripe, and
    // "Short" is row 1, with one.
    ASSERT_EQ (panel.rows.size(), 2);
    ASSERT_EQ (panel.rows[0].name, longName);

    // At this width the name has columns 10 to 290 and the detail 290 to 490, with 10 pixels left
    // free at either end.
    constexpr int width = 500, height = BrowserPanel::rowHeight;

    // Starts from the panel colour because an even, unselected row paints no background of its
    // own. Expected and actual images thus share the same ground.
    const auto render = [&] (std::function<void (juce::Graphics&)> draw) {
        juce::Image image (juce::Image::ARGB, width, height, true);
        juce::Graphics g (image);
        g.fillAll (col::panel);
        draw (g);
        return image;
    };

    // Gives the narrowest range of columns holding a pixel that differs from the panel colour,
    // with the end exclusive; an empty range means nothing was drawn.
    const auto inkColumns = [&] (const juce::Image& image, int fromX, int toX) {
        juce::Range<int> ink;
        bool any = false;
        for (int x = fromX; x < toX; ++x)
            for (int y = 0; y < height; ++y)
                if (image.getPixelAt (x, y) != col::panel)
                {
                    // The first hit has to replace the range rather than join it. An empty range
                    // starts at 0, so ink at column 12 would otherwise give 0 to 13 instead of 12
                    // to 13.
                    ink = any ? ink.getUnionWith (juce::Range<int> (x, x + 1)) : juce::Range<int> (x, x + 1);
                    any = true;
                }
        return ink;
    };

    // Exact, with no tolerance: both images come from the same renderer, so the same font, colour
    // and rectangle must give the same pixels.
    const auto sameImages = [&] (const juce::Image& a, const juce::Image& b) {
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x)
                if (a.getPixelAt (x, y) != b.getPixelAt (x, y))
                    return false;
        return true;
    };

    // Glyph edges are blended with the ground, so the brightest pixel comes closest to the pure
    // text colour. This suits light text on a darker ground; with nothing brighter it returns the
    // panel colour.
    const auto brightest = [&] (const juce::Image& image, int fromX, int toX) {
        juce::Colour best = col::panel;
        for (int x = fromX; x < toX; ++x)
            for (int y = 0; y < height; ++y)
                if (image.getPixelAt (x, y).getPerceivedBrightness() > best.getPerceivedBrightness())
                    best = image.getPixelAt (x, y);
        return best;
    };

    const auto row0 = render ([&] (juce::Graphics& g) { panel.paintListBoxItem (0, g, width, height, false); });

    // The name: bold 14 in x 10 .. width - 210, cut with an ellipsis; the detail: plain 12,
    // right-aligned in width - 210 .. width - 10, ending in "AU" for an Audio Unit.
    const auto expectedName = render ([&] (juce::Graphics& g) {
        g.setColour (col::text);
        g.setFont (editorFont (14.0f, FontStyle::bold));
        g.drawText (longName, 10, 0, width - 220, height, juce::Justification::centredLeft, true);
    });
    const auto expectedDetail = render ([&] (juce::Graphics& g) {
        g.setColour (col::dim);
        g.setFont (editorFont (12.0f, FontStyle::plain));
        g.drawText ("Maker Of Things  " + dot + "  AU", width - 210, 0, 200, height, juce::Justification::centredRight, true);
    });
    // Pastes just the name columns onto a fresh ground, so the detail text cannot spoil a
    // comparison of full-size images.
    const auto nameOnly = render ([&] (juce::Graphics& g) {
        g.drawImageAt (row0.getClippedImage ({ 0, 0, width - 210, height }), 0, 0);
    });
    const auto detailOnly = render ([&] (juce::Graphics& g) {
        g.drawImageAt (row0.getClippedImage ({ width - 210, 0, 210, height }), width - 210, 0);
    });
    EXPECT_TRUE (sameImages (nameOnly, expectedName));
    EXPECT_TRUE (sameImages (detailOnly, expectedDetail));

    const auto nameInk = inkColumns (row0, 0, width - 210);
    EXPECT_GE (nameInk.getStart(), 10);
    EXPECT_LE (nameInk.getEnd(), width - 210);
    const auto detailInk = inkColumns (row0, width - 210, width);
    EXPECT_GE (detailInk.getStart(), width - 210);
    EXPECT_LE (detailInk.getEnd(), width - 10);
    // The end is exclusive and may be at most 490; at least 487 leaves room for the blank edge of
    // the last glyph.
    EXPECT_GE (detailInk.getEnd(), width - 13) << "right-aligned";

    // The ellipsis really cut the name: drawn uncut it would look different.
    const auto uncut = render ([&] (juce::Graphics& g) {
        g.setColour (col::text);
        g.setFont (editorFont (14.0f, FontStyle::bold));
        g.drawText (longName, 10, 0, width - 220, height, juce::Justification::centredLeft, false);
    });
    EXPECT_FALSE (sameImages (nameOnly, uncut));

    // Unselected: name in text colour, detail in dim; selected: both in bg on the accent fill.
    EXPECT_TRUE (near (brightest (row0, 10, width - 210), col::text, 3));
    // A wider tolerance than for the name: strokes of the smaller plain font may not cover a whole
    // pixel, so even the brightest one can fall a little short of the colour.
    EXPECT_TRUE (near (brightest (row0, width - 210, width), col::dim, 8));

    const auto selectedRow = render ([&] (juce::Graphics& g) { panel.paintListBoxItem (1, g, width, height, true); });
    const auto fill = col::panel.overlaidWith (col::accent.withAlpha ((juce::uint8) 0xD9));
    // The search is reversed for the selected row, where dark text lies on a brighter fill. It
    // starts from the fill, so a row without text would give the fill and fail.
    auto darkest = fill;
    for (int x = 10; x < width - 10; ++x)
        for (int y = 0; y < height; ++y)
            if (selectedRow.getPixelAt (x, y).getPerceivedBrightness() < darkest.getPerceivedBrightness())
                darkest = selectedRow.getPixelAt (x, y);
    EXPECT_TRUE (near (darkest, col::bg, 3));
    EXPECT_TRUE (near (selectedRow.getPixelAt (3, 3), fill));

    // Row 1 is striped; its detail ends in the format name.
    const auto vst3Detail = render ([&] (juce::Graphics& g) {
        // The stripe goes down before the text, as glyph edges blend with what is beneath them. It
        // covers just the detail columns because the row is clipped to those for the comparison.
        g.setColour (col::bar.withAlpha ((juce::uint8) 0x80));
        g.fillRect (width - 210, 0, 210, height);
        g.setColour (col::dim);
        g.setFont (editorFont (12.0f, FontStyle::plain));
        g.drawText ("Studio  " + dot + "  VST3", width - 210, 0, 200, height, juce::Justification::centredRight, true);
    });
    const auto row1 = render ([&] (juce::Graphics& g) { panel.paintListBoxItem (1, g, width, height, false); });
    const auto row1Detail = render ([&] (juce::Graphics& g) {
        g.drawImageAt (row1.getClippedImage ({ width - 210, 0, 210, height }), width - 210, 0);
    });
    EXPECT_TRUE (sameImages (row1Detail, vst3Detail));

    // Rows outside the list draw nothing.
    const auto outside = render ([&] (juce::Graphics& g) { panel.paintListBoxItem (2, g, width, height, true); });
    EXPECT_FALSE (inkColumns (outside, 0, width).getLength() > 0);
}

TEST (BrowserPanel, ButtonsDrawWithTheDarkLook)
{
    PanelRig rig;
    auto& panel = *rig.panel;
    const auto image = panel.createComponentSnapshot (panel.getLocalBounds(), true, 1.0f);

    // "CHIUDI" is disabled (nothing hosted): its face is bar at alpha 0x66 over the panel's bg.
    const auto close = panel.closeButton.getBounds();
    // Five pixels in from the left is inside the border but still clear of the centred label, so
    // this reads the bare face of the button.
    EXPECT_TRUE (near (image.getPixelAt (close.getX() + 5, close.getCentreY()), col::bg.overlaidWith (col::bar.withAlpha ((juce::uint8) 0x66))));
    EXPECT_TRUE (near (image.getPixelAt (close.getX(), close.getCentreY()), col::line));

    const auto load = panel.loadButton.getBounds();
    EXPECT_TRUE (near (image.getPixelAt (load.getX() + 5, load.getCentreY()), col::bar));
    EXPECT_TRUE (near (image.getPixelAt (load.getX(), load.getCentreY()), col::line));
    // Inside the 12-pixel margin, where no child lies, so this is the panel's own background.
    EXPECT_TRUE (near (image.getPixelAt (2, 2), col::bg));

    // Button text: bold 13 for these 30-pixel buttons.
    EXPECT_FLOAT_EQ (rig.look.getTextButtonFont (panel.loadButton, panel.loadButton.getHeight()).getHeight(), 13.0f);
}
} // namespace brellin
