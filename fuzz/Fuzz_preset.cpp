// Fuzzes preset loading: a file of any bytes under any name a user could give it. The first input
// byte gives the length of the name, the next bytes the name, the rest the file's content. Beyond
// not crashing: the preset name is the file's name exactly when the file could be read, and a
// preset saved afterwards loads back under its own name.
#include "FuzzSupport.h"

#include <cstdint>

using namespace brellin;

namespace
{
juce::MemoryBlock wrapSeed (const juce::MemoryBlock& seed, int index)
{
    const auto name = "Seed " + juce::String (index);
    juce::MemoryBlock input;
    input.append ("\0", 1);
    static_cast<char*> (input.getData())[0] = (char) name.getNumBytesAsUTF8();
    input.append (name.toRawUTF8(), name.getNumBytesAsUTF8());
    input.append (seed.getData(), seed.getSize());
    return input;
}
} // namespace

extern "C" int LLVMFuzzerInitialize (int*, char***)
{
    fuzz::startJuce(); // with HOME at a folder of its own
    fuzz::writeSeedsIfAsked (wrapSeed);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput (const std::uint8_t* data, std::size_t size)
{
    if (size < 1 || size > (std::size_t) std::numeric_limits<int>::max())
        return 0;

    const auto nameBytes = juce::jmin ((std::size_t) data[0] % 64, size - 1);
    auto name = juce::String::fromUTF8 (reinterpret_cast<const char*> (data + 1), (int) nameBytes);
    name = name.removeCharacters ("/"); // a file name can hold anything but the slash (and NUL)

    if (name.isEmpty())
        name = "x";

    const auto dir = HostProcessor::presetDir();
    const auto file = dir.getChildFile (name + ".brellin");
    const auto contentSize = size - 1 - nameBytes;

    if (contentSize > 0)
        file.replaceWithData (data + 1 + nameBytes, contentSize);

    {
        HostProcessor p;
        p.swapIn (fuzz::makeFuzzPlugin(), fuzz::fuzzPlugin());
        p.setPresetName ("Before");
        p.loadPreset (file);

        const auto readable = file.existsAsFile() && file.getSize() > 0;

        if (p.presetName() != (readable ? file.getFileNameWithoutExtension() : juce::String ("Before")))
            fuzz::fail ("the preset name is not the file's name");

        fuzz::drainMessages();

        if (p.hostedInstance() != nullptr && ! p.isLoading())
        {
            p.savePreset (p.presetName());
            const auto written = dir.getChildFile (p.presetName() + ".brellin");

            if (p.presetName().isNotEmpty() && written.existsAsFile())
            {
                HostProcessor q;
                q.loadPreset (written);

                if (q.presetName() != p.presetName())
                    fuzz::fail ("a saved preset does not load under its own name");

                fuzz::drainMessages();
            }
        }
    }

    for (const auto& f : dir.findChildFiles (juce::File::findFilesAndDirectories, false, "*"))
        f.deleteRecursively();

    return 0;
}
