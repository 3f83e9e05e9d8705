// Audio Units enter the catalog without being opened: the system's component registry is walked
// for the three component types, and each component becomes a description built from the
// registry's own data (name, maker, version, four-character codes).
#include "catalog/HostCatalog.h"
#include "platform/AudioUnitRegistry.h"

#include <cstdint>
#include <initializer_list>
#include <string>
#include <unordered_map>
#include <vector>

namespace brellin
{
namespace
{
/** One component as the registry describes it. */
struct BrellinAUEntry
{
    std::string identifier;   // platform::audioUnitIdentifier of its codes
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
void collect (const platform::AudioUnitRegistry& registry, std::uint32_t componentType, bool isInstrument,
              std::vector<BrellinAUEntry>& out)
{
    for (auto component = registry.findNext (nullptr, componentType); component != nullptr;
         component = registry.findNext (component, componentType))
    {
        platform::AudioComponentCodes codes;

        if (! registry.getDescription (component, codes))
            continue;

        BrellinAUEntry entry;
        entry.identifier = platform::audioUnitIdentifier (codes).toStdString();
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

/** The key under which the list treats two descriptions as the same plug-in (isDuplicateOf). */
struct ListKey
{
    juce::String identifier;
    int deprecatedUid, uniqueId;

    explicit ListKey (const juce::PluginDescription& d)
        : identifier (d.fileOrIdentifier), deprecatedUid (d.deprecatedUid), uniqueId (d.uniqueId)
    {
    }

    bool operator== (const ListKey& other) const
    {
        return identifier == other.identifier && deprecatedUid == other.deprecatedUid && uniqueId == other.uniqueId;
    }
};

struct ListKeyHash
{
    std::size_t operator() (const ListKey& k) const
    {
        return (std::size_t) k.identifier.hash() ^ ((std::size_t) (unsigned) k.uniqueId * 31u) ^ (std::size_t) (unsigned) k.deprecatedUid;
    }
};
} // namespace

void HostCatalog::refreshAudioUnits()
{
    std::vector<BrellinAUEntry> instruments;
    collect (audioUnitRegistry, platform::musicDeviceType, true, instruments);

    std::vector<BrellinAUEntry> effects;
    collect (audioUnitRegistry, platform::effectType, false, effects);
    collect (audioUnitRegistry, platform::musicEffectType, false, effects);

    // Per key the description of the last component with that key, as adding them to a list one
    // after the other would leave it.
    std::vector<juce::PluginDescription> fresh;
    fresh.reserve (instruments.size() + effects.size());
    std::unordered_map<ListKey, std::size_t, ListKeyHash> freshByKey;
    freshByKey.reserve (instruments.size() + effects.size());

    for (const auto* pass : { &instruments, &effects })
    {
        for (const auto& entry : *pass)
        {
            auto d = describe (entry);

            if (d.name.startsWith ("Brellin"))
                continue;

            const auto [it, isNew] = freshByKey.emplace (ListKey (d), fresh.size());

            if (isNew)
                fresh.push_back (std::move (d));
            else
                fresh[it->second] = std::move (d);
        }
    }

    replaceEnumerated ("AudioUnit", std::move (fresh));
    sendChangeMessage();
    askWorkerToSave();
}
} // namespace brellin
