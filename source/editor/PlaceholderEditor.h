// A plain editor showing the processor's status line.
#pragma once

#include <juce_gui_basics/juce_gui_basics.h>
#include <juce_audio_processors/juce_audio_processors.h>

namespace brellin
{
class HostProcessor;

// ChangeListener is inherited privately, so outside code cannot use the editor as a listener.
class PlaceholderEditor final : public juce::AudioProcessorEditor, private juce::ChangeListener
{
public:
    explicit PlaceholderEditor (HostProcessor&);
    ~PlaceholderEditor() override;

    void paint (juce::Graphics&) override;

private:
    void changeListenerCallback (juce::ChangeBroadcaster*) override;

    // The processor must outlive the editor, whose destructor still calls it.
    HostProcessor& processor;
};
} // namespace brellin
