// Helpers for the catalog tests: the catalog's files, bundles installed into a scan folder, an
// emptied stand-in Audio Unit registry, and a change listener that counts.
#pragma once

#include "catalog/HostCatalog.h"
#include "platform/AudioUnitRegistry.h"
#include "support/TestSeam.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <sys/types.h>

#include <string>
#include <vector>

namespace brellin::test
{
juce::File catalogFile();
juce::File scanMarkerFile();

/** The bundles the scan marker names now, each with whether it was being loaded in the scanning
    process itself; none when there is no marker. */
struct MarkedBundle
{
    juce::String id;
    bool loadedHere = false;
};
std::vector<MarkedBundle> markedBundles();
/** Just the identifiers of markedBundles(). */
juce::StringArray markedBundleIds();

/** The processes, not yet ended, whose command line holds text (their process ids). */
std::vector<pid_t> processesMentioning (const juce::String& text);
/** Whether the process has ended (gone, or a zombie waiting for its parent). */
bool hasEnded (pid_t pid);

/** Copies a VST3 bundle into folder as "<name>.vst3" (its .so renamed to match); returns the copy. */
juce::File installBundle (const juce::File& bundle, const juce::File& folder, const juce::String& name);

/** A VST3 description as a scan would list it. */
juce::PluginDescription vst3Description (const juce::String& name, const juce::String& manufacturer,
                                         bool instrument, const juce::String& file);

/** The stand-in Audio Unit registry, empty at the start and at the end of the scope. */
struct ScopedEmptyAudioUnits
{
    ScopedEmptyAudioUnits() { platform::StandInAudioUnits::instance().clear(); }
    ~ScopedEmptyAudioUnits() { platform::StandInAudioUnits::instance().clear(); }
};

/** An environment variable set for the scope, and unset afterwards. */
struct ScopedEnvironmentVariable
{
    ScopedEnvironmentVariable (const char* name, const juce::String& value);
    ~ScopedEnvironmentVariable();

    const char* const name;
};

/** Counts the change messages a broadcaster delivers on the message thread. */
struct ChangeCounter final : juce::ChangeListener
{
    void changeListenerCallback (juce::ChangeBroadcaster*) override { ++count; }
    int count = 0;
};

/** How a child process ended. */
struct ChildOutcome
{
    bool ended = false;
    bool exited = false;
    int exitCode = -1;
    int signal = 0;
};

/** Starts the catalog child program with these arguments under the current HOME and
    environment; 0 when it could not be started. */
pid_t startCatalogChild (const std::vector<std::string>& arguments);

/** Waits at most timeoutMs for the child to end; a child still running then is killed. */
ChildOutcome waitForChild (pid_t pid, int timeoutMs = 60000);

/** The lines of a text file; none when it is missing. */
juce::StringArray linesOf (const juce::File&);

/** Every test of a catalog gets its own HOME and an empty stand-in registry. */
class CatalogTest : public ::testing::Test
{
protected:
    ScopedTempHome home;
    ScopedEmptyAudioUnits audioUnits;
};
/** A copy of the installed Dragonfly Hall Reverb bundle under another URI and name, in folder (as
    CopiedHall.lv2): its .ttl files rewritten, its binaries linked. Its binary still names
    Dragonfly's own URI, so the copy is described but cannot be instantiated. */
juce::File copyOfHallReverb (const juce::File& folder, const juce::String& uri, const juce::String& name);
} // namespace brellin::test
