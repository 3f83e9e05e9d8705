// The project state block: one "BRELLIN" XML document in the framework's binary XML form, which the
// DAW keeps in its project and a preset file holds byte for byte. Writing it, checking it and
// reading it back live here only; the processor, the tools, the fuzz targets and the tests use it.
#pragma once

#include "engine/SlotValues.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <memory>
#include <optional>

namespace brellin
{
/** A block's "PLUGIN" element and "STATE" text as they came. Brellin writes them back unchanged
    while the plug-in they name is not hosted (its load still runs, or it could not be hosted), so
    that a project opened where that plug-in is missing keeps it and its settings. */
struct PluginElements
{
    std::shared_ptr<const juce::XmlElement> plugin; // its attributes; never a child
    std::optional<juce::String> stateText;          // none when the block had no "STATE"

    bool isEmpty() const noexcept { return plugin == nullptr; }
};

struct ProjectState
{
    bool windowMode = false;
    juce::String presetName;
    /** The hosted plug-in runs in a process of its own ("PROTETTO"): the root's isolated="1",
        written only when set. A block without it (every block before it existed) runs it in the
        DAW's process, and a Brellin that does not know it ignores it. */
    bool isolated = false;
    /** The hosted (or pending) plug-in; written only when hasPlugin. On reading, an empty
        description when the document names none. */
    bool hasPlugin = false;
    juce::PluginDescription plugin;
    juce::MemoryBlock pluginState;
    /** What the block held for the plug-in, set by readProjectState when it names one; when set,
        writeProjectState writes it in place of plugin and pluginState. */
    PluginElements asRead;
    /** The slots' values; absent in blocks written before they were kept (1.0.1). */
    std::optional<SlotValues> slots;
    /** The status line Brellin shows while a load runs or after one failed, for the DAW's side
        of a block: written when not empty, never read back. */
    juce::String status;
};

/** The longest preset name a block gives back, in UTF-8 bytes, as a file system takes a file name. */
inline constexpr size_t maxPresetNameBytes = 255;

/** The block for state, as copyXmlToBinary writes it. Any thread. */
juce::MemoryBlock writeProjectState (const ProjectState&);

/** The state in a block, or nothing for a block that is not one of ours or that the framework's
    XML reader could not take safely (too deep, a DTD, malformed UTF-8, stray processing
    instructions, open references). A hosted plug-in's state that is itself such an XML block is
    dropped too. Any thread. */
std::optional<ProjectState> readProjectState (const void* data, int sizeInBytes);
} // namespace brellin
