// The processes of a given program that this process started, read from /proc (Linux).
#pragma once

#include <juce_core/juce_core.h>

#include <unistd.h>
#include <vector>

namespace brellin::test
{
inline std::vector<int> childrenNamed (const juce::String& program)
{
    std::vector<int> found;
    const auto self = juce::String (::getpid());

    for (const auto& task : juce::File ("/proc").findChildFiles (juce::File::findDirectories, false))
    {
        if (! task.getFileName().containsOnly ("0123456789"))
            continue;

        // "pid (comm) state ppid ..."
        const auto stat = task.getChildFile ("stat").loadFileAsString();
        const auto afterName = stat.fromLastOccurrenceOf (")", false, false).trim();
        const auto fields = juce::StringArray::fromTokens (afterName, " ", "");

        if (fields.size() > 1 && fields[1] == self && stat.contains ("(" + program.substring (0, 15)))
            found.push_back (task.getFileName().getIntValue());
    }

    return found;
}
} // namespace brellin::test
