// Removing a test's temporary folder without ever leaving it: the folders tests make hold links
// to ".", to their parents and to /, and JUCE's recursive File::setReadOnly follows every link
// (it would make the whole file system writable, and never end in a link loop).
#pragma once

#include <juce_core/juce_core.h>

namespace brellin::test
{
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
