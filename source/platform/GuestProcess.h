// The guest process that hosts a plug-in for one Brellin instance: started as any child program
// (platform::startChildProgram, with posix_spawn), given the block's shared memory and one end of
// a control socket pair as descriptors 3 and 4, in a process group of its own; its end is seen at
// once through a process descriptor (pidfd), and whatever it started in its group is killed with
// it, so that no process is left behind. Linux; macOS will need its own (no pidfd there: the
// socket's end, or kqueue).
#pragma once

#include <juce_core/juce_core.h>

#include <atomic>
#include <sys/types.h>

namespace brellin::platform
{
class GuestProcess final
{
public:
    /** Where the guest finds what it inherits. */
    static constexpr int memoryDescriptor = 3;
    static constexpr int controlDescriptor = 4;

    GuestProcess() = default;
    /** Kills and reaps the guest, if it is still there. */
    ~GuestProcess();

    GuestProcess (const GuestProcess&) = delete;
    GuestProcess& operator= (const GuestProcess&) = delete;

    /** Starts arguments[0] (no shell) with the caller's environment, no input, its output thrown
        away, memoryFd and controlFd as descriptors 3 and 4 and no other of the caller's files. The
        guest ends by itself when the thread that started it ends (platform::endWithCaller), so
        start it from a thread that lives as long as the guest should. False when it could not be
        started. Once per object. */
    bool start (const juce::StringArray& arguments, int memoryFd, int controlFd);

    bool isStarted() const noexcept { return pid > 0; }
    pid_t processId() const noexcept { return pid; }
    /** Readable (poll) once the guest has ended; -1 when not started or the kernel has no pidfd. */
    int endDescriptor() const noexcept { return pidFd; }

    /** Kills the guest and its group at once. Any thread, the audio thread included: a signal,
        nothing more. Once the guest is reaped it reaches no other process (through its pidfd). */
    void kill() noexcept;
    /** Kills the guest and its group and waits for its end; returns its wait status, -1 when it
        was not started or was reaped already. Not the audio thread. */
    int killAndReap();

private:
    pid_t pid = 0;
    int pidFd = -1;
    std::atomic<bool> reaped { false };
};

/** The calling thread's scheduling class and priority, without a lock. */
void currentScheduling (int& policy, int& priority) noexcept;
/** Asks for this scheduling class and priority for the calling thread; SCHED_OTHER asks for the
    lowest real-time priority (SCHED_FIFO) instead. Quietly keeps what it has when refused. */
void adoptScheduling (int policy, int priority) noexcept;
} // namespace brellin::platform
