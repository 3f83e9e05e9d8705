/*
 * Hosts the Tri Gain fixture and turns its settings into project state and back. A test usually
 * goes from Settings through triGainStateWith and stateDocument to blockOf, and hands the block to
 * restore; documentOf opens what a save wrote. The fixture's description is read once and then
 * shared by the whole process.
 */
#include "state/StateTestSupport.h"

#include "support/TestSupport.h"

namespace brellin::test
{
const juce::PluginDescription& triGain()
{
    static const auto desc = describeVst3 (fixtureBundle ("fixture_trigain"));
    return desc;
}

bool hostAndWait (HostProcessor& p, const juce::PluginDescription& desc, const juce::MemoryBlock& state)
{
    p.loadPlugin (desc, state);
    pumpUntil ([&] { return ! p.isLoading(); });
    // True means something is hosted, not that this load worked: after a failure the plug-in
    // hosted before may still be there.
    return p.hostedInstance() != nullptr;
}

// Goes by position, so the plug-in needs at least three parameters, in the order gain, offset,
// invert.
Settings settingsOf (juce::AudioPluginInstance& inst)
{
    const auto& params = inst.getParameters();
    return { params[0]->getValue(), params[1]->getValue(), params[2]->getValue() };
}

void applySettings (juce::AudioPluginInstance& inst, const Settings& s)
{
    const auto& params = inst.getParameters();
    params[0]->setValueNotifyingHost (s.gain);
    params[1]->setValueNotifyingHost (s.offset);
    params[2]->setValueNotifyingHost (s.invert);
}

juce::MemoryBlock triGainStateWith (const Settings& s)
{
    juce::VST3PluginFormat format;
    juce::String error;
    auto inst = format.createInstanceFromDescription (triGain(), 48000.0, 512, error);
    juce::MemoryBlock block;

    if (inst != nullptr)
    {
        applySettings (*inst, s);
        inst->getStateInformation (block);
    }

    // Empty when the fixture could not be created.
    return block;
}

juce::MemoryBlock blockOf (const juce::XmlElement& xml)
{
    juce::MemoryBlock block;
    juce::AudioProcessor::copyXmlToBinary (xml, block);
    return block;
}

std::unique_ptr<juce::XmlElement> documentOf (const juce::MemoryBlock& block)
{
    return juce::AudioProcessor::getXmlFromBinary (block.getData(), (int) block.getSize());
}

std::unique_ptr<juce::XmlElement> stateDocument (const juce::PluginDescription* desc, const juce::MemoryBlock& state,
                                                 bool window, const juce::String& preset)
{
    auto root = std::make_unique<juce::XmlElement> ("BRELLIN");
    root->setAttribute ("version", "1");
    root->setAttribute ("window", window ? 1 : 0);
    root->setAttribute ("preset", preset);

    if (desc != nullptr)
    {
        // PLUGIN comes first and STATE second; tests reach them by index.
        root->addChildElement (desc->createXml().release());
        root->createNewChildElement ("STATE")->addTextElement (state.toBase64Encoding());
    }

    return root;
}

void restore (HostProcessor& p, const juce::MemoryBlock& block)
{
    p.setStateInformation (block.getData(), (int) block.getSize());
}
} // namespace brellin::test
