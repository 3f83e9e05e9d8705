// The dark look: colours per JUCE colour id, button faces and outlines as drawn, button fonts,
// and the logo resource.
#include "editor/DarkLook.h"
#include "editor/Palette.h"

#include <BinaryData.h>
#include <gtest/gtest.h>

#include <cstring>

namespace brellin
{
namespace
{
::testing::AssertionResult near (juce::Colour actual, juce::uint32 expected, int tolerance = 2)
{
    // Each channel, alpha included, may be off by up to the tolerance; 0 demands an exact match.
    // The default leaves room for translucent pixels, which ARGB images store multiplied by alpha:
    // red 0x21 (33) at alpha 0x66 is kept as about 13, and dividing that back out can miss 33 by
    // one.
    const juce::Colour e (expected);
    const auto diff = [] (juce::uint8 a, juce::uint8 b) { return std::abs ((int) a - (int) b); };

    if (diff (actual.getAlpha(), e.getAlpha()) <= tolerance && diff (actual.getRed(), e.getRed()) <= tolerance
        && diff (actual.getGreen(), e.getGreen()) <= tolerance && diff (actual.getBlue(), e.getBlue()) <= tolerance)
        return ::testing::AssertionSuccess();

    return ::testing::AssertionFailure() << "got 0x" << actual.toDisplayString (true) << ", expected 0x"
                                         << e.toDisplayString (true);
}

/** Draws the look's button background for a w x h button into a transparent image, offset by margin. */
juce::Image drawBackground (DarkLook& look, juce::TextButton& button, bool over, bool down, int margin = 0)
{
    // Cleared to transparent, so any pixel with alpha was drawn by the look. The extra pixel
    // leaves a spare column and row past the right and bottom edges: a 10 x 10 button with margin
    // 1 gives a 13 x 13 image, with the button on pixels 1 to 10.
    juce::Image image (juce::Image::ARGB, button.getWidth() + 2 * margin + 1, button.getHeight() + 2 * margin + 1, true);
    juce::Graphics g (image);
    g.setOrigin (margin, margin);
    // No expected face is red, so a look that filled the button with this colour argument, instead
    // of its own, would fail the face checks.
    look.drawButtonBackground (g, button, juce::Colours::red, over, down);
    return image;
}
} // namespace

TEST (DarkLook, ColourIdsTakeThePalette)
{
    struct Case
    {
        int id;
        // Alpha is the top byte. The text highlight is the one translucent entry: 0x59 is 89 of
        // 255, about 35 % of the accent colour.
        juce::uint32 argb;
    };

    // Explicit colours first, then a few that only the colour scheme decides.
    const Case cases[] = {
        { juce::TextButton::buttonColourId, 0xFF212328 },
        { juce::TextButton::buttonOnColourId, 0xFFD9A441 },
        { juce::TextButton::textColourOffId, 0xFFE9E4D8 },
        { juce::TextButton::textColourOnId, 0xFF16171A },
        { juce::ListBox::backgroundColourId, 0xFF1D1F23 },
        { juce::ListBox::outlineColourId, 0xFF34373E },
        { juce::TextEditor::backgroundColourId, 0xFF1D1F23 },
        { juce::TextEditor::textColourId, 0xFFE9E4D8 },
        { juce::TextEditor::outlineColourId, 0xFF34373E },
        { juce::TextEditor::focusedOutlineColourId, 0xFFD9A441 },
        { juce::TextEditor::highlightColourId, 0x59D9A441 },
        { juce::CaretComponent::caretColourId, 0xFFD9A441 },
        { juce::ComboBox::backgroundColourId, 0xFF212328 },
        { juce::ComboBox::textColourId, 0xFFE9E4D8 },
        { juce::ComboBox::outlineColourId, 0xFF34373E },
        { juce::ComboBox::arrowColourId, 0xFFD9A441 },
        { juce::PopupMenu::backgroundColourId, 0xFF1D1F23 },
        { juce::PopupMenu::textColourId, 0xFFE9E4D8 },
        { juce::PopupMenu::highlightedBackgroundColourId, 0xFFD9A441 },
        { juce::PopupMenu::highlightedTextColourId, 0xFF16171A },
        { juce::AlertWindow::backgroundColourId, 0xFF1D1F23 },
        { juce::AlertWindow::textColourId, 0xFFE9E4D8 },
        { juce::AlertWindow::outlineColourId, 0xFF34373E },
        { juce::Label::textColourId, 0xFFE9E4D8 },
        { juce::ScrollBar::thumbColourId, 0xFF62656A },
        { juce::ResizableWindow::backgroundColourId, 0xFF16171A },
        { juce::DocumentWindow::textColourId, 0xFFE9E4D8 },
        // From the scheme: widget background (panel) and menu background (bar).
        { juce::Slider::backgroundColourId, 0xFF1D1F23 },
        { juce::ToggleButton::textColourId, 0xFFE9E4D8 },
    };

    DarkLook look;

    // Compared exactly, since these colours are looked up and never pass through blending or pixel
    // storage.
    for (const auto& c : cases)
        EXPECT_EQ (look.findColour (c.id).getARGB(), c.argb) << "colour id 0x" << juce::String::toHexString (c.id);

    using UI = juce::LookAndFeel_V4::ColourScheme::UIColour;
    // Scheme and colour ids can disagree: menuText is 0xFF16171A here, yet PopupMenu::textColourId
    // above must be 0xFFE9E4D8. Setting a V4 scheme resets the standard colour ids from it, so
    // explicit colours have to be set after the scheme or they are lost.
    const auto scheme = look.getCurrentColourScheme();
    const std::pair<UI, juce::uint32> schemeColours[] = {
        { UI::windowBackground, 0xFF16171A },
        { UI::widgetBackground, 0xFF1D1F23 },
        { UI::menuBackground, 0xFF212328 },
        { UI::outline, 0xFF34373E },
        { UI::defaultText, 0xFFE9E4D8 },
        { UI::defaultFill, 0xFF212328 },
        { UI::highlightedText, 0xFFE9E4D8 },
        { UI::highlightedFill, 0xFFD9A441 },
        { UI::menuText, 0xFF16171A },
    };

    for (const auto& [ui, argb] : schemeColours)
        EXPECT_EQ (scheme.getUIColour (ui).getARGB(), argb) << "scheme colour " << (int) ui;
}

TEST (DarkLook, ButtonFacesAndOutlines)
{
    struct Case
    {
        const char* what;
        // over and down go straight to the draw call as arguments, so a case can combine them
        // freely without a real mouse; the other three are set on the components.
        bool toggled, disabled, parentDisabled, over, down;
        juce::uint32 face, outline;
    };

    // Down beats over for the face, while the accent outline needs the mouse over an enabled
    // button. A pressed face moves each channel about a fifth of the way to 255: 0x21 is 33, plus
    // 222 / 5 makes 77, or 0x4D. Hover goes roughly half as far. Disabled faces ignore both flags
    // and keep the plain colour at alpha 0x66, 40 %.
    const Case cases[] = {
        { "off", false, false, false, false, false, 0xFF212328, 0xFF34373E },
        { "off, mouse over", false, false, false, true, false, 0xFF383A3F, 0xFFD9A441 },
        { "off, down under the mouse", false, false, false, true, true, 0xFF4D4F53, 0xFFD9A441 },
        { "off, down without the mouse", false, false, false, false, true, 0xFF4D4F53, 0xFF34373E },
        { "off, disabled under the mouse", false, true, false, true, true, 0x66212328, 0xFF34373E },
        { "off, parent disabled", false, false, true, true, false, 0x66212328, 0xFF34373E },
        { "on", true, false, false, false, false, 0xFFD9A441, 0xFF34373E },
        { "on, mouse over", true, false, false, true, false, 0xFFDDAD55, 0xFFD9A441 },
        { "on, down", true, false, false, false, true, 0xFFE0B667, 0xFF34373E },
        { "on, disabled", true, true, false, false, false, 0x66D9A441, 0xFF34373E },
    };

    DarkLook look;

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        juce::Component parent;
        juce::TextButton button;
        parent.addAndMakeVisible (button);
        button.setBounds (0, 0, 80, 28);
        button.setToggleState (c.toggled, juce::dontSendNotification);
        button.setEnabled (! c.disabled);
        // A component counts as enabled only if its parents are too, so this greys the button
        // although its own flag stays on.
        parent.setEnabled (! c.parentDisabled);

        const auto image = drawBackground (look, button, c.over, c.down);
        EXPECT_TRUE (near (image.getPixelAt (40, 14), c.face));
        // The outline covers the outermost pixel column and row whole (0.5 inset, 1.0 thick).
        EXPECT_TRUE (near (image.getPixelAt (0, 14), c.outline));
        // Column 79 and row 27 are the button's last; the image itself is 81 x 29.
        EXPECT_TRUE (near (image.getPixelAt (79, 14), c.outline));
        EXPECT_TRUE (near (image.getPixelAt (40, 0), c.outline));
        EXPECT_TRUE (near (image.getPixelAt (40, 27), c.outline));
    }
}

// A one pixel stroke centred 0.5 inside the edge fills exactly the outermost pixel. Centred on the
// edge itself, half of it would spill into the neighbouring pixel outside the button.
TEST (DarkLook, ButtonAreaIsInsetByHalfAPixel)
{
    DarkLook look;
    juce::TextButton button;
    button.setBounds (0, 0, 10, 10);

    // Drawn one pixel in from the image's edge: nothing may fall outside the button.
    const auto image = drawBackground (look, button, false, false, 1);
    for (int i = 0; i < image.getWidth(); ++i)
    {
        EXPECT_EQ (image.getPixelAt (i, 0).getAlpha(), 0) << "top, x " << i;
        EXPECT_EQ (image.getPixelAt (0, i).getAlpha(), 0) << "left, y " << i;
        EXPECT_EQ (image.getPixelAt (i, 11).getAlpha(), 0) << "bottom, x " << i;
        EXPECT_EQ (image.getPixelAt (11, i).getAlpha(), 0) << "right, y " << i;
    }

    // Tolerance 0 works here because opaque colours lose nothing when stored.
    EXPECT_TRUE (near (image.getPixelAt (6, 6), 0xFF212328, 0));

    // Away from the rounded corners the button's edge pixels are pure outline, its inside pure face.
    button.setBounds (0, 0, 30, 20);
    const auto wider = drawBackground (look, button, false, false, 1);
    // With margin 1 the button now covers columns 1 to 30 and rows 1 to 20, so these four points
    // lie on its left, right, top and bottom edges.
    EXPECT_TRUE (near (wider.getPixelAt (1, 11), 0xFF34373E, 0));
    EXPECT_TRUE (near (wider.getPixelAt (30, 11), 0xFF34373E, 0));
    EXPECT_TRUE (near (wider.getPixelAt (15, 1), 0xFF34373E, 0));
    EXPECT_TRUE (near (wider.getPixelAt (15, 20), 0xFF34373E, 0));
    EXPECT_TRUE (near (wider.getPixelAt (15, 11), 0xFF212328, 0));
    EXPECT_EQ (wider.getPixelAt (0, 11).getAlpha(), 0);
    EXPECT_EQ (wider.getPixelAt (31, 11).getAlpha(), 0);

    // Never given bounds, so it is 0 x 0 and the image is 5 x 5. Mouse over is passed as true, and
    // still neither face nor outline may leave a mark.
    juce::TextButton empty;
    const auto nothing = drawBackground (look, empty, true, false, 2);
    for (int y = 0; y < nothing.getHeight(); ++y)
        for (int x = 0; x < nothing.getWidth(); ++x)
            EXPECT_EQ (nothing.getPixelAt (x, y).getAlpha(), 0) << x << ", " << y;
}

TEST (DarkLook, ButtonFontIsBoldAndAtMostThirteenPoints)
{
    struct Case
    {
        int buttonHeight;
        float fontHeight;
    };

    // Half the button height, capped at 13: 25 gives 12.5, 26 just reaches the cap, and 28 would
    // give 14 but stays at 13.
    const Case cases[] = { { 20, 10.0f }, { 24, 12.0f }, { 25, 12.5f }, { 26, 13.0f }, { 28, 13.0f }, { 40, 13.0f } };

    DarkLook look;
    // Left without a size, so the expected heights can only come from the height passed to the
    // call.
    juce::TextButton button;

    for (const auto& c : cases)
    {
        const auto font = look.getTextButtonFont (button, c.buttonHeight);
        EXPECT_FLOAT_EQ (font.getHeight(), c.fontHeight) << "button height " << c.buttonHeight;
        EXPECT_TRUE (font.isBold());
    }
}

TEST (DarkLook, ToggledButtonShowsBackgroundColouredText)
{
    DarkLook look;
    juce::TextButton button;
    // Unlike the tests above, this one paints the whole component, so the look has to be attached
    // for background and text to go through it.
    button.setLookAndFeel (&look);
    button.setButtonText ("DENTRO");
    button.setBounds (0, 0, 100, 28);
    button.setToggleState (true, juce::dontSendNotification);

    const auto image = button.createComponentSnapshot (button.getLocalBounds(), true, 1.0f);
    // JUCE asserts when a look is destroyed while a component still uses it, so the button lets go
    // as soon as the snapshot is taken.
    button.setLookAndFeel (nullptr);

    // The text is the darkest ink on the accent face: some pixel of it must be the bg colour.
    int darkest = 255 * 3;
    juce::Colour darkestColour;
    for (int y = 4; y < 24; ++y)
        for (int x = 10; x < 90; ++x)
        {
            // The scanned window stays clear of the rounded corners, where a transparent pixel
            // would read as black, sum 0, and win. Text in 0xFF16171A sums to 71 against 446 for
            // the accent face, whereas light text would sum to 677 and leave the face as the
            // darkest.
            const auto p = image.getPixelAt (x, y);
            const auto sum = p.getRed() + p.getGreen() + p.getBlue();
            if (sum < darkest)
            {
                darkest = sum;
                darkestColour = p;
            }
        }

    // The wider tolerance allows for antialiasing, as thin letter strokes may not cover any pixel
    // completely.
    EXPECT_TRUE (near (darkestColour, 0xFF16171A, 6));
    EXPECT_TRUE (near (image.getPixelAt (4, 14), 0xFFD9A441));
}

TEST (LogoResource, IsTheEmbeddedPngWithAlpha)
{
    // Starts at a value no lookup should report, so the checks show that the call really wrote the
    // size.
    int size = -1;
    const auto* data = BinaryData::getNamedResource ("studio_logo_png", size);
    ASSERT_NE (data, nullptr);
    EXPECT_EQ (data, BinaryData::studio_logo_png);
    EXPECT_EQ (size, BinaryData::studio_logo_pngSize);

    const unsigned char signature[] = { 0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n' };
    // 33 bytes are the 8 byte signature plus the whole IHDR chunk: 4 for length, 4 for type, 13 of
    // data and 4 of checksum. It must hold before the fixed offsets below are read.
    ASSERT_GT (size, 33);
    EXPECT_EQ (std::memcmp (data, signature, sizeof (signature)), 0);

    // IHDR: width and height, 8 bits per channel, colour type 6 (RGBA), not interlaced.
    const auto* bytes = reinterpret_cast<const juce::uint8*> (data);
    // The chunk type follows the signature and the 4 byte length, hence offset 12; the IHDR data
    // starts at 16.
    EXPECT_EQ (std::memcmp (bytes + 12, "IHDR", 4), 0);
    // PNG integers are big-endian: 963 is stored as 00 00 03 C3.
    EXPECT_EQ (juce::ByteOrder::bigEndianInt (bytes + 16), 963u);
    EXPECT_EQ (juce::ByteOrder::bigEndianInt (bytes + 20), 232u);
    EXPECT_EQ (bytes[24], 8);
    EXPECT_EQ (bytes[25], 6);
    EXPECT_EQ (bytes[28], 0);

    // A correct header does not prove that the pixel data decodes, so the image is loaded as well
    // and must agree with the header.
    const auto image = juce::ImageCache::getFromMemory (data, size);
    ASSERT_TRUE (image.isValid());
    EXPECT_EQ (image.getWidth(), 963);
    EXPECT_EQ (image.getHeight(), 232);
    EXPECT_TRUE (image.hasAlphaChannel());
    EXPECT_EQ (image.getPixelAt (0, 0).getAlpha(), 0) << "the logo sits on a transparent background";

    // Embedding another resource breaks this count, and the list checks below then need extending.
    // It is an assert because entry 0 is read next.
    ASSERT_EQ (BinaryData::namedResourceListSize, 1);
    EXPECT_STREQ (BinaryData::namedResourceList[0], "studio_logo_png");
    EXPECT_STREQ (BinaryData::originalFilenames[0], "studio_logo.png");
    EXPECT_STREQ (BinaryData::getNamedResourceOriginalFilename ("studio_logo_png"), "studio_logo.png");
    // Lookups go by resource name, with an underscore for the dot; the original file name is not a
    // key.
    EXPECT_EQ (BinaryData::getNamedResourceOriginalFilename ("studio_logo.png"), nullptr);

    for (const char* other : { "studio_logo.png", "", "studio_logo_pn" })
    {
        // Reset on each pass, or the 0 left by the previous lookup would satisfy the size check.
        size = -1;
        EXPECT_EQ (BinaryData::getNamedResource (other, size), nullptr) << other;
        EXPECT_EQ (size, 0) << other;
    }

    // A null name must behave like an unknown one: null data and size 0.
    size = -1;
    EXPECT_EQ (BinaryData::getNamedResource (nullptr, size), nullptr);
    EXPECT_EQ (size, 0);
}
} // namespace brellin
