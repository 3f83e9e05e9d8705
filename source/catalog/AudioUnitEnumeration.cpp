// Audio Units enter the catalog without being opened: the system's component registry is walked
// for the three component types, and each component becomes a description built from the
// registry's own data (name, maker, version, four-character codes).
//
// The refresh runs on the DAW's thread (the refresh button, the first processor's construction),
// so it costs about what a browser snapshot does: each component's texts stay in the walk's own
// buffers, and a component whose description the catalog already holds, field for field, keeps
// that description (its texts shared, nothing allocated); a registry that has not changed leaves
// the catalog's Audio Unit list as it was.
#include "catalog/HostCatalog.h"
#include "platform/AudioUnitRegistry.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

namespace brellin
{
namespace
{
constexpr const char* ownNamePrefix = "Brellin";

/** One component as the registry describes it. The texts are NUL-terminated UTF-8 in the walk's
    buffers, valid while the entry is handled. */
struct BrellinAUEntry
{
    const char* identifier = "";   // platform::writeAudioUnitIdentifier of its codes
    const char* name = "";         // the identifier when the registry gave no name
    const char* manufacturer = ""; // empty when the registry name has no maker part
    const char* version = "";      // "major.minor.dot", or empty
    bool isInstrument = false;
};

constexpr std::size_t nameBufferSize = 512;   // the registry writes at most 511 bytes and a NUL
constexpr std::size_t versionBufferSize = 16; // "65535.255.255" and the NUL

char* writeDecimal (char* out, std::uint32_t value) noexcept
{
    char digits[10];
    int count = 0;

    do
    {
        digits[count++] = (char) ('0' + value % 10u);
        value /= 10u;
    } while (value != 0);

    while (count > 0)
        *out++ = digits[--count];

    return out;
}

/** Major (bits 16-31), minor (8-15) and dot release (0-7) in decimal, joined by ".". */
void writeVersion (char (&text)[versionBufferSize], std::uint32_t v) noexcept
{
    auto* out = writeDecimal (text, v >> 16);
    *out++ = '.';
    out = writeDecimal (out, (v >> 8) & 0xffu);
    *out++ = '.';
    out = writeDecimal (out, v & 0xffu);
    *out = 0;
}

/** Hands visit every registered component of this type, in the registry's order. */
template <typename Visit>
void collect (const platform::AudioUnitRegistry& registry, std::uint32_t componentType, bool isInstrument, Visit&& visit)
{
    char identifier[platform::audioUnitIdentifierBytes];
    char name[nameBufferSize];
    char version[versionBufferSize];

    for (auto component = registry.findNext (nullptr, componentType); component != nullptr;
         component = registry.findNext (component, componentType))
    {
        platform::AudioComponentCodes codes;

        if (! registry.getDescription (component, codes))
            continue;

        platform::writeAudioUnitIdentifier (codes, identifier);

        BrellinAUEntry entry;
        entry.identifier = identifier;
        entry.isInstrument = isInstrument;

        std::memset (name, 0, sizeof (name));

        // A registry that filled the buffer without ending the text gave no usable name.
        if (registry.copyName (component, name, sizeof (name)) && name[sizeof (name) - 1] == 0)
        {
            if (auto* split = std::strstr (name, ": "); split != nullptr)
            {
                *split = 0;
                entry.manufacturer = name;
                entry.name = split + 2;
            }
            else
            {
                entry.name = name;
            }
        }

        if (std::uint32_t v = 0; registry.getVersion (component, v))
        {
            writeVersion (version, v);
            entry.version = version;
        }

        if (*entry.name == 0)
            entry.name = identifier;

        visit (entry);
    }
}

/** h = h * 31 + code point over the identifier, wrapping at 32 bits. */
std::uint32_t identifierHash (const char* utf8)
{
    std::uint32_t h = 0;

    for (juce::CharPointer_UTF8 p (utf8); ! p.isEmpty();)
        h = h * 31u + (std::uint32_t) p.getAndAdvance();

    return h;
}

bool sameText (const juce::String& s, const char* utf8) noexcept
{
    return std::strcmp (s.toRawUTF8(), utf8) == 0;
}

/** juce::String::fromUTF8 (utf8), with plain ASCII copied as it is (what decoding and encoding it
    again gives) instead of character by character. */
juce::String textOf (const char* utf8)
{
    const auto* end = utf8;
    unsigned char any = 0;

    for (; *end != 0; ++end)
        any |= (unsigned char) *end;

    if (any < 0x80)
        return juce::String (juce::CharPointer_UTF8 (utf8), juce::CharPointer_UTF8 (end));

    return juce::String::fromUTF8 (utf8);
}

/** Texts that many components share (makers, versions), made once per refresh: the last text of
    each of a few slots, chosen by a hash of the bytes. */
class SharedTexts
{
public:
    juce::String get (const char* utf8)
    {
        std::uint32_t h = 2166136261u;

        for (auto* p = utf8; *p != 0; ++p)
            h = (h ^ (std::uint8_t) *p) * 16777619u;

        auto& slot = slots[h % slotCount];

        if (! slot.made || ! sameText (slot.text, utf8))
            slot = { textOf (utf8), true };

        return slot.text;
    }

private:
    static constexpr std::size_t slotCount = 64;

    struct Slot
    {
        juce::String text;
        bool made = false;
    };

    Slot slots[slotCount];
};

/** Indices found by a 32-bit hash, in open addressing; kept at most half full. */
class IndexTable
{
public:
    explicit IndexTable (std::size_t expected) { rehash (expected); }

    /** The first index of that hash for which matches says yes; -1 when none does. */
    template <typename Matches>
    int find (std::uint32_t hash, Matches&& matches) const
    {
        for (auto i = hash & mask;; i = (i + 1) & mask)
        {
            const auto& slot = slots[i];

            if (slot.index < 0)
                return -1;

            if (slot.hash == hash && matches (slot.index))
                return slot.index;
        }
    }

    void insert (std::uint32_t hash, int index)
    {
        if (2 * (used + 1) > slots.size())
            rehash (slots.size());

        place (hash, index);
        ++used;
    }

private:
    struct Slot
    {
        std::uint32_t hash = 0;
        int index = -1;
    };

    void place (std::uint32_t hash, int index)
    {
        auto i = hash & mask;

        while (slots[i].index >= 0)
            i = (i + 1) & mask;

        slots[i] = { hash, index };
    }

    void rehash (std::size_t entries)
    {
        std::size_t size = 16;

        while (size < 2 * entries + 2)
            size *= 2;

        auto previous = std::move (slots);
        slots.assign (size, Slot {});
        mask = (std::uint32_t) (size - 1);

        for (const auto& slot : previous)
            if (slot.index >= 0)
                place (slot.hash, slot.index);
    }

    std::vector<Slot> slots;
    std::uint32_t mask = 0;
    std::size_t used = 0;
};

/** The Audio Unit list a refresh leaves, built from the components in the registry's order (the
    instruments' pass first) next to the list the catalog holds: per identifier the description
    of the last component with it, in the place of the first, as adding them to a KnownPluginList
    one after the other would leave it. A description equal to one the catalog holds is that one. */
class AudioUnitList
{
public:
    using Descriptions = std::vector<juce::PluginDescription>;

    explicit AudioUnitList (std::shared_ptr<const Descriptions> current)
        : before (current != nullptr ? std::move (current) : std::make_shared<const Descriptions>()),
          old (*before),
          placed (old.size())
    {
        sources.reserve (old.size());
    }

    void add (const BrellinAUEntry& entry)
    {
        if (std::strncmp (entry.name, ownNamePrefix, std::strlen (ownNamePrefix)) == 0)
            return; // Brellin's own builds

        const auto hash = identifierHash (entry.identifier);
        const auto known = placed.find (hash, [&] (int place) { return sameText (at (place).fileOrIdentifier, entry.identifier); });
        const auto place = known >= 0 ? known : (int) sources.size();

        Source source;

        if ((std::size_t) place < old.size() && matches (old[(std::size_t) place], entry, hash))
            source.old = place; // the same component in the same place: a registry that did not change
        else
            source.old = findInOld (entry, hash);

        if (source.old < 0)
        {
            if (built.empty())
                built.reserve (std::max<std::size_t> (16, old.size() - std::min (old.size(), sources.size())));

            source.built = (int) built.size();
            built.push_back (describe (entry, hash));
        }

        if (known >= 0)
        {
            sources[(std::size_t) known] = source;
        }
        else
        {
            placed.insert (hash, place);
            sources.push_back (source);
        }
    }

    /** The new list; null when it is the one the catalog holds. */
    std::shared_ptr<const Descriptions> result()
    {
        bool unchanged = sources.size() == old.size();

        for (std::size_t i = 0; unchanged && i < sources.size(); ++i)
            unchanged = sources[i].old == (int) i;

        if (unchanged)
            return nullptr;

        auto fresh = std::make_shared<Descriptions>();
        fresh->reserve (sources.size());

        for (const auto& s : sources)
            fresh->push_back (s.old >= 0 ? old[(std::size_t) s.old] : std::move (built[(std::size_t) s.built]));

        return fresh;
    }

private:
    struct Source
    {
        int old = -1;   // an index into old, or
        int built = -1; // an index into built
    };

    const juce::PluginDescription& at (int place) const
    {
        const auto& s = sources[(std::size_t) place];
        return s.old >= 0 ? old[(std::size_t) s.old] : built[(std::size_t) s.built];
    }

    /** Whether d is, field for field, the description built from entry. */
    bool matches (const juce::PluginDescription& d, const BrellinAUEntry& entry, std::uint32_t hash) const
    {
        return d.uniqueId == (int) hash && d.deprecatedUid == (int) hash && d.isInstrument == entry.isInstrument
               && d.numInputChannels == (entry.isInstrument ? 0 : 2) && d.numOutputChannels == 2 && ! d.hasSharedContainer
               && ! d.hasARAExtension && d.lastFileModTime == juce::Time() && d.lastInfoUpdateTime == juce::Time()
               && sameText (d.fileOrIdentifier, entry.identifier) && sameText (d.name, entry.name)
               && sameText (d.descriptiveName, entry.name) && sameText (d.manufacturerName, entry.manufacturer)
               && sameText (d.version, entry.version) && d.pluginFormatName == formatName
               && d.category == (entry.isInstrument ? synthCategory : effectCategory);
    }

    /** The catalog's description equal to entry's, wherever it is in the list; -1 when none is. */
    int findInOld (const BrellinAUEntry& entry, std::uint32_t hash)
    {
        if (oldByUniqueId == nullptr)
        {
            // Built at the first component that is not where it was: a registry that changed. By
            // unique id, which is the identifier's hash in every description that matches, so that
            // no text of the old entries is read for it.
            oldByUniqueId = std::make_unique<IndexTable> (old.size());

            for (std::size_t i = 0; i < old.size(); ++i)
                oldByUniqueId->insert ((std::uint32_t) old[i].uniqueId, (int) i);
        }

        return oldByUniqueId->find (hash, [&] (int i) { return matches (old[(std::size_t) i], entry, hash); });
    }

    juce::PluginDescription describe (const BrellinAUEntry& entry, std::uint32_t hash)
    {
        juce::PluginDescription d;
        d.fileOrIdentifier = textOf (entry.identifier);
        d.name = entry.name == entry.identifier ? d.fileOrIdentifier : textOf (entry.name);
        d.descriptiveName = d.name;
        d.pluginFormatName = formatName;
        d.category = entry.isInstrument ? synthCategory : effectCategory;
        d.manufacturerName = sharedTexts.get (entry.manufacturer);
        d.version = sharedTexts.get (entry.version);
        d.lastFileModTime = {};
        d.lastInfoUpdateTime = {};
        d.uniqueId = d.deprecatedUid = (int) hash;
        d.isInstrument = entry.isInstrument;
        d.numInputChannels = entry.isInstrument ? 0 : 2;
        d.numOutputChannels = 2;
        d.hasSharedContainer = false;
        d.hasARAExtension = false;
        return d;
    }

    // Texts every description shares, and those that many do.
    const juce::String formatName { "AudioUnit" }, synthCategory { "Synth" }, effectCategory { "Effect" };
    SharedTexts sharedTexts;

    const std::shared_ptr<const Descriptions> before; // keeps old alive
    const Descriptions& old;
    std::unique_ptr<IndexTable> oldByUniqueId; // made only when a component is not in its old place
    IndexTable placed;                           // the places in sources, by identifier
    std::vector<Source> sources;                 // the new list, place by place
    Descriptions built;                          // descriptions the catalog did not hold
};
} // namespace

void HostCatalog::refreshAudioUnits()
{
    std::shared_ptr<const Descriptions> replaced;

    {
        AudioUnitList audioUnits (enumeratedOf ("AudioUnit"));
        const auto add = [&audioUnits] (const BrellinAUEntry& entry) { audioUnits.add (entry); };

        collect (audioUnitRegistry, platform::musicDeviceType, true, add);
        collect (audioUnitRegistry, platform::effectType, false, add);
        collect (audioUnitRegistry, platform::musicEffectType, false, add);

        if (auto fresh = audioUnits.result(); fresh != nullptr)
            replaced = setEnumerated ("AudioUnit", std::move (fresh));
    } // its own hold on the replaced entries goes here, before the worker's

    sendChangeMessage();
    askWorkerToSave (std::move (replaced));
}
} // namespace brellin
