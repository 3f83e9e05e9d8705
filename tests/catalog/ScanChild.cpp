// brellin_catalog_scan_child: one VST3 scan of a catalog in a process of its own, as the plug-in
// runs it inside a DAW, so that a test can watch a bundle crash the whole process and then look
// at what the next scan does. It uses the HOME it is given.
//
//   brellin_catalog_scan_child [<folder> ...]     (no folder: the VST3 default folders)
//
// Exit code 0 when the scan ended, 2 when it did not end within a minute.
#include "catalog/HostCatalog.h"

#include <cstdio>
#include <memory>

#include <sys/resource.h>

int main (int argc, char** argv)
{
    // A crash under test leaves no core file behind.
    const rlimit noCore {};
    setrlimit (RLIMIT_CORE, &noCore);

    const juce::ScopedJuceInitialiser_GUI juceRuntime;

    juce::FileSearchPath folders;
    for (int i = 1; i < argc; ++i)
        folders.add (juce::File (juce::String::fromUTF8 (argv[i])));

    auto catalog = argc > 1 ? std::make_unique<brellin::HostCatalog> (folders) : std::make_unique<brellin::HostCatalog>();

    catalog->progress = 0.0f;
    catalog->startThread (juce::Thread::Priority::low);

    if (! catalog->waitForThreadToExit (60000))
        return 2;

    std::printf ("scan ended: %d plug-ins, %d blacklisted\n", catalog->list.getNumTypes(),
                 catalog->list.getBlacklistedFiles().size());
    return 0;
}
