/*
 * Works out bus layouts as plain values and asks the plug-in for them one after another. Each
 * function changes entries of the layout it was given and adds or removes none, so the number of
 * buses stays the plug-in's own.
 */
#include "engine/BusFitting.h"

namespace brellin
{
namespace
{
juce::AudioChannelSet monoOrStereo (int channels)
{
    // Only a count of 1 gives mono: 0 and 6 both give stereo.
    return channels == 1 ? juce::AudioChannelSet::mono() : juce::AudioChannelSet::stereo();
}
} // namespace

juce::AudioProcessor::BusesLayout mainBusesOnly (juce::AudioProcessor::BusesLayout layout)
{
    for (auto* buses : { &layout.inputBuses, &layout.outputBuses })
        for (int i = 1; i < buses->size(); ++i)
            buses->getReference (i) = juce::AudioChannelSet::disabled();

    return layout;
}

juce::AudioProcessor::BusesLayout preferredLayout (juce::AudioProcessor::BusesLayout layout, const BusTarget& target)
{
    for (int i = 0; i < layout.inputBuses.size(); ++i)
    {
        const auto fed = i == 0 && target.takesInput && target.dawIns > 0;
        layout.inputBuses.getReference (i) = fed ? monoOrStereo (target.dawIns) : juce::AudioChannelSet::disabled();
    }

    if (! layout.outputBuses.isEmpty())
        layout.outputBuses.getReference (0) = monoOrStereo (target.dawOuts);

    return layout;
}

juce::AudioProcessor::BusesLayout stereoLayout (juce::AudioProcessor::BusesLayout layout, const BusTarget& target)
{
    // Asked for even when dawIns is 0; routeIn then fills the plug-in's inputs with silence.
    if (target.takesInput && ! layout.inputBuses.isEmpty())
        layout.inputBuses.getReference (0) = juce::AudioChannelSet::stereo();

    if (! layout.outputBuses.isEmpty())
        layout.outputBuses.getReference (0) = juce::AudioChannelSet::stereo();

    return layout;
}

void fitBuses (juce::AudioProcessor& p, const BusTarget& target)
{
    p.setBusesLayout (mainBusesOnly (p.getBusesLayout()));

    // The layout is read again because the request above may have been refused; a refusal here
    // leads to the stereo fallback.
    if (! p.setBusesLayout (preferredLayout (p.getBusesLayout(), target)))
        p.setBusesLayout (stereoLayout (p.getBusesLayout(), target));
}
} // namespace brellin
