// A test's temporary folder: made under a name no other process can take at the same moment
// (tests run in parallel processes, and a name that was free when one looked may be another's by
// the time it writes), and removed without ever leaving it: the folders tests make hold links
// to ".", to their parents and to /, and JUCE's recursive File::setReadOnly follows every link
// (it would make the whole file system writable, and never end in a link loop).
#pragma once

#include <juce_core/juce_core.h>

#include <cstdlib>

namespace brellin::test
{
/** A new empty folder in the temporary directory, its name prefix and six random characters. */
inline juce::File makeTemporaryFolder (const char* prefix)
{
    auto pattern = juce::File::getSpecialLocation (juce::File::tempDirectory).getChildFile (juce::String (prefix) + "-XXXXXX").getFullPathName().toStdString();
    return ::mkdtemp (pattern.data()) != nullptr ? juce::File (pattern) : juce::File();
}

/** Gives its owner write permission on folder and on every folder inside it that is not reached
    through a link, then deletes it with all it holds, links included but not what they point to. */
inline void removeTemporaryFolder (const juce::File& folder)
{
    if (! folder.isDirectory() || folder.isSymbolicLink())
    {
        folder.deleteFile();
        return;
    }

    const auto makeWritable = [] (const juce::File& dir, auto& self) -> void {
        if (dir.isSymbolicLink() || ! dir.isDirectory())
            return;

        dir.setReadOnly (false); // this folder only: not recursive
        for (const auto& child : dir.findChildFiles (juce::File::findDirectories, false))
            self (child, self);
    };

    makeWritable (folder, makeWritable);
    folder.deleteRecursively (false);
}
} // namespace brellin::test
