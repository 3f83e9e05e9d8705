// Brellin's own builds are never offered for hosting: they would only host one another.
#pragma once

#include <juce_core/juce_core.h>

namespace brellin
{
/** Whether a plug-in's name, or a bundle's file name, is one of Brellin's own builds. Any thread. */
inline bool isOwnBuild (const juce::String& name)
{
    return name.startsWith ("Brellin");
}
} // namespace brellin
