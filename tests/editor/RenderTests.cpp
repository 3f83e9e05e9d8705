// Renders of the browser panel into the build tree (renders/), to look at: a filled list with a
// selection and an empty catalog, in this test executable's variant.
#include "editor/BrowserPanel.h"

#include "EditorPaths.h"
#include "plugin/Variant.h"
#include "editor/DarkLook.h"
#include "editor/Palette.h"
#include "plugin/HostProcessor.h"
#include "support/TestSeam.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

namespace brellin
{
namespace
{
// The path joins name and format, so the two Velvet Verb entries get "/render/Velvet Verb.VST3"
// and "/render/Velvet Verb.AudioUnit" and count as different plug-ins. The id is the hash of that
// path, so it follows from the two arguments alone.
juce::PluginDescription entry (const juce::String& name, const juce::String& maker, const juce::String& format)
{
    juce::PluginDescription d;
    d.name = d.descriptiveName = name;
    d.manufacturerName = maker;
    d.pluginFormatName = format;
    d.isInstrument = variant::isInstrument;
    d.fileOrIdentifier = "/render/" + name + "." + format;
    d.uniqueId = (int) d.fileOrIdentifier.hashCode();
    return d;
}

// Draws the whole panel at scale 1, so one component unit is one pixel and a 760 by 440 panel
// gives a PNG of that size. The returned file can be read back at once.
juce::File renderPanel (BrowserPanel& panel, const juce::String& name)
{
    const auto image = panel.createComponentSnapshot (panel.getLocalBounds(), true, 1.0f);
    const auto file = juce::File (test::paths::rendersDir).getChildFile (name + ".png");
    file.getParentDirectory().createDirectory();
    // FileOutputStream appends to a file that exists, so without this a second run would write its
    // PNG after the old one.
    file.deleteFile();
    {
        // The inner scope closes the stream, which flushes it, before the caller gets the file.
        juce::FileOutputStream out (file);
        juce::PNGImageFormat().writeImageToStream (image, out);
    }
    return file;
}
} // namespace

TEST (BrowserPanelRender, WritesPngsOfTheBodyPanel)
{
    // Declared first and so destroyed last: the processor lives wholly inside the temporary home.
    const test::ScopedTempHome home;
    HostProcessor processor;
    DarkLook look;

    const juce::String variantTag (variant::isInstrument ? "instrument" : "fx");
    const juce::PluginDescription entries[] = {
        entry ("Velvet Verb", "Nordlicht Audio", "VST3"),
        entry ("Velvet Verb", "Nordlicht Audio", "AudioUnit"),
        entry ("Grit Drive", "acme labs", "VST3"),
        entry ("Echo Tape", "Acme Labs", "AudioUnit"),
        entry ("An Extremely Long Plug-in Name That Is Cut Before The Maker Column Starts", "Longwinded Instruments Ltd", "VST3"),
        entry ("Tri Gain", "Fixture Audio", "VST3"),
    };

    for (const auto& e : entries)
        test::listOf (processor.catalog()).addType (e);

    BrowserPanel panel (processor);
    panel.setLookAndFeel (&look);
    panel.setSize (760, 440);
    panel.listBox.selectRow (2);

    const auto filled = renderPanel (panel, "browser-" + variantTag);

    for (const auto& e : entries)
        test::listOf (processor.catalog()).removeType (e);
    // No messages are pumped between the removals and the render, so the panel is refilled by
    // hand.
    panel.refill();
    const auto empty = renderPanel (panel, "browser-" + variantTag + "-empty");
    panel.setLookAndFeel (nullptr);

    // The images are loaded back from disk, so the written files are what is checked. PNG is
    // lossless, which lets the background pixel be compared exactly.
    for (const auto& file : { filled, empty })
    {
        const auto image = juce::ImageFileFormat::loadFrom (file);
        ASSERT_TRUE (image.isValid()) << file.getFullPathName();
        EXPECT_EQ (image.getWidth(), 760);
        EXPECT_EQ (image.getHeight(), 440);
        EXPECT_EQ (image.getPixelAt (3, 3), col::bg);
    }
}

TEST (BrowserPanelRender, WritesAPngDuringAScan)
{
    const test::ScopedTempHome home;
    HostProcessor processor;
    DarkLook look;
    auto& catalog = processor.catalog();

    BrowserPanel panel (processor);
    panel.setLookAndFeel (&look);
    panel.setSize (760, 440);
    // The probe has to be in place before the click, which starts the scan.
    CatalogTestSeam::probeWith (catalog, test::scannerInBundle (test::fxBundle()));
    panel.scanButton.onClick();
    ASSERT_TRUE (catalog.scanStatus().running);

    // Render once the scan is at a bundle, so that the line names it.
    test::pumpUntil ([&] {
        // Calling the timer's callback here refreshes the text on each pass. A text ending in "%
        // " has no name after the percentage yet, so the wait goes on until one appears or the
        // scan ends.
        panel.timerCallback();
        return ! catalog.scanStatus().running || ! panel.info.getText().endsWith ("%   ");
    });
    const auto file = renderPanel (panel, juce::String ("browser-") + (variant::isInstrument ? "instrument" : "fx") + "-scanning");
    // Taken before the wait below, during which the panel's timer can change the text.
    const auto line = panel.info.getText();

    EXPECT_TRUE (test::pumpUntil ([&] { return ! catalog.scanStatus().running && ! panel.isTimerRunning(); }, 30000));
    panel.setLookAndFeel (nullptr);

    EXPECT_TRUE (line.startsWith ("Cerco i VST3... ") || line.endsWith ("(una volta sola)")) << line;
    EXPECT_TRUE (juce::ImageFileFormat::loadFrom (file).isValid());
}
} // namespace brellin
