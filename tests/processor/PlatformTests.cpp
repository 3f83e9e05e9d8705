// The platform's formats, and the tests' Audio Units where the platform has none: the fake
// format's file checks and creation, and the registry's walk.
#include "TestPlugins.h"
#include "platform/PluginFormats.h"
#include "support/StandInAudioUnits.h"
#include "support/TestSeam.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

namespace brellin::test
{
namespace
{
// The registry is one object for the whole process, so entries left by another test would show up
// here. Clearing in the destructor also covers an ASSERT that returns from the test early.
struct StandInScope
{
    StandInScope() { StandInAudioUnits::instance().clear(); }
    ~StandInScope() { StandInAudioUnits::instance().clear(); }
};

// Turns the asynchronous creation into a plain call by running the message loop until the callback
// has fired. It returns the instance and the error text; a failed creation gives a null instance.
std::pair<std::unique_ptr<juce::AudioPluginInstance>, juce::String> createThrough (juce::AudioPluginFormat& format,
                                                                                   const juce::PluginDescription& d)
{
    std::unique_ptr<juce::AudioPluginInstance> result;
    juce::String error;
    bool done = false;
    // The callback writes to this function's locals by reference, which is why the wait comes
    // before the return. It sets done last, so once the wait succeeds both other values are in
    // place.
    format.createPluginInstanceAsync (d, 44100.0, 128, [&] (std::unique_ptr<juce::AudioPluginInstance> p, const juce::String& e) {
        result = std::move (p);
        error = e;
        done = true;
    });
    EXPECT_TRUE (pumpUntil ([&] { return done; }));
    return { std::move (result), error };
}
} // namespace

TEST (StandInAudioUnitFormat, FileChecksAndCreation)
{
    // Declared before anything is registered, so that the test starts from an empty registry.
    const StandInScope scope;
    StandInAudioUnitFormat format;
    EXPECT_EQ (format.getName(), "AudioUnit");

    struct Case
    {
        const char* path;
        bool mightContain;
    };
    // Either the identifier prefix, matched with its case, or the .component ending is enough; the
    // file itself need not exist.
    for (const auto& c : { Case { "AudioUnit:Effects/aufx,abcd,Tstx", true }, Case { "/Library/Audio/Plug-Ins/Components/X.component", true },
                           Case { "/usr/lib/vst3/ZamComp.vst3", false }, Case { "", false }, Case { "audiounit:lower", false } })
        EXPECT_EQ (format.fileMightContainThisPluginType (c.path), c.mightContain) << c.path;

    // The same path passed the check above, yet it yields no description: that check only says a
    // file might hold a plug-in.
    juce::OwnedArray<juce::PluginDescription> found;
    format.findAllTypesForFile (found, "/Library/Audio/Plug-Ins/Components/X.component");
    EXPECT_TRUE (found.isEmpty());
    EXPECT_FALSE (format.canScanForPlugins());

    // Unknown identifier: a clear error, no instance.
    juce::PluginDescription unknown;
    unknown.pluginFormatName = "AudioUnit";
    unknown.fileOrIdentifier = "AudioUnit:Effects/aufx,none,Tstx";
    auto [none, error] = createThrough (format, unknown);
    EXPECT_EQ (none, nullptr);
    EXPECT_EQ (error, StandInAudioUnitFormat::unavailableError);

    // A registered component with a factory: created, at the requested rate.
    const auto d = registerStandInAudioUnit ("Tri", "tri3", false, [] { return std::make_unique<TriGain>(); });
    // This holds because the entry is still in the registry; the description alone would not be
    // enough.
    EXPECT_TRUE (format.doesPluginStillExist (d));
    auto [created, noError] = createThrough (format, d);
    ASSERT_NE (created, nullptr);
    EXPECT_TRUE (noError.isEmpty());
    // The rate is the 44100 that createThrough passes for every creation.
    EXPECT_EQ (created->getSampleRate(), 44100.0);
    EXPECT_EQ (created->getParameters().size(), 3);

    // A component without a factory is listed but cannot be created.
    StandInAudioUnits::Entry listedOnly;
    // Only the codes and the name are set, so the entry keeps its default, which has no factory.
    listedOnly.codes = { platform::effectType, platform::fourCC ("only"), platform::fourCC ("Tstx") };
    listedOnly.name = "Test: Listed";
    StandInAudioUnits::instance().add (listedOnly);
    // The copy still carries the name of the component above; only the identifier is changed, and
    // that is enough to lead to the other entry.
    juce::PluginDescription listed = d;
    listed.fileOrIdentifier = platform::audioUnitIdentifier (listedOnly.codes);
    auto [notCreated, why] = createThrough (format, listed);
    EXPECT_EQ (notCreated, nullptr);
    EXPECT_FALSE (why.isEmpty());
}

TEST (StandInAudioUnits, RegistryWalkByType)
{
    const StandInScope scope;
    auto& registry = StandInAudioUnits::instance();
    using Codes = platform::AudioComponentCodes;

    // The flag after the codes decides whether getDescription succeeds, and an empty optional
    // makes copyName or getVersion fail. Three entries are effects and one is an instrument,
    // placed between them so that the walk has something to skip.
    registry.add ({ Codes { platform::effectType, 1, 2 }, true, std::string ("A: one"), 0x010203u, {} });
    registry.add ({ Codes { platform::musicDeviceType, 3, 4 }, true, std::nullopt, std::nullopt, {} });
    registry.add ({ Codes { platform::effectType, 5, 6 }, false, std::string ("hidden"), std::nullopt, {} });
    registry.add ({ Codes { platform::effectType, 7, 8 }, true, std::string (600, 'x'), std::nullopt, {} });

    std::vector<platform::AudioUnitRegistry::Component> effects;
    // Passing null starts the walk, passing the last component found continues it, and null ends
    // it. The effects come out in the order they were added: subtypes 1, 5 and 7.
    for (auto c = registry.findNext (nullptr, platform::effectType); c != nullptr; c = registry.findNext (c, platform::effectType))
        effects.push_back (c);
    ASSERT_EQ (effects.size(), 3u);

    Codes codes;
    char name[512] = {};
    std::uint32_t version = 0;
    EXPECT_TRUE (registry.getDescription (effects[0], codes));
    EXPECT_EQ (codes.subtype, 1u);
    EXPECT_TRUE (registry.copyName (effects[0], name, sizeof (name)));
    EXPECT_STREQ (name, "A: one");
    EXPECT_TRUE (registry.getVersion (effects[0], version));
    EXPECT_EQ (version, 0x010203u);
    // The walk still returns a component whose description cannot be read, so a caller has to
    // check this result.
    EXPECT_FALSE (registry.getDescription (effects[1], codes));
    EXPECT_FALSE (registry.copyName (effects[2], name, sizeof (name))) << "a name longer than the buffer does not fit";

    const auto instrument = registry.findNext (nullptr, platform::musicDeviceType);
    ASSERT_NE (instrument, nullptr);
    EXPECT_FALSE (registry.copyName (instrument, name, sizeof (name)));
    EXPECT_FALSE (registry.getVersion (instrument, version));
    // One more effect was added after the instrument, but the walk filters by type and ends here.
    EXPECT_EQ (registry.findNext (instrument, platform::musicDeviceType), nullptr);
}

TEST (StandInAudioUnits, FourCharacterCodes)
{
    struct Case
    {
        std::uint32_t code;
        const char* utf8;
    };
    // The first character sits in the highest byte, so 0x61006263 reads as a, then zero, and
    // stops. In the last row the expected string is split in two because a, b and c are hex digits
    // too and would be taken into the escape before them.
    const Case cases[] = {
        { platform::fourCC ("aufx"), "aufx" },
        { 0x61000000u, "a" }, // ends at the first zero byte
        { 0x61006263u, "a" },
        { 0u, "" },
        { 0xE9616263u, "\xc3\xa9"
                       "abc" }, // a byte of 0x80 or more is that code point
    };

    for (const auto& c : cases)
        EXPECT_EQ (platform::fourCCToString (c.code), juce::String::fromUTF8 (c.utf8)) << std::hex << c.code;

    EXPECT_EQ (platform::audioUnitIdentifier ({ platform::musicDeviceType, platform::fourCC ("syn1"), platform::fourCC ("Acme") }),
               "AudioUnit:Synths/aumu,syn1,Acme");
    // The subtype here is one character followed by zero bytes; it appears as x alone, without
    // padding.
    EXPECT_EQ (platform::audioUnitIdentifier ({ platform::musicEffectType, 0x78000000u, platform::fourCC ("Acme") }),
               "AudioUnit:Effects/aumf,x,Acme");
}

TEST (PluginFormats, InTheOrderTheProcessorHostsThem)
{
    // Each call builds a new manager, so the list reflects the formats in force at that moment.
    // The names are copied out because the manager owns the formats and dies with the call.
    const auto names = [] {
        juce::AudioPluginFormatManager manager;
        platform::addPluginFormats (manager);
        juce::StringArray out;
        for (auto* format : manager.getFormats())
            out.add (format->getName());
        return out;
    };

    // The product on Linux: no Audio Unit format at all, LV2 after VST3.
    PluginFormatsTestSeam::putFirst (nullptr);
    const auto ofTheProduct = names();
    useStandInAudioUnitFormat(); // as the test program runs
    EXPECT_EQ (ofTheProduct, juce::StringArray ({ "VST3", "LV2" }));
    EXPECT_EQ (names(), juce::StringArray ({ "AudioUnit", "VST3", "LV2" }));
}
} // namespace brellin::test
