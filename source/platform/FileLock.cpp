#include "platform/FileLock.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace brellin::platform
{
// flock, not fcntl: its locks belong to the open file, so two holders in one process exclude
// each other too, and closing some other descriptor of the file does not drop them.
FileLock::FileLock (const juce::File& lockFile, int waitMs)
{
    const auto* path = lockFile.getFullPathName().toRawUTF8();
    fd = ::open (path, O_RDWR | O_CREAT | O_CLOEXEC, 0644);

    if (fd < 0)
        fd = ::open (path, O_RDONLY | O_CLOEXEC); // someone else's read-only lock file still locks

    if (fd < 0)
        return;

    // Tried without blocking, again and again until the time is up: flock itself has no time-out.
    constexpr int retryMs = 2;
    const auto giveUpAt = juce::Time::getMillisecondCounter() + (juce::uint32) juce::jmax (0, waitMs);

    for (;;)
    {
        if (::flock (fd, LOCK_EX | LOCK_NB) == 0)
        {
            current = State::held;
            return;
        }

        if (errno == EINTR)
            continue;

        if (errno != EWOULDBLOCK || juce::Time::getMillisecondCounter() >= giveUpAt)
            break;

        juce::Thread::sleep (retryMs);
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
