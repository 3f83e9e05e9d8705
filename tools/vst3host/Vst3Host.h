// What a DAW sees of a VST3 bundle: its factory's classes, read straight from the module, and an
// instance loaded through JUCE's VST3 hosting, driven with buses, parameters, audio and state.
// Used by the host program (brellin-host) and the bundle tests.
#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <functional>
#include <memory>
#include <vector>

namespace brellin::host
{
/** One class of a module's factory, as IPluginFactory2 reports it. */
struct FactoryClass
{
    juce::String cid; // 32 upper-case hex digits
    juce::String category, name, vendor, version, sdkVersion, subCategories;
    juce::uint32 classFlags = 0;
    int cardinality = 0;
};

struct FactoryInfo
{
    juce::String vendor, url, email;
    juce::int32 flags = 0;
    std::vector<FactoryClass> classes;
    juce::String error; // set when the module could not be read
};

/** Reads a bundle's factory directly (dlopen + GetPluginFactory), bypassing JUCE's hosting. */
FactoryInfo readFactory (const juce::File& bundle);

/** The first plug-in description of a bundle, or an empty one. */
juce::PluginDescription describeBundle (const juce::File& bundle);

/** Loads the first plug-in of a bundle through JUCE's VST3 format. Message thread. */
std::unique_ptr<juce::AudioPluginInstance> loadBundle (const juce::File& bundle, double sampleRate, int blockSize,
                                                       juce::String& error);

/** Runs this process's message loop until pred holds or timeoutMs passes; returns pred(). */
bool pumpUntil (const std::function<bool()>& pred, int timeoutMs);

/** A Brellin project-state block that names desc with the given state, without slot values, as
    Brellin 1.0.1 wrote it. */
juce::MemoryBlock makeBrellinState (const juce::PluginDescription& desc, const juce::MemoryBlock& pluginState,
                                    bool windowMode = false, const juce::String& presetName = {});

/** The "PLUGIN" description and "STATE" block inside a Brellin state block; false if it has none. */
bool readBrellinState (const juce::MemoryBlock& block, juce::PluginDescription& desc, juce::MemoryBlock& pluginState);

/** Hands a hosted VST3 plug-in's component the given bytes, as a DAW restoring a project does
    (JUCE's hosting otherwise expects its own wrapper document). */
void setComponentState (juce::AudioPluginInstance&, const juce::MemoryBlock& bytes);
/** The bytes a hosted VST3 plug-in's component saves, as a DAW storing a project gets them. */
juce::MemoryBlock getComponentState (juce::AudioPluginInstance&);

/** The name of program 0 as a DAW asks the component for it now (IUnitInfo), not as JUCE's
    hosting cached it when it loaded the plug-in; empty when the component has no program list. */
juce::String programNameNow (juce::AudioPluginInstance&);

/** A stereo test tone: sample i of block b on channel ch. */
float testTone (int ch, int64_t sampleIndex);

/** Processes one block of the test tone starting at firstSample through p, in place; the first
    block also carries a MIDI note-on (middle C), for instruments. silentInput gives the plug-in
    silence instead, as Brellin Instrument gives its hosted plug-in. */
void processTone (juce::AudioPluginInstance& p, juce::AudioBuffer<float>& buffer, int64_t firstSample,
                  bool silentInput = false);

/** RMS of every channel of the buffer together. */
float rmsOf (const juce::AudioBuffer<float>& buffer);
} // namespace brellin::host
