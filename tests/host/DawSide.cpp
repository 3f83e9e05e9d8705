/*
 * Turns fixture names into the bundles, descriptions and states that projects are built from, and
 * drives one loaded Brellin instance block by block. The constructor loads and prepares the
 * instance, then listens to its slots; the destructor undoes this in reverse. Listener callbacks
 * append to two lists under one lock, and tests read copies of them. A failed load leaves the
 * instance null, so isOpen must be checked before anything else is called.
 */
#include "DawSide.h"

#include "BuildPaths.h"
#include "Vst3Host.h"

#include <cstring>

namespace brellin::test
{
// Entries without a target are skipped, since strcmp must not be given null. An unknown name
// yields an empty File.
juce::File fixtureBundle (const char* target)
{
    for (const auto& f : paths::fixtures)
        if (f.target != nullptr && std::strcmp (f.target, target) == 0)
            return juce::File (f.bundle);

    return {};
}

juce::PluginDescription fixtureDescription (const char* target)
{
    return host::describeBundle (fixtureBundle (target));
}

// Sets the values on a temporary instance and lets it save itself. Parameters past the end of the
// list keep their defaults; the list must not be longer than the fixture's parameters. A failed
// load gives an empty block.
juce::MemoryBlock fixtureStateWith (const char* target, const std::vector<float>& firstParameters)
{
    juce::String error;
    auto fixture = host::loadBundle (fixtureBundle (target), DawSide::sampleRate, DawSide::blockSize, error);
    juce::MemoryBlock state;

    if (fixture == nullptr)
        return state;

    for (size_t i = 0; i < firstParameters.size(); ++i)
        fixture->getParameters()[(int) i]->setValueNotifyingHost (firstParameters[i]);

    fixture->getStateInformation (state);
    return state;
}

juce::MemoryBlock withIsolation (const juce::MemoryBlock& brellinState, bool isolated)
{
    auto xml = juce::AudioProcessor::getXmlFromBinary (brellinState.getData(), (int) brellinState.getSize());

    if (xml == nullptr)
        return {};

    if (isolated)
        xml->setAttribute ("isolated", "1");
    else
        xml->removeAttribute ("isolated");

    juce::MemoryBlock out;
    juce::AudioProcessor::copyXmlToBinary (*xml, out);
    return out;
}

//==============================================================================
DawSide::DawSide (const juce::String& bundlePath, bool offline)
    : buffer (2, blockSize)
{
    juce::String error;
    plugin = host::loadBundle (juce::File (bundlePath), sampleRate, blockSize, error);

    if (plugin == nullptr)
        return;

    plugin->enableAllBuses();
    plugin->setNonRealtime (offline);
    plugin->prepareToPlay (sampleRate, blockSize);

    // Listening starts last, so nothing reported while loading or preparing is recorded.
    for (int i = 0; i < slotCount; ++i)
        slot (i).addListener (this);
}

DawSide::~DawSide()
{
    if (plugin == nullptr)
        return;

    // The lists and their lock are destroyed before plugin, as members go in reverse order, so a
    // later callback would reach dead objects.
    for (int i = 0; i < slotCount; ++i)
        slot (i).removeListener (this);

    plugin->releaseResources();
}

void DawSide::open (const juce::MemoryBlock& brellinState)
{
    host::setComponentState (*plugin, brellinState);
}

juce::MemoryBlock DawSide::save()
{
    return host::getComponentState (*plugin);
}

std::vector<float> DawSide::slotValues()
{
    std::vector<float> values;

    for (int i = 0; i < slotCount; ++i)
        values.push_back (slot (i).getValue());

    return values;
}

void DawSide::setSlot (int index, float value)
{
    // Plain setValue does not call the listeners, so the DAW's own changes are not recorded as
    // Brellin's reports.
    slot (index).setValue (value);
}

void DawSide::writeBack (const std::vector<float>& values)
{
    for (size_t i = 0; i < values.size() && (int) i < slotCount; ++i)
        setSlot ((int) i, values[i]);
}

const juce::AudioBuffer<float>& DawSide::processBlocks (int count)
{
    const auto ins = plugin->getTotalNumInputChannels();

    for (int b = 0; b < count; ++b)
    {
        // Refilled for every block, because processBlock overwrites it with the output. Channels
        // without an input get silence, which for the instrument means both.
        for (int ch = 0; ch < buffer.getNumChannels(); ++ch)
            for (int i = 0; i < blockSize; ++i)
                buffer.setSample (ch, i, ch < ins ? host::testTone (ch, nextSample + i) : 0.0f);

        // Every block restates the held note, so that a plug-in hosted late still hears it.
        juce::MidiBuffer midi;
        midi.addEvent (juce::MidiMessage::noteOn (1, 60, (juce::uint8) 100), 0);
        plugin->processBlock (buffer, midi);
        nextSample += blockSize;
    }

    // This is the member buffer itself, so the next call overwrites it. Its first sample is
    // position() - blockSize: 512 after three blocks.
    return buffer;
}

bool DawSide::pumpUntil (const std::function<bool()>& pred, int timeoutMs)
{
    return host::pumpUntil (pred, timeoutMs);
}

bool DawSide::waitForSlotName (int index, const juce::String& name, int timeoutMs)
{
    return pumpUntil ([&] { return slot (index).getName (64) == name; }, timeoutMs);
}

std::vector<DawSide::Report> DawSide::reports() const
{
    const std::lock_guard<std::mutex> lock (reportLock);
    return reported;
}

std::vector<DawSide::Gesture> DawSide::gestures() const
{
    const std::lock_guard<std::mutex> lock (reportLock);
    return gestured;
}

void DawSide::clearReports()
{
    // Both lists are emptied under one lock, because each gesture's reportsBefore counts entries
    // of reported.
    const std::lock_guard<std::mutex> lock (reportLock);
    reported.clear();
    gestured.clear();
}

void DawSide::parameterValueChanged (int parameterIndex, float newValue)
{
    const std::lock_guard<std::mutex> lock (reportLock);
    reported.push_back ({ parameterIndex, newValue });
}

void DawSide::parameterGestureChanged (int parameterIndex, bool gestureIsStarting)
{
    const std::lock_guard<std::mutex> lock (reportLock);
    // Storing the count orders gestures against values: a begin at 0 and an end at 2 enclose
    // reports 0 and 1.
    gestured.push_back ({ parameterIndex, gestureIsStarting, reported.size() });
}
} // namespace brellin::test
