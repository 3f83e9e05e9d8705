// Fuzzes the hosted plug-in's state inside a project state: the input is the state block that the
// document's "STATE" carries for the plug-in it names. The framework's hosting reads such a block
// with its own XML reader, so Brellin must not hand it one that the reader cannot take.
#include "FuzzSupport.h"

#include <cstdint>

using namespace brellin;

namespace
{
juce::MemoryBlock documentWith (const juce::MemoryBlock& hostedState)
{
    juce::XmlElement root ("BRELLIN");
    root.setAttribute ("version", "1");
    root.setAttribute ("window", 0);
    root.setAttribute ("preset", "Fuzz");
    root.addChildElement (fuzz::fuzzPlugin().createXml().release());
    root.createNewChildElement ("STATE")->addTextElement (hostedState.toBase64Encoding());
    juce::MemoryBlock block;
    juce::AudioProcessor::copyXmlToBinary (root, block);
    return block;
}

/** The hosted states inside the seed documents. */
juce::MemoryBlock hostedStateOf (const juce::MemoryBlock& seed, int)
{
    juce::MemoryBlock state;

    if (auto xml = juce::AudioProcessor::getXmlFromBinary (seed.getData(), (int) seed.getSize()))
        if (auto* s = xml->getChildByName ("STATE"))
            state.fromBase64Encoding (s->getAllSubText());

    return state.isEmpty() ? seed : state;
}
} // namespace

extern "C" int LLVMFuzzerInitialize (int*, char***)
{
    fuzz::startJuce();
    fuzz::writeSeedsIfAsked (hostedStateOf);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput (const std::uint8_t* data, std::size_t size)
{
    if (size > 1024 * 1024)
        return 0;

    const auto block = documentWith (juce::MemoryBlock (data, size));

    // Both ways in: the plug-in already running (its state applied in place), and a fresh load.
    for (const auto alreadyHosted : { true, false })
    {
        HostProcessor p;

        if (alreadyHosted)
            p.swapIn (fuzz::makeFuzzPlugin(), fuzz::fuzzPlugin());

        p.setStateInformation (block.getData(), (int) block.getSize());
        fuzz::drainMessages();

        if (p.isLoading() || p.hostedInstance() == nullptr)
            fuzz::fail ("a document naming the fuzz plug-in did not host it");
    }

    return 0;
}
