#include "platform/ChildProgram.h"

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

extern char** environ;

namespace brellin::platform
{
namespace
{
/** posix_spawn, not fork: a fork of a DAW's many threads may copy a lock some other thread holds
    (the allocator's, say) and hang the child before it reaches exec. */
class SpawnSettings
{
public:
    SpawnSettings()
    {
        ok = posix_spawn_file_actions_init (&actions) == 0 && posix_spawnattr_init (&attributes) == 0;

        ok = ok && posix_spawn_file_actions_addopen (&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0) == 0
             && posix_spawn_file_actions_addopen (&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0) == 0
             && posix_spawn_file_actions_adddup2 (&actions, STDOUT_FILENO, STDERR_FILENO) == 0;

        short flags = POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF;

#if JUCE_MAC
        // Every descriptor not named in the file actions above is closed in the child.
        flags |= POSIX_SPAWN_CLOEXEC_DEFAULT;
#elif defined(__GLIBC__) && (__GLIBC__ > 2 || (__GLIBC__ == 2 && __GLIBC_MINOR__ >= 34))
        ok = ok && posix_spawn_file_actions_addclosefrom_np (&actions, STDERR_FILENO + 1) == 0;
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
    }

    posix_spawn_file_actions_t actions {};
    posix_spawnattr_t attributes {};
    bool ok = false;

    JUCE_DECLARE_NON_COPYABLE (SpawnSettings)
};

void killGroup (pid_t pid)
{
    ::kill (-pid, SIGKILL); // the program and whatever it started in its group
    ::kill (pid, SIGKILL);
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
} // namespace

ChildOutcome runChildProgram (const juce::StringArray& arguments, int timeoutMs, const std::function<bool()>& shouldAbandon)
{
    if (arguments.isEmpty())
        return {};

    std::vector<std::string> strings;
    for (const auto& a : arguments)
        strings.emplace_back (a.toStdString());

    std::vector<char*> argv;
    for (auto& s : strings)
        argv.push_back (s.data());
    argv.push_back (nullptr);

    const SpawnSettings settings;
    pid_t pid = 0;

    if (! settings.ok || posix_spawn (&pid, argv[0], &settings.actions, &settings.attributes, argv.data(), environ) != 0)
        return {};

    // Polled rather than waited for, so that the time limit and the caller's wish to give up are
    // seen within a few milliseconds; short steps first, as most probes end within a few.
    const auto startedMs = juce::Time::getMillisecondCounterHiRes();
    int stepMs = 1;

    for (;;)
    {
        int status = 0;
        const auto result = ::waitpid (pid, &status, WNOHANG);

        if (result == pid)
            return ended (status);

        if (result < 0 && errno != EINTR)
            return {}; // someone else reaped it; nothing is known of how it ended

        const auto timedOut = juce::Time::getMillisecondCounterHiRes() - startedMs >= (double) timeoutMs;
        const auto abandoned = ! timedOut && shouldAbandon && shouldAbandon();

        if (timedOut || abandoned)
        {
            killGroup (pid);

            while (::waitpid (pid, &status, 0) < 0 && errno == EINTR)
            {
            }

            ChildOutcome outcome;
            outcome.ending = timedOut ? ChildOutcome::Ending::timedOut : ChildOutcome::Ending::abandoned;
            return outcome;
        }

        juce::Thread::sleep (stepMs);
        stepMs = juce::jmin (stepMs * 2, 10);
    }
}
} // namespace brellin::platform
