#include "engine/PresetLibrary.h"

#include "platform/WholeFile.h"

#include <cstring>
#include <limits>

namespace brellin
{
namespace
{
/** The longest file name most file systems take, in bytes. The temporary file written next to the
    target adds a dot, "_temp" and eight hex digits to the name. */
constexpr int maxFileNameBytes = 255;
constexpr int temporarySuffixBytes = 1 + 5 + 8;
} // namespace

PresetLibrary::PresetLibrary (const juce::String& subfolderIn)
    : subfolder (subfolderIn)
{
}

namespace
{
juce::File folderFor (const juce::String& subfolder)
{
    return juce::File::getSpecialLocation (juce::File::userDocumentsDirectory).getChildFile ("Brellin Preset").getChildFile (subfolder);
}
} // namespace

juce::File PresetLibrary::folder() const
{
    const auto dir = folderFor (subfolder);
    dir.createDirectory();
    return dir;
}

void PresetLibrary::removeStaleTemporaryFiles() const
{
    if (const auto dir = folderFor (subfolder); dir.isDirectory())
        platform::removeStaleTemporaryFiles (dir, extension);
}

juce::String PresetLibrary::fileNameFor (const juce::String& name)
{
    // Counted as UTF-8: 128 characters outside ASCII would otherwise make every save fail.
    // Made legal first, trimmed after: a character the file system refuses may stand before a blank.
    auto legal = juce::File::createLegalFileName (name).trim();
    const auto maxBytes = (size_t) (maxFileNameBytes - temporarySuffixBytes - (int) std::strlen (extension));

    while (legal.getNumBytesAsUTF8() > maxBytes)
        legal = legal.dropLastCharacters (1);

    return legal.trimEnd();
}

bool PresetLibrary::write (const juce::String& fileName, const juce::MemoryBlock& block) const
{
    return platform::replaceFileWhole (folder().getChildFile (fileName + extension), block.getData(), block.getSize());
}

std::optional<juce::MemoryBlock> PresetLibrary::read (const juce::File& file)
{
    // A state is handed on with an int size; a bigger file cannot be a state we wrote.
    if (! file.existsAsFile() || file.getSize() > std::numeric_limits<int>::max())
        return std::nullopt;

    juce::MemoryBlock block;

    if (! file.loadFileAsData (block) || block.isEmpty())
        return std::nullopt;

    return block;
}

juce::Array<juce::File> PresetLibrary::files() const
{
    removeStaleTemporaryFiles();

    // Hidden files are not presets: a save's temporary file is one, until it is renamed.
    auto found = folder().findChildFiles (juce::File::findFiles | juce::File::ignoreHiddenFiles, false,
                                          juce::String ("*") + extension);

    // By name without regard to case, as the file browser on macOS orders them; on a file system
    // that tells "a" from "A" the two still come in a fixed order.
    std::sort (found.begin(), found.end(), [] (const juce::File& a, const juce::File& b) {
        const auto pa = a.getFullPathName();
        const auto pb = b.getFullPathName();
        const auto byCase = pa.compareIgnoreCase (pb);
        return byCase != 0 ? byCase < 0 : pa.compare (pb) < 0;
    });

    return found;
}
} // namespace brellin
