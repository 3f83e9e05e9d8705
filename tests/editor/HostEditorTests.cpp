// The main editor with real hosted plug-ins (the Tri Gain VST3 bundle, stand-in Audio Units with
// editors of chosen sizes): header texts and enabled states in every state, the browser, loading
// and unloading, the size rules, the hosted editor's lifetime, deferred tasks, renders. The
// HostEditorDesktop tests put the detached window on a real X display (run under Xvfb).
#include "support/TestSeam.h"
#include "editor/HostEditor.h"

#include "plugin/Variant.h"
#include "Vst3Host.h"
#include "editor/EditorFont.h"
#include "editor/Palette.h"
#include "editor/HostEditorRig.h"

#include <gtest/gtest.h>

#include <thread>

namespace brellin
{
namespace
{
using namespace brellin::test;

// The parts of the header that differ from state to state, in the order of the brace lists that
// callers pass: three button texts, then two enabled flags. The labels and flags that stay the
// same are checked in expectHeader itself.
struct Header
{
    juce::String plugin, preset, window;
    // FINESTRA/DENTRO is enabled when an instance is hosted, also while another one loads. TOGLI
    // is enabled then too, and also during a first load or when a project's plug-in could not be
    // hosted, so the pair (false, true) marks those last two states.
    bool windowEnabled, unloadEnabled;
};

// Uses EXPECT throughout, so one call reports each part of the header that is wrong and the test
// goes on. Failures point at the lines in here, so callers that loop add a SCOPED_TRACE.
void expectHeader (HostEditor& ed, const Header& h)
{
    EXPECT_EQ (ed.pluginButton.getButtonText(), h.plugin);
    EXPECT_EQ (ed.presetButton.getButtonText(), h.preset);
    EXPECT_EQ (ed.windowButton.getButtonText(), h.window);
    EXPECT_EQ (ed.unloadButton.getButtonText(), "TOGLI");
    EXPECT_EQ (ed.isolatedButton.getButtonText(), "PROTETTO");
    // These three stay enabled in each state the tests visit: with nothing hosted, while loading,
    // after a failure and when hosting.
    EXPECT_TRUE (ed.isolatedButton.isEnabled());
    EXPECT_TRUE (ed.pluginButton.isEnabled());
    EXPECT_TRUE (ed.presetButton.isEnabled());
    EXPECT_EQ (ed.windowButton.isEnabled(), h.windowEnabled);
    EXPECT_EQ (ed.unloadButton.isEnabled(), h.unloadEnabled);
}

juce::PluginDescription missingAudioUnit()
{
    // Names a component that no test registers, so loading it has to fail. isInstrument follows
    // the variant under test, which keeps the separate refusal for a plug-in of the other kind out
    // of the result.
    juce::PluginDescription d;
    d.name = d.descriptiveName = "Gone Away";
    d.pluginFormatName = "AudioUnit";
    d.fileOrIdentifier = "AudioUnit:Effects/aufx,Gone,Tstx";
    d.isInstrument = variant::isInstrument;
    return d;
}

/** Chooses desc in the open browser and runs probe right after the editor has acted on the choice,
    before any of the load's own messages arrive (the message loop delivers in posting order). */
bool chooseThen (HostEditor& ed, const juce::PluginDescription& desc, const std::function<void()>& probe)
{
    // The ASSERT macros need a function that returns void, so the check is an EXPECT followed by
    // an early return, which keeps the null browser from being used below.
    EXPECT_NE (ed.browser, nullptr);
    if (ed.browser == nullptr)
        return false;

    // This only queues the editor's task. The callAsync below queues the probe behind it, and the
    // load can post its messages no earlier than when that task runs, so they line up behind the
    // probe.
    ed.browser->onChoose (desc);
    bool probed = false;
    juce::MessageManager::callAsync ([&] {
        // An ASSERT that fails inside probe returns from probe alone: probed is still set and
        // chooseThen still returns true, with the failure on record. A false result means that the
        // probe did not run within two seconds.
        probe();
        probed = true;
    });
    return pumpUntil ([&] { return probed; }, 2000);
}

bool near (juce::Colour a, juce::Colour b)
{
    // Blending a translucent colour rounds each 8-bit channel, so a difference of 2 is allowed:
    // 100 matches 102 but not 103.
    const auto close = [] (juce::uint8 x, juce::uint8 y) { return std::abs ((int) x - (int) y) <= 2; };
    return close (a.getRed(), b.getRed()) && close (a.getGreen(), b.getGreen()) && close (a.getBlue(), b.getBlue())
           && close (a.getAlpha(), b.getAlpha());
}

const juce::String loadingStatus (const juce::String& name)
{
    // The body text while a load runs: "Tri Gain" gives "Carico Tri Gain...". The chooser button
    // has a text of its own for the same state, in capitals.
    return "Carico " + name + "...";
}

/** Every button of the editor's own, the hosted plug-in's editor left out. */
void collectButtons (juce::Component& c, const HostEditor& ed, std::vector<juce::Button*>& found)
{
    // Walks the tree depth first and adds to found without clearing it. Visibility is not looked
    // at, so hidden buttons are collected as well.
    for (auto* child : c.getChildren())
    {
        // Skips the plug-in's editor with everything below it, as its buttons follow the plug-in's
        // own rules. With nothing embedded the pointer is null and matches no child.
        if (child == ed.hostedEditor.get())
            continue;

        if (auto* button = dynamic_cast<juce::Button*> (child))
            found.push_back (button);

        // Runs for buttons too, so a button nested inside another one is found.
        collectButtons (*child, ed, found);
    }
}

/** A press and release of the left button in the middle of target, delivered through its window
    as the windowing system delivers one. */
void click (juce::Component& target)
{
    // Kept between calls, so the event times rise through the whole run, however fast the clicks
    // follow each other. With a start at T, the first press is stamped T + 1050 and its release T
    // + 1100; the next press comes at T + 2150.
    static auto time = juce::Time::currentTimeMillis();
    time += 1000; // no two presses make a double click

    // target must sit in a component that is on the desktop, as only then is there a peer to
    // deliver through.
    auto* peer = target.getPeer();
    // The peer expects positions relative to its own component, so the centre of target is
    // converted from target's coordinates first.
    const auto at = peer->getComponent().getLocalPoint (&target, target.getLocalBounds().getCentre()).toFloat();

    // Two events at the same spot: the first has the left button down, which is the press, and the
    // second has no button down, which is the release.
    for (const auto& buttons : { juce::ModifierKeys (juce::ModifierKeys::leftButtonModifier), juce::ModifierKeys() })
        peer->handleMouseEvent (juce::MouseInputSource::InputSourceType::mouse, at, buttons,
                                juce::MouseInputSource::defaultPressure, juce::MouseInputSource::defaultOrientation, time += 50);
}
} // namespace

//==============================================================================
TEST (HostEditor, OpensOnTheBrowserWhenNothingIsHosted)
{
    for (const auto windowMode : { false, true })
    {
        // With nothing hosted, window mode may change the text of the window button and nothing
        // else: no window opens and the sizes stay as they are.
        SCOPED_TRACE (windowMode);
        // Declared before the processor, so it is destroyed after it and the temporary HOME is
        // still in place while the processor shuts down.
        ScopedTempHome home;
        HostProcessor proc { HostEditor::factory() };
        // Set before the editor exists, so the editor has to pick the mode up when it is created.
        proc.setWindowMode (windowMode);
        std::unique_ptr<HostEditor> ed (dynamic_cast<HostEditor*> (proc.createEditorIfNeeded()));
        ASSERT_NE (ed, nullptr);

        // The 44 pixels of the header and the 440 of the browser make 484; 760 is the smallest
        // width the editor takes.
        EXPECT_EQ (ed->getBounds(), juce::Rectangle<int> (0, 0, 760, 484));
        ASSERT_NE (ed->browser, nullptr);
        EXPECT_TRUE (ed->browser->isVisible());
        EXPECT_EQ (ed->browser->getParentComponent(), ed.get());
        EXPECT_EQ (ed->browser->getBounds(), juce::Rectangle<int> (0, 44, 760, 440));
        EXPECT_EQ (&ed->browser->getLookAndFeel(), &ed->look) << "children inherit the dark look";
        EXPECT_EQ (ed->hostedEditor, nullptr);
        EXPECT_EQ (ed->pluginWindow, nullptr);
        EXPECT_EQ (ed->bodyText, "Nessun plugin caricato");
        expectHeader (*ed, { "SCEGLI PLUGIN" + arrow, "PRESET", windowMode ? "DENTRO" : "FINESTRA", false, false });
        EXPECT_TRUE (static_cast<bool> (HostProcessorTestSeam::onBeforeSwap (proc)));

        ASSERT_TRUE (ed->logo.isValid());
        // The size of the embedded logo in pixels. HeaderLayout works out the chooser's position
        // from this ratio, so another image would change the numbers there.
        EXPECT_EQ (ed->logo.getWidth(), 963);
        EXPECT_EQ (ed->logo.getHeight(), 232);

        // The chooser closes the open browser; with nothing hosted a new one opens at once.
        auto* first = ed->browser.get();
        // The name marks this panel. A new panel could be given the address of the deleted one, so
        // comparing pointers would not prove that it was replaced.
        first->setName ("first panel");
        ed->pluginButton.triggerClick();
        // The wait also ends on a null browser, and the ASSERT after it then fails. This pins that
        // the old panel goes and the new one comes within one step, with no gap between messages.
        ASSERT_TRUE (pumpUntil ([&] { return ed->browser == nullptr || ed->browser->getName() != "first panel"; }, 1000));
        ASSERT_NE (ed->browser, nullptr);
        EXPECT_TRUE (ed->browser->isVisible());
        EXPECT_EQ (ed->getBounds(), juce::Rectangle<int> (0, 0, 760, 484));

        // So does the panel's own close.
        ed->browser->setName ("second panel");
        ed->browser->onClose();
        ASSERT_TRUE (pumpUntil ([&] { return ed->browser != nullptr && ed->browser->getName() != "second panel"; }, 1000));

        // The editor goes while the processor lives on, which is when a hook left behind would
        // call into a deleted object.
        ed.reset();
        EXPECT_FALSE (static_cast<bool> (HostProcessorTestSeam::onBeforeSwap (proc))) << "the deleted editor leaves no hook behind";
    }
}

TEST (HostEditor, HeaderLayout)
{
    struct Case
    {
        // Each case uses a fresh rig with nothing hosted, so the browser is open and only the
        // header's inputs vary: the width, the preset name and the logo.
        const char* what;
        int width;
        juce::String presetName;
        bool logoDecodes;
        int expectedPresetWidth; // 0: the button's best width for 28 pixels, within 90 and 160
    };

    // Without a preset name the button reads just "PRESET" and is held at the lower limit of 90;
    // the long name is held at 160. The middling name falls between the two, where the width
    // depends on the font, so its case works it out instead of naming a number.
    const Case cases[] = {
        { "760 wide, short preset button", 760, {}, true, 90 },
        { "760 wide, long preset name", 760, "A preset with a rather long name indeed", true, 160 },
        { "1000 wide", 1000, {}, true, 90 },
        { "a preset name of middling length", 760, "Basso caldo", true, 0 },
        { "no logo", 760, {}, false, 90 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        EditorRig rig;
        auto& ed = rig.ed();
        rig.proc.setPresetName (c.presetName);
        // Puts the new preset name on the button before the layout is checked, since the button's
        // width follows from its text.
        ed.rebuild();

        if (! c.logoDecodes)
            ed.logo = juce::Image();

        ed.setSize (c.width, 484);
        // setSize calls resized() only when the size changes, and an editor with the browser open
        // is already 760 by 484. Without this call the cases at that size would keep the layout
        // made before the logo was taken away.
        ed.resized();

        // The buttons are placed from the right edge inwards, with gaps of 6. At 760 wide with a
        // preset button of 90: TOGLI covers 682 to 752, the window button 576 to 676, PRESET 480
        // to 570 and PROTETTO 374 to 474, which leaves the chooser up to 368.
        const auto right = c.width - 8;
        EXPECT_EQ (ed.unloadButton.getBounds(), juce::Rectangle<int> (right - 70, 8, 70, 28));
        EXPECT_EQ (ed.windowButton.getBounds(), juce::Rectangle<int> (right - 176, 8, 100, 28));

        const auto p = ed.presetButton.getWidth();
        const auto expectedWidth = c.expectedPresetWidth > 0 ? c.expectedPresetWidth
                                                             : juce::jlimit (90, 160, ed.presetButton.getBestWidthForHeight (28));
        EXPECT_EQ (p, expectedWidth);
        EXPECT_EQ (ed.presetButton.getBounds(), juce::Rectangle<int> (right - 182 - p, 8, p, 28));
        // PROTETTO, next to the plug-in it protects; its text fits.
        EXPECT_EQ (ed.isolatedButton.getBounds(), juce::Rectangle<int> (right - 288 - p, 8, 100, 28));
        EXPECT_LE (ed.isolatedButton.getBestWidthForHeight (28), 100);

        // 8 + (963 * 26 / 232 = 107) + 120, or 8 + 120; the instrument's longer title ends after
        // that and pushes the chooser further (HeaderPainting checks the gap on a render).
        const auto left = ed.pluginButton.getX();

        // The instrument's title width depends on the font, so that case only gets a lower bound.
        // Without the logo the title starts further left, and 128 holds for both variants.
        if (variant::isInstrument && c.logoDecodes)
            EXPECT_GT (left, 235);
        else
            EXPECT_EQ (left, c.logoDecodes ? 235 : 128);

        // The chooser takes whatever is left over, so it absorbs each change in width: 133 pixels
        // at 760 wide with x at 235 and a 90 pixel preset button, 63 with a 160 pixel one, and 373
        // at 1000 wide.
        EXPECT_EQ (ed.pluginButton.getBounds(), juce::Rectangle<int> (left, 8, right - 294 - p - left, 28));
    }
}

TEST (HostEditor, HeaderPainting)
{
    for (const auto logoDecodes : { true, false })
    {
        SCOPED_TRACE (logoDecodes);
        EditorRig rig;
        auto& ed = rig.ed();
        if (! logoDecodes)
        {
            ed.logo = juce::Image();
            // The size has not changed, so the layout must be asked for directly to move the
            // chooser to its place without a logo.
            ed.resized();
        }

        // variantTag() in the name keeps the renders of the instrument and the effect build apart.
        const auto image = renderToFile (ed, "editor-" + variantTag() + (logoDecodes ? "-header" : "-header-nologo"));

        EXPECT_EQ (image.getPixelAt (2, 2), col::bar);
        // Row 43 is the last one of the header and holds a translucent line: alpha 0xB2 is 178 of
        // 255, about 70 percent over the bar's colour. The blend is rounded, hence near() and not
        // an exact match.
        EXPECT_TRUE (near (image.getPixelAt (300, 43), col::bar.overlaidWith (juce::Colour (0xB2D9A441u))))
            << image.getPixelAt (300, 43).toString();
        EXPECT_EQ (image.getPixelAt (300, 44), col::bg) << "the browser's background under the header";

        // The title, in the text colour, right of the logo or at x 10 without it.
        auto textPixelsIn = [&] (int x0, int x1) {
            // Counts light, nearly grey pixels in the columns x0 up to but not including x1, on
            // rows 14 to 29. The brightness limit leaves out the bar and the faint edges of
            // letters, the saturation limit leaves out bright coloured pixels.
            int n = 0;
            for (int x = x0; x < x1; ++x)
                for (int y = 14; y < 30; ++y)
                    if (image.getPixelAt (x, y).getBrightness() > 0.6f && image.getPixelAt (x, y).getSaturation() < 0.2f)
                        ++n;
            return n;
        };

        if (logoDecodes)
        {
            EXPECT_GT (textPixelsIn (128, 140), 0) << "title starts after the logo's 107.9 pixels + 20";
            // Columns 118 to 126 must hold no text pixel, so the title cannot start before column
            // 127 and run into the logo.
            EXPECT_EQ (textPixelsIn (118, 127), 0);
        }
        else
        {
            EXPECT_GT (textPixelsIn (10, 20), 0) << "title starts at x 10";
            EXPECT_EQ (textPixelsIn (0, 9), 0);
        }

        // The whole title is drawn, and it keeps clear of the plug-in chooser's outline.
        const auto chooserX = ed.pluginButton.getX();
        // One past the last column that holds a text pixel, so it can be subtracted from chooserX
        // to give the gap.
        int titleEnd = 0;

        // Goes through all the columns and keeps the last hit, since the spaces between letters
        // and words are empty too. Anything the logo adds lies left of the title and is
        // overwritten; the chooser's outline starts at chooserX and is not reached.
        for (int x = 0; x < chooserX; ++x)
            if (textPixelsIn (x, x + 1) > 0)
                titleEnd = x + 1;

        EXPECT_GE (chooserX - titleEnd, 8) << "title ends at " << titleEnd << ", the chooser starts at " << chooserX;
        EXPECT_EQ (textPixelsIn (titleEnd, chooserX), 0);
        const auto titleWidth = textWidth (editorFont (12.0f, FontStyle::bold), juce::String (variant::pluginName));
        // Compares the drawn width with the measured width of the full title, in the same bold 12
        // point font. Two pixels are given away for faint edges: a measured 100.6 asks for at
        // least 98. A title cut off or ended with dots would come out shorter.
        EXPECT_GE (titleEnd - (logoDecodes ? 128 : 10), (int) titleWidth - 2) << "not cut short";
    }
}

//==============================================================================
TEST (HostEditor, ChoosingInTheBrowserLoadsAndClosesIt)
{
    EditorRig rig;
    auto& ed = rig.ed();
    const auto desc = triGainVst3();
    // Stops here when the bundle could not be described, rather than at a load that fails for a
    // less obvious reason.
    ASSERT_TRUE (desc.fileOrIdentifier.isNotEmpty());
    rig.proc.setPresetName ("Vecchio");

    // The panel's call only posts: the panel is still handling its own event.
    auto* panel = ed.browser.get();
    panel->onChoose (desc);
    // No message has been delivered since the call, so panel, load and preset name must be
    // untouched. If the choice were carried out at once, the panel would be deleted while its own
    // callback was still running.
    EXPECT_EQ (ed.browser.get(), panel);
    EXPECT_FALSE (rig.proc.isLoading());
    EXPECT_EQ (rig.proc.presetName(), "Vecchio");

    // Loading: the task cleared the preset name, started the load and closed the browser. The
    // probe runs right after the task, before the load's own messages.
    bool probed = false;
    juce::MessageManager::callAsync ([&] {
        // Set before the checks, because the ASSERT below leaves the lambda when it fails, and the
        // wait would then run into its timeout.
        probed = true;
        ASSERT_TRUE (rig.proc.isLoading());
        EXPECT_EQ (ed.browser, nullptr);
        EXPECT_EQ (rig.proc.hostedInstance(), nullptr);
        EXPECT_EQ (rig.proc.presetName(), "");
        // With only a status line to show, the body is 160 pixels high: 44 + 160 = 204.
        EXPECT_EQ (ed.getBounds(), juce::Rectangle<int> (0, 0, 760, 204));
        EXPECT_EQ (ed.bodyText, loadingStatus ("Tri Gain"));
        // Nothing is hosted yet, so there is no interface to detach, but TOGLI can already be
        // pressed during the load.
        expectHeader (ed, { "CARICO Tri Gain...", "PRESET", "FINESTRA", false, true });
        EXPECT_EQ (renderToFile (ed, "editor-" + variantTag() + "-loading").getHeight(), 204);
    });
    ASSERT_TRUE (pumpUntil ([&] { return probed; }, 2000));

    // Hosted: the plug-in has no editor of its own, so a generic one, centred under the header.
    ASSERT_TRUE (rig.settle());
    ASSERT_NE (rig.proc.hostedInstance(), nullptr);
    ASSERT_NE (ed.hostedEditor, nullptr);
    EXPECT_NE (dynamic_cast<juce::GenericAudioProcessorEditor*> (ed.hostedEditor.get()), nullptr);
    // The editor must belong to the instance that is hosted now, not merely be of the right type.
    EXPECT_EQ (&ed.hostedEditor->processor, rig.proc.hostedInstance());
    EXPECT_EQ (ed.hostedEditor->getParentComponent(), &ed);
    EXPECT_TRUE (ed.hostedEditor->isVisible());
    // The generic editor is 560 by 420: x is (760 - 560) / 2 = 100, and the height of the whole is
    // 44 + 420 = 464.
    EXPECT_EQ (ed.hostedEditor->getBounds(), juce::Rectangle<int> (100, 44, 560, 420));
    EXPECT_EQ (ed.getBounds(), juce::Rectangle<int> (0, 0, 760, 464));
    EXPECT_EQ (ed.bodyText, "");
    EXPECT_EQ (ed.pluginWindow, nullptr);
    expectHeader (ed, { "Tri Gain" + arrow, "PRESET", "FINESTRA", true, true });
    renderToFile (ed, "editor-" + variantTag() + "-hosting");
}

TEST (HostEditor, ChoosingWhileHostedKeepsTheOldEditorUntilTheSwap)
{
    EditorRig rig;
    auto& ed = rig.ed();
    // Released before rig, which is declared earlier, but the plug-ins and their editors hold
    // shares in it, so their destructors can still write to it.
    auto log = std::make_shared<EventLog>();
    ASSERT_TRUE (rig.load (editorPluginDesc ("Primo", { 320, 200 }, log)));
    // Kept to tell whether the editor is still the same object. It is used only up to the swap,
    // which deletes the editor.
    auto* oldEditor = ed.hostedEditor.get();
    ASSERT_NE (oldEditor, nullptr);

    ed.pluginButton.triggerClick();
    ASSERT_TRUE (pumpUntil ([&] { return ed.browser != nullptr; }, 1000));
    EXPECT_EQ (oldEditor->getParentComponent(), nullptr) << "kept, but off the window, under the browser";

    ASSERT_TRUE (chooseThen (ed, editorPluginDesc ("Secondo", { 500, 300 }, log), [&] {
        ASSERT_TRUE (rig.proc.isLoading());
        EXPECT_EQ (ed.browser, nullptr);
        EXPECT_EQ (ed.hostedEditor.get(), oldEditor) << "the old plug-in's editor stays until the swap";
        EXPECT_EQ (oldEditor->getParentComponent(), &ed);
        EXPECT_TRUE (oldEditor->isVisible());
        // The chooser already names the new plug-in while the window button stays enabled, because
        // the old instance is still hosted.
        expectHeader (ed, { "CARICO Secondo...", "PRESET", "FINESTRA", true, true });
        // The size is still that of the old editor: 44 + 200 = 244.
        EXPECT_EQ (ed.getBounds(), juce::Rectangle<int> (0, 0, 760, 244));
    }));

    ASSERT_TRUE (rig.settle());
    expectHeader (ed, { "Secondo" + arrow, "PRESET", "FINESTRA", true, true });
    ASSERT_NE (ed.hostedEditor, nullptr);
    // Centred at (760 - 500) / 2 = 130.
    EXPECT_EQ (ed.hostedEditor->getBounds(), juce::Rectangle<int> (130, 44, 500, 300));
    // The order matters: an editor holds a reference to its processor, so it has to be deleted
    // first. The second plug-in has no entry, as it is still alive.
    EXPECT_EQ (log->events.joinIntoString ("; "), "editor Primo gone; plugin Primo gone");
}

TEST (HostEditor, AStateThatSwapsThePluginShowsItEvenOverTheBrowser)
{
    EditorRig rig;
    auto& ed = rig.ed();
    auto log = std::make_shared<EventLog>();

    // The DAW restores a project from a thread of its own, as it does on Linux.
    const auto restore = [&] (const juce::MemoryBlock& block) {
        // The join blocks the message thread until the state has been taken in, so
        // setStateInformation must not wait for a message to be handled: that would hang here. It
        // also keeps block alive for as long as the thread reads it.
        std::thread ([&] { rig.proc.setStateInformation (block.getData(), (int) block.getSize()); }).join();
    };

    // Nothing hosted, so the browser is open; a project naming a plug-in replaces it.
    ASSERT_NE (ed.browser, nullptr);
    const auto primo = editorPluginDesc ("Primo", { 320, 200 }, log);
    restore (host::makeBrellinState (primo, {}));
    // The load and the editor's update arrive as messages after restore() has returned, so the
    // test pumps until the result is visible.
    ASSERT_TRUE (pumpUntil ([&] { return ed.hostedEditor != nullptr; }, 5000));
    EXPECT_EQ (ed.browser, nullptr);
    EXPECT_EQ (ed.hostedEditor->getParentComponent(), &ed);
    EXPECT_EQ (ed.getBounds(), juce::Rectangle<int> (0, 0, 760, 244));
    expectHeader (ed, { "Primo" + arrow, "PRESET", "FINESTRA", true, true });

    // The browser opened over it, then a project naming another plug-in: the body shows that one.
    ed.pluginButton.triggerClick();
    ASSERT_TRUE (pumpUntil ([&] { return ed.browser != nullptr; }, 1000));
    restore (host::makeBrellinState (editorPluginDesc ("Secondo", { 500, 300 }, log), {}));
    // Both conditions are needed: the first plug-in's editor is still held behind the browser, so
    // hostedEditor alone would be satisfied before the swap.
    ASSERT_TRUE (pumpUntil ([&] { return rig.proc.description().name == "Secondo" && ed.hostedEditor != nullptr; }, 5000));
    EXPECT_EQ (ed.browser, nullptr);
    EXPECT_EQ (ed.hostedEditor->getBounds(), juce::Rectangle<int> (130, 44, 500, 300));
    EXPECT_EQ (ed.getBounds(), juce::Rectangle<int> (0, 0, 760, 344));
    expectHeader (ed, { "Secondo" + arrow, "PRESET", "FINESTRA", true, true });
    EXPECT_EQ (log->events.joinIntoString ("; "), "editor Primo gone; plugin Primo gone");

    // New settings for the same plug-in change nothing the browser covers: it stays open.
    const auto secondo = rig.proc.description();
    ed.pluginButton.triggerClick();
    ASSERT_TRUE (pumpUntil ([&] { return ed.browser != nullptr; }, 1000));
    // Compared further down to show that the hidden editor is kept and not made again.
    auto* hidden = ed.hostedEditor.get();
    restore (host::makeBrellinState (secondo, {}, false, "Altro"));
    // The text on the preset button is the sign that the new state has reached the editor; nothing
    // else in the window changes.
    ASSERT_TRUE (pumpUntil ([&] { return ed.presetButton.getButtonText() == "PRESET: Altro"; }, 5000));
    EXPECT_NE (ed.browser, nullptr);
    EXPECT_EQ (ed.hostedEditor.get(), hidden);
    EXPECT_EQ (hidden->getParentComponent(), nullptr);

    // A project with no plug-in: nothing to show but the browser.
    restore (host::makeBrellinState ({}, {}));
    ASSERT_TRUE (pumpUntil ([&] { return rig.proc.hostedInstance() == nullptr; }, 5000));
    // What follows must stay as it is, and there is no event to wait for in that, so the editor's
    // remaining tasks get a moment to run.
    pumpFor (50);
    EXPECT_NE (ed.browser, nullptr);
    EXPECT_EQ (ed.hostedEditor, nullptr);
    EXPECT_EQ (ed.getBounds(), juce::Rectangle<int> (0, 0, 760, 484));
}

TEST (HostEditor, AFailedLoadShowsTheBrowserOrKeepsTheOldPlugin)
{
    // Nothing hosted: back to the browser, the failure in the status text only.
    {
        EditorRig rig;
        auto& ed = rig.ed();
        ASSERT_TRUE (chooseThen (ed, missingAudioUnit(), [&] {
            // While the load runs the window looks the same as for a plug-in that exists; the
            // failure is known only later.
            EXPECT_EQ (ed.bodyText, loadingStatus ("Gone Away"));
            expectHeader (ed, { "CARICO Gone Away...", "PRESET", "FINESTRA", false, true });
        }));
        ASSERT_TRUE (rig.settle());
        EXPECT_EQ (rig.proc.hostedInstance(), nullptr);
        // Only the start is compared, as the message may go on with a reason.
        EXPECT_TRUE (rig.proc.status().startsWith ("Non riesco a caricare Gone Away")) << rig.proc.status();
        ASSERT_NE (ed.browser, nullptr);
        EXPECT_EQ (ed.getBounds(), juce::Rectangle<int> (0, 0, 760, 484));
        expectHeader (ed, { "SCEGLI PLUGIN" + arrow, "PRESET", "FINESTRA", false, false });
    }

    // A plug-in hosted: it stays, with its editor.
    {
        EditorRig rig;
        auto& ed = rig.ed();
        auto log = std::make_shared<EventLog>();
        ASSERT_TRUE (rig.load (editorPluginDesc ("Resto", { 400, 250 }, log)));
        // The pointer must be the same after the failure: the editor is kept, not rebuilt for the
        // same plug-in.
        auto* kept = ed.hostedEditor.get();
        // Opens the browser at once, without going through the message loop, so chooseThen finds
        // it on the next line.
        ed.showBrowser (true);
        ASSERT_TRUE (chooseThen (ed, missingAudioUnit(), [&] { EXPECT_EQ (ed.hostedEditor.get(), kept); }));
        ASSERT_TRUE (rig.settle());
        EXPECT_EQ (ed.hostedEditor.get(), kept);
        expectHeader (ed, { "Resto" + arrow, "PRESET", "FINESTRA", true, true });
        EXPECT_EQ (ed.getBounds(), juce::Rectangle<int> (0, 0, 760, 294));
        // An empty log shows that neither the plug-in nor its editor was deleted at any moment,
        // not even to be replaced by an equal one.
        EXPECT_TRUE (log->events.isEmpty());
    }
}

TEST (HostEditor, AProjectsPluginThatCannotBeHostedShowsItsFailure)
{
    struct Case
    {
        // Also part of the render's file name, hence the words joined by a hyphen.
        const char* what;
        juce::PluginDescription desc;
        // The start of the expected message; the body may show more after it.
        juce::String status;
    };
    // Registered as the kind this variant does not host, so the component is there but is refused
    // for its kind, unlike the missing one.
    const auto otherKind = registerStandInAudioUnit ("Altro Genere", "Ok2e", ! variant::isInstrument,
                                                     [] { return std::make_unique<TriGain>(); });
    const Case cases[] = {
        { "missing", missingAudioUnit(), "Non riesco a caricare Gone Away" },
        { "other-kind", otherKind,
          "Altro Genere" + juce::String::fromUTF8 (variant::isInstrument ? " \xc3\xa8 un effetto: aprilo in Brellin FX" : " \xc3\xa8 uno strumento: aprilo in Brellin Instrument") },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        EditorRig rig;
        auto& ed = rig.ed();
        ASSERT_NE (ed.browser, nullptr) << "nothing hosted yet: the browser";

        // The DAW reopens a project whose plug-in is not there, from a thread of its own.
        const auto project = host::makeBrellinState (c.desc, {});
        std::thread ([&] { rig.proc.setStateInformation (project.getData(), (int) project.getSize()); }).join();
        // isLoading() is also false before the load has begun, so it proves nothing alone. The
        // name of the unhosted plug-in shows that the load has failed, and the closed browser that
        // the editor has taken notice.
        ASSERT_TRUE (pumpUntil ([&] { return ! rig.proc.isLoading() && rig.proc.unhostedPlugin().name == c.desc.name && ed.browser == nullptr; }, 5000));

        // Its failure, with its name, in place of the browser; the browser is one click away.
        EXPECT_TRUE (ed.bodyText.startsWith (c.status)) << ed.bodyText;
        // The full text is that of the processor's status, not only its start.
        EXPECT_EQ (ed.bodyText, rig.proc.status());
        EXPECT_EQ (ed.getBounds(), juce::Rectangle<int> (0, 0, 760, 204));
        // There is no interface to detach, so the window button is disabled; TOGLI is enabled
        // because the project still holds on to the plug-in's name.
        expectHeader (ed, { c.desc.name + arrow, "PRESET", "FINESTRA", false, true });
        renderToFile (ed, "editor-" + variantTag() + "-unhosted-" + c.what);

        ed.pluginButton.triggerClick();
        ASSERT_TRUE (pumpUntil ([&] { return ed.browser != nullptr; }, 1000));
        EXPECT_EQ (ed.getBounds(), juce::Rectangle<int> (0, 0, 760, 484));
        ed.pluginButton.triggerClick();
        // Here the browser stays closed, since there is a failure to show in its place. With
        // nothing hosted and nothing failed, closing it would open a new one.
        ASSERT_TRUE (pumpUntil ([&] { return ed.browser == nullptr; }, 1000));
        EXPECT_TRUE (ed.bodyText.startsWith (c.status));

        // A reopened editor shows it too.
        rig.editor.reset();
        // ed refers to the editor that has just been deleted, so from here on the test asks the
        // rig for the current one.
        rig.open();
        EXPECT_EQ (rig.ed().browser, nullptr);
        EXPECT_TRUE (rig.ed().bodyText.startsWith (c.status));

        // TOGLI lets it go: the browser, with nothing to show.
        rig.ed().unloadButton.triggerClick();
        ASSERT_TRUE (pumpUntil ([&] { return rig.ed().browser != nullptr; }, 2000));
        // The processor has forgotten the plug-in as well; otherwise the next editor to open would
        // show the failure again.
        EXPECT_EQ (rig.proc.unhostedPlugin().name, "");
        expectHeader (rig.ed(), { "SCEGLI PLUGIN" + arrow, "PRESET", "FINESTRA", false, false });
    }
}

TEST (HostEditor, MakesNoHostedEditorWhileItIsNotOnScreen)
{
    // A DAW asking whether there is an editor makes one and deletes it without showing it.
    for (const auto windowMode : { false, true })
    {
        SCOPED_TRACE (windowMode);
        // EditorRig is not used here, because its open() tells the editor to assume that it is on
        // screen, which is the very condition this test leaves out.
        ScopedTempHome home;
        HostProcessor proc { HostEditor::factory() };
        auto log = std::make_shared<EventLog>();
        proc.loadPlugin (editorPluginDesc ("Timido", { 320, 200 }, log), {});
        ASSERT_TRUE (pumpUntil ([&] { return proc.hostedInstance() != nullptr; }, 5000));
        proc.setWindowMode (windowMode);

        std::unique_ptr<HostEditor> ed (dynamic_cast<HostEditor*> (proc.createEditorIfNeeded()));
        ASSERT_NE (ed, nullptr);
        // Gives the editor's deferred tasks the chance to make a hosted editor by mistake before
        // the checks.
        pumpFor (50);
        EXPECT_EQ (ed->hostedEditor, nullptr);
        EXPECT_EQ (ed->pluginWindow, nullptr);
        // Asks the plug-in itself, which would also reveal an editor that was made but not stored
        // in either of the two members above.
        EXPECT_EQ (proc.hostedInstance()->getActiveEditor(), nullptr) << "the hosted plug-in made no editor";
        // The header does not wait for the screen: it shows the plug-in and enables its buttons
        // all the same.
        expectHeader (*ed, { "Timido" + arrow, "PRESET", windowMode ? "DENTRO" : "FINESTRA", true, true });

        ed.reset();
        // Had an editor been made and dropped at any point, its destructor would have left "editor
        // Timido gone" in the log.
        EXPECT_TRUE (log->events.isEmpty()) << log->events.joinIntoString ("; ");
    }
}

TEST (HostEditor, UnloadButtonUnloadsAndDropsTheEditorFirst)
{
    EditorRig rig;
    auto& ed = rig.ed();
    auto log = std::make_shared<EventLog>();
    ASSERT_TRUE (rig.load (editorPluginDesc ("Via", { 320, 200 }, log)));
    // Gives the unload something to clear: the last check expects the preset button to read plain
    // "PRESET" again.
    rig.proc.setPresetName ("Qualcosa");
    ed.rebuild();
    ASSERT_NE (ed.hostedEditor, nullptr);

    ed.unloadButton.triggerClick();
    // Waits for both, as the processor lets go of the plug-in and the editor then opens its
    // browser.
    ASSERT_TRUE (pumpUntil ([&] { return rig.proc.hostedInstance() == nullptr && ed.browser != nullptr; }, 2000));
    EXPECT_EQ (log->events.joinIntoString ("; "), "editor Via gone; plugin Via gone");
    EXPECT_EQ (ed.hostedEditor, nullptr);
    EXPECT_EQ (ed.getBounds(), juce::Rectangle<int> (0, 0, 760, 484));
    EXPECT_EQ (ed.bodyText, "Nessun plugin caricato");
    expectHeader (ed, { "SCEGLI PLUGIN" + arrow, "PRESET", "FINESTRA", false, false });
}

TEST (HostEditor, RealVst3SwapsAndUnloadsLeaveNoEditorBehind)
{
    // The generic editor listens to the hosted VST3's parameters: deleting it after its plug-in
    // would touch freed memory (the sanitizer build runs this too).
    EditorRig rig;
    auto& ed = rig.ed();

    // The first round loads into an empty host, the other two replace the bundle with a new
    // instance of itself.
    for (int round = 0; round < 3; ++round)
    {
        SCOPED_TRACE (round);
        ASSERT_TRUE (rig.load (triGainVst3()));
        ASSERT_NE (ed.hostedEditor, nullptr);
        // The description is the same in each round, so only the instance's address tells an
        // editor made for the new one from an editor left over from the last.
        EXPECT_EQ (&ed.hostedEditor->processor, rig.proc.hostedInstance());
    }

    // One parameter moves while its editor shows it.
    rig.proc.hostedInstance()->getParameters()[0]->setValueNotifyingHost (0.9f);
    // Leaves the generic editor time to take up the change before the unload removes it.
    pumpFor (30);

    ed.unloadButton.triggerClick();
    ASSERT_TRUE (pumpUntil ([&] { return rig.proc.hostedInstance() == nullptr && ed.browser != nullptr; }, 2000));
    EXPECT_EQ (ed.hostedEditor, nullptr);
}

//==============================================================================
TEST (HostEditor, SizeFollowsTheHostedEditor)
{
    struct Case
    {
        const char* what;
        EditorSpec spec;
        // The bounds of the whole editor first, then those of the hosted editor inside it.
        juce::Rectangle<int> editorBounds, hostedBounds;
        bool generic;
    };

    // The body is at least 760 wide and 60 high, and the hosted editor is centred across it.
    // "small": x = (760 - 400) / 2 = 180, height 44 + 60 = 104. "odd width": (760 - 333) / 2 =
    // 213.5, cut to 213. "large" exceeds both minimums and sets the size itself. The last two rows
    // end up with the generic 560 by 420 editor, so their 10 by 10 is not used.
    const Case cases[] = {
        { "small", { 400, 30 }, { 0, 0, 760, 104 }, { 180, 44, 400, 30 }, false },
        { "large", { 1000, 700 }, { 0, 0, 1000, 744 }, { 0, 44, 1000, 700 }, false },
        { "odd width", { 333, 100 }, { 0, 0, 760, 144 }, { 213, 44, 333, 100 }, false },
        { "no editor", { 10, 10, false }, { 0, 0, 760, 464 }, { 100, 44, 560, 420 }, true },
        { "editor that fails", { 10, 10, true, true }, { 0, 0, 760, 464 }, { 100, 44, 560, 420 }, true },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        EditorRig rig;
        auto& ed = rig.ed();
        auto log = std::make_shared<EventLog>();
        ASSERT_TRUE (rig.load (editorPluginDesc (c.what, c.spec, log)));
        ASSERT_NE (ed.hostedEditor, nullptr);
        // The two ways to be without an editor, hasEditor() being false and createEditor()
        // returning null, must lead to the same generic one.
        EXPECT_EQ (dynamic_cast<juce::GenericAudioProcessorEditor*> (ed.hostedEditor.get()) != nullptr, c.generic);
        EXPECT_EQ (ed.getBounds(), c.editorBounds);
        EXPECT_EQ (ed.hostedEditor->getBounds(), c.hostedBounds);
    }
}

TEST (HostEditor, FollowsTheHostedEditorsOwnResizeAndTheBrowser)
{
    EditorRig rig;
    auto& ed = rig.ed();
    auto log = std::make_shared<EventLog>();
    ASSERT_TRUE (rig.load (editorPluginDesc ("Elastico", { 320, 200 }, log)));
    auto* hosted = ed.hostedEditor.get();
    ASSERT_NE (hosted, nullptr);
    EXPECT_EQ (ed.getBounds(), juce::Rectangle<int> (0, 0, 760, 244));

    // The outer editor follows within this call, so the checks come straight after it with no
    // pumping in between.
    hosted->setSize (900, 500);
    EXPECT_EQ (ed.getBounds(), juce::Rectangle<int> (0, 0, 900, 544));
    EXPECT_EQ (hosted->getBounds(), juce::Rectangle<int> (0, 44, 900, 500));

    hosted->setSize (300, 20);
    // A height of 20 is below the body's minimum of 60, so the total is 44 + 60 = 104; x is (760 -
    // 300) / 2 = 230.
    EXPECT_EQ (ed.getBounds(), juce::Rectangle<int> (0, 0, 760, 104));
    EXPECT_EQ (hosted->getBounds(), juce::Rectangle<int> (230, 44, 300, 20));

    // A move alone changes nothing.
    hosted->setTopLeftPosition (5, 70);
    EXPECT_EQ (ed.getBounds(), juce::Rectangle<int> (0, 0, 760, 104));
    EXPECT_EQ (hosted->getPosition(), juce::Point<int> (5, 70));
    ed.resized();

    // The browser takes the hosted editor off the window (its own native window would stay on
    // top otherwise) and grows the editor; closing it puts it back and fits again.
    ed.pluginButton.triggerClick();
    ASSERT_TRUE (pumpUntil ([&] { return ed.browser != nullptr; }, 1000));
    EXPECT_EQ (hosted->getParentComponent(), nullptr);
    // Only its parent is gone: the editor object is kept, so the plug-in's interface survives a
    // look at the browser.
    EXPECT_EQ (ed.hostedEditor.get(), hosted);
    EXPECT_EQ (ed.getBounds(), juce::Rectangle<int> (0, 0, 760, 484));
    EXPECT_EQ (ed.browser->getBounds(), juce::Rectangle<int> (0, 44, 760, 440));

    // Its own resizes are followed under the browser too; a rebuild leaves the size alone.
    hosted->setSize (1000, 700);
    EXPECT_EQ (ed.getBounds(), juce::Rectangle<int> (0, 0, 1000, 744));
    // The browser fills the body whatever its size: 744 - 44 = 700.
    EXPECT_EQ (ed.browser->getBounds(), juce::Rectangle<int> (0, 44, 1000, 700));
    hosted->setSize (320, 200);
    // The browser is still open here, yet the window shrinks to the plug-in's 44 + 200, below the
    // browser's usual 484. The next two checks rely on this odd size: a rebuild or a second
    // showBrowser (true) that fitted the window again would bring 484 back.
    EXPECT_EQ (ed.getBounds(), juce::Rectangle<int> (0, 0, 760, 244));
    ed.rebuild();
    EXPECT_EQ (ed.getBounds(), juce::Rectangle<int> (0, 0, 760, 244));
    ed.showBrowser (true);
    EXPECT_EQ (ed.getBounds(), juce::Rectangle<int> (0, 0, 760, 244)) << "already open: nothing happens";

    ed.pluginButton.triggerClick();
    ASSERT_TRUE (pumpUntil ([&] { return ed.browser == nullptr; }, 1000));
    EXPECT_EQ (hosted->getParentComponent(), &ed);
    EXPECT_TRUE (hosted->isVisible());
    EXPECT_EQ (ed.hostedEditor.get(), hosted);
    EXPECT_EQ (ed.getBounds(), juce::Rectangle<int> (0, 0, 760, 244));
    EXPECT_EQ (hosted->getBounds(), juce::Rectangle<int> (220, 44, 320, 200));

    // The browser opened over a big editor keeps the width.
    hosted->setSize (1000, 300);
    ed.showBrowser (true);
    // Width and height come from different places: 1000 from the hosted editor, 44 + 440 from the
    // browser.
    EXPECT_EQ (ed.getBounds(), juce::Rectangle<int> (0, 0, 1000, 484));
    ed.browser->onClose();
    ASSERT_TRUE (pumpUntil ([&] { return ed.browser == nullptr; }, 1000));
    EXPECT_EQ (ed.getBounds(), juce::Rectangle<int> (0, 0, 1000, 344));
    // One and the same editor went through all of these steps; none of them deleted it.
    EXPECT_TRUE (log->events.isEmpty());
}

//==============================================================================
TEST (HostEditor, TasksQueuedForADeletedEditorDoNothing)
{
    EditorRig rig;
    // Kept for the comparison below, so the test does not depend on the wording of the status.
    const auto status = rig.proc.status();
    rig.proc.setPresetName ("Resta");

    // A choice and a close, queued from the panel, then the DAW closes the window.
    rig.ed().browser->onChoose (triGainVst3());
    rig.ed().browser->onClose();
    // No message has been pumped since the two calls, so both tasks are still queued when the
    // editor goes.
    rig.editor.reset();
    EXPECT_FALSE (static_cast<bool> (HostProcessorTestSeam::onBeforeSwap (rig.proc)));

    // Delivers the queued tasks. They have to notice that their editor is gone before they touch
    // it.
    pumpFor (100);
    EXPECT_FALSE (rig.proc.isLoading());
    EXPECT_EQ (rig.proc.hostedInstance(), nullptr);
    // Carrying out a choice clears the preset name, so the name still being there shows that the
    // task did nothing.
    EXPECT_EQ (rig.proc.presetName(), "Resta");
    EXPECT_EQ (rig.proc.status(), status);

    // The processor goes on without an editor: hosting and unloading touch nothing of the old one.
    auto log = std::make_shared<EventLog>();
    rig.proc.loadPlugin (editorPluginDesc ("Senza", {}, log), {});
    // The load's completion needs the message loop but not an editor.
    ASSERT_TRUE (pumpUntil ([&] { return rig.proc.hostedInstance() != nullptr; }, 5000));
    rig.proc.unloadPlugin();
    // Checked without pumping, so unloadPlugin() must have deleted the plug-in by the time it
    // returns. No editor entry appears, because none was made for it.
    EXPECT_EQ (log->events.joinIntoString ("; "), "plugin Senza gone");
}

TEST (HostEditor, AReopenedEditorShowsWhatTheProcessorHolds)
{
    EditorRig rig;
    auto log = std::make_shared<EventLog>();
    ASSERT_TRUE (rig.load (editorPluginDesc ("Tenace", { 420, 260 }, log)));
    rig.proc.savePreset ("Mio suono");
    // The processor's change reaches the header through the message loop, so the new text is
    // waited for.
    ASSERT_TRUE (pumpUntil ([&] { return rig.ed().presetButton.getButtonText() == "PRESET: Mio suono"; }, 1000));

    rig.editor.reset();
    EXPECT_EQ (log->events.joinIntoString ("; "), "editor Tenace gone") << "the plug-in stays; its editor goes with ours";

    rig.open();
    // Taken after open(), since the editor before it has been deleted.
    auto& ed = rig.ed();
    EXPECT_EQ (ed.browser, nullptr);
    // Nothing is pumped between open() and here: the hosted editor is there as soon as the editor
    // counts as being on screen.
    ASSERT_NE (ed.hostedEditor, nullptr);
    // x is (760 - 420) / 2 = 170, and the whole is 44 + 260 = 304 high.
    EXPECT_EQ (ed.hostedEditor->getBounds(), juce::Rectangle<int> (170, 44, 420, 260));
    EXPECT_EQ (ed.getBounds(), juce::Rectangle<int> (0, 0, 760, 304));
    expectHeader (ed, { "Tenace" + arrow, "PRESET: Mio suono", "FINESTRA", true, true });
}

TEST (HostEditor, ProcessorCreatesItAsItsEditor)
{
    ScopedTempHome home;
    HostProcessor proc { HostEditor::factory() };
    EXPECT_TRUE (proc.hasEditor());
    std::unique_ptr<juce::AudioProcessorEditor> ed (proc.createEditorIfNeeded());
    EXPECT_NE (dynamic_cast<HostEditor*> (ed.get()), nullptr);
    // The size follows from what is shown, so the DAW is not offered a way to drag it.
    EXPECT_FALSE (ed->isResizable());
    // createEditorIfNeeded() has recorded the editor as the active one. It is declared after proc,
    // so it is deleted first, as JUCE requires.
    EXPECT_EQ (proc.getActiveEditor(), ed.get());
}

TEST (HostEditor, NoButtonTakesTheKeyboard)
{
    // A button pressed with the mouse leaves the keys where they were; only the fields take them.
    EditorRig rig;
    auto& ed = rig.ed();
    auto log = std::make_shared<EventLog>();

    // The order matters: the rig starts with the browser open, and the load in the second round
    // closes it.
    for (const auto hosting : { false, true })
    {
        SCOPED_TRACE (hosting ? "hosting" : "the browser");

        if (hosting)
        {
            ASSERT_TRUE (rig.load (editorPluginDesc ("Tasti", { 300, 180 }, log)));
        }

        std::vector<juce::Button*> buttons;
        // ed is passed twice: as the component to start from, and as the editor whose hosted
        // plug-in is to be left out.
        collectButtons (ed, ed, buttons);
        // 5 header buttons + RIAVVIA = 6 when hosting; the open browser adds 5 more, which makes
        // 11. A new button has to be counted here, which makes sure that it is checked below.
        EXPECT_EQ (buttons.size(), hosting ? 6u : 11u) << "the header's five, RIAVVIA (hidden) and the browser's";

        for (auto* button : buttons)
        {
            // JUCE keeps two separate settings: whether a component accepts the keyboard at all,
            // and whether a click on it takes the keyboard. Both must be off.
            EXPECT_FALSE (button->getWantsKeyboardFocus()) << button->getButtonText();
            EXPECT_FALSE (button->getMouseClickGrabsKeyboardFocus()) << button->getButtonText();
        }

        if (! hosting)
        {
            for (auto* field : std::initializer_list<juce::Component*> { &ed.browser->search, &ed.browser->listBox, &ed.browser->formatBox })
                EXPECT_TRUE (field->getWantsKeyboardFocus() && field->getMouseClickGrabsKeyboardFocus()) << field->getName();
        }
    }
}

//==============================================================================
// On a real X display (ctest runs these under xvfb-run): the detached window.

TEST (HostEditorDesktop, DetachesIntoAWindowAndComesBack)
{
    // The macro leaves the test through a return, so it has to stand in the test's own body, ahead
    // of anything that needs the display.
    BRELLIN_SKIP_WITHOUT_DISPLAY();

    EditorRig rig;
    auto& ed = rig.ed();
    ASSERT_TRUE (rig.load (triGainVst3()));

    ed.windowButton.triggerClick();
    ASSERT_TRUE (pumpUntil ([&] { return ed.pluginWindow != nullptr; }, 1000));
    EXPECT_TRUE (rig.proc.windowMode());
    // The embedded editor is dropped, not moved: the window gets a new one, as a plug-in has one
    // active editor at a time.
    EXPECT_EQ (ed.hostedEditor, nullptr);
    EXPECT_TRUE (ed.pluginWindow->isOnDesktop());
    EXPECT_EQ (ed.pluginWindow->getName(), PluginWindow::titleFor ("Tri Gain"));
    // Spells the title out, since the line above compares it with the function that may have built
    // it and would not notice a change in its wording.
    EXPECT_EQ (ed.pluginWindow->getName(), "Tri Gain" + juce::String::fromUTF8 ("  \xc2\xb7  ") + variant::pluginName);
    auto* content = dynamic_cast<juce::GenericAudioProcessorEditor*> (ed.pluginWindow->getContentComponent());
    ASSERT_NE (content, nullptr);
    EXPECT_EQ (&content->processor, rig.proc.hostedInstance());
    EXPECT_EQ (content->getWidth(), 560);
    EXPECT_EQ (content->getHeight(), 420);
    // In place of the interface there is a line of text in a body of 90 pixels: 44 + 90 = 134.
    EXPECT_EQ (ed.getBounds(), juce::Rectangle<int> (0, 0, 760, 134));
    EXPECT_EQ (ed.bodyText, juce::String::fromUTF8 ("L'interfaccia di Tri Gain \xc3\xa8 in una finestra a parte.   DENTRO la riporta qui."));
    expectHeader (ed, { "Tri Gain" + arrow, "PRESET", "DENTRO", true, true });
    const auto image = renderToFile (ed, "editor-" + variantTag() + "-detached");
    // A point at the left edge, below the header and away from the text, where the body's
    // background must show.
    EXPECT_EQ (image.getPixelAt (5, 100), col::bg);

    // DENTRO: back into the body at once.
    ed.windowButton.triggerClick();
    ASSERT_TRUE (pumpUntil ([&] { return ed.pluginWindow == nullptr; }, 1000));
    EXPECT_FALSE (rig.proc.windowMode());
    // Checked as soon as the window is gone, without more pumping: the embedded editor has to come
    // back in the same step.
    ASSERT_NE (ed.hostedEditor, nullptr);
    EXPECT_EQ (ed.hostedEditor->getBounds(), juce::Rectangle<int> (100, 44, 560, 420));
    EXPECT_EQ (ed.getBounds(), juce::Rectangle<int> (0, 0, 760, 464));
    EXPECT_EQ (ed.bodyText, "");
    expectHeader (ed, { "Tri Gain" + arrow, "PRESET", "FINESTRA", true, true });

    // The window's own close button: the window is still there when the press returns.
    ed.windowButton.triggerClick();
    ASSERT_TRUE (pumpUntil ([&] { return ed.pluginWindow != nullptr; }, 1000));
    ASSERT_NE (ed.pluginWindow->getPeer(), nullptr);
    ed.pluginWindow->getPeer()->handleUserClosingWindow();
    // The close is only queued. Deleting the window here would destroy it while its own peer is
    // still in the middle of the call.
    EXPECT_NE (ed.pluginWindow, nullptr);
    ASSERT_TRUE (pumpUntil ([&] { return ed.pluginWindow == nullptr; }, 1000));
    // Closing the window ends window mode just as DENTRO does, so the interface returns to the
    // body and is not lost.
    EXPECT_FALSE (rig.proc.windowMode());
    ASSERT_NE (ed.hostedEditor, nullptr);
    EXPECT_EQ (ed.getBounds(), juce::Rectangle<int> (0, 0, 760, 464));
    EXPECT_EQ (ed.windowButton.getButtonText(), "FINESTRA");
}

TEST (HostEditorDesktop, TheHostedEditorComesOnceTheEditorIsOnTheDesktop)
{
    BRELLIN_SKIP_WITHOUT_DISPLAY();

    for (const auto windowMode : { false, true })
    {
        SCOPED_TRACE (windowMode);
        ScopedTempHome home;
        HostProcessor proc { HostEditor::factory() };
        auto log = std::make_shared<EventLog>();
        proc.loadPlugin (editorPluginDesc ("Atteso", { 320, 200 }, log), {});
        ASSERT_TRUE (pumpUntil ([&] { return proc.hostedInstance() != nullptr; }, 5000));
        proc.setWindowMode (windowMode);

        std::unique_ptr<HostEditor> ed (dynamic_cast<HostEditor*> (proc.createEditorIfNeeded()));
        ASSERT_NE (ed, nullptr);
        // The editor exists but is not on screen yet, so the plug-in has not been asked for its
        // own.
        EXPECT_EQ (proc.hostedInstance()->getActiveEditor(), nullptr);

        // As JUCE's VST3 wrapper attaches it to the DAW's window.
        ed->addToDesktop (0);
        ed->setVisible (true);
        // Being shown is noticed through the message loop. Either member ends the wait, as the
        // mode decides which of them is filled.
        ASSERT_TRUE (pumpUntil ([&] { return ed->hostedEditor != nullptr || ed->pluginWindow != nullptr; }, 2000));

        if (windowMode)
        {
            EXPECT_TRUE (ed->pluginWindow->isOnDesktop());
            EXPECT_EQ (ed->getBounds().getWidth(), 760);
            EXPECT_EQ (ed->getHeight(), 134);
        }
        else
        {
            EXPECT_EQ (ed->hostedEditor->getParentComponent(), ed.get());
            EXPECT_EQ (ed->hostedEditor->getBounds(), juce::Rectangle<int> (220, 44, 320, 200));
            EXPECT_EQ (ed->getHeight(), 244);
        }

        ed.reset();
        // One entry in both modes: the hosted editor, embedded or in its window, was made once and
        // goes with ours, while the plug-in stays with the processor.
        EXPECT_EQ (log->events.joinIntoString ("; "), "editor Atteso gone");
    }
}

TEST (HostEditorDesktop, SwapAndUnloadCloseTheWindowBeforeThePluginGoes)
{
    BRELLIN_SKIP_WITHOUT_DISPLAY();

    EditorRig rig;
    auto& ed = rig.ed();
    auto log = std::make_shared<EventLog>();
    // The mode is set before anything is hosted, so the first load opens straight into a window
    // and does not pass through the body.
    rig.proc.setWindowMode (true);
    ASSERT_TRUE (rig.load (editorPluginDesc ("Uno", { 300, 180 }, log)));
    ASSERT_NE (ed.pluginWindow, nullptr);
    EXPECT_EQ (ed.pluginWindow->getName(), PluginWindow::titleFor ("Uno"));
    EXPECT_EQ (ed.pluginWindow->getContentComponent()->getWidth(), 300);

    ASSERT_TRUE (rig.load (editorPluginDesc ("Due", { 350, 150 }, log)));
    // The window held the plug-in's editor, so it had to be closed before the instance was
    // deleted, just as for an embedded one.
    EXPECT_EQ (log->events.joinIntoString ("; "), "editor Uno gone; plugin Uno gone");
    ASSERT_NE (ed.pluginWindow, nullptr);
    EXPECT_EQ (ed.pluginWindow->getName(), PluginWindow::titleFor ("Due"));
    EXPECT_EQ (ed.bodyText, juce::String::fromUTF8 ("L'interfaccia di Due \xc3\xa8 in una finestra a parte.   DENTRO la riporta qui."));

    ed.unloadButton.triggerClick();
    ASSERT_TRUE (pumpUntil ([&] { return rig.proc.hostedInstance() == nullptr && ed.browser != nullptr; }, 2000));
    // The log has not been cleared, so it shows both lives from start to end, each with the editor
    // going before its plug-in.
    EXPECT_EQ (log->events.joinIntoString ("; "), "editor Uno gone; plugin Uno gone; editor Due gone; plugin Due gone");
    EXPECT_EQ (ed.pluginWindow, nullptr);
    EXPECT_TRUE (rig.proc.windowMode()) << "the mode outlives the plug-in";
    // The button keeps the text of window mode but is disabled, as there is nothing to bring back
    // in.
    expectHeader (ed, { "SCEGLI PLUGIN" + arrow, "PRESET", "DENTRO", false, false });
}

TEST (HostEditorDesktop, AReopenedEditorOpensANewWindow)
{
    BRELLIN_SKIP_WITHOUT_DISPLAY();

    EditorRig rig;
    auto log = std::make_shared<EventLog>();
    ASSERT_TRUE (rig.load (editorPluginDesc ("Fuori", { 300, 180 }, log)));
    rig.ed().windowButton.triggerClick();
    ASSERT_TRUE (pumpUntil ([&] { return rig.ed().pluginWindow != nullptr; }, 1000));
    EXPECT_EQ (log->events.joinIntoString ("; "), "editor Fuori gone") << "the embedded one, replaced by the window's";
    // Starts the count again, so the checks below see only what happens to the window's own
    // editor.
    log->events.clear();

    // The window's close press is still queued when the DAW closes our window.
    rig.ed().pluginWindow->closeButtonPressed();
    rig.editor.reset();
    // The window and the editor in it went along with ours, at once and not through the queued
    // close.
    EXPECT_EQ (log->events.joinIntoString ("; "), "editor Fuori gone");
    // Delivers the close press that was still in the queue. Had it been carried out, window mode
    // would now be off.
    pumpFor (50);
    EXPECT_TRUE (rig.proc.windowMode()) << "the queued close found the editor gone";

    rig.open();
    auto& ed = rig.ed();
    ASSERT_NE (ed.pluginWindow, nullptr);
    EXPECT_TRUE (ed.pluginWindow->isOnDesktop());
    EXPECT_EQ (ed.hostedEditor, nullptr);
    EXPECT_EQ (ed.getBounds(), juce::Rectangle<int> (0, 0, 760, 134));
    expectHeader (ed, { "Fuori" + arrow, "PRESET", "DENTRO", true, true });

    rig.editor.reset();
    // The first entry is from the reset before the reopening, the second from this one. There is
    // no plug-in entry: the instance outlived both editors.
    EXPECT_EQ (log->events.joinIntoString ("; "), "editor Fuori gone; editor Fuori gone");
    EXPECT_NE (rig.proc.hostedInstance(), nullptr);
}

TEST (HostEditorDesktop, KeysGoToTheFieldClickedWhateverTheWindowGivesThemBackTo)
{
    BRELLIN_SKIP_WITHOUT_DISPLAY();

    // Under a window manager the editor's window loses the keyboard at a press before the click
    // arrives, and gets it back after: JUCE then hands it to what held it when it was lost.
    using Pick = juce::Component& (*) (BrowserPanel&);
    // These lambdas capture nothing, so they convert to plain function pointers, and the written
    // return type makes them hand out the component itself by reference. They take the panel as an
    // argument because each case has a new one.
    const Pick loadButton = [] (BrowserPanel& b) -> juce::Component& { return b.loadButton; };
    const Pick search = [] (BrowserPanel& b) -> juce::Component& { return b.search; };
    const Pick list = [] (BrowserPanel& b) -> juce::Component& { return b.listBox; };

    const struct
    {
        const char* what;
        // before is clicked first and decides what held the keyboard when the window lost it;
        // clicked is the one that must have it in the end.
        Pick before, clicked;
    } cases[] = {
        { "CARICA, then the search box", loadButton, search },
        { "CARICA, then the list", loadButton, list },
        { "the list, then the search box", list, search },
        { "the search box, then the list", search, list },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        EditorRig rig;
        auto& ed = rig.ed();
        ed.addToDesktop (0);
        ed.setVisible (true);

        juce::Component mixer; // another of the DAW's windows
        // Placed to the right of the 760 pixel wide editor.
        mixer.setBounds (800, 0, 100, 100);
        mixer.addToDesktop (0);
        mixer.setVisible (true);

        const auto focus = [] (juce::Component& window) {
            // The X server grants the focus some time after the request, so the result has to be
            // waited for; false means that it did not come within two seconds.
            window.getPeer()->grabFocus();
            const auto focused = pumpUntil ([&] { return window.getPeer()->isFocused(); }, 2000);
            pumpFor (100); // JUCE has handled the focus events
            return focused;
        };

        ASSERT_TRUE (focus (ed));
        click (c.before (*ed.browser));
        pumpFor (50);
        ASSERT_TRUE (focus (mixer)); // the window manager, at the next press

        auto& clicked = c.clicked (*ed.browser);
        click (clicked);
        // The click alone must bring the keyboard back to the window; the test does not call focus
        // (ed) a second time.
        ASSERT_TRUE (pumpUntil ([&] { return ed.getPeer()->isFocused(); }, 2000)) << "the window has the keyboard again";
        // The window may count as focused before JUCE has handed the keyboard to a component
        // inside it, so that gets time to happen and, if it went wrong, to show.
        pumpFor (200);

        auto* focused = juce::Component::getCurrentlyFocusedComponent();
        // The address is compared, so a child or a neighbour of the clicked component does not
        // pass. The message gives name and type, as many components have no name.
        EXPECT_EQ (focused, &clicked) << (focused != nullptr ? focused->getName() + " " + typeid (*focused).name() : "nothing");

        // And a key typed now arrives there.
        ed.getPeer()->handleKeyPress (juce::KeyPress ('t', {}, 't'));

        // Only the search box keeps what is typed, so the cases that end on the list rest on the
        // focus check above.
        if (&clicked == &ed.browser->search)
        {
            EXPECT_EQ (ed.browser->search.getText(), "t");
        }
    }
}
} // namespace brellin
