#include "platform/OpenFolder.h"

#include <algorithm>
#include <memory>
#include <vector>

namespace brellin::platform
{
#if JUCE_LINUX || JUCE_BSD
bool openFolder (const juce::File& folder)
{
    if (! folder.isDirectory())
        return false;

    // JUCE's document opener builds a /bin/sh command line from the path here, which a folder
    // name with quotes or semicolons would turn into commands. xdg-open is exec'd directly with
    // the path as its only argument instead.
    // The openers are kept until they have ended, so that they are reaped and not left as zombies
    // in the DAW's process; finished ones go at the next call.
    static std::vector<std::unique_ptr<juce::ChildProcess>> openers;
    openers.erase (std::remove_if (openers.begin(), openers.end(), [] (const auto& p) { return ! p->isRunning(); }),
                   openers.end());

    auto opener = std::make_unique<juce::ChildProcess>();

    if (! opener->start (juce::StringArray { "xdg-open", folder.getFullPathName() }, 0))
        return false;

    openers.push_back (std::move (opener));
    return true;
}
#else
bool openFolder (const juce::File& folder)
{
    // macOS hands the path, as one file URL, to the system's open service; no shell is involved.
    return folder.isDirectory() && juce::Process::openDocument (folder.getFullPathName(), {});
}
#endif
} // namespace brellin::platform
