// Showing a folder in the system's file browser. The folder's path is handed over as data, never
// as part of a command line: no shell ever reads it.
#pragma once

#include <juce_core/juce_core.h>

namespace brellin::platform
{
/** Asks the system's file browser to show folder; false when folder is not a directory or the
    request could not be started. What the file browser then does is up to it. Message thread. */
bool openFolder (const juce::File& folder);
} // namespace brellin::platform
