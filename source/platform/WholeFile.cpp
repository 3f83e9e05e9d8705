#include "platform/WholeFile.h"

namespace brellin::platform
{
bool replaceFileWhole (const juce::File& target, const void* bytes, size_t size)
{
    const juce::TemporaryFile temp (target, juce::TemporaryFile::useHiddenFile);
    bool written = false;

    {
        juce::FileOutputStream out (temp.getFile(), 8192);

        if (out.openedOk())
        {
            written = size == 0 || out.write (bytes, size);
            out.flush();
            written = written && out.getStatus().wasOk();
        }
    }

    // A full disk shows up only as a short file: the stream's buffered flush reports nothing.
    return written && temp.getFile().getSize() == (juce::int64) size && temp.overwriteTargetFileWithTemporary();
}
} // namespace brellin::platform
