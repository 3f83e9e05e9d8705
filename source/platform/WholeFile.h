// Files with user data are replaced whole or not at all.
#pragma once

#include <juce_core/juce_core.h>

namespace brellin::platform
{
/** Replaces target with bytes through a hidden temporary file next to it, which reaches the disk
    before it is moved over the target (and the folder after the move): true when it was. On
    failure the old file is left as it was. */
bool replaceFileWhole (const juce::File& target, const void* bytes, size_t size);

/** Removes what a replace killed before its move left behind in folder: hidden temporary files of
    the given extension (".xml", ".brellin") not touched for minAgeMs, so that a write still under
    way in another process is left alone. */
void removeStaleTemporaryFiles (const juce::File& folder, const juce::String& extension, juce::int64 minAgeMs = 60000);
} // namespace brellin::platform
