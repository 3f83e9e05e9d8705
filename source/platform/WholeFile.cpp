#include "platform/WholeFile.h"

#if JUCE_LINUX || JUCE_MAC
    #include <fcntl.h>
    #include <unistd.h>
#endif

namespace brellin::platform
{
namespace
{
/** Waits until what was written to path is on the disk; false when that could not be made sure. */
bool syncToDisk (const juce::File& path)
{
#if JUCE_LINUX || JUCE_MAC
    const auto fd = ::open (path.getFullPathName().toRawUTF8(), O_RDONLY);

    if (fd < 0)
        return false;

    #if JUCE_MAC
    const auto ok = ::fcntl (fd, F_FULLFSYNC) == 0 || ::fsync (fd) == 0;
    #else
    const auto ok = ::fsync (fd) == 0;
    #endif
    ::close (fd);
    return ok;
#else
    juce::ignoreUnused (path);
    return true;
#endif
}

/** ".name_temp1a2b3c4d.ext", as juce::TemporaryFile names a hidden file next to its target. */
bool isTemporaryName (const juce::String& name, const juce::String& extension)
{
    if (! name.startsWithChar ('.') || ! name.endsWithIgnoreCase (extension))
        return false;

    const auto stem = name.dropLastCharacters (extension.length());
    const auto marker = stem.lastIndexOf ("_temp");

    if (marker <= 0)
        return false;

    const auto digits = stem.substring (marker + 5);
    return digits.isNotEmpty() && digits.length() <= 8 && digits.containsOnly ("0123456789abcdefABCDEF");
}
} // namespace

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

    // A full disk shows up only as a short file: the stream's buffered flush reports nothing. A
    // power cut after the move must not leave a renamed but empty file: the bytes go first.
    if (! written || temp.getFile().getSize() != (juce::int64) size || ! syncToDisk (temp.getFile()))
        return false;

    if (! temp.overwriteTargetFileWithTemporary())
        return false;

    syncToDisk (target.getParentDirectory());
    return true;
}

void removeStaleTemporaryFiles (const juce::File& folder, const juce::String& extension, juce::int64 minAgeMs)
{
    const auto now = juce::Time::getCurrentTime();

    for (const auto& f : folder.findChildFiles (juce::File::findFiles, false, "*" + extension))
        if (isTemporaryName (f.getFileName(), extension) && (now - f.getLastModificationTime()).inMilliseconds() >= minAgeMs)
            f.deleteFile();
}
} // namespace brellin::platform
