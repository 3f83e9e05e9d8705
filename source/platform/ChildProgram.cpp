#include "platform/ChildProgram.h"

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#if JUCE_LINUX
    #include <sys/prctl.h>
#endif

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

extern char** environ;

namespace brellin::platform
{
namespace
{
/** posix_spawn, not fork: a fork of a DAW's many threads may copy a lock some other thread holds
    (the allocator's, say) and hang the child before it reaches exec. The inherited descriptors
    come from copies at 64 or above (closed at exec), so that moving one to its place never
    overwrites another still to be moved. */
class SpawnSettings
{
public:
    explicit SpawnSettings (const std::vector<InheritedDescriptor>& inherited)
    {
        ok = posix_spawn_file_actions_init (&actions) == 0 && posix_spawnattr_init (&attributes) == 0;

        ok = ok && posix_spawn_file_actions_addopen (&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0) == 0
             && posix_spawn_file_actions_addopen (&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0) == 0
             && posix_spawn_file_actions_adddup2 (&actions, STDOUT_FILENO, STDERR_FILENO) == 0;

        int highestKept = STDERR_FILENO;

        for (const auto& d : inherited)
        {
            const auto copy = ::fcntl (d.from, F_DUPFD_CLOEXEC, 64);
            copies.push_back (copy);
            ok = ok && copy >= 0 && d.to > STDERR_FILENO && posix_spawn_file_actions_adddup2 (&actions, copy, d.to) == 0;
            highestKept = juce::jmax (highestKept, d.to);
        }

        short flags = POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF;

#if JUCE_MAC
        // Every descriptor not named in the file actions above is closed in the child.
        flags |= POSIX_SPAWN_CLOEXEC_DEFAULT;
#elif defined(__GLIBC__) && (__GLIBC__ > 2 || (__GLIBC__ == 2 && __GLIBC_MINOR__ >= 34))
        ok = ok && posix_spawn_file_actions_addclosefrom_np (&actions, highestKept + 1) == 0;
#endif

        // The child starts with no signal blocked and every signal at its default action, whatever
        // the DAW's thread that starts it has set up.
        sigset_t none, all;
        sigemptyset (&none);
        sigfillset (&all);

        ok = ok && posix_spawnattr_setflags (&attributes, flags) == 0 && posix_spawnattr_setpgroup (&attributes, 0) == 0
             && posix_spawnattr_setsigmask (&attributes, &none) == 0 && posix_spawnattr_setsigdefault (&attributes, &all) == 0;
    }

    ~SpawnSettings()
    {
        posix_spawn_file_actions_destroy (&actions);
        posix_spawnattr_destroy (&attributes);

        for (const auto fd : copies)
            if (fd >= 0)
                ::close (fd);
    }

    posix_spawn_file_actions_t actions {};
    posix_spawnattr_t attributes {};
    std::vector<int> copies;
    bool ok = false;

    JUCE_DECLARE_NON_COPYABLE (SpawnSettings)
};

/** How a program started here learns who started it: the death signal it asks for would never
    come were its caller gone before it asked. */
constexpr const char* callerVariable = "BRELLIN_CALLER_PID";

void killGroup (pid_t pid)
{
    ::kill (-pid, SIGKILL); // the program and whatever it started in its group
    ::kill (pid, SIGKILL);
}

enum class ChildState
{
    running,
    ended, // a zombie, left unreaped, so that its process id, which is also its group's, cannot go
           // to another process before the group has been killed
    gone   // someone else reaped it: nothing is known of how it ended, and its id is no longer ours
};

ChildState stateOf (pid_t pid)
{
    siginfo_t info {};

    while (::waitid (P_PID, (id_t) pid, &info, WEXITED | WNOHANG | WNOWAIT) < 0)
        if (errno != EINTR)
            return ChildState::gone;

    return info.si_pid == pid ? ChildState::ended : ChildState::running;
}

/** The child's status once it has ended; -1 when someone else reaped it. */
int reap (pid_t pid)
{
    int status = 0;

    for (;;)
    {
        if (::waitpid (pid, &status, 0) == pid)
            return status;

        if (errno != EINTR)
            return -1;
    }
}

/** In the child: ends its whole process group (it leads it, as runChildProgram started it), or
    itself alone when it does not lead one. Only async-signal-safe calls. */
void endOwnGroup (int)
{
    if (::getpgrp() == ::getpid())
        ::kill (0, SIGKILL);

    ::kill (::getpid(), SIGKILL);
}

ChildOutcome ended (int status)
{
    ChildOutcome outcome;

    if (WIFEXITED (status))
    {
        outcome.ending = ChildOutcome::Ending::exited;
        outcome.exitCode = WEXITSTATUS (status);
    }
    else
    {
        outcome.ending = ChildOutcome::Ending::signalled;
        outcome.signal = WIFSIGNALED (status) ? WTERMSIG (status) : 0;
    }

    return outcome;
}

/** The caller's environment, with its process id for endWithCaller; the strings live in storage. */
std::vector<char*> childEnvironment (std::vector<std::string>& storage)
{
    const auto prefix = std::string (callerVariable) + "=";

    for (auto** e = environ; e != nullptr && *e != nullptr; ++e)
        if (std::strncmp (*e, prefix.c_str(), prefix.size()) != 0)
            storage.emplace_back (*e);

    storage.push_back (prefix + std::to_string (::getpid()));

    std::vector<char*> pointers;
    for (auto& s : storage)
        pointers.push_back (s.data());
    pointers.push_back (nullptr);
    return pointers;
}
} // namespace

pid_t startChildProgram (const juce::StringArray& arguments, const std::vector<InheritedDescriptor>& inherited)
{
    if (arguments.isEmpty())
        return 0;

    std::vector<std::string> strings;
    for (const auto& a : arguments)
        strings.emplace_back (a.toStdString());

    std::vector<char*> argv;
    for (auto& s : strings)
        argv.push_back (s.data());
    argv.push_back (nullptr);

    std::vector<std::string> environment;
    const auto envp = childEnvironment (environment);

    const SpawnSettings settings (inherited);
    pid_t pid = 0;

    if (! settings.ok || posix_spawn (&pid, argv[0], &settings.actions, &settings.attributes, argv.data(), envp.data()) != 0)
        return 0;

    return pid;
}

ChildOutcome runChildProgram (const juce::StringArray& arguments, int timeoutMs, const std::function<bool()>& shouldAbandon)
{
    const auto pid = startChildProgram (arguments);

    if (pid <= 0)
        return {};

    // Polled rather than waited for, so that the time limit and the caller's wish to give up are
    // seen within a few milliseconds; short steps first, as most probes end within a few.
    const auto startedMs = juce::Time::getMillisecondCounterHiRes();
    int stepMs = 1;

    for (;;)
    {
        const auto state = stateOf (pid);

        if (state == ChildState::gone)
            return {};

        if (state == ChildState::ended)
        {
            // Whatever the program started (a plug-in may fork while it is probed) ends with it.
            killGroup (pid);
            const auto status = reap (pid);
            return status < 0 ? ChildOutcome {} : ended (status);
        }

        const auto timedOut = juce::Time::getMillisecondCounterHiRes() - startedMs >= (double) timeoutMs;
        const auto abandoned = ! timedOut && shouldAbandon && shouldAbandon();

        if (timedOut || abandoned)
        {
            killGroup (pid);
            reap (pid);

            ChildOutcome outcome;
            outcome.ending = timedOut ? ChildOutcome::Ending::timedOut : ChildOutcome::Ending::abandoned;
            return outcome;
        }

        juce::Thread::sleep (stepMs);
        stepMs = juce::jmin (stepMs * 2, 10);
    }
}

void endWithCaller()
{
    struct sigaction action
    {};
    action.sa_handler = endOwnGroup;
    sigemptyset (&action.sa_mask);
    ::sigaction (SIGALRM, &action, nullptr);

#if JUCE_LINUX
    // The kernel signals the program when the thread that started it ends, which runChildProgram's
    // caller does only after the program, or with its whole process (a DAW killed or crashed).
    constexpr int callerGone = SIGHUP;
    ::sigaction (callerGone, &action, nullptr);
    ::prctl (PR_SET_PDEATHSIG, callerGone);

    // A caller that died before the request was made has left the program to another parent.
    if (const char* caller = std::getenv (callerVariable); caller != nullptr)
    {
        const auto expected = (pid_t) std::atoll (caller);
        ::unsetenv (callerVariable); // the plug-in sees the DAW's environment, nothing of ours

        if (::getppid() != expected)
            endOwnGroup (0);
    }
#endif
}
} // namespace brellin::platform
