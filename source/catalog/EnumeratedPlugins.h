// The plug-ins that enumeration rebuilds whole (Audio Units and LV2 plug-ins), one list per
// format, kept apart from the catalog's KnownPluginList, whose insertions and removals each walk
// the whole list. Each format's entries are one list that is never changed once handed over,
// only replaced, so that readers copy a pointer under the lock and walk the entries after it, and
// a refresh that finds the same entries keeps the list it has.
//
// Threads: any. `lock` guards `formats`, and is taken alone: no other lock is taken while it is
// held, and callers destroy the lists handed back with it let go.
#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <memory>
#include <vector>

namespace brellin
{
class EnumeratedPlugins final
{
public:
    using Descriptions = std::vector<juce::PluginDescription>;

    static constexpr const char* audioUnitFormatName = "AudioUnit";

    /** The formats whose entries are kept here, not in the catalog's list. */
    static bool isEnumeratedFormat (const juce::String& formatName);

    EnumeratedPlugins() = default;

    /** Replaces every entry of that format by fresh (those of other formats and Brellin's own
        builds left out), in one pass, and returns the ones they replace. */
    std::shared_ptr<const Descriptions> replace (const juce::String& formatName, Descriptions fresh);
    /** Makes these the format's entries, as they are (null: none), and returns the ones they replace. */
    std::shared_ptr<const Descriptions> set (const juce::String& formatName, std::shared_ptr<const Descriptions> entries);
    /** Every format's entries now, in the order the formats first came; walked without a lock. */
    std::vector<std::shared_ptr<const Descriptions>> lists() const;
    /** All of them, copied, in that order. */
    Descriptions entries() const;

private:
    struct Format
    {
        juce::String name;
        std::shared_ptr<const Descriptions> entries;
    };

    mutable juce::CriticalSection lock;
    std::vector<Format> formats; // guarded by lock

    JUCE_DECLARE_NON_COPYABLE (EnumeratedPlugins)
};
} // namespace brellin
