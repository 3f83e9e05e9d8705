// The processor's words: the status line (what the editor shows while nothing plays, and the saved
// block carries while a load runs or after one failed), the hosted plug-in's label, the program
// name the DAW shows. The engine and the platform say why a load failed by a code; these put it
// into words. The editor's own labels live in editor/EditorTexts.h.
#pragma once

#include "engine/HostedPlugin.h"

#include <juce_audio_processors/juce_audio_processors.h>

namespace brellin
{
/** The separator of the status line: two spaces, a middle dot, two spaces. */
extern const juce::String statusSeparator;

/** A format as the status line and the browser's rows name it: "AU" for an Audio Unit, else the
    format's own name ("VST3", "LV2"). */
juce::String formatTag (const juce::String& pluginFormatName);

/** "name  ·  AU" or "name  ·  VST3": the hosted plug-in as the status line and window title show it. */
juce::String hostedLabel (const juce::PluginDescription&);

namespace status
{
extern const juce::String noPlugin;
/** "Carico name...", while its load runs. */
juce::String loading (const juce::String& name);
/** "Non riesco a caricare name", with the reason when there is one. */
juce::String cannotLoad (const juce::String& name, const juce::String& reason);
/** A project's plug-in of the other variant's kind, which this one does not host. */
juce::String otherKind (const juce::String& name);
/** Why the load of desc failed, in words: Brellin's own finding, or else the format's message as
    it came (JUCE's, possibly empty; for a missing guest program, its path). Empty for a plug-in
    hosted or of the other kind. */
juce::String failureReason (const juce::PluginDescription& desc, HostedPlugin::LoadOutcome, const juce::String& formatMessage);
/** The status line once the load of desc ended so. */
juce::String afterLoad (const juce::PluginDescription& desc, HostedPlugin::LoadOutcome, const juce::String& formatMessage);
/** The hosted plug-in's process ended (a crash, a kill, an exit of its own). */
juce::String crashed (const juce::String& name);
/** The hosted plug-in's process stopped answering, and was ended. */
juce::String notResponding (const juce::String& name);
} // namespace status

/** The one program's name when no preset is loaded. */
extern const juce::String defaultProgramName;
} // namespace brellin
