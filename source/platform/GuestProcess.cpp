/*
 * Runs one child process from launch to reaping. Starting it records a pid and a pidfd, which the
 * signalling and waiting methods share, and the reaped flag stops them from using the pid once the
 * wait is over. Two free functions read and set the calling thread's scheduling.
 */
#include "platform/GuestProcess.h"

#include "platform/ChildProgram.h"

#include <cerrno>
#include <csignal>
#include <sched.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

namespace brellin::platform
{
GuestProcess::~GuestProcess()
{
    // Comes before the close because the kill goes through pidFd.
    killAndReap();

    if (pidFd >= 0)
        ::close (pidFd);
}

bool GuestProcess::start (const juce::StringArray& arguments, int memoryFd, int controlFd)
{
    if (pid > 0)
        return false;

    const auto child = startChildProgram (arguments, { { memoryFd, memoryDescriptor }, { controlFd, controlDescriptor } });

    if (child <= 0)
        return false;

    pid = child;
    // Stays -1 if the call fails; kill() then signals by pid alone.
    pidFd = (int) ::syscall (SYS_pidfd_open, child, 0);
    return true;
}

void GuestProcess::kill() noexcept
{
    if (pid <= 0)
        return;

    if (pidFd >= 0)
        ::syscall (SYS_pidfd_send_signal, pidFd, SIGKILL, nullptr, 0);

    // Until it is reaped its id, which is also its group's, cannot go to another process.
    if (! reaped.load())
    {
        ::kill (-pid, SIGKILL);

        if (pidFd < 0)
            ::kill (pid, SIGKILL);
    }
}

int GuestProcess::killAndReap()
{
    if (pid <= 0 || reaped.load())
        return -1;

    kill();

    for (int status = 0;;)
    {
        if (::waitpid (pid, &status, 0) == pid)
        {
            reaped = true;
            return status;
        }

        // EINTR only means a signal interrupted the wait, so it is retried.
        if (errno != EINTR)
        {
            reaped = true;
            return -1;
        }
    }
}

void currentScheduling (int& policy, int& priority) noexcept
{
    sched_param param {};
    // A failed query gives -1, which adoptScheduling turns into the lowest SCHED_FIFO priority.
    policy = ::sched_getscheduler (0);
    priority = ::sched_getparam (0, &param) == 0 ? param.sched_priority : 0;
}

void adoptScheduling (int policy, int priority) noexcept
{
    if (policy != SCHED_FIFO && policy != SCHED_RR)
    {
        policy = SCHED_FIFO;
        priority = ::sched_get_priority_min (SCHED_FIFO);
    }

    sched_param param {};
    // The reset flag below keeps children of this thread from inheriting the real-time class.
    param.sched_priority = priority;
    ::sched_setscheduler (0, policy | SCHED_RESET_ON_FORK, &param);
}
} // namespace brellin::platform
