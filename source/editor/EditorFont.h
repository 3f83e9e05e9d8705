// The one way the editor builds fonts, so that the same code compiles on JUCE 7 (Font (height,
// style)) and on JUCE 8, where that constructor is deprecated in favour of FontOptions.
#pragma once

#include <juce_graphics/juce_graphics.h>

namespace brellin
{
enum class FontStyle
{
    plain,
    bold
};

/** The default sans-serif font at the given height in points. */
inline juce::Font editorFont (float height, FontStyle style)
{
    const auto flags = style == FontStyle::bold ? juce::Font::bold : juce::Font::plain;
#if JUCE_MAJOR_VERSION >= 8
    return juce::Font (juce::FontOptions (height, flags));
#else
    return juce::Font (height, flags);
#endif
}

/** How wide text is drawn in font, in pixels. */
inline float textWidth (const juce::Font& font, const juce::String& text)
{
#if JUCE_MAJOR_VERSION >= 8
    return juce::GlyphArrangement::getStringWidth (font, text);
#else
    return font.getStringWidthFloat (text);
#endif
}
} // namespace brellin
