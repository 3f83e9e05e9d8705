// Helpers for the project-state and preset tests: the Tri Gain fixture hosted through the real
// VST3 format, and state documents built or read by hand.
#pragma once

#include "plugin/HostProcessor.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <memory>

namespace brellin::test
{
/** The "Tri Gain" fixture bundle's description, read once through the VST3 format. */
const juce::PluginDescription& triGain();

/** Starts a load and pumps the message loop until it has finished; true when something is hosted. */
bool hostAndWait (HostProcessor&, const juce::PluginDescription&, const juce::MemoryBlock& state = {});

/** The values of the hosted plug-in's first three parameters. */
struct Settings
{
    float gain = 0.0f, offset = 0.0f, invert = 0.0f;
    bool operator== (const Settings& o) const { return gain == o.gain && offset == o.offset && invert == o.invert; }
};

Settings settingsOf (juce::AudioPluginInstance&);
void applySettings (juce::AudioPluginInstance&, const Settings&);

/** The state block of a freshly created Tri Gain (through VST3) with these settings. */
juce::MemoryBlock triGainStateWith (const Settings&);

/** The framework's binary form of a document, and back. */
juce::MemoryBlock blockOf (const juce::XmlElement&);
std::unique_ptr<juce::XmlElement> documentOf (const juce::MemoryBlock&);

/** A "BRELLIN" document naming desc with the given state, as the product writes it. */
std::unique_ptr<juce::XmlElement> stateDocument (const juce::PluginDescription* desc, const juce::MemoryBlock& state,
                                                 bool window = false, const juce::String& preset = {});

/** Restores block into p on the message thread. */
void restore (HostProcessor&, const juce::MemoryBlock&);
} // namespace brellin::test
