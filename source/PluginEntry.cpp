/*
 * Gives the plug-in wrapper a new HostProcessor, which the caller then owns.
 */
#include "processor/HostProcessor.h"

juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter()
{
    return new brellin::HostProcessor();
}
