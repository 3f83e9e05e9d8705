// The system's Audio Component registry, reduced to what the catalog's enumeration needs.
// On macOS it reads AudioToolbox; elsewhere it reads the in-process stand-in below, which tests
// fill with components (Audio Units exist only on macOS).
#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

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

/** Room for the longest identifier as UTF-8: "AudioUnit:Effects/", three codes of four two-byte
    characters, two commas and the NUL. */
inline constexpr std::size_t audioUnitIdentifierBytes = 18 + 3 * 8 + 2 + 1;

/** audioUnitIdentifier's text as NUL-terminated UTF-8 into text, without allocating (the catalog's
    refresh builds one per component); returns its length in bytes. */
std::size_t writeAudioUnitIdentifier (const AudioComponentCodes& codes, char (&text)[audioUnitIdentifierBytes]) noexcept;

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

/** The registry of this platform: AudioToolbox's on macOS, the stand-in's instance elsewhere.
    The catalog is handed it unless a test hands its own. */
AudioUnitRegistry& systemAudioUnitRegistry();

//==============================================================================
/** In-process Audio Component registry used where the platform has none. Filled by tests: the
    process's instance() (which the stand-in format creates instances from), or one of a test's own
    handed to a catalog. */
class StandInAudioUnits final : public AudioUnitRegistry
{
public:
    using InstanceFactory = std::function<std::unique_ptr<juce::AudioPluginInstance>()>;

    struct Entry
    {
        AudioComponentCodes codes;
        bool descriptionReadable = true;
        std::optional<std::string> name; // none: the registry gives no name
        std::optional<std::uint32_t> version;
        InstanceFactory factory; // none: the stand-in format cannot create it
    };

    StandInAudioUnits() = default;

    static StandInAudioUnits& instance();

    void add (Entry entry);
    /** Empties the registry; the components handed out before are invalid from then on. */
    void clear();

    /** The factory of the component with this identifier, or an empty function. */
    InstanceFactory factoryFor (const juce::String& identifier) const;
    bool contains (const juce::String& identifier) const;

    Component findNext (Component previous, std::uint32_t type) const override;
    bool getDescription (Component, AudioComponentCodes&) const override;
    bool copyName (Component, char* buffer, std::size_t bufferSize) const override;
    bool getVersion (Component, std::uint32_t& version) const override;

private:
    /** An entry and its place, so that a walk goes on from a component at once, as the system's does. */
    struct Stored
    {
        Entry entry;
        std::size_t position = 0;
    };

    static const Entry& entryOf (Component c) { return static_cast<const Stored*> (c)->entry; }

    mutable std::mutex mutex;
    std::deque<Stored> entries; // a deque: Component handles are the addresses of its elements and must stay put
};
} // namespace brellin::platform
