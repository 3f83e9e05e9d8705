// Presets: one ".brellin" file per preset, holding exactly the project state block, in a folder of
// the variant's own under the user's Documents. All of it runs on the message thread.
#include "processor/HostProcessor.h"

#include <cstring>
#include <limits>

namespace brellin
{
namespace
{
constexpr const char* presetExtension = ".brellin";

/** The longest file name most file systems take, in bytes. The temporary file written next to the
    target adds a dot, "_temp" and eight hex digits to the name. */
constexpr int maxFileNameBytes = 255;
constexpr int temporarySuffixBytes = 1 + 5 + 8;

/** The name as a legal file name that also fits the file system once its UTF-8 form is counted:
    128 characters outside ASCII would otherwise make every save fail. */
juce::String presetFileName (const juce::String& name)
{
    auto legal = juce::File::createLegalFileName (name.trim());
    const auto maxBytes = (size_t) (maxFileNameBytes - temporarySuffixBytes - (int) std::strlen (presetExtension));

    while (legal.getNumBytesAsUTF8() > maxBytes)
        legal = legal.dropLastCharacters (1);

    return legal;
}

/** Replaces target with block, whole or not at all: the bytes go to a hidden temporary file next to
    it, which is moved over the target only once all of them are on disk. */
void writeWhole (const juce::File& target, const juce::MemoryBlock& block)
{
    const juce::TemporaryFile temp (target, juce::TemporaryFile::useHiddenFile);
    bool written = false;

    {
        juce::FileOutputStream out (temp.getFile(), 8192);

        if (out.openedOk())
        {
            written = out.write (block.getData(), block.getSize());
            out.flush();
            written = written && out.getStatus().wasOk();
        }
    }

    // A full disk shows up only as a short file: the stream's buffered flush reports nothing.
    if (written && temp.getFile().getSize() == (juce::int64) block.getSize())
        temp.overwriteTargetFileWithTemporary();
}
} // namespace

juce::File HostProcessor::presetDir()
{
    const auto dir = juce::File::getSpecialLocation (juce::File::userDocumentsDirectory)
                         .getChildFile ("Brellin Preset")
                         .getChildFile (variant::presetSubfolder);
    dir.createDirectory();
    return dir;
}

void HostProcessor::savePreset (const juce::String& name)
{
    JUCE_ASSERT_MESSAGE_THREAD

    const auto fileName = presetFileName (name);

    if (fileName.isEmpty() || instance == nullptr)
        return;

    presetName = fileName;

    juce::MemoryBlock block;
    getStateInformation (block);

    writeWhole (presetDir().getChildFile (fileName + presetExtension), block);

    // Even a failed write leaves the header showing the name the user chose.
    sendChangeMessage();
}

void HostProcessor::loadPreset (const juce::File& file)
{
    JUCE_ASSERT_MESSAGE_THREAD

    // setStateInformation takes an int size; a bigger file cannot be a state we wrote.
    if (! file.existsAsFile() || file.getSize() > std::numeric_limits<int>::max())
        return;

    juce::MemoryBlock block;

    if (! file.loadFileAsData (block) || block.isEmpty())
        return;

    setStateInformation (block.getData(), (int) block.getSize());

    // A renamed file is known by its new name, whatever it says inside.
    presetName = file.getFileNameWithoutExtension();
    sendChangeMessage();
}
} // namespace brellin
