#include "catalog/CatalogFile.h"

#include "platform/FileLock.h"
#include "platform/WholeFile.h"

#include <unordered_map>
#include <utility>
#include <vector>

namespace brellin
{
namespace
{
constexpr int saveLockWaitMs = 2000;

/** What a catalog file holds, read as KnownPluginList::recreateFromXml reads it, and why its
    blacklisted bundles are there, where it says. */
struct CatalogOnDisk
{
    std::vector<juce::PluginDescription> types;
    juce::StringArray blacklist;
    std::map<juce::String, juce::String> reasons;
};

std::map<juce::String, juce::String> blacklistReasonsIn (const juce::XmlElement& xml)
{
    std::map<juce::String, juce::String> reasons;

    for (const auto* e : xml.getChildWithTagNameIterator ("BLACKLISTED"))
        if (const auto reason = e->getStringAttribute (CatalogFile::blacklistReasonAttribute); reason.isNotEmpty())
            reasons.emplace (e->getStringAttribute ("id"), reason);

    return reasons;
}

CatalogOnDisk readCatalogFile (const juce::File& file)
{
    CatalogOnDisk result;
    const auto xml = CatalogFile::parse (file);

    if (xml == nullptr || ! xml->hasTagName ("KNOWNPLUGINS"))
        return result;

    result.reasons = blacklistReasonsIn (*xml);

    for (const auto* e : xml->getChildIterator())
    {
        if (e->hasTagName ("BLACKLISTED"))
        {
            result.blacklist.add (e->getStringAttribute ("id"));
            continue;
        }

        juce::PluginDescription d;

        if (d.loadFromXml (*e))
            result.types.push_back (std::move (d));
    }

    return result;
}

/** Takes into list what the file holds and list does not: plug-ins of formats that are not
    enumerated (those follow this catalog's refreshes) that list has no entry for (the list's own
    sameness, isDuplicateOf), and blacklisted identifiers. */
void takeInOtherWriters (juce::KnownPluginList& list, const CatalogOnDisk& disk)
{
    const auto ours = list.getTypes();
    std::unordered_map<juce::String, std::vector<int>> oursByIdentifier;

    for (int i = 0; i < ours.size(); ++i)
        oursByIdentifier[ours.getReference (i).fileOrIdentifier].push_back (i);

    for (const auto& d : disk.types)
    {
        if (EnumeratedPlugins::isEnumeratedFormat (d.pluginFormatName))
            continue;

        bool known = false;

        if (const auto it = oursByIdentifier.find (d.fileOrIdentifier); it != oursByIdentifier.end())
            for (const auto i : it->second)
                known = known || ours.getReference (i).isDuplicateOf (d);

        // (A scan of this catalog that adds the same plug-in between the copy above and this
        // line loses its entry to the file's; the next scan finds it again.)
        if (! known)
            list.addType (d);
    }

    const auto ourBlacklist = list.getBlacklistedFiles();

    for (const auto& id : disk.blacklist)
        if (! ourBlacklist.contains (id))
            list.addToBlacklist (id);
}

/** The catalog file's root split in two: a copy without the enumerated formats' entries (for the
    list) and those entries. Linear: XmlElement's removals and appends each walk its children. */
std::unique_ptr<juce::XmlElement> withoutEnumerated (const juce::XmlElement& root, std::vector<juce::PluginDescription>& enumerated)
{
    std::vector<const juce::XmlElement*> kept;

    for (const auto* e : root.getChildIterator())
    {
        if (e->hasTagName ("PLUGIN") && EnumeratedPlugins::isEnumeratedFormat (e->getStringAttribute ("format")))
        {
            if (juce::PluginDescription d; d.loadFromXml (*e))
                enumerated.push_back (std::move (d));
        }
        else
        {
            kept.push_back (e);
        }
    }

    auto copy = std::make_unique<juce::XmlElement> (root.getTagName());

    for (auto it = kept.rbegin(); it != kept.rend(); ++it)
        copy->prependChildElement (new juce::XmlElement (**it));

    return copy;
}
} // namespace

juce::File CatalogFile::dataFolder()
{
    auto dir = juce::File::getSpecialLocation (juce::File::userApplicationDataDirectory);

#if JUCE_MAC
    dir = dir.getChildFile ("Application Support");
#endif

    dir = dir.getChildFile ("Ardmoor").getChildFile ("Brellin");
    dir.createDirectory(); // a folder that cannot be created makes save() do nothing
    return dir;
}

std::unique_ptr<juce::XmlElement> CatalogFile::parse (const juce::File& file)
{
    const auto text = file.loadFileAsString();
    return text.containsIgnoreCase ("<!DOCTYPE") ? nullptr : juce::XmlDocument (text).getDocumentElement();
}

void CatalogFile::read (juce::KnownPluginList& list, EnumeratedPlugins& enumerated)
{
    platform::removeStaleTemporaryFiles (dataFolder(), ".xml");

    const auto file = dataFolder().getChildFile (fileName);
    const auto xml = parse (file);

    if (xml != nullptr && xml->hasTagName ("KNOWNPLUGINS"))
    {
        EnumeratedPlugins::Descriptions fromFile;
        list.recreateFromXml (*withoutEnumerated (*xml, fromFile));
        reasons = blacklistReasonsIn (*xml);

        std::map<juce::String, EnumeratedPlugins::Descriptions> byFormat;
        juce::StringArray formatNames; // in the file's order

        for (auto& d : fromFile)
        {
            formatNames.addIfNotAlreadyThere (d.pluginFormatName);
            byFormat[d.pluginFormatName].push_back (std::move (d));
        }

        for (const auto& format : formatNames)
            enumerated.set (format, std::make_shared<const EnumeratedPlugins::Descriptions> (std::move (byFormat[format])));
    }

    // The next save replaces the file with what could be read from it (nothing, when it is
    // broken or not a catalog). Keep a broken file's bytes aside so that nothing the user had is
    // destroyed without a trace.
    if ((xml == nullptr || ! xml->hasTagName ("KNOWNPLUGINS")) && file.getSize() > 0)
        file.copyFileTo (file.getSiblingFile (unreadableCopyFileName));
}

void CatalogFile::save (juce::KnownPluginList& list, const EnumeratedPlugins& enumerated)
{
    // One lock for the threads of this build in this process, then the file lock for everyone
    // else (the other build, other processes). Readers need no lock: the file is replaced whole, so they see one
    // version or the other.
    static juce::CriticalSection processLock;
    const juce::ScopedLock lock (processLock);

    // Another writer holds the file lock for one read, merge and write, a few milliseconds; one
    // that holds it far longer is stuck (a stopped process), and this save, perhaps on the DAW's
    // user-interface thread, does not wait for it.
    const auto dir = dataFolder();
    const platform::FileLock fileLock (dir.getChildFile (lockFileName), saveLockWaitMs);

    // Without the file lock (a stuck writer, or a folder that cannot be written) the merge is still
    // made; the write then fails too, or at worst loses what that other writer writes meanwhile.
    const auto file = dir.getChildFile (fileName);
    const auto disk = readCatalogFile (file);
    takeInOtherWriters (list, disk);

    const auto xml = list.createXml();

    if (xml == nullptr)
        return;

    // Why each bundle is blacklisted, where this catalog or the file's writer knows it; JUCE's
    // reader of the file ignores the attribute.
    {
        const juce::ScopedLock reasonsLock (reasonLock);

        for (const auto& [id, reason] : disk.reasons)
            reasons.emplace (id, reason);

        for (auto* e : xml->getChildWithTagNameIterator ("BLACKLISTED"))
            if (const auto it = reasons.find (e->getStringAttribute ("id")); it != reasons.end())
                e->setAttribute (blacklistReasonAttribute, it->second);
    }

    // The enumerated entries go first (prepended, each in constant time), in their own order.
    const auto ours = enumerated.lists();

    for (auto format = ours.rbegin(); format != ours.rend(); ++format)
        for (auto it = (*format)->rbegin(); it != (*format)->rend(); ++it)
            xml->prependChildElement (it->createXml().release());

    juce::MemoryOutputStream text;
    xml->writeTo (text);
    const auto bytes = text.getMemoryBlock();
    platform::replaceFileWhole (file, bytes.getData(), bytes.getSize());
}

void CatalogFile::noteBlacklisted (const juce::String& identifier, const juce::String& reason)
{
    const juce::ScopedLock lock (reasonLock);
    reasons.emplace (identifier, reason);
}
} // namespace brellin
