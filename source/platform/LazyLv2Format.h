// The LV2 format as a processor's format manager holds it: JUCE's LV2PluginFormat, made on first
// use. Each LV2PluginFormat builds a lilv world and reads every installed bundle's manifest (about
// 15 ms and half a MB each), which a processor that never hosts an LV2 plug-in need not pay.
// It finds plug-ins in LV2_PATH's folders as well as JUCE's defaults, as the catalog lists them.
// Owned by its format manager; the inner format is made once, under a lock, by whichever thread
// first needs it, and is then used as that thread's caller would use JUCE's own.
#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

namespace brellin::platform
{
/** Where LV2 bundles are looked for: the given default folders, then the folders of LV2_PATH
    (colon-separated) when it is set. Any thread. */
juce::FileSearchPath lv2SearchPath (juce::FileSearchPath defaultFolders);
/** The folders lv2SearchPath adds to the default ones. */
juce::FileSearchPath lv2PathFoldersBeyond (const juce::FileSearchPath& defaultFolders);

} // namespace brellin::platform

#if JUCE_PLUGINHOST_LV2

    #include <memory>
    #include <mutex>

namespace brellin::platform
{
class LazyLv2Format final : public juce::AudioPluginFormat
{
public:
    LazyLv2Format() = default;

    /** Whether the lilv world has been made yet. Any thread. */
    bool isLoaded() const;

    juce::String getName() const override { return juce::LV2PluginFormat::getFormatName(); }
    void findAllTypesForFile (juce::OwnedArray<juce::PluginDescription>&, const juce::String& fileOrIdentifier) override;
    /** Whether the text looks like a URI, as JUCE's format decides, without making the world. */
    bool fileMightContainThisPluginType (const juce::String& fileOrIdentifier) override;
    juce::String getNameOfPluginFromIdentifier (const juce::String& fileOrIdentifier) override;
    bool pluginNeedsRescanning (const juce::PluginDescription&) override;
    bool doesPluginStillExist (const juce::PluginDescription&) override;
    bool canScanForPlugins() const override { return true; }
    bool isTrivialToScan() const override { return true; }
    juce::StringArray searchPathsForPlugins (const juce::FileSearchPath&, bool recursive,
                                             bool allowPluginsWhichRequireAsynchronousInstantiation = false) override;
    juce::FileSearchPath getDefaultLocationsToSearch() override;

private:
    bool requiresUnblockedMessageThreadDuringCreation (const juce::PluginDescription&) const override { return false; }
    /** The message thread (JUCE's asynchronous creation delivers it there). */
    void createPluginInstance (const juce::PluginDescription&, double initialSampleRate, int initialBufferSize,
                               PluginCreationCallback) override;

    juce::LV2PluginFormat& format();

    mutable std::mutex creationLock;
    std::unique_ptr<juce::LV2PluginFormat> inner;

    JUCE_DECLARE_NON_COPYABLE (LazyLv2Format)
};
} // namespace brellin::platform

#endif
