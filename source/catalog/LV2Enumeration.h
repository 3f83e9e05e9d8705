// LV2 plug-ins enter the catalog the way Audio Units do: described from their bundles' metadata
// (lilv reads the .ttl files), never by loading a plug-in's code. Describing some hundreds costs
// seconds and tens of MB, so the catalog does it on its own worker thread (HostCatalog.cpp).
#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <functional>
#include <vector>

namespace brellin::lv2
{
/** The format name LV2 descriptions carry. */
constexpr const char* formatName = "LV2";

/** Where LV2 bundles are looked for: JUCE's default folders (the format's
    getDefaultLocationsToSearch: ~/.lv2, /usr/lib/lv2 and /usr/local/lib/lv2 on Linux), then the
    folders of LV2_PATH (colon-separated) when it is set. Any thread. */
juce::FileSearchPath searchPath (juce::FileSearchPath defaultFolders);

struct Described
{
    std::vector<juce::PluginDescription> plugins; // in lilv's order
    bool complete = false;                        // false: stopped early, or no LV2 hosting in this build
};

/** Describes every LV2 plug-in of searchPath (JUCE's defaults) from metadata alone. shouldStop is asked between
    plug-ins; when it says yes the description ends at once, incomplete. Seconds for hundreds of
    plug-ins: never on the message thread or the audio thread. */
Described describeInstalled (const std::function<bool()>& shouldStop);
} // namespace brellin::lv2
