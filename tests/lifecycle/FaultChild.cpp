// brellin_fault_child: Brellin FX hosting a fault fixture in its own process, as a DAW runs it
// today, so that a test can watch the fixture's fault take the whole process down.
//
//   brellin_fault_child <fixture bundle> <block|state|value|prepare|text> <marker file>
//
// It loads the bundle through the VST3 format, checks that the plug-in plays healthily (the input
// at its default gain, half of it at gain 0.25), writes "healthy" to the marker file, then from a
// DAW thread moves the Fault slot above 0.9 and triggers the fault: block runs blocks, state
// restores the project saved with that value, value only runs the message loop and blocks (the
// value itself is the trigger), prepare prepares again, text asks for the slot's text on the
// message thread. Exit codes when the process survives:
// 10 the load failed, 11 the plug-in did not play healthily, 12 the fault did not fire.
#include "platform/ChildProgram.h"
#include "plugin/HostProcessor.h"

#include "Vst3Host.h"

#include <atomic>
#include <thread>

namespace
{
using brellin::HostProcessor;

constexpr int blockSize = 256;

/** Runs f on a thread of the DAW's while this one, the message thread, keeps its loop running. */
void onDawThread (const std::function<void()>& f)
{
    std::atomic<bool> done { false };
    std::thread dawThread ([&] {
        f();
        done = true;
    });
    brellin::host::pumpUntil ([&] { return done.load(); }, 10000);
    dawThread.join();
}

/** A block of a ramp through p; true when every output sample is the input times factor. */
bool playsAsGain (HostProcessor& p, float factor)
{
    juce::AudioBuffer<float> buffer (2, blockSize);

    for (int ch = 0; ch < 2; ++ch)
        for (int i = 0; i < blockSize; ++i)
            buffer.setSample (ch, i, (float) (i + 1) / (float) blockSize * (ch == 0 ? 0.5f : -0.25f));

    juce::AudioBuffer<float> input (buffer);
    juce::MidiBuffer midi;
    p.processBlock (buffer, midi);

    for (int ch = 0; ch < 2; ++ch)
        for (int i = 0; i < blockSize; ++i)
            if (std::abs (buffer.getSample (ch, i) - factor * input.getSample (ch, i)) > 1.0e-6f)
                return false;

    return true;
}

void runBlocks (HostProcessor& p, int count)
{
    for (int b = 0; b < count; ++b)
        playsAsGain (p, 1.0f);
}

int run (const juce::File& bundle, const juce::String& trigger, const juce::File& marker)
{
    HostProcessor p;
    juce::AudioProcessor::BusesLayout layout;
    layout.inputBuses.add (juce::AudioChannelSet::stereo());
    layout.outputBuses.add (juce::AudioChannelSet::stereo());
    p.setBusesLayout (layout);
    p.prepareToPlay (48000.0, blockSize);

    juce::AudioPluginFormatManager formats;
    formats.addFormat (new juce::VST3PluginFormat());
    juce::OwnedArray<juce::PluginDescription> found;
    formats.getFormat (0)->findAllTypesForFile (found, bundle.getFullPathName());

    if (found.isEmpty())
        return 10;

    p.loadPlugin (*found.getFirst(), {});

    if (! brellin::host::pumpUntil ([&] { return ! p.isLoading(); }, 15000) || p.hostedInstance() == nullptr)
        return 10;

    if (p.slot (0).getName (64) != "Gain" || p.slot (1).getName (64) != "Fault" || ! playsAsGain (p, 1.0f))
        return 11;

    onDawThread ([&] { p.slot (0).setValue (0.25f); });

    if (! playsAsGain (p, 0.5f))
        return 11;

    if (! marker.replaceWithText ("healthy"))
        return 11;

    onDawThread ([&] { p.slot (1).setValue (0.95f); });

    if (trigger == "block" || trigger == "value")
    {
        runBlocks (p, 4);
    }
    else if (trigger == "state")
    {
        runBlocks (p, 2);
        juce::MemoryBlock project;
        onDawThread ([&] {
            p.getStateInformation (project);
            p.setStateInformation (project.getData(), (int) project.getSize());
        });
    }
    else if (trigger == "prepare")
    {
        runBlocks (p, 2);
        onDawThread ([&] { p.prepareToPlay (44100.0, blockSize); });
    }
    else if (trigger == "text")
    {
        runBlocks (p, 2);
        [[maybe_unused]] const auto text = p.slot (1).getText (0.95f, 64);
    }

    brellin::host::pumpUntil ([] { return false; }, 500);
    runBlocks (p, 4);
    return 12;
}
} // namespace

int main (int argc, char** argv)
{
    brellin::platform::endWithCaller();

    if (argc != 4)
        return 2;

    const juce::ScopedJuceInitialiser_GUI juceRuntime;
    return run (juce::File (juce::String::fromUTF8 (argv[1])), argv[2], juce::File (juce::String::fromUTF8 (argv[3])));
}
