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

juce::String audioUnitIdentifier (const AudioComponentCodes& codes)
{
    const auto* prefix = codes.type == musicDeviceType ? "Synths/" : "Effects/";
    return "AudioUnit:" + juce::String (prefix) + fourCCToString (codes.type) + ","
           + fourCCToString (codes.subtype) + "," + fourCCToString (codes.manufacturer);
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
    entries.push_back (std::move (entry));
    positions[&entries.back()] = entries.size() - 1;
}

void StandInAudioUnits::clear()
{
    const std::lock_guard<std::mutex> lock (mutex);
    entries.clear();
    positions.clear();
}

StandInAudioUnits::InstanceFactory StandInAudioUnits::factoryFor (const juce::String& identifier) const
{
    const std::lock_guard<std::mutex> lock (mutex);

    for (const auto& e : entries)
        if (e.descriptionReadable && audioUnitIdentifier (e.codes) == identifier)
            return e.factory;

    return {};
}

bool StandInAudioUnits::contains (const juce::String& identifier) const
{
    const std::lock_guard<std::mutex> lock (mutex);

    for (const auto& e : entries)
        if (e.descriptionReadable && audioUnitIdentifier (e.codes) == identifier)
            return true;

    return false;
}

AudioUnitRegistry::Component StandInAudioUnits::findNext (Component previous, std::uint32_t type) const
{
    const std::lock_guard<std::mutex> lock (mutex);
    auto it = entries.begin();

    if (previous != nullptr)
    {
        const auto found = positions.find (static_cast<const Entry*> (previous));
        it = found == positions.end() ? entries.end() : entries.begin() + (std::ptrdiff_t) found->second + 1;
    }

    for (; it != entries.end(); ++it)
        if (it->codes.type == type)
            return &*it;

    return nullptr;
}

bool StandInAudioUnits::getDescription (Component c, AudioComponentCodes& codes) const
{
    const auto& e = *static_cast<const Entry*> (c);

    if (! e.descriptionReadable)
        return false;

    codes = e.codes;
    return true;
}

bool StandInAudioUnits::copyName (Component c, char* buffer, std::size_t bufferSize) const
{
    const auto& e = *static_cast<const Entry*> (c);

    if (! e.name.has_value() || e.name->size() + 1 > bufferSize)
        return false;

    std::memcpy (buffer, e.name->c_str(), e.name->size() + 1);
    return true;
}

bool StandInAudioUnits::getVersion (Component c, std::uint32_t& version) const
{
    const auto& e = *static_cast<const Entry*> (c);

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
