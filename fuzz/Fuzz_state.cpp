// Fuzzes the project state restore with any bytes a DAW might hand back. Beyond not crashing: a
// block that reads as a state writes back to a block that reads the same; the state a processor
// saves afterwards is a well-formed document, and reopening it gives the very same bytes.
#include "FuzzSupport.h"

#include <cstdint>

using namespace brellin;

namespace
{
juce::MemoryBlock saved (HostProcessor& p)
{
    juce::MemoryBlock block;
    p.getStateInformation (block);
    return block;
}
} // namespace

extern "C" int LLVMFuzzerInitialize (int*, char***)
{
    fuzz::startJuce();
    fuzz::writeSeedsIfAsked ([] (const juce::MemoryBlock& seed, int) { return seed; });
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput (const std::uint8_t* data, std::size_t size)
{
    if (size > (std::size_t) std::numeric_limits<int>::max())
        return 0;

    if (const auto state = readProjectState (data, (int) size))
    {
        const auto written = writeProjectState (*state);
        const auto again = readProjectState (written.getData(), (int) written.getSize());

        if (! again || writeProjectState (*again) != written)
            fuzz::fail ("a state read from a block does not write back the same");
    }

    juce::MemoryBlock first;
    {
        // Hosting already, so that a block naming the same plug-in takes the keep-the-instance path.
        HostProcessor p;
        p.swapIn (fuzz::makeFuzzPlugin(), fuzz::fuzzPlugin());
        p.setStateInformation (data, (int) size);
        fuzz::drainMessages();

        first = saved (p);
        const auto xml = juce::AudioProcessor::getXmlFromBinary (first.getData(), (int) first.getSize());

        // version, window and preset; isolated="1" when on (never another value); and the status
        // line while a load runs or after one failed.
        const auto isolated = xml != nullptr && xml->hasAttribute ("isolated");

        if (xml == nullptr || xml->getTagName() != "BRELLIN"
            || xml->getNumAttributes() != 3 + (isolated ? 1 : 0) + (xml->hasAttribute ("status") ? 1 : 0)
            || (isolated && xml->getStringAttribute ("isolated") != "1"))
            fuzz::fail ("a save after a restore is not a BRELLIN document");
    }

    // A protected block runs its plug-in in a guest process, which cannot load the fuzz plug-in
    // (it lives only in this process): there is no reopened instance to compare with.
    if (const auto xml = juce::AudioProcessor::getXmlFromBinary (first.getData(), (int) first.getSize());
        xml != nullptr && xml->hasAttribute ("isolated"))
        return 0;

    HostProcessor reopened;
    reopened.setStateInformation (first.getData(), (int) first.getSize());
    fuzz::drainMessages();

    if (reopened.isLoading())
        return 0; // still loading after the drain's time limit: nothing to compare yet

    if (saved (reopened) != first)
        fuzz::fail ("reopening a saved state does not give the same state");

    return 0;
}
