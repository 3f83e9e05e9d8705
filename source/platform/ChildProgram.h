// Runs a helper program in a process of its own and waits for it with a time limit: the catalog's
// scan probes each bundle this way, so that a plug-in that crashes or hangs takes only that
// process with it. startChildProgram starts one the same way for a caller that watches it itself
// (the guest process of a protected plug-in).
#pragma once

#include <juce_core/juce_core.h>

#include <functional>
#include <sys/types.h>
#include <vector>

namespace brellin::platform
{
struct ChildOutcome
{
    enum class Ending
    {
        exited,    // the program returned or called exit; exitCode holds its code
        signalled, // a signal ended it (a crash); signal holds it
        timedOut,  // still running after the time limit, and killed
        abandoned, // the caller gave up on it, and it was killed
        notStarted // the program could not be started
    };

    Ending ending = Ending::notStarted;
    int exitCode = -1;
    int signal = 0;
};

/** Starts arguments[0] with the other arguments (no shell: each one reaches the program as it is),
    the caller's environment (and the caller's process id, for endWithCaller), no input, and its
    output and errors thrown away; in a process group of its own, with none of the caller's other
    open files. Waits until it ends, at most timeoutMs; a program still running then, or when
    shouldAbandon() (asked every few milliseconds) becomes true, is killed. Whenever it ends, so
    does everything it started in its process group: nothing it left behind outlives the call.
    Blocks the calling thread; any thread but the audio one. */
ChildOutcome runChildProgram (const juce::StringArray& arguments, int timeoutMs,
                              const std::function<bool()>& shouldAbandon = {});

/** One of the caller's open files that a child program gets: from, as the child's descriptor to
    (above 2). */
struct InheritedDescriptor
{
    int from;
    int to;
};

/** Starts arguments[0] as runChildProgram does (no shell, the caller's environment and process id,
    no input, output and errors thrown away, a process group of its own, no signal blocked and each
    at its default action), with inherited in their places and none of the caller's other open
    files; returns at once. The child's process id, or 0 when it could not be started: the caller
    waits for it and ends it. Any thread but the audio one. */
pid_t startChildProgram (const juce::StringArray& arguments, const std::vector<InheritedDescriptor>& inherited = {});

/** For a program that runChildProgram started, first thing in its main, on its main thread: the
    program and everything it starts in its process group end when the process that started it
    ends, however it ends (on Linux; elsewhere the program's own time limit does it), and when an
    alarm(2) the program sets goes off. A program whose caller has already gone ends at once. */
void endWithCaller();
} // namespace brellin::platform
