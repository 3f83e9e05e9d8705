/*
 * Inspects a VST3 bundle and drives it as a host would. One path opens the module directly and
 * copies its factory data out before unloading it; the other goes through JUCE: describeBundle
 * finds the plug-in, loadBundle creates it, then state, audio and program queries act on that
 * instance. State passes through two layers: Brellin's own block, built and read by the Brellin
 * state functions, and JUCE's wrapper document, added and removed by the component state
 * functions. pumpUntil keeps messages flowing while a caller waits for work to finish. No state is
 * kept between calls.
 */
#include "Vst3Host.h"

#include "engine/BlockCopy.h"
#include "engine/ProjectState.h"

#include <pluginterfaces/base/ipluginbase.h>
#include <pluginterfaces/vst/ivstcomponent.h>
#include <pluginterfaces/vst/ivstunits.h>

#include <dlfcn.h>

namespace juce
{
// Declared here so that pumpUntil can call JUCE's dispatcher directly; the signature must match
// JUCE's definition or the program won't link.
bool dispatchNextMessageOnSystemQueue (bool returnIfNoPendingMessages);
} // namespace juce

namespace brellin::host
{
namespace
{
juce::String hexOf (const Steinberg::TUID cid)
{
    juce::String hex;

    // The cast through unsigned char prevents sign extension: where char is signed, byte 0xAB
    // would otherwise become a negative int and print as FFFFFFAB. Padding keeps two digits per
    // byte, so 0x0A gives 0A and the result is 32 digits long.
    for (int i = 0; i < 16; ++i)
        hex << juce::String::toHexString ((int) (unsigned char) cid[i]).paddedLeft ('0', 2).toUpperCase();

    return hex;
}

// For Brellin.vst3 this gives Brellin.vst3/Contents/x86_64-linux/Brellin.so, so the module must
// share the bundle's base name.
juce::File moduleFileOf (const juce::File& bundle)
{
    return bundle.getChildFile ("Contents").getChildFile ("x86_64-linux").getChildFile (bundle.getFileNameWithoutExtension() + ".so");
}
} // namespace

FactoryInfo readFactory (const juce::File& bundle)
{
    FactoryInfo info;
    const auto so = moduleFileOf (bundle);
    auto* handle = dlopen (so.getFullPathName().toRawUTF8(), RTLD_NOW | RTLD_LOCAL);

    if (handle == nullptr)
    {
        info.error = "cannot open " + so.getFullPathName() + ": " + juce::String (dlerror());
        return info;
    }

    using EntryProc = bool (*) (void*);
    using ExitProc = bool (*)();
    using FactoryProc = Steinberg::IPluginFactory* (*) ();

    auto entry = reinterpret_cast<EntryProc> (dlsym (handle, "ModuleEntry"));
    auto exit = reinterpret_cast<ExitProc> (dlsym (handle, "ModuleExit"));
    auto getFactory = reinterpret_cast<FactoryProc> (dlsym (handle, "GetPluginFactory"));

    // This check comes before ModuleEntry is called, so closing the handle is enough here and
    // ModuleExit isn't due.
    if (entry == nullptr || exit == nullptr || getFactory == nullptr)
    {
        info.error = "missing VST3 entry points";
        dlclose (handle);
        return info;
    }

    entry (handle);

    if (auto* factory = getFactory())
    {
        Steinberg::PFactoryInfo fi;

        if (factory->getFactoryInfo (&fi) == Steinberg::kResultOk)
        {
            info.vendor = fi.vendor;
            info.url = fi.url;
            info.email = fi.email;
            info.flags = fi.flags;
        }

        Steinberg::IPluginFactory2* factory2 = nullptr;

        // A factory without this interface still leaves its vendor, url, email and flags in the
        // result beside the error, so a set error doesn't mean the other fields are empty.
        if (factory->queryInterface (Steinberg::IPluginFactory2::iid, (void**) &factory2) == Steinberg::kResultOk
            && factory2 != nullptr)
        {
            for (Steinberg::int32 i = 0; i < factory->countClasses(); ++i)
            {
                Steinberg::PClassInfo2 ci;

                // A class whose info can't be read is skipped, so positions in info.classes may
                // differ from factory indices.
                if (factory2->getClassInfo2 (i, &ci) != Steinberg::kResultOk)
                    continue;

                FactoryClass c;
                c.cid = hexOf (ci.cid);
                c.category = ci.category;
                c.name = ci.name;
                c.vendor = ci.vendor;
                c.version = ci.version;
                c.sdkVersion = ci.sdkVersion;
                c.subCategories = ci.subCategories;
                c.classFlags = ci.classFlags;
                c.cardinality = ci.cardinality;
                info.classes.push_back (c);
            }

            factory2->release();
        }
        else
        {
            info.error = "no IPluginFactory2";
        }

        factory->release();
    }
    else
    {
        info.error = "GetPluginFactory returned null";
    }

    // The order matters: the factory reference is released first, then the module shuts down, then
    // its code is unloaded. The result holds juce::String copies, so nothing in it points into the
    // unloaded module.
    exit();
    dlclose (handle);
    return info;
}

juce::PluginDescription describeBundle (const juce::File& bundle)
{
    juce::VST3PluginFormat format;
    juce::OwnedArray<juce::PluginDescription> found;
    format.findAllTypesForFile (found, bundle.getFullPathName());
    return found.isEmpty() ? juce::PluginDescription() : *found.getFirst();
}

std::unique_ptr<juce::AudioPluginInstance> loadBundle (const juce::File& bundle, double sampleRate, int blockSize,
                                                       juce::String& error)
{
    const auto desc = describeBundle (bundle);

    // An empty identifier is how describeBundle reports that it found nothing. Later failures
    // return null too, with the error filled in by JUCE.
    if (desc.fileOrIdentifier.isEmpty())
    {
        error = "no VST3 plug-in in " + bundle.getFullPathName();
        return nullptr;
    }

    juce::VST3PluginFormat format;
    return format.createInstanceFromDescription (desc, sampleRate, blockSize, error);
}

bool pumpUntil (const std::function<bool()>& pred, int timeoutMs)
{
    const auto end = juce::Time::getMillisecondCounterHiRes() + timeoutMs;

    while (! pred())
    {
        // pred is tested before the clock, so it runs at least once even with a timeout of 0, and
        // once more after the deadline to catch a condition that the last message made true.
        if (juce::Time::getMillisecondCounterHiRes() > end)
            return pred();

        // Passing true makes the dispatcher return at once when the queue is empty; the 1 ms sleep
        // then avoids a busy loop. A message that takes long to handle can overrun the timeout.
        if (! juce::dispatchNextMessageOnSystemQueue (true))
            juce::Thread::sleep (1);
    }

    return true;
}

juce::MemoryBlock makeBrellinState (const juce::PluginDescription& desc, const juce::MemoryBlock& pluginState,
                                    bool windowMode, const juce::String& presetName)
{
    ProjectState state;
    state.windowMode = windowMode;
    state.presetName = presetName;
    // Without this flag readBrellinState would reject the block, even with a description in it.
    state.hasPlugin = true;
    state.plugin = desc;
    copyBlock (state.pluginState, pluginState);
    return writeProjectState (state);
}

bool readBrellinState (const juce::MemoryBlock& block, juce::PluginDescription& desc, juce::MemoryBlock& pluginState)
{
    const auto state = readProjectState (block.getData(), (int) block.getSize());

    // On failure desc and pluginState keep the caller's values.
    if (! state || ! state->hasPlugin)
        return false;

    desc = state->plugin;
    copyBlock (pluginState, state->pluginState);
    return true;
}

void setComponentState (juce::AudioPluginInstance& p, const juce::MemoryBlock& bytes)
{
    juce::XmlElement wrapper ("VST3PluginState");
    // This is JUCE's own base64 form, which getComponentState decodes with the matching
    // fromBase64Encoding; another encoder's text would not read back.
    wrapper.createNewChildElement ("IComponent")->addTextElement (bytes.toBase64Encoding());
    juce::MemoryBlock block;
    juce::AudioProcessor::copyXmlToBinary (wrapper, block);
    p.setStateInformation (block.getData(), (int) block.getSize());
}

juce::MemoryBlock getComponentState (juce::AudioPluginInstance& p)
{
    juce::MemoryBlock block, bytes;
    p.getStateInformation (block);

    // When the data isn't JUCE's XML or has no IComponent child, the returned block stays empty.
    if (auto xml = juce::AudioProcessor::getXmlFromBinary (block.getData(), (int) block.getSize()))
        if (auto* component = xml->getChildByName ("IComponent"))
            bytes.fromBase64Encoding (component->getAllSubText());

    return bytes;
}

juce::String programNameNow (juce::AudioPluginInstance& p)
{
    struct ComponentOf final : juce::ExtensionsVisitor
    {
        // The pointer is borrowed from the instance and not released here. It stays null for a
        // plug-in that isn't VST3, which leads to an empty name.
        void visitVST3Client (const VST3Client& client) override { component = client.getIComponentPtr(); }
        Steinberg::FUnknown* component = nullptr;
    } visitor;

    p.getExtensions (visitor);
    auto* component = visitor.component;
    Steinberg::Vst::IUnitInfo* units = nullptr;

    if (component == nullptr || component->queryInterface (Steinberg::Vst::IUnitInfo::iid, (void**) &units) != Steinberg::kResultOk
        || units == nullptr)
        return {};

    juce::String name;
    Steinberg::Vst::ProgramListInfo list {};

    if (units->getProgramListCount() > 0 && units->getProgramListInfo (0, list) == Steinberg::kResultOk)
    {
        Steinberg::Vst::String128 text {};

        if (units->getProgramName (list.id, 0, text) == Steinberg::kResultOk)
            name = juce::String (juce::CharPointer_UTF16 (reinterpret_cast<const juce::CharPointer_UTF16::CharType*> (text)));
    }

    // Balances the reference that queryInterface added to units.
    units->release();
    return name;
}

// Depends only on the absolute sample index, so consecutive blocks join without a jump. Channel 0
// advances 0.031 radians per sample and channel 1 0.062, which tells them apart; the slower part
// is the same in both. The peak stays within 0.25 + 0.05 = 0.3.
float testTone (int ch, int64_t sampleIndex)
{
    const auto t = (double) sampleIndex;
    return (float) (0.25 * std::sin (0.031 * t * (ch + 1)) + 0.05 * std::sin (0.0071 * t));
}

// Callers advance firstSample by the block length, for example 0, 512, 1024. Channels beyond the
// plug-in's inputs are cleared, so old output in a reused buffer isn't fed back.
void processTone (juce::AudioPluginInstance& p, juce::AudioBuffer<float>& buffer, int64_t firstSample, bool silentInput)
{
    const auto ins = silentInput ? 0 : p.getTotalNumInputChannels();

    for (int ch = 0; ch < buffer.getNumChannels(); ++ch)
        for (int i = 0; i < buffer.getNumSamples(); ++i)
            buffer.setSample (ch, i, ch < ins ? testTone (ch, firstSample + i) : 0.0f);

    juce::MidiBuffer midi;

    // No note-off follows, so the note stays held through later blocks. Starting again at 0 sends
    // another note-on.
    if (firstSample == 0)
        midi.addEvent (juce::MidiMessage::noteOn (1, 60, (juce::uint8) 100), 0);

    p.processBlock (buffer, midi);
}

float rmsOf (const juce::AudioBuffer<float>& buffer)
{
    double sum = 0.0;

    for (int ch = 0; ch < buffer.getNumChannels(); ++ch)
        for (int i = 0; i < buffer.getNumSamples(); ++i)
            sum += (double) buffer.getSample (ch, i) * buffer.getSample (ch, i);

    // Counts samples over all channels: with 512 samples of 1.0 in one channel and silence in the
    // other, the result is sqrt(512 / 1024), about 0.707. An empty buffer gives 0 rather than a
    // division by zero.
    const auto n = buffer.getNumChannels() * buffer.getNumSamples();
    return n > 0 ? (float) std::sqrt (sum / n) : 0.0f;
}
} // namespace brellin::host
