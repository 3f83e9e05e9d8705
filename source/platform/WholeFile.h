// Files with user data are replaced whole or not at all.
#pragma once

#include <juce_core/juce_core.h>

namespace brellin::platform
{
/** Replaces target with bytes through a hidden temporary file next to it, moved over the target
    only once every byte is on disk; true when it was. On failure the old file is left as it was. */
bool replaceFileWhole (const juce::File& target, const void* bytes, size_t size);
} // namespace brellin::platform
