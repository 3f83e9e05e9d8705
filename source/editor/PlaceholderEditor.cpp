/*
 * Draws the processor's name above its status text. Each change the processor broadcasts leads to
 * a repaint, which reads both texts afresh.
 */
#include "editor/PlaceholderEditor.h"

#include "processor/HostProcessor.h"

namespace brellin
{
PlaceholderEditor::PlaceholderEditor (HostProcessor& p)
    : juce::AudioProcessorEditor (p), processor (p)
{
    processor.addChangeListener (this);
    setSize (640, 200);
}

PlaceholderEditor::~PlaceholderEditor()
{
    // The processor holds a plain pointer to this listener, so it must be removed before the
    // editor is gone.
    processor.removeChangeListener (this);
}

void PlaceholderEditor::paint (juce::Graphics& g)
{
    g.fillAll (juce::Colour (0xff15171c));
    g.setColour (juce::Colours::white);
    g.setFont (18.0f);
    g.drawText (processor.getName(), getLocalBounds().removeFromTop (60), juce::Justification::centred);
    g.setFont (14.0f);
    g.drawText (processor.statusText, getLocalBounds(), juce::Justification::centred);
}

void PlaceholderEditor::changeListenerCallback (juce::ChangeBroadcaster*)
{
    repaint();
}
} // namespace brellin
