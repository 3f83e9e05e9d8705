/*
 * Gives JUCE's widgets the editor's palette and draws the button faces. The constructor sets
 * colours in two layers, first the general scheme and then a table of single colour ids that
 * overrides it. The two drawing methods are called by JUCE for each button and keep no state, so a
 * button's look follows from its toggle state, its enabled state and the mouse alone.
 */
#include "editor/DarkLook.h"

#include "editor/EditorFont.h"
#include "editor/Palette.h"

namespace brellin
{
DarkLook::DarkLook()
{
    // JUCE takes these nine colours by position, not by name. The compiler checks their number but
    // not their order, so two swapped entries would build and simply show the wrong colours.
    setColourScheme ({ col::bg,     // window background
                       col::panel,  // widget background
                       col::bar,    // menu background
                       col::line,   // outline
                       col::text,   // default text
                       col::bar,    // default fill
                       col::text,   // highlighted text
                       col::accent, // highlighted fill
                       col::bg });  // menu text

    // The scheme gives JUCE's defaults; these ids get the exact colours the editor is drawn with.
    const std::pair<int, juce::Colour> explicitColours[] = {
        { juce::TextButton::buttonColourId, col::bar },
        { juce::TextButton::buttonOnColourId, col::accent },
        { juce::TextButton::textColourOffId, col::text },
        { juce::TextButton::textColourOnId, col::bg },
        { juce::ListBox::backgroundColourId, col::panel },
        { juce::ListBox::outlineColourId, col::line },
        { juce::TextEditor::backgroundColourId, col::panel },
        { juce::TextEditor::textColourId, col::text },
        { juce::TextEditor::outlineColourId, col::line },
        { juce::TextEditor::focusedOutlineColourId, col::accent },
        { juce::TextEditor::highlightColourId, col::accent.withAlpha ((juce::uint8) 0x59) },
        { juce::CaretComponent::caretColourId, col::accent },
        { juce::ComboBox::backgroundColourId, col::bar },
        { juce::ComboBox::textColourId, col::text },
        { juce::ComboBox::outlineColourId, col::line },
        { juce::ComboBox::arrowColourId, col::accent },
        { juce::PopupMenu::backgroundColourId, col::panel },
        { juce::PopupMenu::textColourId, col::text },
        { juce::PopupMenu::highlightedBackgroundColourId, col::accent },
        { juce::PopupMenu::highlightedTextColourId, col::bg },
        { juce::AlertWindow::backgroundColourId, col::panel },
        { juce::AlertWindow::textColourId, col::text },
        { juce::AlertWindow::outlineColourId, col::line },
        { juce::Label::textColourId, col::text },
        { juce::ScrollBar::thumbColourId, col::line.brighter (0.3f) },
        { juce::ResizableWindow::backgroundColourId, col::bg },
        { juce::DocumentWindow::textColourId, col::text },
    };

    // Must follow setColourScheme(), which sets the colour ids again from the scheme and would
    // wipe out these values if it ran last. An id missing from the table keeps the scheme's
    // colour.
    for (const auto& [id, colour] : explicitColours)
        setColour (id, colour);
}

DarkLook::~DarkLook() = default;

void DarkLook::drawButtonBackground (juce::Graphics& g, juce::Button& button, const juce::Colour&,
                                     bool shouldDrawButtonAsHighlighted, bool shouldDrawButtonAsDown)
{
    // Half a pixel in, so the 1-pixel outline covers whole pixels.
    const auto area = button.getLocalBounds().toFloat().reduced (0.5f);
    // A button that is toggled on is filled with the accent; its text then takes textColourOnId,
    // the dark background colour, to stay readable.
    const auto base = button.getToggleState() ? col::accent : col::bar;
    const auto enabled = button.isEnabled();

    // The order of the tests matters. Disabled wins over the mouse, and pressed is tested before
    // mouse-over because JUCE reports a pressed button as highlighted too; the other way round the
    // stronger 0.25 shade would not show. Disabled keeps the base colour at 0x66 of 0xFF, which is
    // 40 percent opacity.
    auto fill = base;

    if (! enabled)
        fill = base.withAlpha ((juce::uint8) 0x66);
    else if (shouldDrawButtonAsDown)
        fill = base.brighter (0.25f);
    else if (shouldDrawButtonAsHighlighted)
        fill = base.brighter (0.12f);

    g.setColour (fill);
    g.fillRoundedRectangle (area, cornerSize);

    // A disabled button keeps the plain outline under the mouse, so it does not look clickable.
    g.setColour (shouldDrawButtonAsHighlighted && enabled ? col::accent : col::line);
    g.drawRoundedRectangle (area, cornerSize, 1.0f);
}

juce::Font DarkLook::getTextButtonFont (juce::TextButton&, int buttonHeight)
{
    // A button 20 high gets 10 points; one 30 high, like the browser's, would get 15 and is held
    // at 13.
    return editorFont (juce::jmin ((float) buttonHeight * 0.5f, maxButtonFontHeight), FontStyle::bold);
}
} // namespace brellin
