/*
 * Builds the Italian texts of the status line and the labels from plug-in names, formats and load
 * outcomes. afterLoad brings the pieces together: a hosted plug-in gets hostedLabel, one of the
 * other kind gets otherKind, and the remaining outcomes get cannotLoad with the reason from
 * failureReason. The functions keep no state and work only on their arguments, the constants here
 * and the build variant.
 */
#include "plugin/StatusTexts.h"

#include "plugin/Variant.h"

namespace brellin
{
// The dot is not ASCII, so its bytes go through fromUTF8; juce::String's plain constructor from a
// char pointer expects ASCII.
const juce::String statusSeparator = juce::String::fromUTF8 ("  \xc2\xb7  ");

juce::String formatTag (const juce::String& pluginFormatName)
{
    return pluginFormatName == "AudioUnit" ? juce::String ("AU") : pluginFormatName;
}

juce::String hostedLabel (const juce::PluginDescription& desc)
{
    return desc.name + statusSeparator + formatTag (desc.pluginFormatName);
}

namespace status
{
const juce::String noPlugin = "Nessun plugin caricato";

juce::String loading (const juce::String& name)
{
    return "Carico " + name + "...";
}

juce::String cannotLoad (const juce::String& name, const juce::String& reason)
{
    // The colon comes only with a reason: "Synth" and "non trovo X" end in "Synth: non trovo X",
    // an empty reason in just "Synth".
    return "Non riesco a caricare " + name + (reason.isNotEmpty() ? ": " + reason : juce::String());
}

juce::String otherKind (const juce::String& name)
{
    return name + (variant::isInstrument ? juce::String::fromUTF8 (" \xc3\xa8 un effetto: aprilo in Brellin FX") : juce::String::fromUTF8 (" \xc3\xa8 uno strumento: aprilo in Brellin Instrument"));
}

juce::String failureReason (const juce::PluginDescription& desc, HostedPlugin::LoadOutcome outcome, const juce::String& formatMessage)
{
    using Outcome = HostedPlugin::LoadOutcome;

    switch (outcome)
    {
        case Outcome::failed:
            return formatMessage;
        case Outcome::bundleMissing:
            return "non trovo " + desc.fileOrIdentifier;
        case Outcome::audioUnitsMissing:
            return "Audio Unit non disponibile su questo sistema";
        case Outcome::unconnectablePorts:
            return "ha porte audio che non so collegare";
        case Outcome::guestMissing:
            return "manca " + formatMessage;
        case Outcome::guestNotStarted:
            return "non posso avviare il processo protetto";
        case Outcome::guestCrashed:
            return juce::String::fromUTF8 ("si \xc3\xa8 chiuso di colpo");
        case Outcome::guestHung:
            return juce::String::fromUTF8 ("non risponde pi\xc3\xb9");
        // These two are no failures and leave the switch for the empty string. Without a default
        // label, a compiler can warn when a new outcome has no case.
        case Outcome::hosted:
        case Outcome::otherKind:
            break;
    }

    return {};
}

juce::String afterLoad (const juce::PluginDescription& desc, HostedPlugin::LoadOutcome outcome, const juce::String& formatMessage)
{
    using Outcome = HostedPlugin::LoadOutcome;

    if (outcome == Outcome::hosted)
        return hostedLabel (desc);

    // Caught before cannotLoad: failureReason is empty for this outcome, so the line would report
    // a failed load without saying why.
    if (outcome == Outcome::otherKind)
        return otherKind (desc.name);

    return cannotLoad (desc.name, failureReason (desc, outcome, formatMessage));
}

juce::String crashed (const juce::String& name)
{
    // Starts with a space because the name stands right before it; the same words in failureReason
    // have none, as cannotLoad puts ": " in front.
    return name + juce::String::fromUTF8 (" si \xc3\xa8 chiuso di colpo");
}

juce::String notResponding (const juce::String& name)
{
    return name + juce::String::fromUTF8 (" non risponde pi\xc3\xb9");
}
} // namespace status

const juce::String defaultProgramName = "Predefinito";
} // namespace brellin
