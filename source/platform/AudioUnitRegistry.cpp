#include "platform/AudioUnitRegistry.h"

#include <cstring>

namespace brellin::platform
{
juce::String fourCCToString (std::uint32_t code)
{
    juce::String text;

    for (int shift = 24; shift >= 0; shift -= 8)
    {
        const auto byte = (juce::juce_wchar) ((code >> shift) & 0xffu);

        if (byte == 0)
            break;

        text += juce::String::charToString (byte);
    }

    return text;
}

namespace
{
/** Appends code as fourCCToString writes it, in UTF-8 (a byte of 0x80 or more takes two). */
char* writeFourCC (char* out, std::uint32_t code) noexcept
{
    for (int shift = 24; shift >= 0; shift -= 8)
    {
        const auto byte = (std::uint8_t) ((code >> shift) & 0xffu);

        if (byte == 0)
            break;

        if (byte < 0x80)
        {
            *out++ = (char) byte;
        }
        else
        {
            *out++ = (char) (0xc0 | (byte >> 6));
            *out++ = (char) (0x80 | (byte & 0x3f));
        }
    }

    return out;
}

template <std::size_t size>
char* writeText (char* out, const char (&text)[size]) noexcept
{
    std::memcpy (out, text, size - 1);
    return out + size - 1;
}
} // namespace

std::size_t writeAudioUnitIdentifier (const AudioComponentCodes& codes, char (&text)[audioUnitIdentifierBytes]) noexcept
{
    auto* out = writeText (text, "AudioUnit:");
    out = codes.type == musicDeviceType ? writeText (out, "Synths/") : writeText (out, "Effects/");
    out = writeFourCC (out, codes.type);
    *out++ = ',';
    out = writeFourCC (out, codes.subtype);
    *out++ = ',';
    out = writeFourCC (out, codes.manufacturer);
    *out = 0;
    return (std::size_t) (out - text);
}

juce::String audioUnitIdentifier (const AudioComponentCodes& codes)
{
    char text[audioUnitIdentifierBytes];
    writeAudioUnitIdentifier (codes, text);
    return juce::String::fromUTF8 (text);
}

//==============================================================================
StandInAudioUnits& StandInAudioUnits::instance()
{
    static StandInAudioUnits registry;
    return registry;
}

void StandInAudioUnits::add (Entry entry)
{
    const std::lock_guard<std::mutex> lock (mutex);
    entries.push_back ({ std::move (entry), entries.size() });
}

void StandInAudioUnits::clear()
{
    const std::lock_guard<std::mutex> lock (mutex);
    entries.clear();
}

StandInAudioUnits::InstanceFactory StandInAudioUnits::factoryFor (const juce::String& identifier) const
{
    const std::lock_guard<std::mutex> lock (mutex);

    for (const auto& stored : entries)
        if (stored.entry.descriptionReadable && audioUnitIdentifier (stored.entry.codes) == identifier)
            return stored.entry.factory;

    return {};
}

bool StandInAudioUnits::contains (const juce::String& identifier) const
{
    const std::lock_guard<std::mutex> lock (mutex);

    for (const auto& stored : entries)
        if (stored.entry.descriptionReadable && audioUnitIdentifier (stored.entry.codes) == identifier)
            return true;

    return false;
}

AudioUnitRegistry::Component StandInAudioUnits::findNext (Component previous, std::uint32_t type) const
{
    const std::lock_guard<std::mutex> lock (mutex);
    auto it = entries.begin();

    if (previous != nullptr)
        it += (std::ptrdiff_t) static_cast<const Stored*> (previous)->position + 1;

    for (; it != entries.end(); ++it)
        if (it->entry.codes.type == type)
            return &*it;

    return nullptr;
}

bool StandInAudioUnits::getDescription (Component c, AudioComponentCodes& codes) const
{
    const auto& e = entryOf (c);

    if (! e.descriptionReadable)
        return false;

    codes = e.codes;
    return true;
}

bool StandInAudioUnits::copyName (Component c, char* buffer, std::size_t bufferSize) const
{
    const auto& e = entryOf (c);

    if (! e.name.has_value() || e.name->size() + 1 > bufferSize)
        return false;

    std::memcpy (buffer, e.name->c_str(), e.name->size() + 1);
    return true;
}

bool StandInAudioUnits::getVersion (Component c, std::uint32_t& version) const
{
    const auto& e = entryOf (c);

    if (! e.version.has_value())
        return false;

    version = *e.version;
    return true;
}

#if ! JUCE_MAC
AudioUnitRegistry& systemAudioUnitRegistry()
{
    return StandInAudioUnits::instance();
}
#endif
} // namespace brellin::platform
