// The LV2 format as a processor's format manager holds it: JUCE's LV2PluginFormat, made on first
// use and shared by every LazyLv2Format of the process. Each LV2PluginFormat builds a lilv world
// and reads every installed bundle's manifest (some 8 ms and 770 kB); one world serves every
// processor, and a processor that never hosts an LV2 plug-in does not make it. It finds plug-ins
// in LV2_PATH's folders as well as JUCE's defaults, as the catalog lists them.
//
// The world is built once, by whichever thread first needs it, or ahead of need on a thread of its
// own (prepareInBackground); it goes when the last LazyLv2Format does (and the last instance made
// from it, which holds the world itself).
//
// lilv's world is not thread-safe, and the instances made from it use it after instantiation:
// JUCE 7.0.5's LV2 instance makes lilv nodes in prepareToPlay (its plug-in is re-instantiated),
// getStateInformation, setStateInformation and the program calls, and its editor in
// createEditor; processBlock, releaseResources, the parameters and the destructor make none.
// JUCE asks for the message thread in all of those but prepareToPlay, and the processor calls
// prepareToPlay and getStateInformation holding the message-manager lock (the VST3 hosting needs
// it too). So every use of the shared world runs on the message thread or under the
// message-manager lock, and no two run at once; this format's own calls into the world keep to the
// same rule.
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
    LazyLv2Format();
    ~LazyLv2Format() override;

    /** Whether this format has the process's lilv world yet. Any thread. */
    bool isLoaded() const;

    /** Starts building the process's lilv world on a thread of its own, unless it is built or
        being built, so that the load that needs it does not wait as long. Any thread; returns at
        once. Only while some LazyLv2Format exists. */
    static void prepareInBackground();
    /** How many lilv worlds this process has built for LazyLv2Formats so far. Any thread. */
    static int worldsBuilt();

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
    std::shared_ptr<juce::LV2PluginFormat> inner; // the process's, once this format needs it

    JUCE_DECLARE_NON_COPYABLE (LazyLv2Format)
};
} // namespace brellin::platform

#endif
