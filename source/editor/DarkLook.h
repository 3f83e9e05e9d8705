// The editor's dark look and feel: the palette mapped onto JUCE's colour ids, flat rounded button
// faces and bold button text. The main editor owns one and installs it on itself.
#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

namespace brellin
{
class DarkLook final : public juce::LookAndFeel_V4
{
public:
    DarkLook();
    ~DarkLook() override;

    /** Face from the toggle state (the suggested colour is ignored), outline in accent on mouse-over. */
    void drawButtonBackground (juce::Graphics&, juce::Button&, const juce::Colour& backgroundColour,
                               bool shouldDrawButtonAsHighlighted, bool shouldDrawButtonAsDown) override;

    /** Bold, half the button's height, at most 13 points. */
    juce::Font getTextButtonFont (juce::TextButton&, int buttonHeight) override;

    static constexpr float cornerSize = 4.0f;
    static constexpr float maxButtonFontHeight = 13.0f;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (DarkLook)
};
} // namespace brellin
