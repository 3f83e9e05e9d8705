// brellin_catalog_scan_child: a catalog in a process of its own, as the plug-in runs it inside a
// DAW, so that a test can watch a bundle crash the whole process, have two processes write the
// catalog at once, or hold a scan while another process tries one. It uses the HOME it is given.
//
//   brellin_catalog_scan_child [--scanner <program>] [<folder> ...]
//       one VST3 scan (no folder: the VST3 default folders), probing each bundle with the scanner
//       program given (without it: loading the bundles in this process, as no brellin-scan sits
//       next to this program)
//   brellin_catalog_scan_child --save <tag> <rounds> <go-file>
//       waits for <go-file> to exist, then <rounds> times adds the VST3 entry
//       "/opt/vst3/<tag> <round>.vst3", blacklists "/opt/vst3/<tag> crash <round>.vst3" every
//       tenth round, and saves
//
// Exit code 0 when the scan or the saves ended, 2 when they did not within a minute.
#include "catalog/HostCatalog.h"
#include "support/TestSeam.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include <sys/resource.h>

namespace
{
int saveRounds (const juce::String& tag, int rounds, const juce::File& go)
{
    brellin::HostCatalog catalog { juce::FileSearchPath() };
    auto& list = brellin::CatalogTestSeam::list (catalog);

    for (int waitedMs = 0; ! go.exists(); waitedMs += 1)
    {
        if (waitedMs >= 60000)
            return 2;

        juce::Thread::sleep (1);
    }

    for (int round = 0; round < rounds; ++round)
    {
        juce::PluginDescription d;
        d.name = d.descriptiveName = tag + " " + juce::String (round);
        d.manufacturerName = "Acme";
        d.pluginFormatName = "VST3";
        d.category = "Fx";
        d.fileOrIdentifier = "/opt/vst3/" + d.name + ".vst3";
        d.uniqueId = d.deprecatedUid = d.fileOrIdentifier.hashCode();
        list.addType (d);

        if (round % 10 == 0)
            list.addToBlacklist ("/opt/vst3/" + tag + " crash " + juce::String (round) + ".vst3");

        catalog.save();
    }

    return 0;
}
} // namespace

int main (int argc, char** argv)
{
    // A crash under test leaves no core file behind.
    const rlimit noCore {};
    setrlimit (RLIMIT_CORE, &noCore);

    const juce::ScopedJuceInitialiser_GUI juceRuntime;

    if (argc == 5 && std::strcmp (argv[1], "--save") == 0)
        return saveRounds (juce::String::fromUTF8 (argv[2]), std::atoi (argv[3]), juce::File (juce::String::fromUTF8 (argv[4])));

    int first = 1;
    juce::File scanner;

    if (argc > 2 && std::strcmp (argv[1], "--scanner") == 0)
    {
        scanner = juce::File (juce::String::fromUTF8 (argv[2]));
        first = 3;
    }

    juce::FileSearchPath folders;
    for (int i = first; i < argc; ++i)
        folders.add (juce::File (juce::String::fromUTF8 (argv[i])));

    auto catalog = argc > first ? std::make_unique<brellin::HostCatalog> (folders) : std::make_unique<brellin::HostCatalog>();

    if (scanner != juce::File())
        brellin::CatalogTestSeam::probeWith (*catalog, scanner);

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
