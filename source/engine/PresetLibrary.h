// Preset files: one ".brellin" file per preset, holding exactly a project state block, in one
// folder per build variant under the user's Documents. Message thread (they are the user's files).
#pragma once

#include <juce_core/juce_core.h>

#include <optional>

namespace brellin
{
class PresetLibrary final
{
public:
    /** Documents/"Brellin Preset"/subfolder ("Effetti" or "Strumenti"). */
    explicit PresetLibrary (const juce::String& subfolder);

    /** The folder, created if missing. */
    juce::File folder() const;

    /** The name (trimmed) as a legal file name that fits the file system's 255 bytes, or empty. */
    static juce::String fileNameFor (const juce::String& name);

    /** Writes block as the preset fileName, whole or not at all; true when it was written. */
    bool write (const juce::String& fileName, const juce::MemoryBlock& block) const;

    /** A preset file's bytes; nothing for a missing, empty or oversized (over 2 GB) file. */
    static std::optional<juce::MemoryBlock> read (const juce::File&);

    /** The presets, by name without regard to case. Listing them also removes what saves killed
        before their move left behind: done when the user looks, not at every processor's start. */
    juce::Array<juce::File> files() const;

    static constexpr const char* extension = ".brellin";

private:
    /** Removes what saves killed before their move left in the folder, if there is one. */
    void removeStaleTemporaryFiles() const;

    const juce::String subfolder;
};
} // namespace brellin
