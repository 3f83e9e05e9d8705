// Advisory locks on a file, shared by every process of the user (both builds, several DAWs) and
// by separate holders inside one process. The lock file itself is never removed: removing it
// while another process waits on it would let two holders in at once.
#pragma once

#include <juce_core/juce_core.h>

namespace brellin::platform
{
class FileLock
{
public:
    enum class State
    {
        held,          // this object holds the lock
        heldElsewhere, // another holder kept it for longer than this one would wait
        unavailable    // the lock file cannot be opened or locked
    };

    /** Takes the lock on lockFile (created if missing), waiting for it at most waitMs (0: one try,
        giving up at once). Never waits without a bound: a holder that hangs must not hang us.
        The lock is held until release() or destruction. */
    FileLock (const juce::File& lockFile, int waitMs);
    ~FileLock();

    State state() const noexcept { return current; }
    bool isHeld() const noexcept { return current == State::held; }

    /** Lets the lock go; any thread. */
    void release();

private:
    int fd = -1;
    State current = State::unavailable;

    JUCE_DECLARE_NON_COPYABLE (FileLock)
};
} // namespace brellin::platform
