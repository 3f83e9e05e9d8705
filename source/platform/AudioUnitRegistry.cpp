/*
 * Lists instruments, effects and music effects from the registry under identifiers built from
 * their codes, and describes them from registry data. walk has to run before describe, which finds
 * only what the last walk recorded. The two share that map under a mutex, held just to put in a
 * new map or copy one entry out.
 */
#include "platform/AudioUnitRegistry.h"

namespace brellin::platform
{
juce::String fourCCToString (std::uint32_t code)
{
    juce::String text;

    for (int shift = 24; shift >= 0; shift -= 8)
    {
        // Highest byte first: 0x61756678 reads "aufx". A zero byte ends the text early.
        const auto byte = (juce::juce_wchar) ((code >> shift) & 0xffu);

        if (byte == 0)
            break;

        text += juce::String::charToString (byte);
    }

    return text;
}

juce::String audioUnitIdentifier (const AudioComponentCodes& codes)
{
    // An effect might read "AudioUnit:Effects/aufx,abcd,Efgh".
    return juce::String ("AudioUnit:") + (codes.type == musicDeviceType ? "Synths/" : "Effects/") + fourCCToString (codes.type)
           + "," + fourCCToString (codes.subtype) + "," + fourCCToString (codes.manufacturer);
}

namespace
{
constexpr std::size_t nameBufferSize = 512; // the registry writes at most 511 bytes and a NUL

/** h = h * 31 + code point over the text, wrapping at 32 bits. */
std::uint32_t identifierHash (const juce::String& identifier)
{
    std::uint32_t h = 0;

    // For "ab" this gives 97 * 31 + 98 = 3105.
    for (auto p = identifier.getCharPointer(); ! p.isEmpty();)
        h = h * 31u + (std::uint32_t) p.getAndAdvance();

    return h;
}

juce::PluginDescription describeComponent (const AudioUnitRegistry& registry, AudioUnitRegistry::Component component,
                                           bool isInstrument, const juce::String& identifier)
{
    juce::PluginDescription d;
    d.fileOrIdentifier = identifier;
    d.pluginFormatName = "AudioUnit";
    d.category = isInstrument ? "Synth" : "Effect";
    d.isInstrument = isInstrument;
    d.numInputChannels = isInstrument ? 0 : 2;
    d.numOutputChannels = 2;
    d.uniqueId = d.deprecatedUid = (int) identifierHash (identifier);

    char name[nameBufferSize] = {};

    // A registry that filled the buffer without ending the text gave no usable name.
    if (registry.copyName (component, name, sizeof (name)) && name[sizeof (name) - 1] == 0)
    {
        const auto text = juce::String::fromUTF8 (name);

        // Split at the first ": " only: "Maker: Delay: Two" gives "Maker" and "Delay: Two".
        if (const auto split = text.indexOf (": "); split >= 0)
        {
            d.manufacturerName = text.substring (0, split);
            d.name = text.substring (split + 2);
        }
        else
        {
            d.name = text;
        }
    }

    // Major number in the upper 16 bits, then a byte each: 0x00010203 becomes "1.2.3".
    if (std::uint32_t v = 0; registry.getVersion (component, v))
        d.version = juce::String (v >> 16) + "." + juce::String ((v >> 8) & 0xffu) + "." + juce::String (v & 0xffu);

    // Covers a failed name lookup as well as an empty name after the split.
    if (d.name.isEmpty())
        d.name = identifier;

    d.descriptiveName = d.name;
    return d;
}
} // namespace

juce::StringArray AudioUnitListing::walk()
{
    juce::StringArray identifiers;
    std::unordered_map<juce::String, Found> found;

    for (const auto type : { musicDeviceType, effectType, musicEffectType })
    {
        for (auto c = registry.findNext (nullptr, type); c != nullptr; c = registry.findNext (c, type))
        {
            AudioComponentCodes codes;

            if (! registry.getDescription (c, codes))
                continue;

            const auto identifier = audioUnitIdentifier (codes);
            identifiers.add (identifier);
            // If two components share an identifier, both stay in the list but the map keeps the
            // later one.
            found[identifier] = { c, type == musicDeviceType };
        }
    }

    // Locked only now, so describe can go on using the previous map during the walk.
    const std::lock_guard<std::mutex> lock (mutex);
    walked = std::move (found);
    return identifiers;
}

bool AudioUnitListing::describe (const juce::String& identifier, juce::OwnedArray<juce::PluginDescription>& results) const
{
    Found f;

    {
        const std::lock_guard<std::mutex> lock (mutex);
        const auto it = walked.find (identifier);

        if (it == walked.end())
            return false;

        // Copied out so that the registry is queried after the lock is released.
        f = it->second;
    }

    results.add (new juce::PluginDescription (describeComponent (registry, f.component, f.isInstrument, identifier)));
    return true;
}
} // namespace brellin::platform
