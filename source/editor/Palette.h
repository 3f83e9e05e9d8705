// The editor's seven colours, shared by the look and feel, the main editor, the browser panel and
// the detached plug-in window.
#pragma once

#include <juce_graphics/juce_graphics.h>

namespace brellin::col
{
inline const juce::Colour bg { 0xFF16171Au };     // window background, darkest
inline const juce::Colour bar { 0xFF212328u };    // header bar, button and combo-box face
inline const juce::Colour panel { 0xFF1D1F23u };  // list, text-field, menu and dialog backgrounds
inline const juce::Colour line { 0xFF34373Eu };   // outlines and separators
inline const juce::Colour text { 0xFFE9E4D8u };   // normal text
inline const juce::Colour dim { 0xFF9A968Du };    // secondary text
inline const juce::Colour accent { 0xFFD9A441u }; // toggled buttons, focus, selection, caret
} // namespace brellin::col
