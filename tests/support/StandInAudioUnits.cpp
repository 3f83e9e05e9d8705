/*
 * Keeps a mutex-guarded list of fake audio components and offers it to the host through a plug-in
 * format. Tests add entries, the listing walks them by type and reads their codes, names and
 * versions, and creation looks up a factory by identifier and runs it. The handles passed around
 * during a walk point straight at the stored elements, so a walk must not overlap a clear().
 */
#include "support/StandInAudioUnits.h"

#include <cstring>

namespace brellin::test
{
StandInAudioUnits& StandInAudioUnits::instance()
{
    static StandInAudioUnits registry;
    return registry;
}

void StandInAudioUnits::add (Entry entry)
{
    const std::lock_guard<std::mutex> lock (mutex);
    // The size is read before the element goes in, so the first entry gets position 0. Entries are
    // only appended or all cleared, which keeps each position equal to its index.
    entries.push_back ({ std::move (entry), entries.size() });
}

void StandInAudioUnits::clear()
{
    const std::lock_guard<std::mutex> lock (mutex);
    entries.clear();
}

// The first match wins if two entries share an identifier. The factory is returned as a copy, so
// it runs after the mutex is released and may itself use the registry without deadlocking.
StandInAudioUnits::InstanceFactory StandInAudioUnits::factoryFor (const juce::String& identifier) const
{
    const std::lock_guard<std::mutex> lock (mutex);

    for (const auto& stored : entries)
        if (stored.entry.descriptionReadable && platform::audioUnitIdentifier (stored.entry.codes) == identifier)
            return stored.entry.factory;

    return {};
}

// Looks at the codes only: a component without a factory is still present, though it cannot be
// created.
bool StandInAudioUnits::contains (const juce::String& identifier) const
{
    const std::lock_guard<std::mutex> lock (mutex);

    for (const auto& stored : entries)
        if (stored.entry.descriptionReadable && platform::audioUnitIdentifier (stored.entry.codes) == identifier)
            return true;

    return false;
}

platform::AudioUnitRegistry::Component StandInAudioUnits::findNext (Component previous, std::uint32_t type) const
{
    const std::lock_guard<std::mutex> lock (mutex);
    auto it = entries.begin();

    // After the component at position 2 the search resumes at index 3; a null previous starts from
    // the beginning.
    if (previous != nullptr)
        it += (std::ptrdiff_t) static_cast<const Stored*> (previous)->position + 1;

    // Unreadable entries are handed out too; the walker learns of them when getDescription returns
    // false.
    for (; it != entries.end(); ++it)
        if (it->entry.codes.type == type)
            return &*it;

    return nullptr;
}

bool StandInAudioUnits::getDescription (Component c, platform::AudioComponentCodes& codes) const
{
    // No lock is needed to read an entry: it is not modified once stored, and appending to a deque
    // does not move existing elements.
    const auto& e = entryOf (c);

    if (! e.descriptionReadable)
        return false;

    codes = e.codes;
    return true;
}

bool StandInAudioUnits::copyName (Component c, char* buffer, std::size_t bufferSize) const
{
    const auto& e = entryOf (c);

    // The terminator needs room as well: a name of 5 characters needs a buffer of 6. One that does
    // not fit fails and leaves the buffer untouched, rather than being cut short.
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

//==============================================================================
StandInAudioUnitFormat::StandInAudioUnitFormat (const StandInAudioUnits& source) : registry (source), listing (source) {}

void StandInAudioUnitFormat::findAllTypesForFile (juce::OwnedArray<juce::PluginDescription>& results, const juce::String& fileOrIdentifier)
{
    listing.describe (fileOrIdentifier, results);
}

bool StandInAudioUnitFormat::fileMightContainThisPluginType (const juce::String& fileOrIdentifier)
{
    // Judges the text alone, without asking the registry. The prefix is case-sensitive, the
    // extension is not.
    return fileOrIdentifier.startsWith ("AudioUnit:") || fileOrIdentifier.endsWithIgnoreCase (".component");
}

bool StandInAudioUnitFormat::doesPluginStillExist (const juce::PluginDescription& desc)
{
    return registry.contains (desc.fileOrIdentifier);
}

void StandInAudioUnitFormat::createPluginInstance (const juce::PluginDescription& desc, double initialSampleRate,
                                                   int initialBufferSize, PluginCreationCallback callback)
{
    std::unique_ptr<juce::AudioPluginInstance> created;

    if (auto factory = registry.factoryFor (desc.fileOrIdentifier))
        created = factory();

    // Covers both a missing factory and one that returned null.
    if (created == nullptr)
    {
        callback (nullptr, unavailableError);
        return;
    }

    // Only records rate and block size; preparing the instance is left to whoever receives it. The
    // callback runs before this method returns.
    created->setRateAndBufferSizeDetails (initialSampleRate, initialBufferSize);
    callback (std::move (created), {});
}

juce::AudioPluginFormat* makeStandInAudioUnitFormat()
{
    return new StandInAudioUnitFormat();
}
} // namespace brellin::test
