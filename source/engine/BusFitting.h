// Choosing the hosted plug-in's bus layout for the DAW's channel counts: the layouts asked for,
// in order, as pure functions of the plug-in's layout, and the fitting that asks them.
#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

namespace brellin
{
/** What the hosted plug-in is fitted to: the DAW's main channel counts, and whether it hears the
    DAW's input (an instrument's hosted plug-in does not). */
struct BusTarget
{
    int dawIns = 2;
    int dawOuts = 2;
    bool takesInput = true;
};

/** layout with every bus but the main input and output disabled. */
juce::AudioProcessor::BusesLayout mainBusesOnly (juce::AudioProcessor::BusesLayout layout);

/** The layout asked for first: no input but the main one, given the DAW's input as mono or stereo
    (disabled when there is none or the plug-in takes no input), and the main output mono for a
    mono DAW output, else stereo. */
juce::AudioProcessor::BusesLayout preferredLayout (juce::AudioProcessor::BusesLayout layout, const BusTarget&);

/** The layout asked for when the preferred one is refused: stereo main buses (the main input only
    when the plug-in takes input). */
juce::AudioProcessor::BusesLayout stereoLayout (juce::AudioProcessor::BusesLayout layout, const BusTarget&);

/** Fits p's buses to target: the main buses alone, then the preferred layout or else the stereo
    one, each from the layout p kept of the last. p must not be running. */
void fitBuses (juce::AudioProcessor& p, const BusTarget& target);
} // namespace brellin
