#include "catalog/BundleSearch.h"

#include <algorithm>
#include <cstdlib>
#include <map>
#include <memory>
#include <set>
#include <vector>

namespace brellin
{
namespace
{
/** The path with every link resolved; empty when it cannot be (a broken link, no permission). */
juce::String resolvedPath (const juce::File& f)
{
    const std::unique_ptr<char, decltype (&std::free)> resolved (::realpath (f.getFullPathName().toRawUTF8(), nullptr), &std::free);
    return resolved != nullptr ? juce::String::fromUTF8 (resolved.get()) : juce::String();
}

/** Whether folder is path or one of its parents; both resolved. */
bool holds (const juce::String& folder, const juce::String& path)
{
    return path == folder || folder == "/" || path.startsWith (folder + "/");
}

class Search
{
public:
    Search (const juce::FileSearchPath& folders, const std::function<bool()>& stop)
        : shouldStop (stop)
    {
        for (int i = 0; i < folders.getNumPaths(); ++i)
            if (const auto resolved = resolvedPath (folders[i]); resolved.isNotEmpty())
                scanFolders.push_back (resolved);

        for (int i = 0; i < folders.getNumPaths() && ! stopped; ++i)
            if (const auto resolved = resolvedPath (folders[i]); folders[i].isDirectory() && entered.count (resolved) == 0)
                enter (folders[i], resolved);
    }

    juce::StringArray found;

private:
    void enter (const juce::File& folder, const juce::String& resolved)
    {
        entered.insert (resolved);
        path.push_back (resolved);

        std::vector<juce::File> entries;
        for (const auto& entry : juce::RangedDirectoryIterator (folder, false, "*", juce::File::findFilesAndDirectories))
        {
            if (stopAsked())
                break;

            entries.push_back (entry.getFile());
        }

        std::sort (entries.begin(), entries.end(),
                   [] (const juce::File& a, const juce::File& b) { return a.getFileName() < b.getFileName(); });

        for (const auto& entry : entries)
        {
            if (stopAsked())
                break;

            if (entry.hasFileExtension (".vst3"))
            {
                if (! entry.exists())
                    continue;

                list (entry);
            }
            else if (entry.isDirectory())
            {
                if (const auto sub = resolvedPath (entry); mayEnter (sub))
                    enter (entry, sub);
            }
        }

        path.pop_back();
    }

    /** A bundle is listed where it is first met, under its own name rather than a link's where
        the search meets both: on Linux the module inside is named after the bundle. */
    void list (const juce::File& bundle)
    {
        const auto resolved = resolvedPath (bundle);
        const auto isLink = bundle.isSymbolicLink();
        const auto [it, isNew] = listed.emplace (resolved.isNotEmpty() ? resolved : bundle.getFullPathName(),
                                                 Listed { found.size(), isLink });

        if (isNew)
        {
            found.add (bundle.getFullPathName());
        }
        else if (it->second.isLink && ! isLink)
        {
            found.set (it->second.index, bundle.getFullPathName());
            it->second.isLink = false;
        }
    }

    bool stopAsked()
    {
        stopped = stopped || (shouldStop && shouldStop());
        return stopped;
    }

    bool mayEnter (const juce::String& resolved) const
    {
        if (resolved.isEmpty() || entered.count (resolved) != 0)
            return false;

        const auto holdsIt = [&resolved] (const juce::String& searched) { return holds (resolved, searched); };
        return std::none_of (path.begin(), path.end(), holdsIt) && std::none_of (scanFolders.begin(), scanFolders.end(), holdsIt);
    }

    const std::function<bool()>& shouldStop;
    std::vector<juce::String> scanFolders; // resolved
    std::vector<juce::String> path;        // the folders being searched, from a scan folder down, resolved
    struct Listed
    {
        int index;   // in found
        bool isLink; // found under a link's name
    };

    std::set<juce::String> entered;        // resolved
    std::map<juce::String, Listed> listed; // by resolved path
    bool stopped = false;
};
} // namespace

juce::StringArray findVst3Bundles (const juce::FileSearchPath& folders, const std::function<bool()>& shouldStop)
{
    return Search (folders, shouldStop).found;
}
} // namespace brellin
