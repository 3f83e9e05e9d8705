// Where the VST3 scan finds its bundles: the scan folders searched by Brellin itself, so that
// links to folders are followed once each and a bundle reached through several paths is listed
// once, whatever the folders hold (links to themselves, to their parents, to /). Used by the
// catalog's scan thread.
#pragma once

#include <juce_core/juce_core.h>

#include <functional>

namespace brellin
{
/** The VST3 bundles (*.vst3) in folders and their subfolders: the folders in their order, the
    entries of each by name; each bundle once, where it is first met, under its own name rather
    than a link's where the search meets both (on Linux its module is named after it). A folder is entered
    once (by its path with every link resolved), never when it holds a folder being searched (a
    link to "." or "..", to /, or to another scan folder, which is searched under its own path),
    and a bundle is not searched inside. shouldStop is asked before each entry; once it answers
    true the search ends with what it has found. Any thread. */
juce::StringArray findVst3Bundles (const juce::FileSearchPath& folders, const std::function<bool()>& shouldStop);
} // namespace brellin
