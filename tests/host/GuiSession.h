// brellin-host's window mode: the DAW's side of a plug-in's editor. The bundle's editor is opened
// through the VST3 view (IPlugView attached to an X11 window, with the host's run loop) inside a
// DocumentWindow, audio runs through the bundle on a thread of its own, and a script of commands
// clicks, types (xdotool) and takes screenshots (ImageMagick's import) of the editor on screen.
// The host's main thread is the message thread; a script runs on it from start to end.
#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

namespace brellin::host
{
/** Runs the commands of script (one per line, see the usage text) against plugin, an instance
    already prepared to play. Prints what each command saw; returns the process's exit code. */
int runGuiSession (juce::AudioPluginInstance& plugin, const juce::File& script);

/** What a script may say, one command per line. */
const char* guiScriptUsage();
} // namespace brellin::host
