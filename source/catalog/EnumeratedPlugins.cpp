/*
 * Keeps one immutable list per format behind shared pointers, so the lock covers pointer copies
 * and swaps, not the copying or filtering of descriptions. New entries go through replace(), which
 * filters them and passes them to set() to publish; readers take pointers from lists(), and
 * entries() flattens those into one copy.
 */
#include "catalog/EnumeratedPlugins.h"

#include "catalog/LV2Enumeration.h"
#include "catalog/OwnBuilds.h"

#include <algorithm>
#include <utility>

namespace brellin
{
bool EnumeratedPlugins::isEnumeratedFormat (const juce::String& formatName)
{
    return formatName == audioUnitFormatName || formatName == lv2::formatName;
}

std::shared_ptr<const EnumeratedPlugins::Descriptions> EnumeratedPlugins::replace (const juce::String& formatName, Descriptions fresh)
{
    // Filtering finishes before set() takes the lock. With "AudioUnit" asked for, a "VST3" entry
    // in fresh is dropped.
    fresh.erase (std::remove_if (fresh.begin(), fresh.end(),
                                 [&] (const juce::PluginDescription& d) {
                                     return d.pluginFormatName != formatName || isOwnBuild (d.name);
                                 }),
                 fresh.end());

    return set (formatName, std::make_shared<const Descriptions> (std::move (fresh)));
}

std::shared_ptr<const EnumeratedPlugins::Descriptions> EnumeratedPlugins::set (const juce::String& formatName,
                                                                               std::shared_ptr<const Descriptions> entries)
{
    const juce::ScopedLock sl (lock);
    const auto it = std::find_if (formats.begin(), formats.end(), [&] (const Format& f) { return f.name == formatName; });

    // A format's first list is moved into a new slot, so the caller gets null back; later the swap
    // leaves the old list in entries.
    if (it == formats.end())
        formats.push_back ({ formatName, std::move (entries) });
    else
        std::swap (it->entries, entries);

    return entries; // the old entries, destroyed by the caller with the lock let go
}

std::vector<std::shared_ptr<const EnumeratedPlugins::Descriptions>> EnumeratedPlugins::lists() const
{
    std::vector<std::shared_ptr<const Descriptions>> result;
    result.reserve (4); // the formats enumerated: Audio Units and LV2
    const juce::ScopedLock sl (lock);

    // set() may have stored null: that format keeps its place but gives no list.
    for (const auto& f : formats)
        if (f.entries != nullptr)
            result.push_back (f.entries);

    return result;
}

EnumeratedPlugins::Descriptions EnumeratedPlugins::entries() const
{
    Descriptions all;

    for (const auto& format : lists())
        all.insert (all.end(), format->begin(), format->end());

    return all;
}
} // namespace brellin
