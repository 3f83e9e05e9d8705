// LV2 plug-ins enter the catalog the way Audio Units do: described from their bundles' metadata
// (lilv reads the .ttl files), never by loading a plug-in's code. Describing some hundreds costs
// seconds and tens of MB that the allocator keeps, and a manifest is anyone's text, so the catalog
// has brellin-scan do it in a process of its own (ScanProtocol.h), from its worker thread
// (JobWorker.h), and takes in only the descriptions, checked. The description is
// LV2Description.cpp (brellin-scan compiles it in too); what the catalogs of a process share
// about it, LV2Enumeration.cpp.
#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <functional>
#include <optional>
#include <utility>
#include <vector>

namespace brellin
{
struct CatalogTestSeam;
} // namespace brellin

namespace brellin::lv2
{
/** The format name LV2 descriptions carry. */
constexpr const char* formatName = "LV2";

/** Where LV2 bundles are looked for: JUCE's default folders (the format's
    getDefaultLocationsToSearch: ~/.lv2, /usr/lib/lv2 and /usr/local/lib/lv2 on Linux), then the
    folders of LV2_PATH (colon-separated) when it is set. Any thread. */
juce::FileSearchPath searchPath (juce::FileSearchPath defaultFolders);

struct Described
{
    std::vector<juce::PluginDescription> plugins; // in lilv's order
    bool complete = false;                        // false: stopped early, or no LV2 hosting in this build
};

/** Describes every LV2 plug-in of searchPath (JUCE's defaults) from metadata alone. shouldStop is asked between
    plug-ins; when it says yes the description ends at once, incomplete. Seconds for hundreds of
    plug-ins, and the lilv world's memory, which the allocator keeps: brellin-scan's process runs
    it (the catalog calls describeInChild). */
Described describeInstalled (const std::function<bool()>& shouldStop);

/** Writes descriptions as brellin-scan answers (ScanProtocol.h), leaving out those beyond the
    answer's limits; true when the file was written. */
bool writeAnswer (const std::vector<juce::PluginDescription>& plugins, const juce::File& resultFile);

/** Why a description in a child process gave nothing. */
enum class ChildFailure
{
    none,       // described: the plug-ins are in Described
    notStarted, // no program to run, or it could not be started
    crashed,    // a signal ended it
    timedOut,   // still running after the time limit, and killed
    exitCode,   // it ended with a code other than success
    garbage,    // its answer cannot be read, or breaks the answer's rules
    abandoned   // shouldStop turned true, and it was killed
};

struct DescribedInChild : Described
{
    ChildFailure failure = ChildFailure::notStarted;
};

/** Has program (brellin-scan) describe every installed LV2 plug-in in a process of its own, with
    this process's environment (HOME, LV2_PATH), at most timeoutMs, and reads its answer from a
    hidden temporary file next to answerFile (removed again), checked as untrusted input: complete
    only when every entry passes. shouldStop is asked while it runs; when it turns true the
    program is killed. Blocks: the catalog's worker. */
DescribedInChild describeInChild (const juce::File& program, int timeoutMs, const juce::File& answerFile,
                                  const std::function<bool()>& shouldStop);
/** Next to "plugin.xml", the hidden temporary files the description answers in are named after this. */
constexpr const char* answerFileName = "descrizione-lv2.xml";

/** A program that describes, as brellin-scan does, and the time it may take. */
using Describer = std::pair<juce::File, int>;

/** What the catalogs of a process share about the description. Any thread. */
class SharedDescription final
{
public:
    /** The last complete description in this process: one description per process, whatever
        the number of catalogs created one after the other; a refresh replaces it. Nothing
        before the first. */
    static std::optional<std::vector<juce::PluginDescription>> last();
    static void remember (std::vector<juce::PluginDescription> plugins);
    /** The describer catalogs created from now on use instead of the brellin-scan next to
        their module, where a test chose one (nothing: that one). */
    static std::optional<Describer> describerForNewCatalogs();

private:
    /** The next catalog describes anew instead of taking the last description. */
    static void forget();
    static void describeWithForNewCatalogs (std::optional<Describer> program);

    /** Tests choose the describer and start afresh (tests/support/TestSeam.h). */
    friend struct brellin::CatalogTestSeam;
};
} // namespace brellin::lv2
