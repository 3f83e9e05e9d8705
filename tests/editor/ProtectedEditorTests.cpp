// The editor's side of protected hosting, headless: the header's PROTETTO, lit while the flag is
// on and switching it, and the body's RIAVVIA, shown only while the hosted plug-in's process has
// ended or stopped answering (a status given here through the test seam), which loads the
// plug-in again from its last state. With the fault fixture that crashes restoring a state of its
// own, in real guests: a RIAVVIA that fails keeps RIAVVIA, and the plug-in with its last state in
// the project; a PROTETTO whose guest cannot load the plug-in leaves it playing where it was.
#include "HostEditorRig.h"
#include "editor/Palette.h"
#include "engine/GuestPlugin.h"
#include "engine/ProjectState.h"
#include "Vst3Host.h"

#include <thread>

namespace brellin::test
{
namespace
{
using Fault = HostProcessor::HostedFault;

/** The colour in the middle of a button's face, left of its text. */
juce::Colour faceOf (const juce::Image& image, const juce::Button& b)
{
    return image.getPixelAt (b.getX() + 4, b.getBounds().getCentreY());
}

bool gainSlotSettles (HostProcessor& p, float value)
{
    return pumpUntil ([&] { return std::abs (p.slot (0).getValue() - value) < 1.0e-6f; }, 2000);
}

/** A block as the DAW saves it, from a thread of its own, and what it says. */
struct SavedBlock
{
    explicit SavedBlock (HostProcessor& p)
    {
        fromDawThread ([&] { p.getStateInformation (bytes); });

        if (auto doc = juce::AudioProcessor::getXmlFromBinary (bytes.getData(), (int) bytes.getSize()))
            status = doc->getStringAttribute ("status");

        if (auto read = readProjectState (bytes.getData(), (int) bytes.getSize()))
            project = std::move (*read);
    }

    juce::MemoryBlock bytes;
    juce::String status;
    ProjectState project;
};

/** Crash State, the fault fixture that crashes restoring a state whose Fault is above 0.9, with
    the DAW's gain and Fault values (the value alone is harmless). */
bool hostCrashStateWithItsFaultSet (EditorRig& rig)
{
    if (! rig.load (describeVst3 (fixtureBundle ("fixture_crashstate"))))
        return false;

    fromDawThread ([&] {
        rig.proc.slot (0).setValue (0.3f);
        rig.proc.slot (1).setValue (0.95f);
    });
    return pumpUntil ([&] { return std::abs (rig.proc.hostedInstance()->getParameters()[1]->getValue() - 0.95f) < 1.0e-6f; }, 2000);
}

const juce::String crashStateCrashed = juce::String::fromUTF8 ("Non riesco a caricare Crash State: si \xc3\xa8 chiuso di colpo");
} // namespace

TEST (HostEditor, ProtectedLightsWhileOnAndSwitchesTheFlag)
{
    EditorRig rig;
    auto& ed = rig.ed();
    ASSERT_TRUE (rig.load (triGainVst3()));
    auto* hosted = rig.proc.hostedInstance();

    EXPECT_EQ (ed.isolatedButton.getButtonText(), "PROTETTO");
    EXPECT_TRUE (ed.isolatedButton.isVisible());
    EXPECT_FALSE (ed.isolatedButton.getToggleState());
    EXPECT_FALSE (rig.proc.isIsolated());
    const auto off = renderToFile (ed, "editor-" + variantTag() + "-header-protected-off");
    EXPECT_EQ (faceOf (off, ed.isolatedButton), col::bar);

    ed.isolatedButton.triggerClick();
    ASSERT_TRUE (pumpUntil ([&] { return rig.proc.isIsolated(); }, 1000));
    EXPECT_TRUE (ed.isolatedButton.getToggleState());
    ed.isolatedButton.setState (juce::Button::buttonNormal); // the face at rest, not the click's flash
    const auto on = renderToFile (ed, "editor-" + variantTag() + "-header-protected-on");
    EXPECT_EQ (faceOf (on, ed.isolatedButton), col::accent);
    EXPECT_EQ (faceOf (on, ed.windowButton), col::bar) << "only PROTETTO is lit";

    // The flag alone changes, for now: the same plug-in plays, its editor stays in the body.
    EXPECT_EQ (rig.proc.hostedInstance(), hosted);
    EXPECT_NE (ed.hostedEditor, nullptr);
    EXPECT_FALSE (ed.restartButton.isVisible());

    // A project restored from the DAW's thread sets it too; the button follows.
    const auto project = host::makeBrellinState (triGainVst3(), {});
    std::thread ([&] { rig.proc.setStateInformation (project.getData(), (int) project.getSize()); }).join();
    ASSERT_TRUE (pumpUntil ([&] { return ! rig.proc.isIsolated() && ! ed.isolatedButton.getToggleState(); }, 2000))
        << "a block without isolated=\"1\" turns it off";

    ed.isolatedButton.triggerClick();
    ed.isolatedButton.triggerClick();
    ASSERT_TRUE (pumpUntil ([&] { return ! rig.proc.isIsolated(); }, 1000));
    EXPECT_FALSE (ed.isolatedButton.getToggleState());
}

TEST (HostEditor, RestartIsShownOnlyWhileThePluginsProcessHasEnded)
{
    struct Case
    {
        const char* what;
        Fault fault;
        juce::String status;
    };
    const Case cases[] = {
        { "crashed", Fault::crashed, juce::String::fromUTF8 ("Tri Gain si \xc3\xa8 chiuso di colpo") },
        { "not responding", Fault::notResponding, juce::String::fromUTF8 ("Tri Gain non risponde pi\xc3\xb9") },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        EditorRig rig;
        auto& ed = rig.ed();
        EXPECT_FALSE (ed.restartButton.isVisible()) << "the browser, nothing hosted";

        ASSERT_TRUE (rig.load (triGainVst3()));
        EXPECT_FALSE (ed.restartButton.isVisible()) << "hosted";

        // The DAW moves the gain; then the plug-in's process ends, with the browser open.
        std::thread ([&] { rig.proc.slot (0).setValue (0.8f); }).join();
        ASSERT_TRUE (gainSlotSettles (rig.proc, 0.8f));
        ed.showBrowser (true);
        HostProcessorTestSeam::hostedFaulted (rig.proc, c.fault);
        ASSERT_TRUE (pumpUntil ([&] { return ed.browser == nullptr; }, 1000)) << "the fault takes the body";

        EXPECT_EQ (rig.proc.status(), c.status);
        EXPECT_EQ (ed.bodyText, c.status);
        EXPECT_EQ (ed.hostedEditor, nullptr) << "no editor of a plug-in that is not running";
        EXPECT_EQ (ed.getBounds(), juce::Rectangle<int> (0, 0, 760, 204));
        ASSERT_TRUE (ed.restartButton.isVisible());
        EXPECT_EQ (ed.restartButton.getButtonText(), "RIAVVIA");
        EXPECT_EQ (ed.restartButton.getBounds(), juce::Rectangle<int> (330, 150, 100, 28));
        EXPECT_EQ (ed.pluginButton.getButtonText(), "Tri Gain" + arrow);
        EXPECT_FALSE (ed.windowButton.isEnabled());
        EXPECT_TRUE (ed.unloadButton.isEnabled());
        const auto image = renderToFile (ed, "editor-" + variantTag() + "-restart-" + juce::String (c.what).replaceCharacter (' ', '-'));
        EXPECT_EQ (faceOf (image, ed.restartButton), col::bar);

        // The saved block holds the plug-in and its state, and says why it does not play.
        juce::MemoryBlock saved;
        fromDawThread ([&] { rig.proc.getStateInformation (saved); });
        auto doc = juce::AudioProcessor::getXmlFromBinary (saved.getData(), (int) saved.getSize());
        ASSERT_NE (doc, nullptr);
        EXPECT_EQ (doc->getStringAttribute ("status"), c.status);
        ASSERT_NE (doc->getChildByName ("PLUGIN"), nullptr);

        // A reopened editor shows it too.
        rig.editor.reset();
        rig.open();
        ASSERT_TRUE (rig.ed().restartButton.isVisible());
        EXPECT_EQ (rig.ed().bodyText, c.status);

        // RIAVVIA: a new instance from that state; the button goes with the status.
        auto* before = rig.proc.hostedInstance();
        rig.ed().restartButton.triggerClick();
        ASSERT_TRUE (pumpUntil ([&] { return rig.proc.hostedInstance() != before; }, 10000));
        ASSERT_TRUE (rig.settle());
        EXPECT_NE (rig.proc.hostedInstance(), before);
        EXPECT_EQ (rig.proc.hostedFault(), Fault::none);
        EXPECT_EQ (rig.proc.status(), hostedLabel (triGainVst3()));
        EXPECT_NEAR (rig.proc.hostedInstance()->getParameters()[0]->getValue(), 0.8f, 1.0e-6f);
        EXPECT_NE (rig.ed().hostedEditor, nullptr);
        EXPECT_FALSE (rig.ed().restartButton.isVisible());
    }
}

TEST (HostEditor, RestartIsNotShownForOtherStatuses)
{
    // A project's plug-in that is not there, and a load that runs: their texts, no RIAVVIA.
    EditorRig rig;
    auto& ed = rig.ed();
    juce::PluginDescription gone;
    gone.name = "Gone Away";
    gone.pluginFormatName = "VST3";
    gone.fileOrIdentifier = "/nonexistent/Gone Away.vst3";
    const auto project = host::makeBrellinState (gone, {});
    std::thread ([&] { rig.proc.setStateInformation (project.getData(), (int) project.getSize()); }).join();
    ASSERT_TRUE (pumpUntil ([&] { return ! rig.proc.isLoading() && rig.proc.unhostedPlugin().name == "Gone Away"; }, 5000));
    ASSERT_TRUE (pumpUntil ([&] { return ed.browser == nullptr; }, 1000));
    EXPECT_TRUE (ed.bodyText.startsWith ("Non riesco a caricare Gone Away")) << ed.bodyText;
    EXPECT_FALSE (ed.restartButton.isVisible());

    rig.proc.loadPlugin (triGainVst3(), {});
    EXPECT_TRUE (rig.proc.isLoading());
    EXPECT_FALSE (ed.restartButton.isVisible());
    ASSERT_TRUE (rig.settle());
    EXPECT_FALSE (ed.restartButton.isVisible());
}

TEST (HostEditor, AFailedRestartKeepsRestartAndThePluginWithItsLastState)
{
    EditorRig rig;
    rig.ed().isolatedButton.triggerClick();
    ASSERT_TRUE (pumpUntil ([&] { return rig.proc.isIsolated(); }, 1000));
    ASSERT_TRUE (hostCrashStateWithItsFaultSet (rig)) << rig.proc.status();
    ASSERT_NE (dynamic_cast<GuestPlugin*> (rig.proc.hostedInstance()), nullptr);

    // The DAW saves that project and restores it: the plug-in crashes in its guest, restoring it.
    const SavedBlock faulty (rig.proc);
    ASSERT_TRUE (faulty.project.hasPlugin);
    std::thread ([&] { rig.proc.setStateInformation (faulty.bytes.getData(), (int) faulty.bytes.getSize()); }).join();
    ASSERT_TRUE (pumpUntil ([&] { return rig.proc.hostedFault() == Fault::crashed; }, 5000)) << rig.proc.status();
    ASSERT_TRUE (pumpUntil ([&] { return rig.ed().restartButton.isVisible(); }, 1000));

    // RIAVVIA, twice: each time the guest crashes again loading the plug-in with that state. The
    // body says so, RIAVVIA stays for another try, and the project keeps the plug-in and its state.
    for (int attempt = 1; attempt <= 2; ++attempt)
    {
        SCOPED_TRACE ("RIAVVIA number " + juce::String (attempt));
        rig.ed().restartButton.triggerClick();
        ASSERT_TRUE (pumpUntil ([&] { return rig.proc.isLoading(); }, 1000)) << "a new guest loads it";
        ASSERT_TRUE (pumpUntil ([&] { return ! rig.proc.isLoading(); }, 20000));
        ASSERT_TRUE (pumpUntil ([&] { return rig.ed().bodyText == crashStateCrashed; }, 1000)) << rig.ed().bodyText;
        EXPECT_EQ (rig.proc.status(), crashStateCrashed);
        EXPECT_EQ (rig.proc.hostedFault(), Fault::crashed);
        EXPECT_TRUE (rig.ed().restartButton.isVisible()) << "the user can try again";
        EXPECT_TRUE (rig.ed().unloadButton.isEnabled());
        EXPECT_EQ (rig.ed().hostedEditor, nullptr);

        const SavedBlock saved (rig.proc);
        ASSERT_TRUE (saved.project.hasPlugin);
        EXPECT_EQ (saved.project.plugin.name, "Crash State");
        EXPECT_TRUE (saved.project.pluginState == faulty.project.pluginState) << "its last state";
        EXPECT_TRUE (saved.project.isolated);
        EXPECT_EQ (saved.status, crashStateCrashed) << "the DAW's side learns why it does not play";
        ASSERT_TRUE (saved.project.slots.has_value());
        EXPECT_NEAR ((*saved.project.slots)[0], 0.3f, 1.0e-6f);
        EXPECT_NEAR ((*saved.project.slots)[1], 0.95f, 1.0e-6f);
    }
}

TEST (HostEditor, ProtettoWhoseGuestCannotLoadThePluginLeavesItPlayingWhereItWasWithItsSettings)
{
    EditorRig rig;
    ASSERT_TRUE (hostCrashStateWithItsFaultSet (rig)) << rig.proc.status();
    auto* running = rig.proc.hostedInstance();
    ASSERT_EQ (dynamic_cast<GuestPlugin*> (running), nullptr);
    const SavedBlock before (rig.proc);

    // The move takes the running plug-in's state to a guest, which crashes restoring it.
    rig.ed().isolatedButton.triggerClick();
    ASSERT_TRUE (pumpUntil ([&] { return rig.proc.isLoading(); }, 1000)) << "the move starts";
    ASSERT_TRUE (pumpUntil ([&] { return ! rig.proc.isLoading(); }, 20000));
    ASSERT_TRUE (pumpUntil ([&] { return ! rig.ed().isolatedButton.getToggleState(); }, 1000)) << "PROTETTO is off again";

    EXPECT_EQ (rig.proc.status(), crashStateCrashed);
    EXPECT_EQ (rig.proc.hostedInstance(), running) << "it plays on in this process";
    EXPECT_FALSE (rig.proc.isIsolated());
    EXPECT_EQ (rig.proc.hostedFault(), Fault::none);
    EXPECT_FALSE (rig.ed().restartButton.isVisible());

    const SavedBlock after (rig.proc);
    ASSERT_TRUE (after.project.hasPlugin);
    EXPECT_EQ (after.project.plugin.name, "Crash State");
    EXPECT_TRUE (after.project.pluginState == before.project.pluginState) << "its settings";
    EXPECT_FALSE (after.project.isolated);
    EXPECT_TRUE (after.status.isEmpty()) << after.status;
    EXPECT_NEAR (rig.proc.slot (1).getValue(), 0.95f, 1.0e-6f);
}
} // namespace brellin::test
