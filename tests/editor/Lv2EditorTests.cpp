// LV2 plug-ins' editors on a real X display (run under Xvfb): a plug-in's own UI, embedded by
// JUCE, inside Brellin's window and in the detached window; the generic editor for a plug-in
// without one; an x42 plug-in, whose URI has a "#fragment" its UI must be given whole. Each state
// is captured from the X server into renders/ (the UIs are windows of their own, which a
// component snapshot does not see).
#include "editor/HostEditorRig.h"
#include "lifecycle/LifecycleSupport.h"

#include <gtest/gtest.h>

#include <set>

namespace brellin
{
namespace
{
using namespace brellin::test;

juce::PluginDescription describeLv2 (const char* uri)
{
    juce::LV2PluginFormat format;
    juce::OwnedArray<juce::PluginDescription> found;
    format.findAllTypesForFile (found, uri);
    return found.isEmpty() ? juce::PluginDescription() : *found[0];
}

/** What the X server shows of a window (and of the plug-in's windows inside it), as a PNG in renders/. */
juce::Image captureWindow (juce::Component& window, const juce::String& name)
{
    const auto file = juce::File (paths::rendersDir).getChildFile (name + ".png");
    file.getParentDirectory().createDirectory();
    file.deleteFile();
    const auto id = juce::String ((juce::pointer_sized_uint) window.getWindowHandle());
    juce::ChildProcess import;

    if (import.start (juce::StringArray { "import", "-window", id, file.getFullPathName() }))
        import.waitForProcessToFinish (10000);

    return juce::ImageFileFormat::loadFrom (file);
}

/** How many distinct colours an area of an image holds (a plain fill has one). */
int coloursIn (const juce::Image& image, juce::Rectangle<int> area)
{
    std::set<juce::uint32> colours;
    area = area.getIntersection (image.getBounds());

    for (int y = area.getY(); y < area.getBottom(); y += 2)
        for (int x = area.getX(); x < area.getRight(); x += 2)
            colours.insert (image.getPixelAt (x, y).getARGB());

    return (int) colours.size();
}

/** Captures the window until the area shows more than a plain fill (windows and the plug-ins'
    own drawing reach the X server in their own time), or 5 s have passed; returns the last capture. */
juce::Image captureDrawn (juce::Component& window, const juce::String& name, std::function<juce::Rectangle<int> (const juce::Image&)> area)
{
    juce::Image image;

    for (int attempt = 0; attempt < 25; ++attempt)
    {
        image = captureWindow (window, name);

        if (image.isValid() && coloursIn (image, area (image)) > 8)
            break;

        pumpFor (200);
    }

    return image;
}

bool isGeneric (juce::Component* c)
{
    return dynamic_cast<juce::GenericAudioProcessorEditor*> (c) != nullptr;
}
} // namespace

TEST (Lv2Editors, OwnUiEmbeddedOrGenericInsideAndDetached)
{
    BRELLIN_SKIP_WITHOUT_DISPLAY();

    struct Case
    {
        const char* tag;
        const char* uri;
        bool ownUi; // the plug-in has a UI JUCE can embed
    };
    const Case cases[] = {
        { "lsp", "http://lsp-plug.in/plugins/lv2/comp_delay_mono", true },
        { "dragonfly", "https://github.com/michaelwillis/dragonfly-reverb", true },
        { "x42", "http://gareus.org/oss/lv2/fil4#mono", true },
        { "mda", "http://drobilla.net/plugins/mda/Delay", false },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.uri);
        const auto desc = describeLv2 (c.uri);

        if (desc.fileOrIdentifier.isEmpty())
        {
            ADD_FAILURE() << c.uri << " is not installed (tools/deps.sh installs it)";
            continue;
        }

        EditorRig rig;
        auto& ed = rig.ed();
        ed.addToDesktop (juce::ComponentPeer::windowHasTitleBar);
        ed.setVisible (true);
        ASSERT_TRUE (rig.load (desc)) << rig.proc.status();

        // Inside Brellin's window, under the header.
        ASSERT_NE (ed.hostedEditor, nullptr);
        EXPECT_EQ (isGeneric (ed.hostedEditor.get()), ! c.ownUi);
        EXPECT_EQ (ed.hostedEditor->getParentComponent(), &ed);
        EXPECT_EQ (ed.hostedEditor->getY(), HostEditor::headerHeight);
        // An own UI that came up tells its size (a UI that failed leaves JUCE's 10 x 10).
        EXPECT_GT (ed.hostedEditor->getWidth(), 100);
        EXPECT_GT (ed.hostedEditor->getHeight(), 50);
        EXPECT_EQ (ed.getHeight(), HostEditor::headerHeight + juce::jmax (HostEditor::minHostedHeight, ed.hostedEditor->getHeight()));
        const auto inside = ed.hostedEditor->getBounds();

        // The 60 Hz idle timer, port events and audio run a while with the UI up.
        for (int i = 0; i < 10; ++i)
        {
            processTestSignal (rig.proc);
            pumpFor (20);
        }

        const auto embedded = captureDrawn (ed, juce::String ("lv2-") + c.tag + "-" + variantTag() + "-inside",
                                            [&] (const juce::Image&) { return inside; });
        ASSERT_TRUE (embedded.isValid());
        EXPECT_GT (coloursIn (embedded, inside), 8) << "the plug-in's editor is drawn inside the window";

        // FINESTRA: the same kind of editor in the detached window.
        ed.windowButton.triggerClick();
        ASSERT_TRUE (pumpUntil ([&] { return ed.pluginWindow != nullptr; }, 2000));
        auto* content = ed.pluginWindow->getContentComponent();
        ASSERT_NE (content, nullptr);
        EXPECT_EQ (isGeneric (content), ! c.ownUi);
        EXPECT_EQ (content->getBounds().getWidth(), inside.getWidth());
        EXPECT_EQ (content->getBounds().getHeight(), inside.getHeight());
        pumpFor (200);
        const auto detached = captureDrawn (*ed.pluginWindow, juce::String ("lv2-") + c.tag + "-" + variantTag() + "-detached",
                                            [] (const juce::Image& image) { return image.getBounds(); });
        ASSERT_TRUE (detached.isValid());
        EXPECT_GT (coloursIn (detached, detached.getBounds()), 8) << "the plug-in's editor is drawn in the detached window";

        // DENTRO, then TOGLI: back inside, then gone with the plug-in.
        ed.windowButton.triggerClick();
        ASSERT_TRUE (pumpUntil ([&] { return ed.hostedEditor != nullptr && ed.pluginWindow == nullptr; }, 2000));
        EXPECT_EQ (isGeneric (ed.hostedEditor.get()), ! c.ownUi);
        pumpFor (100);
        ed.unloadButton.triggerClick();
        ASSERT_TRUE (pumpUntil ([&] { return rig.proc.hostedInstance() == nullptr; }, 2000));
        EXPECT_EQ (ed.hostedEditor, nullptr);
        pumpFor (100);
    }
}
} // namespace brellin
