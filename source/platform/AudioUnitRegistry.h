// The system's Audio Component registry, reduced to what the Audio Unit enumeration needs, and
// the enumeration itself: each component described from the registry's own data, never opened.
// Audio Units exist only on macOS, where the registry is AudioToolbox's; the product compiles
// these files there only. The tests compile them with a registry of their own (tests/support).
#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <cstdint>
#include <mutex>
#include <unordered_map>

namespace brellin::platform
{
/** Four-character codes of one component. */
struct AudioComponentCodes
{
    std::uint32_t type = 0, subtype = 0, manufacturer = 0;
};

constexpr std::uint32_t fourCC (const char (&code)[5]) noexcept
{
    return (std::uint32_t (std::uint8_t (code[0])) << 24) | (std::uint32_t (std::uint8_t (code[1])) << 16)
           | (std::uint32_t (std::uint8_t (code[2])) << 8) | std::uint32_t (std::uint8_t (code[3]));
}

inline constexpr std::uint32_t musicDeviceType = fourCC ("aumu");
inline constexpr std::uint32_t effectType = fourCC ("aufx");
inline constexpr std::uint32_t musicEffectType = fourCC ("aumf");

/** A code as text: its bytes from the most significant down, each byte one code point, up to its first zero byte. */
juce::String fourCCToString (std::uint32_t code);

/** The identifier of a component in the catalog and for the Audio Unit format: "AudioUnit:" +
    category prefix ("Synths/" for a music device, "Effects/" otherwise) + type + "," + subtype +
    "," + manufacturer. The only place such identifiers are built. */
juce::String audioUnitIdentifier (const AudioComponentCodes& codes);

/** The registry. Calls are made on the calling thread. */
class AudioUnitRegistry
{
public:
    using Component = const void*;

    virtual ~AudioUnitRegistry() = default;

    /** The next registered component of this type after previous (null to start); null after the last. */
    virtual Component findNext (Component previous, std::uint32_t type) const = 0;
    /** False when the component's description cannot be read. */
    virtual bool getDescription (Component, AudioComponentCodes&) const = 0;
    /** The name as NUL-terminated UTF-8 into buffer; false when there is none or it does not fit. */
    virtual bool copyName (Component, char* buffer, std::size_t bufferSize) const = 0;
    /** Major in bits 16-31, minor in 8-15, dot release in 0-7; false when the component has none. */
    virtual bool getVersion (Component, std::uint32_t& version) const = 0;
};

#if JUCE_MAC
/** AudioToolbox's registry. */
AudioUnitRegistry& systemAudioUnitRegistry();
#endif

/** The enumeration an Audio Unit format offers a catalog, as JUCE's scanners use a format: walk()
    is its searchPathsForPlugins (the identifiers of the music devices, then of the effects and
    the music effects, in the registry's order; a component whose description cannot be read is
    left out) and describe() its findAllTypesForFile for one of them. One walk, one pass over the
    registry; each description is built from that component's own data (name split at its first
    ": " into maker and product, version as "major.minor.dot", category, channels, unique id). */
class AudioUnitListing
{
public:
    explicit AudioUnitListing (const AudioUnitRegistry& source) : registry (source) {}

    juce::StringArray walk();
    /** Adds the description of the last walk's component with this identifier (the later one,
        for two with the same codes); false when the last walk found none. */
    bool describe (const juce::String& identifier, juce::OwnedArray<juce::PluginDescription>& results) const;

private:
    struct Found
    {
        AudioUnitRegistry::Component component = nullptr;
        bool isInstrument = false; // found among the music devices
    };

    const AudioUnitRegistry& registry;
    mutable std::mutex mutex;
    std::unordered_map<juce::String, Found> walked; // guarded by mutex; the last walk's components, by identifier
};
} // namespace brellin::platform
