#include "platform/GuestProcess.h"

#include "platform/ChildProgram.h"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <spawn.h>
#include <string>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace brellin::platform
{
namespace
{
/** A copy of fd at 64 or above, closed at exec: the file actions then move it to 3 or 4 without
    overwriting the other one on the way. */
int highCopy (int fd)
{
    return ::fcntl (fd, F_DUPFD_CLOEXEC, 64);
}

class SpawnSettings
{
public:
    SpawnSettings (int memoryCopy, int controlCopy)
    {
        ok = posix_spawn_file_actions_init (&actions) == 0 && posix_spawnattr_init (&attributes) == 0;

        ok = ok && posix_spawn_file_actions_addopen (&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0) == 0
             && posix_spawn_file_actions_addopen (&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0) == 0
             && posix_spawn_file_actions_adddup2 (&actions, STDOUT_FILENO, STDERR_FILENO) == 0
             && posix_spawn_file_actions_adddup2 (&actions, memoryCopy, GuestProcess::memoryDescriptor) == 0
             && posix_spawn_file_actions_adddup2 (&actions, controlCopy, GuestProcess::controlDescriptor) == 0;

#if defined(__GLIBC__) && (__GLIBC__ > 2 || (__GLIBC__ == 2 && __GLIBC_MINOR__ >= 34))
        ok = ok && posix_spawn_file_actions_addclosefrom_np (&actions, GuestProcess::controlDescriptor + 1) == 0;
#endif

        sigset_t none, all;
        sigemptyset (&none);
        sigfillset (&all);

        ok = ok && posix_spawnattr_setflags (&attributes, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF) == 0
             && posix_spawnattr_setpgroup (&attributes, 0) == 0 && posix_spawnattr_setsigmask (&attributes, &none) == 0
             && posix_spawnattr_setsigdefault (&attributes, &all) == 0;
    }

    ~SpawnSettings()
    {
        posix_spawn_file_actions_destroy (&actions);
        posix_spawnattr_destroy (&attributes);
    }

    posix_spawn_file_actions_t actions {};
    posix_spawnattr_t attributes {};
    bool ok = false;
};
} // namespace

GuestProcess::~GuestProcess()
{
    killAndReap();

    if (pidFd >= 0)
        ::close (pidFd);
}

bool GuestProcess::start (const juce::StringArray& arguments, int memoryFd, int controlFd)
{
    if (pid > 0 || arguments.isEmpty())
        return false;

    std::vector<std::string> strings;
    for (const auto& a : arguments)
        strings.emplace_back (a.toStdString());

    std::vector<char*> argv;
    for (auto& s : strings)
        argv.push_back (s.data());
    argv.push_back (nullptr);

    std::vector<std::string> environment;
    const auto envp = childEnvironment (environment);

    const int memoryCopy = highCopy (memoryFd);
    const int controlCopy = highCopy (controlFd);
    bool started = false;

    if (memoryCopy >= 0 && controlCopy >= 0)
    {
        const SpawnSettings settings (memoryCopy, controlCopy);
        pid_t child = 0;

        if (settings.ok && posix_spawn (&child, argv[0], &settings.actions, &settings.attributes, argv.data(), envp.data()) == 0)
        {
            pid = child;
            pidFd = (int) ::syscall (SYS_pidfd_open, child, 0);
            started = true;
        }
    }

    for (auto fd : { memoryCopy, controlCopy })
        if (fd >= 0)
            ::close (fd);

    return started;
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
    param.sched_priority = priority;
    ::sched_setscheduler (0, policy | SCHED_RESET_ON_FORK, &param);
}
} // namespace brellin::platform
