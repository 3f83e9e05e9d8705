#include "platform/FileLock.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace brellin::platform
{
// flock, not fcntl: its locks belong to the open file, so two holders in one process exclude
// each other too, and closing some other descriptor of the file does not drop them.
FileLock::FileLock (const juce::File& lockFile, bool wait)
{
    const auto* path = lockFile.getFullPathName().toRawUTF8();
    fd = ::open (path, O_RDWR | O_CREAT | O_CLOEXEC, 0644);

    if (fd < 0)
        fd = ::open (path, O_RDONLY | O_CLOEXEC); // someone else's read-only lock file still locks

    if (fd < 0)
        return;

    int result = 0;

    do
        result = ::flock (fd, LOCK_EX | (wait ? 0 : LOCK_NB));
    while (result != 0 && errno == EINTR);

    if (result == 0)
    {
        current = State::held;
        return;
    }

    current = errno == EWOULDBLOCK ? State::heldElsewhere : State::unavailable;
    ::close (fd);
    fd = -1;
}

FileLock::~FileLock()
{
    release();
}

void FileLock::release()
{
    if (fd >= 0)
    {
        ::flock (fd, LOCK_UN);
        ::close (fd);
        fd = -1;
    }

    if (current == State::held)
        current = State::unavailable;
}
} // namespace brellin::platform
