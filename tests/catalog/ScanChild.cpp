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

    catalog->startScan();

    for (int waitedMs = 0; catalog->scanStatus().running; waitedMs += 10)
    {
        if (waitedMs >= 60000)
            return 2;

        juce::Thread::sleep (10);
    }

    std::printf ("scan ended: %d effects, %d instruments\n", catalog->plugins (false).size(),
                 catalog->plugins (true).size());
    return 0;
}
