// The LV2 description from metadata (what brellin-scan runs), the answer it gives of it, and the
// description run in brellin-scan's process, as the catalog's worker asks for it.
#include "catalog/LV2Enumeration.h"

#include "catalog/ScanProtocol.h"
#include "platform/ChildProgram.h"
#include "platform/LazyLv2Format.h"

#include <optional>

namespace brellin::lv2
{
juce::FileSearchPath searchPath (juce::FileSearchPath defaultFolders)
{
    return platform::lv2SearchPath (std::move (defaultFolders));
}

Described describeInstalled (const std::function<bool()>& shouldStop)
{
    Described result;

#if JUCE_PLUGINHOST_LV2
    juce::LV2PluginFormat format; // its constructor reads the manifests of JUCE's default folders

    // A second pass is needed even with nothing more to read: JUCE resolves plug-in classes (and
    // so the category and the instrument flag) only against the LV2 specifications it loads after
    // its constructor's pass, and lilv takes those in at the end of a pass; a plug-in described
    // before stays a "Plugin" and no instrument. This pass reads only the folders the first did
    // not (LV2_PATH's): a bundle read twice is reloaded, with a warning on stderr per plug-in.
    const auto uris = format.searchPathsForPlugins (platform::lv2PathFoldersBeyond (format.getDefaultLocationsToSearch()), true, false);

    for (const auto& uri : uris)
    {
        if (shouldStop())
            return result;

        juce::OwnedArray<juce::PluginDescription> found;
        format.findAllTypesForFile (found, uri);

        for (const auto* d : found)
            result.plugins.push_back (*d);
    }

    result.complete = true;
#else
    juce::ignoreUnused (shouldStop);
#endif

    return result;
}

namespace
{
/** Whether a description stays within what an answer may hold; the writer leaves out those that
    do not, the reader takes an answer that holds one for garbage. */
bool withinLimits (const juce::PluginDescription& d)
{
    for (const auto* text : { &d.name, &d.descriptiveName, &d.pluginFormatName, &d.category, &d.manufacturerName,
                              &d.version, &d.fileOrIdentifier })
        if (text->length() > scanProtocol::maxDescriptionText)
            return false;

    return d.pluginFormatName == formatName && d.name.isNotEmpty() && d.fileOrIdentifier.isNotEmpty()
           && juce::isPositiveAndNotGreaterThan (d.numInputChannels, scanProtocol::maxChannels)
           && juce::isPositiveAndNotGreaterThan (d.numOutputChannels, scanProtocol::maxChannels);
}

/** The descriptions in the answer file, read as a stranger's text: nothing unless the whole file
    is within its size, parses without a document type (JUCE's reader would follow one to other
    files), has the answer's root, and holds as many entries as it says, each within the limits. */
std::optional<std::vector<juce::PluginDescription>> readAnswer (const juce::File& file)
{
    if (file.getSize() > scanProtocol::maxLV2AnswerBytes)
        return std::nullopt;

    const auto text = file.loadFileAsString();
    const auto xml = text.containsIgnoreCase ("<!DOCTYPE") ? nullptr : juce::XmlDocument (text).getDocumentElement();

    if (xml == nullptr || ! xml->hasTagName (scanProtocol::lv2ResultTag)
        || xml->getIntAttribute (scanProtocol::pluginCountAttribute, -1) != xml->getNumChildElements())
        return std::nullopt;

    std::vector<juce::PluginDescription> plugins;
    plugins.reserve ((size_t) xml->getNumChildElements());

    for (const auto* e : xml->getChildIterator())
    {
        juce::PluginDescription d;

        if (! d.loadFromXml (*e) || ! withinLimits (d))
            return std::nullopt;

        plugins.push_back (std::move (d));
    }

    return plugins;
}

ChildFailure failureOf (const platform::ChildOutcome& outcome)
{
    using Ending = platform::ChildOutcome::Ending;

    switch (outcome.ending)
    {
        case Ending::exited:
            return outcome.exitCode == scanProtocol::listed ? ChildFailure::none : ChildFailure::exitCode;
        case Ending::signalled:
            return ChildFailure::crashed;
        case Ending::timedOut:
            return ChildFailure::timedOut;
        case Ending::abandoned:
            return ChildFailure::abandoned;
        case Ending::notStarted:
            break;
    }

    return ChildFailure::notStarted;
}
} // namespace

bool writeAnswer (const std::vector<juce::PluginDescription>& plugins, const juce::File& resultFile)
{
    juce::XmlElement answer (scanProtocol::lv2ResultTag);
    int count = 0;

    for (const auto& d : plugins)
    {
        if (! withinLimits (d))
            continue;

        answer.addChildElement (d.createXml().release());
        ++count;
    }

    answer.setAttribute (scanProtocol::pluginCountAttribute, count);
    return answer.writeTo (resultFile);
}

DescribedInChild describeInChild (const juce::File& program, int timeoutMs, const juce::File& answerFile,
                                  const std::function<bool()>& shouldStop)
{
    DescribedInChild result;

    // A build without LV2 hosting (macOS) has nothing to describe, and starts nothing.
    if (! JUCE_PLUGINHOST_LV2 || ! program.existsAsFile())
        return result;

    const juce::TemporaryFile answer (answerFile, juce::TemporaryFile::useHiddenFile);
    result.failure = failureOf (platform::runChildProgram (
        { program.getFullPathName(), scanProtocol::describeLV2Option, answer.getFile().getFullPathName() }, timeoutMs, shouldStop));

    if (result.failure != ChildFailure::none)
        return result;

    auto plugins = readAnswer (answer.getFile());

    if (! plugins.has_value())
    {
        result.failure = ChildFailure::garbage;
        return result;
    }

    result.plugins = std::move (*plugins);
    result.complete = true;
    return result;
}
} // namespace brellin::lv2
