/*
 * Gives the catalog tests their hold on what lies outside the catalog: its two data files, bundles
 * copied into a scan folder, the process environment and child processes. The marker helpers parse
 * the scan marker afresh on each call, so a test sees its state at that moment. A child is started
 * with startCatalogChild, and its process id goes to waitForChild, which reaps it;
 * processesMentioning and hasEnded read /proc instead, so they also work for processes the test
 * did not start. Problems with the marker or a bundle copy are reported as test failures, and the
 * helper still returns a value.
 */
#include "catalog/CatalogTestSupport.h"
#include "CatalogTestPaths.h"

#include <algorithm>
#include <csignal>
#include <cstdlib>

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

namespace brellin::test
{
juce::File catalogFile()
{
    return HostCatalog::dataDir().getChildFile (HostCatalog::catalogFileName);
}

juce::File scanMarkerFile()
{
    return HostCatalog::dataDir().getChildFile (HostCatalog::scanMarkerFileName);
}

std::vector<MarkedBundle> markedBundles()
{
    std::vector<MarkedBundle> marked;

    // parseXML gives null for a missing file as well as a broken one, so the else branch separates
    // them: no marker is an ordinary empty answer, while a marker that exists but cannot be read
    // fails the test.
    if (const auto xml = juce::parseXML (scanMarkerFile()); xml != nullptr && xml->hasTagName (HostCatalog::scanMarkerTag))
        for (const auto* e : xml->getChildWithTagNameIterator (HostCatalog::scanMarkerBundleTag))
            marked.push_back ({ e->getStringAttribute ("id"), e->getBoolAttribute (HostCatalog::scanMarkerLoadedHereAttribute) });
    else if (scanMarkerFile().existsAsFile())
        ADD_FAILURE() << "the scan marker is not the marker's XML: " << scanMarkerFile().loadFileAsString();

    return marked;
}

juce::StringArray markedBundleIds()
{
    juce::StringArray ids;

    for (const auto& m : markedBundles())
        ids.add (m.id);

    return ids;
}

bool hasEnded (pid_t pid)
{
    // The state is the first field after the command name, which is in parentheses.
    const auto stat = juce::File ("/proc/" + juce::String (pid) + "/stat").loadFileAsString();
    // The command name may itself hold spaces and parentheses, so the last ")" is the one that
    // counts: "12 (a) b) Z 1" leaves "Z 1", a zombie. Empty text means the process is gone.
    return stat.isEmpty() || stat.fromLastOccurrenceOf (")", false, false).trimStart().startsWithChar ('Z');
}

std::vector<pid_t> processesMentioning (const juce::String& text)
{
    std::vector<pid_t> found;

    for (const auto& entry : juce::RangedDirectoryIterator (juce::File ("/proc"), false, "*", juce::File::findDirectories))
    {
        const auto pid = entry.getFile().getFileName().getIntValue();

        // Only names that are wholly a number are processes: "self" reads as 0, and "12abc" reads
        // as 12 but does not match when turned back into text.
        if (pid <= 0 || entry.getFile().getFileName() != juce::String (pid))
            continue;

        // The arguments, each ended by a NUL, read as one text.
        juce::MemoryBlock cmdline;
        entry.getFile().getChildFile ("cmdline").loadFileAsData (cmdline);
        auto* bytes = static_cast<char*> (cmdline.getData());
        std::replace (bytes, bytes + cmdline.getSize(), '\0', ' ');
        const auto arguments = juce::String::fromUTF8 (bytes, (int) cmdline.getSize());

        // A process can end between the read of its arguments and this point, so its state is
        // asked last.
        if (arguments.contains (text) && ! hasEnded (pid))
            found.push_back ((pid_t) pid);
    }

    return found;
}

juce::File installBundle (const juce::File& bundle, const juce::File& folder, const juce::String& name)
{
    const auto copy = folder.getChildFile (name + ".vst3");
    folder.createDirectory();

    if (! bundle.isDirectory() || ! bundle.copyDirectoryTo (copy))
    {
        ADD_FAILURE() << "cannot copy " << bundle.getFullPathName() << " to " << copy.getFullPathName();
        return copy;
    }

    // The host finds the module as Contents/<arch>-linux/<bundle name>.so.
    for (const auto& arch : copy.getChildFile ("Contents").findChildFiles (juce::File::findDirectories, false))
        for (const auto& module : arch.findChildFiles (juce::File::findFiles, false, "*.so"))
            module.moveFileTo (arch.getChildFile (name + ".so"));

    return copy;
}

juce::PluginDescription vst3Description (const juce::String& name, const juce::String& manufacturer,
                                         bool instrument, const juce::String& file)
{
    juce::PluginDescription d;
    d.name = d.descriptiveName = name;
    d.manufacturerName = manufacturer;
    d.pluginFormatName = "VST3";
    d.category = instrument ? "Instrument" : "Fx";
    d.version = "1.0.0";
    d.fileOrIdentifier = file;
    // Derived from the path, so the same file gives the same id in each run and different files
    // normally differ.
    d.uniqueId = d.deprecatedUid = file.hashCode();
    d.isInstrument = instrument;
    d.numInputChannels = instrument ? 0 : 2;
    d.numOutputChannels = 2;
    return d;
}

ScopedEnvironmentVariable::ScopedEnvironmentVariable (const char* n, const juce::String& value)
    : name (n)
{
    setenv (name, value.toRawUTF8(), 1);
}

ScopedEnvironmentVariable::~ScopedEnvironmentVariable()
{
    unsetenv (name);
}

pid_t startCatalogChild (const std::vector<std::string>& arguments)
{
    std::vector<std::string> strings { paths::scanChild };
    strings.insert (strings.end(), arguments.begin(), arguments.end());

    // These pointers refer into the strings above, so they are taken only once that vector is
    // complete. The list must end with a null pointer for posix_spawn.
    std::vector<char*> argv;
    for (auto& s : strings)
        argv.push_back (s.data());
    argv.push_back (nullptr);

    pid_t pid = 0;
    return posix_spawn (&pid, strings.front().c_str(), nullptr, nullptr, argv.data(), environ) == 0 ? pid : 0;
}

ChildOutcome waitForChild (pid_t pid, int timeoutMs)
{
    ChildOutcome outcome;

    if (pid <= 0)
        return outcome;

    int status = 0;

    // The time is counted in sleeps of 10 ms, not read from a clock: the default 60000 allows 6000
    // polls.
    for (int waitedMs = 0; waitedMs < timeoutMs; waitedMs += 10)
    {
        if (waitpid (pid, &status, WNOHANG) == pid)
        {
            outcome.ended = true;
            outcome.exited = WIFEXITED (status);
            outcome.exitCode = outcome.exited ? WEXITSTATUS (status) : -1;
            outcome.signal = WIFSIGNALED (status) ? WTERMSIG (status) : 0;
            return outcome;
        }

        usleep (10000);
    }

    // The second waitpid blocks until the killed child is reaped, so no zombie remains. The
    // outcome keeps ended false, which tells a timeout from a child that died of a signal by
    // itself.
    kill (pid, SIGKILL);
    waitpid (pid, &status, 0);
    return outcome;
}

juce::StringArray linesOf (const juce::File& file)
{
    juce::StringArray lines;

    if (file.existsAsFile())
        lines.addLines (file.loadFileAsString());

    lines.removeEmptyStrings();
    return lines;
}

juce::File copyOfHallReverb (const juce::File& folder, const juce::String& uri, const juce::String& name)
{
    const juce::File source ("/usr/lib/lv2/DragonflyHallReverb.lv2");
    const auto copy = folder.getChildFile ("CopiedHall.lv2");
    copy.createDirectory();

    for (const auto& f : source.findChildFiles (juce::File::findFiles, false))
    {
        const auto target = copy.getChildFile (f.getFileName());

        if (f.hasFileExtension ("ttl"))
            target.replaceWithText (f.loadFileAsString()
                                        .replace ("https://github.com/michaelwillis/dragonfly-reverb", uri)
                                        .replace ("\"Dragonfly Hall Reverb\"", "\"" + name + "\""));
        else
            f.createSymbolicLink (target, true);
    }

    return copy;
}
} // namespace brellin::test
