// "plugin.xml", the catalog's file, shared by both builds and every DAW process: read as a
// catalog starts, and on each save re-read, merged with what other writers left there and
// written whole; it keeps why each blacklisted bundle is there.
//
// Threads: any. save() is serialised by one lock for the whole process and by a file lock for
// every process of the user; `reasonLock` guards the reasons and is taken alone or last, inside
// save()'s locks, never with the list's own. Lock order: save()'s process lock, save()'s file
// lock, then the list's own (or the enumerated plug-ins' lock, or `reasonLock`, one at a time).
#pragma once

#include "catalog/EnumeratedPlugins.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <map>

namespace brellin
{
class CatalogFile final
{
public:
    static constexpr const char* fileName = "plugin.xml";
    /** Where an unreadable "plugin.xml" is kept before the first save replaces it. */
    static constexpr const char* unreadableCopyFileName = "plugin-illeggibile.xml";
    /** Held by whoever writes "plugin.xml", for the read, merge and write of one save. */
    static constexpr const char* lockFileName = "plugin.lock";
    /** The attribute of a "BLACKLISTED" element of "plugin.xml" that says why the bundle is there. */
    static constexpr const char* blacklistReasonAttribute = "reason";

    /** The data folder shared by both builds, created if missing. Any thread. */
    static juce::File dataFolder();

    /** "plugin.xml" parsed from its text, and never when it declares a document type: our own
        files never do, and JUCE's reader would follow such a declaration to other files and
        expand its entities. Nothing when the file is missing or unreadable. */
    static std::unique_ptr<juce::XmlElement> parse (const juce::File& file);

    CatalogFile() = default;

    /** Fills list and enumerated with what the file holds (what the last session enumerated is
        listed until this session's enumeration replaces it), and takes its blacklist reasons.
        Keeps the bytes of a file that is not a catalog aside, as unreadableCopyFileName, since the
        next save replaces it. Before any other thread uses this, list or enumerated. */
    void read (juce::KnownPluginList& list, EnumeratedPlugins& enumerated);

    /** Writes "plugin.xml" through a temporary file; a failed write leaves the old file as it was.
        Under the file lock it first reads what the file holds now and takes from it into list the
        plug-ins list does not hold and the blacklisted identifiers it lacks; the file's enumerated
        entries are not taken, they follow enumerated. What list holds wins. Any thread. */
    void save (juce::KnownPluginList& list, const EnumeratedPlugins& enumerated);

    /** Why identifier is blacklisted; written with it from the next save on. Any thread. */
    void noteBlacklisted (const juce::String& identifier, const juce::String& reason);

private:
    juce::CriticalSection reasonLock;
    std::map<juce::String, juce::String> reasons; // guarded by reasonLock; by identifier

    JUCE_DECLARE_NON_COPYABLE (CatalogFile)
};
} // namespace brellin
