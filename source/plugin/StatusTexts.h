// The texts the processor shows about the hosted plug-in, shared with the editor's windows.
#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

namespace brellin
{
/** "name  ·  AU" or "name  ·  VST3": the hosted plug-in as the status line and window title show it. */
juce::String hostedLabel (const juce::PluginDescription&);

/** The separator of the status line: two spaces, a middle dot, two spaces. */
extern const juce::String statusSeparator;

namespace status
{
extern const char* const noPlugin;
/** "Non riesco a caricare name", with the reason when there is one. */
juce::String cannotLoad (const juce::String& name, const juce::String& error);
/** A project's plug-in of the other variant's kind, which this one does not host. */
juce::String otherKind (const juce::String& name);
/** The hosted plug-in's process ended (a crash, a kill, an exit of its own). */
juce::String crashed (const juce::String& name);
/** The hosted plug-in's process stopped answering, and was ended. */
juce::String notResponding (const juce::String& name);
} // namespace status

/** The one program's name when no preset is loaded. */
extern const char* const defaultProgramName;
} // namespace brellin
