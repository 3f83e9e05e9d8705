// One of the tests' programs (the render tool, the host program) run in a process of its own, as
// a user or a DAW starts it: what it printed and how it ended.
#pragma once

#include "RenderToolPath.h"

#include <juce_core/juce_core.h>

namespace brellin::test
{
struct ProgramRun
{
    juce::String output; // its standard output and error
    juce::uint32 exitCode = 255; // 255 as well when it could not be started
};

/** Runs command (the program, then its arguments) and waits at most timeoutMs for its end. */
inline ProgramRun runProgram (const juce::StringArray& command, int timeoutMs = 60000)
{
    juce::ChildProcess child;
    ProgramRun r;

    if (! child.start (command))
        return r;

    r.output = child.readAllProcessOutput();
    child.waitForProcessToFinish (timeoutMs);
    r.exitCode = child.getExitCode();
    return r;
}

/** brellin-render with these arguments. */
inline ProgramRun runRenderTool (const juce::StringArray& args)
{
    juce::StringArray command { paths::renderTool };
    command.addArray (args);
    return runProgram (command);
}
} // namespace brellin::test
