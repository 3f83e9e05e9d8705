// The project state: one "BRELLIN" XML document in the framework's binary XML block.
#include "processor/HostProcessor.h"

namespace brellin
{
namespace
{
// With no message manager there is no message thread to be on, so this answers false without
// creating one.
bool onMessageThread()
{
    auto* mm = juce::MessageManager::getInstanceWithoutCreating();
    return mm != nullptr && mm->isThisTheMessageThread();
}

juce::XmlElement* firstChildNamedIgnoringCase (const juce::XmlElement& parent, juce::StringRef name)
{
    for (auto* child : parent.getChildIterator())
        if (child->getTagName().equalsIgnoreCase (name))
            return child;

    return nullptr;
}
} // namespace

void HostProcessor::getStateInformation (juce::MemoryBlock& destData)
{
    // The hosted VST3 instance takes the message-manager lock in its getStateInformation: take it
    // before descriptionLock, never after.
    const juce::MessageManagerLock mmLock;

    juce::XmlElement root ("BRELLIN");
    root.setAttribute ("version", "1");
    root.setAttribute ("window", windowMode ? 1 : 0);
    root.setAttribute ("preset", presetName);

    // Held to the end, because chosen points at a member that a load or swap rewrites under this
    // lock.
    const juce::ScopedLock lock (descriptionLock);

    const juce::PluginDescription* chosen = nullptr;
    juce::MemoryBlock state;

    // A save during a load writes what was requested, not the plug-in still hosted, so the project
    // reopens with the new one. With neither a load nor an instance, the document holds the
    // attributes alone.
    if (loading)
    {
        chosen = &pendingDesc;
        state = pendingState;
    }
    else if (instance != nullptr)
    {
        chosen = &currentDesc;
        instance->getStateInformation (state);
    }

    if (chosen != nullptr)
    {
        root.addChildElement (chosen->createXml().release());
        root.createNewChildElement ("STATE")->addTextElement (state.toBase64Encoding());
    }

    copyXmlToBinary (root, destData);
}

void HostProcessor::setStateInformation (const void* data, int sizeInBytes)
{
    if (! onMessageThread())
    {
        // The caller's buffer need not outlive this call, so the block is copied; the restore
        // happens later, after this function has returned.
        juce::MemoryBlock copy;

        if (data != nullptr && sizeInBytes > 0)
            copy.append (data, (size_t) sizeInBytes);

        juce::MessageManager::callAsync ([this, weak = std::weak_ptr<bool> (aliveToken), copy] {
            if (auto alive = weak.lock(); alive != nullptr && *alive)
                setStateInformation (copy.getData(), (int) copy.getSize());
        });
        return;
    }

    if (data == nullptr || sizeInBytes <= 0)
        return;

    const auto xml = getXmlFromBinary (data, sizeInBytes);

    if (xml == nullptr || ! xml->getTagName().equalsIgnoreCase ("BRELLIN"))
        return;

    windowMode = xml->getBoolAttribute ("window", false);
    presetName = xml->getStringAttribute ("preset");

    juce::PluginDescription desc;

    if (auto* plugin = firstChildNamedIgnoringCase (*xml, "PLUGIN"))
        desc.loadFromXml (*plugin);

    juce::MemoryBlock state;

    if (auto* stateElement = firstChildNamedIgnoringCase (*xml, "STATE"))
        state.fromBase64Encoding (stateElement->getAllSubText());

    // No PLUGIN element, or one without an identifier, means nothing was hosted. unloadPlugin
    // clears presetName, so the restored name is put back afterwards.
    if (desc.fileOrIdentifier.isEmpty())
    {
        const auto restoredName = presetName;
        unloadPlugin();
        presetName = restoredName;
        return;
    }

    // The same plug-in is restored in place, without creating it again. While a load runs this is
    // skipped: loadPlugin then raises loadGeneration, and the older load cannot land on top.
    if (instance != nullptr && ! loading && currentDesc.fileOrIdentifier == desc.fileOrIdentifier
        && currentDesc.pluginFormatName == desc.pluginFormatName)
    {
        if (state.getSize() > 0)
        {
            // Keeps a save on another thread from reading the plug-in halfway through the restore.
            const juce::ScopedLock lock (descriptionLock);
            instance->setStateInformation (state.getData(), (int) state.getSize());
        }

        refreshSlots();
        sendChangeMessage();
        return;
    }

    loadPlugin (desc, state);
}
} // namespace brellin
