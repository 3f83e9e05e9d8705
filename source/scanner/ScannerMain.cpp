// brellin-scan: probes one VST3 bundle for the catalog's scan, in a process of its own, so that a
// plug-in that crashes or hangs while it is loaded takes only this process with it. Shipped in each
// Brellin bundle next to its module; the catalog finds it there (catalog/ScanProtocol.h says how
// the two talk).
//
//   brellin-scan --probe <bundle.vst3> <result file>
//
// It also describes the installed LV2 plug-ins from their metadata for the catalog, so that what
// lilv parses (any manifest in ~/.lv2, however large or broken) stays in this process:
//
//   brellin-scan --describe-lv2 <result file>
#include "catalog/LV2Enumeration.h"
#include "catalog/ScanProtocol.h"
#include "platform/ChildProgram.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <cstdio>
#include <cstring>

#include <unistd.h>

namespace
{
/** Ends the process at once: what the plug-in would do while its module is unloaded (its static
    destructors, ModuleExit) is no business of the probe's, and could only spoil a good result. */
[[noreturn]] void finish (int code)
{
    std::fflush (nullptr);
    ::_exit (code);
}

/** The LV2 mode: every installed plug-in described into the result file (`listed`), or
    `cannotWrite`. lilv reads each manifest whole, so one large file is seconds, not a hang; the
    time limit is for what never ends. */
[[noreturn]] void describeLV2 (const juce::File& resultFile)
{
    ::alarm (brellin::scanProtocol::ownLV2TimeLimitSeconds);

    const juce::ScopedJuceInitialiser_GUI juceRuntime;
    const auto described = brellin::lv2::describeInstalled ([] { return false; });

    if (! described.complete || ! brellin::lv2::writeAnswer (described.plugins, resultFile))
        finish (brellin::scanProtocol::cannotWrite);

    finish (brellin::scanProtocol::listed);
}
} // namespace

int main (int argc, char** argv)
{
    using namespace brellin;

    // Neither this process nor anything started from it outlives the catalog that asked.
    platform::endWithCaller();

    if (argc == 3 && std::strcmp (argv[1], scanProtocol::describeLV2Option) == 0)
        describeLV2 (juce::File (juce::String::fromUTF8 (argv[2])));

    if (argc != 4 || std::strcmp (argv[1], scanProtocol::probeOption) != 0)
    {
        std::fprintf (stderr, "usage: %s %s <bundle.vst3> <result file>\n", scanProtocol::programName, scanProtocol::probeOption);
        return scanProtocol::usage;
    }

    ::alarm (scanProtocol::ownTimeLimitSeconds);

    const auto bundle = juce::String::fromUTF8 (argv[2]);
    const juce::File resultFile (juce::String::fromUTF8 (argv[3]));

    // The plug-in may want a message thread, as in a DAW: this one's main thread is it.
    const juce::ScopedJuceInitialiser_GUI juceRuntime;

    juce::OwnedArray<juce::PluginDescription> found;
    juce::VST3PluginFormat format;
    format.findAllTypesForFile (found, bundle);

    juce::XmlElement result (scanProtocol::resultTag);
    result.setAttribute (scanProtocol::bundleAttribute, bundle);

    for (const auto* d : found)
        result.addChildElement (d->createXml().release());

    if (! result.writeTo (resultFile))
        finish (scanProtocol::cannotWrite);

    finish (found.isEmpty() ? scanProtocol::noPlugIns : scanProtocol::listed);
}
