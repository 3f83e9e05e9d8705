#include "platform/LazyLv2Format.h"

#include <cstdlib>

namespace brellin::platform
{
juce::FileSearchPath lv2SearchPath (juce::FileSearchPath defaultFolders)
{
    auto path = std::move (defaultFolders);

    if (const auto* env = std::getenv ("LV2_PATH"); env != nullptr)
        for (const auto& folder : juce::StringArray::fromTokens (juce::String::fromUTF8 (env), ":", ""))
            if (folder.trim().isNotEmpty())
                path.addIfNotAlreadyThere (juce::File::getCurrentWorkingDirectory().getChildFile (folder.trim()));

    return path;
}

juce::FileSearchPath lv2PathFoldersBeyond (const juce::FileSearchPath& defaultFolders)
{
    const auto all = lv2SearchPath (defaultFolders);
    juce::FileSearchPath extra;

    for (int i = defaultFolders.getNumPaths(); i < all.getNumPaths(); ++i)
        extra.add (all[i]);

    return extra;
}
} // namespace brellin::platform

#if JUCE_PLUGINHOST_LV2

namespace brellin::platform
{
bool LazyLv2Format::isLoaded() const
{
    const std::lock_guard<std::mutex> lock (creationLock);
    return inner != nullptr;
}

juce::LV2PluginFormat& LazyLv2Format::format()
{
    const std::lock_guard<std::mutex> lock (creationLock);

    if (inner == nullptr)
    {
        inner = std::make_unique<juce::LV2PluginFormat>(); // reads JUCE's default folders

        // Then only what LV2_PATH adds: a bundle read twice is reloaded, with a warning per plug-in.
        if (const auto extra = lv2PathFoldersBeyond (inner->getDefaultLocationsToSearch()); extra.getNumPaths() > 0)
            inner->searchPathsForPlugins (extra, true, false);
    }

    return *inner;
}

void LazyLv2Format::findAllTypesForFile (juce::OwnedArray<juce::PluginDescription>& results, const juce::String& id)
{
    format().findAllTypesForFile (results, id);
}

bool LazyLv2Format::fileMightContainThisPluginType (const juce::String& id)
{
    // A URI's scheme: a letter, then letters, digits, '+', '-' or '.', then a colon (what serd's
    // serd_uri_string_has_scheme checks for JUCE's format).
    const auto scheme = id.upToFirstOccurrenceOf (":", false, false);

    return id.contains (":") && scheme.isNotEmpty() && juce::CharacterFunctions::isLetter (scheme[0])
           && scheme.containsOnly ("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789+-.");
}

juce::String LazyLv2Format::getNameOfPluginFromIdentifier (const juce::String& id)
{
    return format().getNameOfPluginFromIdentifier (id);
}

bool LazyLv2Format::pluginNeedsRescanning (const juce::PluginDescription& desc)
{
    return format().pluginNeedsRescanning (desc);
}

bool LazyLv2Format::doesPluginStillExist (const juce::PluginDescription& desc)
{
    return format().doesPluginStillExist (desc);
}

juce::StringArray LazyLv2Format::searchPathsForPlugins (const juce::FileSearchPath& paths, bool recursive, bool allowAsync)
{
    return format().searchPathsForPlugins (paths, recursive, allowAsync);
}

juce::FileSearchPath LazyLv2Format::getDefaultLocationsToSearch()
{
    return format().getDefaultLocationsToSearch();
}

void LazyLv2Format::createPluginInstance (const juce::PluginDescription& desc, double initialSampleRate,
                                          int initialBufferSize, PluginCreationCallback callback)
{
    // On the message thread JUCE's LV2 format creates synchronously.
    juce::String error;
    auto created = format().createInstanceFromDescription (desc, initialSampleRate, initialBufferSize, error);
    callback (std::move (created), error);
}
} // namespace brellin::platform

#endif
