// Audio Units for the tests on a platform that has none: an in-process component registry that
// tests fill, and a fake "AudioUnit" format over it that a catalog enumerates through (the
// product's own enumeration, platform::AudioUnitListing) and that a processor creates hosted
// instances from. The test programs put the format first in every format manager
// (useStandInAudioUnitFormat, in TestSupport.h), as the Audio Unit format is on macOS.
#pragma once

#include "platform/AudioUnitRegistry.h"

#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace brellin::test
{
class StandInAudioUnits final : public platform::AudioUnitRegistry
{
public:
    using InstanceFactory = std::function<std::unique_ptr<juce::AudioPluginInstance>()>;

    struct Entry
    {
        platform::AudioComponentCodes codes;
        bool descriptionReadable = true;
        std::optional<std::string> name; // none: the registry gives no name
        std::optional<std::uint32_t> version;
        InstanceFactory factory; // none: the format cannot create it
    };

    StandInAudioUnits() = default;

    /** The process's registry, which the formats read unless they are handed another. */
    static StandInAudioUnits& instance();

    void add (Entry entry);
    /** Empties the registry; the components handed out before are invalid from then on. */
    void clear();

    /** The factory of the component with this identifier, or an empty function. */
    InstanceFactory factoryFor (const juce::String& identifier) const;
    bool contains (const juce::String& identifier) const;

    Component findNext (Component previous, std::uint32_t type) const override;
    bool getDescription (Component, platform::AudioComponentCodes&) const override;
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

/** The fake Audio Unit format: named "AudioUnit", it accepts "AudioUnit:..." identifiers and
    ".component" paths, lists the registry's components for a catalog, finds nothing in files, and
    creates only components that carry an instance factory; any other creation fails with
    unavailableError. */
class StandInAudioUnitFormat final : public juce::AudioPluginFormat
{
public:
    static constexpr const char* unavailableError = "Audio Unit non disponibile su questo sistema";

    explicit StandInAudioUnitFormat (const StandInAudioUnits& registry = StandInAudioUnits::instance());

    juce::String getName() const override { return "AudioUnit"; }

    void findAllTypesForFile (juce::OwnedArray<juce::PluginDescription>&, const juce::String&) override;
    bool fileMightContainThisPluginType (const juce::String& fileOrIdentifier) override;
    juce::String getNameOfPluginFromIdentifier (const juce::String& fileOrIdentifier) override { return fileOrIdentifier; }
    bool pluginNeedsRescanning (const juce::PluginDescription&) override { return false; }
    bool doesPluginStillExist (const juce::PluginDescription&) override;
    bool canScanForPlugins() const override { return false; }
    bool isTrivialToScan() const override { return true; }
    juce::StringArray searchPathsForPlugins (const juce::FileSearchPath&, bool, bool) override { return listing.walk(); }
    juce::FileSearchPath getDefaultLocationsToSearch() override { return {}; }

private:
    void createPluginInstance (const juce::PluginDescription&, double initialSampleRate, int initialBufferSize,
                               PluginCreationCallback) override;
    bool requiresUnblockedMessageThreadDuringCreation (const juce::PluginDescription&) const override { return false; }

    const StandInAudioUnits& registry;
    platform::AudioUnitListing listing;
};

/** A StandInAudioUnitFormat over the process's registry, for PluginFormatsTestSeam::putFirst. */
juce::AudioPluginFormat* makeStandInAudioUnitFormat();
} // namespace brellin::test
