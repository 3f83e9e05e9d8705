// The Audio Component registry on macOS, through AudioToolbox. Built on Apple platforms only.
#include "platform/AudioUnitRegistry.h"

#if JUCE_MAC
    #include <AudioToolbox/AudioToolbox.h>

namespace brellin::platform
{
namespace
{
class AudioToolboxRegistry final : public AudioUnitRegistry
{
public:
    Component findNext (Component previous, std::uint32_t type) const override
    {
        // Fields left at zero act as wildcards, so only the type narrows the search and any
        // subtype or manufacturer matches.
        AudioComponentDescription search {};
        search.componentType = type;
        return AudioComponentFindNext ((AudioComponent) previous, &search);
    }

    bool getDescription (Component c, AudioComponentCodes& codes) const override
    {
        AudioComponentDescription desc {};

        if (AudioComponentGetDescription ((AudioComponent) c, &desc) != noErr)
            return false;

        // Assigned only after a successful read, so codes keeps its old contents on failure; the
        // order follows the struct's type, subtype, manufacturer.
        codes = { desc.componentType, desc.componentSubType, desc.componentManufacturer };
        return true;
    }

    bool copyName (Component c, char* buffer, std::size_t bufferSize) const override
    {
        CFStringRef name = nullptr;

        if (AudioComponentCopyName ((AudioComponent) c, &name) != noErr || name == nullptr)
            return false;

        // Fails when the UTF-8 text and its terminating NUL exceed bufferSize. The copied name is
        // owned here, so it is released whether or not the conversion worked.
        const auto ok = CFStringGetCString (name, buffer, (CFIndex) bufferSize, kCFStringEncodingUTF8);
        CFRelease (name);
        return ok;
    }

    bool getVersion (Component c, std::uint32_t& version) const override
    {
        UInt32 v = 0;

        if (AudioComponentGetVersion ((AudioComponent) c, &v) != noErr)
            return false;

        // Passed on still packed: 0x00010203 stands for 1.2.3.
        version = v;
        return true;
    }
};
} // namespace

AudioUnitRegistry& systemAudioUnitRegistry()
{
    // Built on the first call and kept until the program exits, so a listing may hold the
    // reference.
    static AudioToolboxRegistry registry;
    return registry;
}
} // namespace brellin::platform
#endif
