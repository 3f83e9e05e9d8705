// The browser over the LV2 plug-ins Debian's packages install (tools/deps.sh), next to real VST3
// bundles added the way "SFOGLIA FILE..." adds them, headless: the format filter, a search that
// narrows both formats together, each variant's kind, the rows' "LV2" tag, "AGGIORNA LV2" finding
// a newly installed plug-in and dropping it once it is gone, and renders of it into renders/.
#include "editor/BrowserPanel.h"

#include "EditorPaths.h"
#include "catalog/CatalogTestSupport.h"
#include "catalog/HostCatalog.h"
#include "editor/DarkLook.h"
#include "editor/EditorFont.h"
#include "editor/Palette.h"
#include "plugin/HostProcessor.h"
#include "plugin/Variant.h"
#include "support/TestSeam.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>

#if JUCE_PLUGINHOST_LV2 && JUCE_LINUX

namespace brellin
{
namespace
{
using namespace brellin::test;

constexpr int describeTimeoutMs = 120000; // seconds here; a loaded 2-core machine takes longer

const juce::String dot = juce::String::fromUTF8 ("\xc2\xb7");

/** VST3 bundles the browser is given as files: the fixtures of each kind, and a Debian one. */
juce::Array<juce::File> vst3Bundles()
{
    return { fixtureBundle ("fixture_trigain"), fixtureBundle ("fixture_tonebox"), juce::File ("/usr/lib/vst3/ZamComp.vst3") };
}

juce::String label (const juce::PluginDescription& d)
{
    return d.name + " (" + d.pluginFormatName + ")";
}

juce::StringArray rowLabels (const BrowserPanel& panel)
{
    juce::StringArray labels;
    for (const auto& d : panel.rows)
        labels.add (label (d));
    return labels;
}

int rowsOfFormat (const BrowserPanel& panel, const juce::String& format)
{
    int n = 0;
    for (const auto& d : panel.rows)
        n += d.pluginFormatName == format ? 1 : 0;
    return n;
}

/** A processor whose catalog describes the installed LV2 plug-ins, as in a DAW, in a fresh HOME;
    the VST3 bundles opened through the panel; a panel laid out like the editor's body, its rows
    refilled once the description has ended. */
struct Lv2PanelRig
{
    Lv2PanelRig()
    {
        panel = std::make_unique<BrowserPanel> (processor);
        panel->setLookAndFeel (&look);
        panel->setSize (760, 440);

        // Typing reaches the panel as a message: count the handler's calls to know it has refilled.
        panel->search.onTextChange = [this, refill = panel->search.onTextChange] {
            refill();
            ++searchChanges;
        };

        for (const auto& bundle : vst3Bundles())
            panel->openPluginFile (bundle);

        described = processor.catalog().waitForEnumeration (describeTimeoutMs)
                    && pumpUntil ([this] { return rowsOfFormat (*panel, "LV2") > 0; });
    }

    ~Lv2PanelRig()
    {
        panel->setLookAndFeel (nullptr);
        panel.reset();
    }

    /** The panel's rows for this filter and search, set as the user sets them. */
    juce::StringArray show (int formatId, const juce::String& text)
    {
        panel->formatBox.setSelectedId (formatId, juce::sendNotificationSync);

        if (panel->search.getText() != text)
        {
            const auto before = searchChanges;
            panel->search.setText (text, true);
            pumpUntil ([&] { return searchChanges > before; });
        }

        return rowLabels (*panel);
    }

    ScopedInstalledLV2 lv2;
    ScopedTempHome home;
    ScopedEmptyAudioUnits audioUnits; // what other tests of the process registered is not listed
    HostProcessor processor;
    DarkLook look;
    std::unique_ptr<BrowserPanel> panel;
    bool described = false;
    int searchChanges = 0;
};

/** Plug-ins each variant must list (and the other must not): LV2 ones from Debian's packages and
    the VST3 bundles the rig opens. */
struct Known
{
    const char* label;
    bool instrument;
};

const Known knownRows[] = {
    { "MDA Delay (LV2)", false },
    { "MDA Overdrive (LV2)", false },
    { "Dragonfly Hall Reverb (LV2)", false },
    { "ZamComp (LV2)", false },
    { "ZamComp (VST3)", false },
    { "Tri Gain (VST3)", false },
    { "MDA JX10 (LV2)", true },
    { "MDA ePiano (LV2)", true },
    { "Black Pearl Drumkit (LV2)", true },
    { "Tone Box (VST3)", true },
};

juce::File writePng (const juce::Image& image, const juce::File& file)
{
    file.getParentDirectory().createDirectory();
    file.deleteFile();
    juce::FileOutputStream out (file);
    juce::PNGImageFormat().writeImageToStream (image, out);
    return file;
}
} // namespace

//==============================================================================
TEST (Lv2Browser, EachVariantListsItsKindInBothFormats)
{
    Lv2PanelRig rig;
    ASSERT_TRUE (rig.described);
    const auto all = rig.show (BrowserPanel::allFormats, {});

    for (const auto& k : knownRows)
        EXPECT_EQ (all.contains (k.label), k.instrument == variant::isInstrument) << k.label;

    for (const auto& d : rig.panel->rows)
        EXPECT_EQ (d.isInstrument, variant::isInstrument) << label (d);

    // Nothing but LV2 and VST3 here: the two filters split the full list between them.
    const auto lv2 = rig.show (BrowserPanel::lv2Only, {}).size();
    const auto vst3 = rig.show (BrowserPanel::vst3Only, {}).size();
    EXPECT_GT (lv2, 0);
    EXPECT_GT (vst3, 0);
    EXPECT_EQ (lv2 + vst3, all.size());
    EXPECT_EQ (rig.panel->info.getText().upToFirstOccurrenceOf (" ", false, false), juce::String (vst3));
}

TEST (Lv2Browser, FormatFilterAndSearchOverLV2AndVST3Rows)
{
    Lv2PanelRig rig;
    ASSERT_TRUE (rig.described);
    auto& panel = *rig.panel;

    struct Case
    {
        const char* what;
        const char* search;
        int formatId;
        juce::StringArray effects;     // rows the effect variant shows (all of them, in order, when exact)
        juce::StringArray instruments; // rows the instrument variant shows (all of them when exact)
        juce::StringArray hidden;      // rows neither shows
        bool exact;
    };

    const Case cases[] = {
        { "LV2 alone", "", BrowserPanel::lv2Only, { "MDA Delay (LV2)", "Dragonfly Hall Reverb (LV2)", "ZamComp (LV2)" }, { "MDA JX10 (LV2)", "MDA ePiano (LV2)" }, { "ZamComp (VST3)", "Tri Gain (VST3)", "Tone Box (VST3)" }, false },
        { "VST3 alone", "", BrowserPanel::vst3Only, { "ZamComp (VST3)", "Tri Gain (VST3)" }, { "Tone Box (VST3)" }, {}, true },
        { "a name search finds both formats", "zamcomp", BrowserPanel::allFormats, { "ZamComp (LV2)", "ZamComp (VST3)", "ZamCompX2 (LV2)" }, {}, {}, true },
        // "Fixture Audio" (Tone Box) and "Robin Gareus" (the drum kits) both hold "re".
        { "a maker search finds both formats", "RE", BrowserPanel::allFormats, { "Dragonfly Hall Reverb (LV2)" }, { "Tone Box (VST3)", "Black Pearl Drumkit (LV2)" }, { "MDA JX10 (LV2)", "MDA Delay (LV2)" }, false },
        { "LV2 with a search", "  mda ", BrowserPanel::lv2Only, { "MDA Delay (LV2)", "MDA Overdrive (LV2)" }, { "MDA JX10 (LV2)", "MDA ePiano (LV2)", "MDA Piano (LV2)" }, { "Dragonfly Hall Reverb (LV2)" }, false },
        { "VST3 with a search only LV2 rows match", "mda", BrowserPanel::vst3Only, {}, {}, {}, true },
        // Sorted by maker first: Hall Reverb's is "Michael Willis and Rob vd Berg".
        { "capitals match an LV2 maker", "WILLIS", BrowserPanel::allFormats, { "Dragonfly Early Reflections (LV2)", "Dragonfly Plate Reverb (LV2)", "Dragonfly Room Reverb (LV2)", "Dragonfly Hall Reverb (LV2)" }, {}, {}, true },
        // LSP's maker is "LSP LV2": the search finds it there, and never in the format.
        { "the format name is not searched", "lv2", BrowserPanel::allFormats, { "LSP Compressor Stereo (LV2)" }, { "LSP Sampler Stereo (LV2)" }, { "MDA Delay (LV2)", "ZamComp (LV2)" }, false },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        // From the full list each time, so that every case needs a refill to pass.
        rig.show (BrowserPanel::allFormats, {});
        const auto rows = rig.show (c.formatId, c.search);
        const auto& shown = variant::isInstrument ? c.instruments : c.effects;

        if (c.exact)
        {
            EXPECT_EQ (rows.joinIntoString (", "), shown.joinIntoString (", "));
        }

        for (const auto& s : shown)
            EXPECT_TRUE (rows.contains (s)) << s << " in " << rows.joinIntoString (", ");

        for (const auto& h : c.hidden)
            EXPECT_FALSE (rows.contains (h)) << h;

        const auto query = juce::String (c.search).trim();

        for (const auto& d : panel.rows)
        {
            EXPECT_TRUE (d.name.containsIgnoreCase (query) || d.manufacturerName.containsIgnoreCase (query)) << label (d);

            if (c.formatId == BrowserPanel::lv2Only)
            {
                EXPECT_EQ (d.pluginFormatName, "LV2") << label (d);
            }
            else if (c.formatId == BrowserPanel::vst3Only)
            {
                EXPECT_EQ (d.pluginFormatName, "VST3") << label (d);
            }
        }

        EXPECT_TRUE (panel.info.getText().startsWith (juce::String (rows.size()) + variant::kindWord)) << panel.info.getText();
    }
}

TEST (Lv2Browser, RowsEndInLV2AndTheRefreshButtonDescribesThemAgain)
{
    // A plug-in installed into LV2_PATH's folder after the catalog described the others.
    const ScopedTempHome elsewhere;
    const auto folder = elsewhere.home().getChildFile ("more-lv2");
    folder.createDirectory();
    const ScopedEnvironmentVariable path ("LV2_PATH", folder.getFullPathName());
    const auto uri = juce::String ("urn:brellin-test:panel-hall");

    Lv2PanelRig rig;
    ASSERT_TRUE (rig.described);
    auto& panel = *rig.panel;

    EXPECT_EQ (panel.refreshButton.getButtonText(), "AGGIORNA LV2");
    EXPECT_EQ (panel.formatBox.getItemText (panel.formatBox.indexOfItemId (BrowserPanel::lv2Only)), "LV2");

    // The row's text: the name, then the maker and the tag "LV2".
    const auto name = variant::isInstrument ? juce::String ("MDA JX10") : juce::String ("Dragonfly Hall Reverb");
    rig.show (BrowserPanel::allFormats, name);
    ASSERT_EQ (panel.rows.size(), 1);
    constexpr int width = 600, height = BrowserPanel::rowHeight;
    const auto draw = [&] (std::function<void (juce::Graphics&)> paintRow) {
        juce::Image image (juce::Image::ARGB, width, height, true);
        juce::Graphics g (image);
        g.fillAll (col::panel);
        paintRow (g);
        return image;
    };
    const auto row = draw ([&] (juce::Graphics& g) { panel.paintListBoxItem (0, g, width, height, false); });
    const auto expected = draw ([&] (juce::Graphics& g) {
        g.setColour (col::text);
        g.setFont (editorFont (14.0f, FontStyle::bold));
        g.drawText (name, 10, 0, width - 220, height, juce::Justification::centredLeft, true);
        g.setColour (col::dim);
        g.setFont (editorFont (12.0f, FontStyle::plain));
        g.drawText (panel.rows[0].manufacturerName + "  " + dot + "  LV2", width - 210, 0, 200, height,
                    juce::Justification::centredRight, true);
    });
    int differing = 0;
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            differing += row.getPixelAt (x, y) != expected.getPixelAt (x, y) ? 1 : 0;
    EXPECT_EQ (differing, 0) << "the row does not read \"" << panel.rows[0].manufacturerName << "  " << dot << "  LV2\"";

    // "AGGIORNA LV2" lists the new plug-in (an effect: only the effect variant shows it)...
    const auto copy = copyOfHallReverb (folder, uri, "Panel Hall");
    const auto newRow = [&] { return rig.show (BrowserPanel::lv2Only, "Panel Hall").contains ("Panel Hall (LV2)"); };
    EXPECT_FALSE (newRow());
    panel.refreshButton.triggerClick();
    pumpFor (100); // the click arrives as a message
    ASSERT_TRUE (rig.processor.catalog().waitForEnumeration (describeTimeoutMs));
    EXPECT_EQ (pumpUntil (newRow, 5000), ! variant::isInstrument);
    const auto effects = rig.processor.catalog().plugins (false);
    EXPECT_TRUE (std::any_of (effects.begin(), effects.end(), [&] (const auto& d) { return d.fileOrIdentifier == uri; }));

    // ... and, once it is gone from disk, drops it; the VST3 rows stay.
    ASSERT_TRUE (copy.deleteRecursively());
    panel.refreshButton.triggerClick();
    pumpFor (100);
    ASSERT_TRUE (rig.processor.catalog().waitForEnumeration (describeTimeoutMs));
    pumpFor (200);
    EXPECT_FALSE (newRow());
    for (const auto& d : rig.processor.catalog().plugins (false))
        EXPECT_NE (d.fileOrIdentifier, uri);
    EXPECT_FALSE (rig.show (BrowserPanel::vst3Only, {}).isEmpty());
}

TEST (Lv2Browser, WritesPngsOfLV2AndVST3Rows)
{
    Lv2PanelRig rig;
    ASSERT_TRUE (rig.described);
    auto& panel = *rig.panel;
    const juce::String variantTag (variant::isInstrument ? "instrument" : "fx");
    const auto renders = juce::File (paths::rendersDir);

    struct Render
    {
        const char* name;
        int formatId;
        const char* search;
        int selectedRow;
    };

    // The effects' list opens on Zam's plug-ins, in both formats; the instruments' on the fixtures' maker.
    const Render shots[] = {
        { "lv2-and-vst3", BrowserPanel::allFormats, "", 2 },
        { "lv2-only-mda", BrowserPanel::lv2Only, "mda", 0 },
        { "vst3-only", BrowserPanel::vst3Only, "", -1 },
    };

    for (const auto& s : shots)
    {
        SCOPED_TRACE (s.name);
        rig.show (s.formatId, s.search);
        ASSERT_GT (panel.rows.size(), s.selectedRow);
        if (s.selectedRow >= 0)
            panel.listBox.selectRow (s.selectedRow);
        else
            panel.listBox.deselectAllRows();

        const auto file = writePng (panel.createComponentSnapshot (panel.getLocalBounds(), true, 1.0f),
                                    renders.getChildFile ("browser-" + variantTag + "-" + s.name + ".png"));
        const auto image = juce::ImageFileFormat::loadFrom (file);
        ASSERT_TRUE (image.isValid()) << file.getFullPathName();
        EXPECT_EQ (image.getWidth(), 760);
        EXPECT_EQ (image.getHeight(), 440);
        // The selected row is drawn in the accent colour.
        if (s.selectedRow >= 0)
        {
            const auto list = panel.listBox.getBounds();
            const auto y = list.getY() + s.selectedRow * BrowserPanel::rowHeight + BrowserPanel::rowHeight / 2;
            const auto pixel = image.getPixelAt (list.getX() + 4, y);
            const auto fill = col::panel.overlaidWith (col::accent.withAlpha ((juce::uint8) 0xD9));
            EXPECT_LE (std::abs ((int) pixel.getRed() - (int) fill.getRed()) + std::abs ((int) pixel.getGreen() - (int) fill.getGreen())
                           + std::abs ((int) pixel.getBlue() - (int) fill.getBlue()),
                       6)
                << pixel.toDisplayString (true);
        }
    }
}
} // namespace brellin

#endif
