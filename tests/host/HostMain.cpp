// brellin-host: loads a Brellin bundle as a DAW would, prints what it sees, and proves the
// audio path. With --host, it first hands the bundle a project state naming another plug-in,
// waits for it to be hosted, and proves that the state survives a save and a reopen; --set moves
// slots from the DAW's side first, and --save keeps the project in a file. --open reopens such a
// file in this fresh process as a DAW does: it restores Brellin's block, sends back its own copy
// of the slots' values, and prints the slots once the plug-in is hosted (with --unhosted, once the
// load has had a moment to fail: the project names a plug-in that is not there); --ask-editor then
// asks the bundle whether it has an editor, as a DAW does, without opening one. With --gui, it opens the
// bundle's editor in a window instead and follows a script of clicks, keys and screenshots (an X
// display, xdotool and ImageMagick's import needed), and says how long removing the plug-in took.
//
//   brellin-host <Brellin bundle.vst3> [--host <plug-in bundle.vst3> [--set N=V ...]] [--save <project>]
//   brellin-host <Brellin bundle.vst3> --open <project> [--unhosted] [--ask-editor] [--save <project>]
//   brellin-host --gui <Brellin bundle.vst3> <script>
#include "GuiSession.h"
#include "Vst3Host.h"

#include <cstdio>

namespace
{
using brellin::host::makeBrellinState;
using brellin::host::processTone;
using brellin::host::rmsOf;

constexpr double sampleRate = 48000.0;
constexpr int blockSize = 512;

void say (const juce::String& line)
{
    std::printf ("%s\n", line.toRawUTF8());
    std::fflush (stdout);
}

int fail (const juce::String& why)
{
    std::fprintf (stderr, "FAILED: %s\n", why.toRawUTF8());
    return 1;
}

juce::String levelDb (float rms)
{
    return juce::String (juce::Decibels::gainToDecibels (rms, -120.0f), 1) + " dBFS";
}

/** Processes a few blocks of the test tone; returns the RMS of the last one. */
float runTone (juce::AudioPluginInstance& p, int blocks, bool* bitExact = nullptr, bool silentInput = false)
{
    juce::AudioBuffer<float> buffer (juce::jmax (2, p.getTotalNumOutputChannels()), blockSize);
    bool exact = true;

    for (int b = 0; b < blocks; ++b)
    {
        processTone (p, buffer, (int64_t) b * blockSize, silentInput);

        for (int ch = 0; ch < 2; ++ch)
            for (int i = 0; i < blockSize; ++i)
                exact = exact && buffer.getSample (ch, i) == brellin::host::testTone (ch, (int64_t) b * blockSize + i);
    }

    if (bitExact != nullptr)
        *bitExact = exact;

    return rmsOf (buffer);
}

std::unique_ptr<juce::AudioPluginInstance> open (const juce::File& bundle, juce::String& error)
{
    auto p = brellin::host::loadBundle (bundle, sampleRate, blockSize, error);

    if (p != nullptr)
    {
        p->enableAllBuses();
        p->prepareToPlay (sampleRate, blockSize);
    }

    return p;
}

bool waitForHosted (juce::AudioPluginInstance& brellin, const juce::String& firstParamName)
{
    return brellin::host::pumpUntil ([&] { return brellin.getParameters()[0]->getName (64) == firstParamName; }, 15000);
}

constexpr int slotCount = 128;

/** A DAW's project: Brellin's block, and the DAW's own copy of the slots' values beside it. */
bool saveProject (juce::AudioPluginInstance& brellin, const juce::File& file)
{
    juce::XmlElement project ("DAWPROJECT");
    project.setAttribute ("slot1", brellin.getParameters()[0]->getName (64));
    project.createNewChildElement ("BRELLIN")->addTextElement (brellin::host::getComponentState (brellin).toBase64Encoding());
    juce::StringArray values;

    for (int i = 0; i < slotCount; ++i)
        values.add (juce::String (brellin.getParameters()[i]->getValue(), 9, true));

    project.createNewChildElement ("VALUES")->addTextElement (values.joinIntoString (" "));
    return file.replaceWithText (project.toString());
}

juce::String slotsLine (juce::AudioPluginInstance& brellin)
{
    juce::String line = "slots:";

    for (int i = 0; i < 4; ++i)
        line << " " << (i + 1) << "=" << juce::String (brellin.getParameters()[i]->getValue(), 6);

    return line;
}

struct ReopenOptions
{
    bool unhosted = false;
    bool askEditor = false;
};

/** How long a load that cannot succeed is given to fail: a missing file or URI fails at once. */
constexpr int failingLoadMs = 1500;

int reopenProject (juce::AudioPluginInstance& brellin, const juce::File& file, const juce::File& saveTo, ReopenOptions options)
{
    const auto project = juce::parseXML (file);
    juce::MemoryBlock block;

    if (project == nullptr || project->getChildByName ("BRELLIN") == nullptr
        || ! block.fromBase64Encoding (project->getChildByName ("BRELLIN")->getAllSubText()))
        return fail ("not a project: " + file.getFullPathName());

    juce::StringArray values;
    values.addTokens (project->getChildElementAllSubText ("VALUES", {}), " ", {});

    brellin::host::setComponentState (brellin, block);
    say ("right after the restore: " + slotsLine (brellin));

    // Many DAWs send their own copy of the values back once the plug-in has its state.
    for (int i = 0; i < slotCount && i < values.size(); ++i)
        brellin.getParameters()[i]->setValue (values[i].getFloatValue());

    runTone (brellin, 2);
    const auto first = project->getStringAttribute ("slot1");

    if (options.unhosted)
        brellin::host::pumpUntil ([] { return false; }, failingLoadMs);
    else if (! waitForHosted (brellin, first))
        return fail ("the project did not host its plug-in (slot 1 is \"" + brellin.getParameters()[0]->getName (64) + "\")");

    // JUCE's VST3 hosting answers this by creating the bundle's view and releasing it unattached.
    if (options.askEditor)
        say (juce::String ("has an editor: ") + (brellin.hasEditor() ? "yes" : "no"));

    const auto rms = runTone (brellin, 8);
    brellin::host::pumpUntil ([] { return false; }, 200);
    say ("reopened: slot 1 is \"" + brellin.getParameters()[0]->getName (64) + "\", " + slotsLine (brellin) + ", output "
         + levelDb (rms));

    if (saveTo != juce::File() && ! saveProject (brellin, saveTo))
        return fail ("cannot write " + saveTo.getFullPathName());

    say ("ok");
    return 0;
}

int usage()
{
    std::fprintf (stderr, "usage: brellin-host <Brellin bundle.vst3> [--host <plug-in.vst3> [--set N=V ...]] [--save <project>]\n"
                          "       brellin-host <Brellin bundle.vst3> --open <project> [--unhosted] [--ask-editor] [--save <project>]\n"
                          "       brellin-host --gui <Brellin bundle.vst3> <script>\n"
                          "a script holds one command a line:\n%s",
                  brellin::host::guiScriptUsage());
    return 2;
}

int runGui (const juce::StringArray& args)
{
    const auto cwd = juce::File::getCurrentWorkingDirectory();
    const auto bundle = cwd.getChildFile (args[1]);
    juce::String error;
    auto plugin = open (bundle, error);

    if (plugin == nullptr)
        return fail ("cannot load " + bundle.getFullPathName() + ": " + error);

    const auto code = brellin::host::runGuiSession (*plugin, cwd.getChildFile (args[2]));

    // The DAW removes Brellin from the track: a scan it runs must not hold the DAW up.
    const auto removingMs = juce::Time::getMillisecondCounterHiRes();
    plugin.reset();
    say ("removed in " + juce::String (juce::roundToInt (juce::Time::getMillisecondCounterHiRes() - removingMs)) + " ms");
    return code;
}
} // namespace

int main (int argc, char** argv)
{
    juce::StringArray args;

    for (int i = 1; i < argc; ++i)
        args.add (juce::String::fromUTF8 (argv[i]));

    if (args[0] == "--gui")
    {
        if (args.size() != 3)
            return usage();

        // A DAW is an application with X error handlers of its own: without them a bare X server
        // (no window manager, so no EWMH atoms) ends the process on the first BadAtom.
        juce::JUCEApplicationBase::createInstance = []() -> juce::JUCEApplicationBase* { return nullptr; };
        const juce::ScopedJuceInitialiser_GUI juceRuntime;
        return runGui (args);
    }

    const juce::ScopedJuceInitialiser_GUI juceRuntime;

    if (args.isEmpty() || args[0].startsWith ("-"))
        return usage();

    const auto cwd = juce::File::getCurrentWorkingDirectory();
    const juce::File bundle (cwd.getChildFile (args[0]));
    const auto argFile = [&] (const char* option) {
        const auto i = args.indexOf (option);
        return i > 0 && i + 1 < args.size() ? cwd.getChildFile (args[i + 1]) : juce::File();
    };
    const auto inner = argFile ("--host");
    const auto saveTo = argFile ("--save");
    const auto openFrom = argFile ("--open");

    juce::String error;
    auto brellin = open (bundle, error);

    if (brellin == nullptr)
        return fail ("cannot load " + bundle.getFullPathName() + ": " + error);

    const auto desc = brellin->getPluginDescription();
    say (bundle.getFileName() + ": \"" + desc.name + "\" by " + desc.manufacturerName + ", version " + desc.version
         + (desc.isInstrument ? ", instrument" : ", effect") + ", MIDI in: " + (brellin->acceptsMidi() ? "yes" : "no"));

    const auto& params = brellin->getParameters();
    say ("parameters: " + juce::String (params.size()) + ", the first \"" + params[0]->getName (64) + "\" (id "
         + dynamic_cast<juce::HostedAudioProcessorParameter*> (params[0])->getParameterID() + ", text "
         + params[0]->getText (params[0]->getValue(), 16) + "), slot 128 \"" + params[127]->getName (64) + "\"");

    bool exact = false;
    const auto emptyRms = runTone (*brellin, 8, &exact);
    say ("with nothing hosted: output " + levelDb (emptyRms)
         + (desc.isInstrument ? juce::String (emptyRms == 0.0f ? " (silence)" : " (NOT silent)")
                              : juce::String (exact ? " (the input, bit for bit)" : " (NOT the input)")));

    if (desc.isInstrument ? emptyRms != 0.0f : ! exact)
        return fail ("the audio path without a hosted plug-in is wrong");

    if (openFrom != juce::File())
        return reopenProject (*brellin, openFrom, saveTo, { args.contains ("--unhosted"), args.contains ("--ask-editor") });

    if (inner == juce::File())
    {
        say ("ok");
        return 0;
    }

    // Host the other plug-in, through the project state as a DAW reopening a project would.
    juce::String innerError;
    auto reference = open (inner, innerError);

    if (reference == nullptr)
        return fail ("cannot load " + inner.getFullPathName() + ": " + innerError);

    const auto innerDesc = reference->getPluginDescription();
    const auto firstName = reference->getParameters().isEmpty() ? juce::String ("- 1") : reference->getParameters()[0]->getName (64);

    if (! reference->getParameters().isEmpty())
        reference->getParameters()[0]->setValueNotifyingHost (0.8f);

    juce::MemoryBlock innerState;
    reference->getStateInformation (innerState);
    const auto referenceRms = runTone (*reference, 8, nullptr, desc.isInstrument);

    brellin::host::setComponentState (*brellin, makeBrellinState (innerDesc, innerState));

    if (! waitForHosted (*brellin, firstName))
        return fail ("\"" + innerDesc.name + "\" was not hosted within 15 s (slot 1 is \"" + params[0]->getName (64) + "\")");

    const auto hostedRms = runTone (*brellin, 8);
    say ("hosting \"" + innerDesc.name + "\" (" + innerDesc.pluginFormatName + "): slot 1 is \"" + params[0]->getName (64)
         + "\", output " + levelDb (hostedRms)
         + ", the plug-in alone " + levelDb (referenceRms));

    if (std::abs (hostedRms - referenceRms) > 1.0e-3f * juce::jmax (1.0f, referenceRms))
        return fail ("the hosted plug-in's output differs from the plug-in's own");

    // Save the project and reopen it in a fresh instance.
    const auto saved = brellin::host::getComponentState (*brellin);
    juce::PluginDescription savedDesc;
    juce::MemoryBlock savedState;

    if (! brellin::host::readBrellinState (saved, savedDesc, savedState) || savedDesc.fileOrIdentifier != innerDesc.fileOrIdentifier)
        return fail ("the saved state does not name the hosted plug-in");

    say ("saved the project: " + juce::String ((int) saved.getSize()) + " bytes, naming \"" + savedDesc.name + "\"");

    auto reopened = open (bundle, error);

    if (reopened == nullptr)
        return fail ("cannot load the bundle again: " + error);

    brellin::host::setComponentState (*reopened, saved);

    if (! waitForHosted (*reopened, firstName))
        return fail ("the reopened project did not host \"" + innerDesc.name + "\"");

    const auto reopenedRms = runTone (*reopened, 8);
    say ("reopened the project: slot 1 is \"" + reopened->getParameters()[0]->getName (64) + "\", output " + levelDb (reopenedRms));

    if (std::abs (reopenedRms - hostedRms) > 1.0e-3f * juce::jmax (1.0f, hostedRms))
        return fail ("the reopened project sounds different");

    if (saveTo != juce::File())
    {
        // The DAW moves slots, then saves the project with its own copy of the values.
        for (int i = 0; i + 1 < args.size(); ++i)
            if (args[i] == "--set")
                brellin->getParameters()[args[i + 1].upToFirstOccurrenceOf ("=", false, false).getIntValue() - 1]
                    ->setValue (args[i + 1].fromFirstOccurrenceOf ("=", false, false).getFloatValue());

        runTone (*brellin, 2);
        brellin::host::pumpUntil ([] { return false; }, 200);

        if (! saveProject (*brellin, saveTo))
            return fail ("cannot write " + saveTo.getFullPathName());

        say ("saved the project with " + slotsLine (*brellin) + " as " + saveTo.getFullPathName());
    }

    reopened.reset();
    brellin.reset();
    say ("ok");
    return 0;
}
