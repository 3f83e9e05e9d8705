/*
 * Runs the scanner program on one bundle and turns the way it ended, plus the XML it wrote, into a
 * ProbeResult. The exit code picks the verdict; the answer file must then agree with it, and a
 * mismatch becomes a rejection.
 */
#include "catalog/BundleProbe.h"

#include "catalog/ScanProtocol.h"
#include "platform/ChildProgram.h"

namespace brellin
{
namespace
{
ProbeResult rejected (const juce::String& reason)
{
    ProbeResult result;
    result.kind = ProbeResult::Kind::rejected;
    result.reason = reason;
    return result;
}

ProbeResult unreadableAnswer()
{
    return rejected ("prova con risposta illeggibile");
}

/** The answer in the result file, checked as if a stranger had written it: the plug-in ran in that
    process and may have written anything anywhere. */
ProbeResult readAnswer (const juce::File& file, const juce::String& bundle, bool expectPlugIns)
{
    const auto text = file.loadFileAsString();
    // Text with a document type is refused before parsing, so no entity declarations reach the XML
    // reader.
    const auto xml = text.containsIgnoreCase ("<!DOCTYPE") ? nullptr : juce::XmlDocument (text).getDocumentElement();

    // The answer must repeat the bundle string exactly as it was passed on the command line.
    if (xml == nullptr || ! xml->hasTagName (scanProtocol::resultTag)
        || xml->getStringAttribute (scanProtocol::bundleAttribute) != bundle)
        return unreadableAnswer();

    ProbeResult result;
    result.kind = expectPlugIns ? ProbeResult::Kind::listed : ProbeResult::Kind::noPlugIns;
    const auto probed = juce::File (bundle).getFullPathName();

    for (const auto* e : xml->getChildIterator())
    {
        juce::PluginDescription d;

        // One bad entry discards the whole answer, including the entries already read.
        if (! d.loadFromXml (*e) || d.pluginFormatName != "VST3" || d.name.isEmpty()
            || d.fileOrIdentifier != probed)
            return unreadableAnswer();

        result.found.push_back (std::move (d));
    }

    // Exit code and content must agree: listed with no entries, or noPlugIns with one, is refused.
    if (result.found.empty() == expectPlugIns)
        return unreadableAnswer();

    return result;
}
} // namespace

ProbeResult probeBundle (const juce::File& scanner, const juce::String& bundle, const juce::File& resultFile,
                         int timeoutMs, const std::function<bool()>& shouldAbandon)
{
    // Its destructor deletes the file on return, after readAnswer has loaded it.
    const juce::TemporaryFile answer (resultFile, juce::TemporaryFile::useHiddenFile);
    const auto outcome = platform::runChildProgram ({ scanner.getFullPathName(), scanProtocol::probeOption, bundle,
                                                      answer.getFile().getFullPathName() },
                                                    timeoutMs, shouldAbandon);

    using Ending = platform::ChildOutcome::Ending;

    switch (outcome.ending)
    {
        case Ending::exited:
            if (outcome.exitCode == scanProtocol::listed || outcome.exitCode == scanProtocol::noPlugIns)
                return readAnswer (answer.getFile(), bundle, outcome.exitCode == scanProtocol::listed);

            return rejected ("prova uscita con il codice " + juce::String (outcome.exitCode));

        case Ending::signalled:
            return rejected ("prova chiusa di colpo (segnale " + juce::String (outcome.signal) + ")");

        case Ending::timedOut:
            // Rounds up to whole seconds: 20000 ms gives 20, 1500 ms gives 2 (2499 / 1000).
            return rejected ("prova senza risposta entro " + juce::String ((timeoutMs + 999) / 1000) + " s");

        case Ending::abandoned:
        case Ending::notStarted:
            break;
    }

    // A default result is notProbed, so neither of these endings gives a reason to blacklist.
    return {};
}
} // namespace brellin
