// Copying state blocks without handing memcpy null pointers: JUCE's MemoryBlock assignment does
// that for an empty block, which the undefined-behaviour sanitizer rightly rejects.
#pragma once

#include <juce_core/juce_core.h>

namespace brellin
{
/** dest = source. */
inline void copyBlock (juce::MemoryBlock& dest, const juce::MemoryBlock& source)
{
    if (source.isEmpty())
        dest.reset();
    else
        dest = source;
}
} // namespace brellin
