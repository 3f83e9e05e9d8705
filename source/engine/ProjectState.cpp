#include "engine/ProjectState.h"

#include <cctype>
#include <cmath>

namespace brellin
{
namespace
{
juce::XmlElement* firstChildNamedIgnoringCase (const juce::XmlElement& parent, juce::StringRef name)
{
    for (auto* child : parent.getChildIterator())
        if (child->getTagName().equalsIgnoreCase (name))
            return child;

    return nullptr;
}

/** The framework's XML reader trusts its input more than a file from elsewhere deserves: it steps
    over malformed UTF-8 and malformed character references past the end of the text, recurses once
    per nesting level, expands the entities of an inline DTD recursively, and loops for ever on a
    processing instruction followed by text inside an element. Our document is valid UTF-8 with
    three elements, an XML declaration at its start, no DTD, and only the predefined entities and
    complete character references; anything else of those kinds is refused before the reader sees it. */
constexpr int maxMarkupOpenings = 64;

bool startsWithIgnoringCase (const char* text, int available, const char* prefix)
{
    for (int k = 0; prefix[k] != 0; ++k)
        if (k >= available || std::toupper ((unsigned char) text[k]) != std::toupper ((unsigned char) prefix[k]))
            return false;

    return true;
}

/** A reference at text[0] == '&': "&amp;" and the other predefined entities, "&#" with up to eight
    decimal digits, or "&#x" with up to eight hex digits, each closed by a semicolon. */
bool isCompleteReference (const char* text, int available)
{
    for (auto* named : { "&amp;", "&lt;", "&gt;", "&quot;", "&apos;" })
        if (startsWithIgnoringCase (text, available, named))
            return true;

    if (available < 2 || text[1] != '#')
        return false;

    const auto hex = available > 2 && (text[2] == 'x' || text[2] == 'X');
    int i = hex ? 3 : 2, digits = 0;

    for (; i < available && digits <= 8; ++i, ++digits)
    {
        const auto c = (unsigned char) text[i];

        if (! (hex ? std::isxdigit (c) : std::isdigit (c)))
            break;
    }

    return digits > 0 && digits <= 8 && i < available && text[i] == ';';
}

bool isSafeToParse (const void* data, int sizeInBytes)
{
    // The framing getXmlFromBinary reads: a marker, the text's length, the text.
    if (sizeInBytes <= 8)
        return false;

    const auto declared = (int) juce::ByteOrder::littleEndianInt (static_cast<const char*> (data) + 4);

    if (declared <= 0)
        return false;

    const auto* text = static_cast<const char*> (data) + 8;
    const auto textBytes = juce::jmin (sizeInBytes - 8, declared);

    if (! juce::CharPointer_UTF8::isValidString (text, textBytes))
        return false;

    int openings = 0;
    bool atStart = true; // nothing but blanks so far

    for (int i = 0; i < textBytes && text[i] != 0; ++i)
    {
        const auto rest = textBytes - i;

        if (text[i] == '&' && ! isCompleteReference (text + i, rest))
            return false;

        if (text[i] == '<')
        {
            if (++openings > maxMarkupOpenings)
                return false;

            if (startsWithIgnoringCase (text + i, rest, "<!DOCTYPE") || (! atStart && startsWithIgnoringCase (text + i, rest, "<?")))
                return false;
        }

        atStart = atStart && juce::CharacterFunctions::isWhitespace (text[i]);
    }

    return true;
}

/** The hosted plug-in's state from the "STATE" text. The framework's decoder allocates whatever
    byte count the text starts with, negative counts included; a count that the encoded characters
    cannot fill is not a state we wrote, so it is read as no state. */
juce::MemoryBlock decodeState (const juce::String& text)
{
    juce::MemoryBlock state;
    const auto dot = text.indexOfChar ('.');

    if (dot < 0)
        return state;

    // The count as the decoder reads it: leading blanks, an optional minus, decimal digits.
    auto count = text.substring (0, dot).trimStart();
    const auto negative = count.startsWithChar ('-');
    juce::int64 bytes = 0;
    const auto encodedChars = (juce::int64) (text.length() - dot - 1);

    for (auto p = count.getCharPointer() + (negative ? 1 : 0); juce::CharacterFunctions::isDigit (*p); ++p)
    {
        bytes = bytes * 10 + (*p - '0');

        if (bytes * 8 > encodedChars * 6)
            return state;
    }

    if (negative && bytes != 0)
        return state;

    state.fromBase64Encoding (text);

    // The framework's hosting reads a VST3 plug-in's state as a binary XML block of its own, with the
    // same reader: a block that the reader must not see is no state at all.
    constexpr juce::uint32 xmlBlockMarker = 0x21324356;

    if (state.getSize() >= 4 && juce::ByteOrder::littleEndianInt (state.getData()) == xmlBlockMarker
        && ! isSafeToParse (state.getData(), (int) state.getSize()))
        state.reset();

    return state;
}

/** The slots' values, so that a DAW reading them right after a restore reads what was saved:
    "SLOTS" holds 128 numbers in slot order, each exact to the bit. Brellin 1.0.1 wrote no such
    element and ignores it. */
constexpr const char* slotsElement = "SLOTS";

juce::String slotsText (const SlotValues& values)
{
    juce::StringArray numbers;

    for (auto v : values)
        numbers.add (juce::String ((double) v, 9, true));

    return numbers.joinIntoString (" ");
}

/** Values that are not numbers in 0 ... 1 are limited to it; NaN and missing ones leave the
    element unread. */
std::optional<SlotValues> readSlots (const juce::XmlElement& document)
{
    auto* element = firstChildNamedIgnoringCase (document, slotsElement);

    if (element == nullptr)
        return std::nullopt;

    juce::StringArray numbers;
    numbers.addTokens (element->getAllSubText(), " \t\r\n", {});
    numbers.removeEmptyStrings();

    if (numbers.size() != SlotCount)
        return std::nullopt;

    SlotValues values {};

    for (int i = 0; i < SlotCount; ++i)
    {
        const auto v = numbers[i].getDoubleValue();

        if (std::isnan (v))
            return std::nullopt;

        values[(size_t) i] = (float) juce::jlimit (0.0, 1.0, v);
    }

    return values;
}
/** The description's attributes, whatever the framework's reader takes of them, and the state's
    text, undecoded. A description has no children; one that came with some loses them, so that
    what is written back stays as small as what was read. */
PluginElements elementsAsRead (const juce::XmlElement& plugin, const juce::XmlElement* stateElement)
{
    auto attributes = std::make_shared<juce::XmlElement> ("PLUGIN");

    for (int i = 0; i < plugin.getNumAttributes(); ++i)
        attributes->setAttribute (plugin.getAttributeName (i), plugin.getAttributeValue (i));

    PluginElements elements;
    elements.plugin = std::move (attributes);

    if (stateElement != nullptr)
        elements.stateText = stateElement->getAllSubText();

    return elements;
}
} // namespace

juce::MemoryBlock writeProjectState (const ProjectState& state)
{
    juce::XmlElement root ("BRELLIN");
    root.setAttribute ("version", "1");
    root.setAttribute ("window", state.windowMode ? 1 : 0);
    root.setAttribute ("preset", state.presetName);

    if (state.isolated)
        root.setAttribute ("isolated", 1);

    if (state.status.isNotEmpty())
        root.setAttribute ("status", state.status);

    if (state.hasPlugin)
    {
        const auto& asRead = state.asRead;
        root.addChildElement (asRead.plugin != nullptr ? new juce::XmlElement (*asRead.plugin)
                                                       : state.plugin.createXml().release());
        root.createNewChildElement ("STATE")->addTextElement (asRead.plugin != nullptr && asRead.stateText
                                                                  ? *asRead.stateText
                                                                  : state.pluginState.toBase64Encoding());
    }

    if (state.slots)
        root.createNewChildElement (slotsElement)->addTextElement (slotsText (*state.slots));

    juce::MemoryBlock block;
    juce::AudioProcessor::copyXmlToBinary (root, block);
    return block;
}

std::optional<ProjectState> readProjectState (const void* data, int sizeInBytes)
{
    if (data == nullptr || ! isSafeToParse (data, sizeInBytes))
        return std::nullopt;

    const auto xml = juce::AudioProcessor::getXmlFromBinary (data, sizeInBytes);

    if (xml == nullptr || ! xml->getTagName().equalsIgnoreCase ("BRELLIN"))
        return std::nullopt;

    ProjectState state;
    state.windowMode = xml->getBoolAttribute ("window", false);
    state.isolated = xml->getBoolAttribute ("isolated", false);
    // A preset's name is a file's name: a block from elsewhere may hold any length.
    state.presetName = xml->getStringAttribute ("preset").substring (0, (int) maxPresetNameBytes);

    while (state.presetName.getNumBytesAsUTF8() > maxPresetNameBytes)
        state.presetName = state.presetName.dropLastCharacters (1);

    auto* plugin = firstChildNamedIgnoringCase (*xml, "PLUGIN");

    if (plugin != nullptr)
        state.plugin.loadFromXml (*plugin);

    state.hasPlugin = state.plugin.fileOrIdentifier.isNotEmpty();
    auto* stateElement = firstChildNamedIgnoringCase (*xml, "STATE");

    if (stateElement != nullptr)
        state.pluginState = decodeState (stateElement->getAllSubText());

    if (state.hasPlugin)
        state.asRead = elementsAsRead (*plugin, stateElement);

    state.slots = readSlots (*xml);
    return state;
}
} // namespace brellin
