// Audio Units enter the catalog without being opened: the system's component registry is walked
// for the three component types, and each component becomes a description built from the
// registry's own data (name, maker, version, four-character codes).
#include "catalog/HostCatalog.h"
#include "platform/AudioUnitRegistry.h"

#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

namespace brellin
{
namespace
{
/** One component as the registry describes it. */
struct BrellinAUEntry
{
    std::string identifier;   // "AudioUnit:" + category prefix + type + "," + subtype + "," + manufacturer
    std::string name;         // UTF-8
    std::string manufacturer; // UTF-8; empty when the registry name has no maker part
    std::string version;      // "major.minor.dot", or empty
    bool isInstrument = false;
};

constexpr std::size_t nameBufferSize = 512; // the registry writes at most 511 bytes and a NUL

std::string versionText (std::uint32_t v)
{
    return std::to_string (v >> 16) + "." + std::to_string ((v >> 8) & 0xffu) + "." + std::to_string (v & 0xffu);
}

/** Appends every registered component of this type, in the registry's order. */
void collect (std::uint32_t componentType, const char* categoryPrefix, bool isInstrument,
              std::vector<BrellinAUEntry>& out)
{
    const auto& registry = platform::systemAudioUnitRegistry();

    for (auto component = registry.findNext (nullptr, componentType); component != nullptr;
         component = registry.findNext (component, componentType))
    {
        platform::AudioComponentCodes codes;

        if (! registry.getDescription (component, codes))
            continue;

        BrellinAUEntry entry;
        entry.identifier = ("AudioUnit:" + juce::String (categoryPrefix) + platform::fourCCToString (codes.type) + ","
                            + platform::fourCCToString (codes.subtype) + "," + platform::fourCCToString (codes.manufacturer))
                               .toStdString();
        entry.isInstrument = isInstrument;

        char buffer[nameBufferSize] = {};

        // A registry that filled the buffer without ending the text gave no usable name.
        if (registry.copyName (component, buffer, sizeof (buffer)) && buffer[sizeof (buffer) - 1] == 0)
        {
            const std::string text (buffer);
            const auto split = text.find (": ");

            if (split != std::string::npos)
            {
                entry.manufacturer = text.substr (0, split);
                entry.name = text.substr (split + 2);
            }
            else
            {
                entry.name = text;
            }
        }

        if (std::uint32_t version = 0; registry.getVersion (component, version))
            entry.version = versionText (version);

        if (entry.name.empty())
            entry.name = entry.identifier;

        out.push_back (std::move (entry));
    }
}

/** h = h * 31 + code point over the identifier, wrapping at 32 bits. */
int identifierHash (const juce::String& identifier)
{
    std::uint32_t h = 0;

    for (auto p = identifier.getCharPointer(); ! p.isEmpty();)
        h = h * 31u + (std::uint32_t) p.getAndAdvance();

    return (int) h;
}

juce::PluginDescription describe (const BrellinAUEntry& entry)
{
    juce::PluginDescription d;
    d.name = juce::String::fromUTF8 (entry.name.c_str());
    d.descriptiveName = d.name;
    d.pluginFormatName = "AudioUnit";
    d.category = entry.isInstrument ? "Synth" : "Effect";
    d.manufacturerName = juce::String::fromUTF8 (entry.manufacturer.c_str());
    d.version = juce::String::fromUTF8 (entry.version.c_str());
    d.fileOrIdentifier = juce::String::fromUTF8 (entry.identifier.c_str());
    d.lastFileModTime = {};
    d.lastInfoUpdateTime = {};
    d.uniqueId = d.deprecatedUid = identifierHash (d.fileOrIdentifier);
    d.isInstrument = entry.isInstrument;
    d.numInputChannels = entry.isInstrument ? 0 : 2;
    d.numOutputChannels = 2;
    d.hasSharedContainer = false;
    d.hasARAExtension = false;
    return d;
}
} // namespace

void HostCatalog::refreshAudioUnits()
{
    for (const auto& d : list.getTypes())
        if (d.pluginFormatName == "AudioUnit")
            list.removeType (d);

    std::vector<BrellinAUEntry> instruments;
    collect (platform::musicDeviceType, "Synths/", true, instruments);

    std::vector<BrellinAUEntry> effects;
    collect (platform::effectType, "Effects/", false, effects);
    collect (platform::musicEffectType, "Effects/", false, effects);

    for (const auto* pass : { &instruments, &effects })
    {
        for (const auto& entry : *pass)
        {
            const auto d = describe (entry);

            if (! d.name.startsWith ("Brellin"))
                list.addType (d);
        }
    }

    save();
    sendChangeMessage();
}
} // namespace brellin
