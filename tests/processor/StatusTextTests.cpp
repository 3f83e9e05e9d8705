// The status line the processor makes of a load's outcome, and the platform's codes for a
// description no format can create: each code gives its exact words.
#include "platform/PluginFormats.h"
#include "plugin/StatusTexts.h"
#include "plugin/Variant.h"

#include <gtest/gtest.h>

namespace brellin::test
{
namespace
{
// Sets only the three fields these tests rely on; the others keep JUCE's defaults.
juce::PluginDescription described (const juce::String& name, const juce::String& format, const juce::String& fileOrIdentifier)
{
    juce::PluginDescription d;
    d.name = name;
    d.pluginFormatName = format;
    d.fileOrIdentifier = fileOrIdentifier;
    return d;
}
} // namespace

TEST (StatusTexts, EachLoadOutcomeInWords)
{
    using Outcome = HostedPlugin::LoadOutcome;
    // The path comes back word for word in the expected text for a missing bundle.
    const auto vst3 = described ("Tri Gain", "VST3", "/nonexistent/Gone.vst3");
    const auto audioUnit = described ("Mac Gain", "AudioUnit", "AudioUnit:Effects/aufx,gain,Tstx");
    const auto lv2 = described ("Stereo DJ X-Fade", "LV2", "http://gareus.org/oss/lv2/xfade");
    const juce::String juceMessage ("Unable to load VST-3 plug-in file");

    struct Case
    {
        const char* what;
        // Refers to the descriptions declared above, which must therefore outlive the table.
        const juce::PluginDescription& desc;
        Outcome outcome;
        // Its part depends on the outcome: after a failure it follows the colon, or the colon goes
        // too when it is empty. For a missing bundle it is ignored in favour of the description's
        // path, and for a missing guest it carries the path to name.
        juce::String formatMessage;
        juce::String expected;
    };
    // Texts with characters outside ASCII go through fromUTF8, because juce::String expects plain
    // ASCII from a bare char pointer. The format name "AudioUnit" is shortened to "AU", while the
    // others appear as they are. The last row depends on the variant being built, since each one
    // sends the user to the other.
    const Case cases[] = {
        { "hosted VST3", vst3, Outcome::hosted, {}, juce::String::fromUTF8 ("Tri Gain  \xc2\xb7  VST3") },
        { "hosted Audio Unit", audioUnit, Outcome::hosted, {}, juce::String::fromUTF8 ("Mac Gain  \xc2\xb7  AU") },
        { "hosted LV2", lv2, Outcome::hosted, {}, juce::String::fromUTF8 ("Stereo DJ X-Fade  \xc2\xb7  LV2") },
        { "the format's message", vst3, Outcome::failed, juceMessage, "Non riesco a caricare Tri Gain: Unable to load VST-3 plug-in file" },
        { "no message", vst3, Outcome::failed, {}, "Non riesco a caricare Tri Gain" },
        { "bundle missing", vst3, Outcome::bundleMissing, {}, "Non riesco a caricare Tri Gain: non trovo /nonexistent/Gone.vst3" },
        { "bundle missing, JUCE's words dropped", vst3, Outcome::bundleMissing, "No compatible plug-in format exists for this plug-in",
          "Non riesco a caricare Tri Gain: non trovo /nonexistent/Gone.vst3" },
        { "no Audio Units", audioUnit, Outcome::audioUnitsMissing, {}, "Non riesco a caricare Mac Gain: Audio Unit non disponibile su questo sistema" },
        { "ports", lv2, Outcome::unconnectablePorts, {}, "Non riesco a caricare Stereo DJ X-Fade: ha porte audio che non so collegare" },
        { "no guest program", vst3, Outcome::guestMissing, "/opt/b/brellin-guest", "Non riesco a caricare Tri Gain: manca /opt/b/brellin-guest" },
        { "guest not started", vst3, Outcome::guestNotStarted, {}, "Non riesco a caricare Tri Gain: non posso avviare il processo protetto" },
        { "guest crashed in the load", vst3, Outcome::guestCrashed, {}, juce::String::fromUTF8 ("Non riesco a caricare Tri Gain: si \xc3\xa8 chiuso di colpo") },
        { "guest hung in the load", vst3, Outcome::guestHung, {}, juce::String::fromUTF8 ("Non riesco a caricare Tri Gain: non risponde pi\xc3\xb9") },
        { "other kind", vst3, Outcome::otherKind, {}, juce::String::fromUTF8 (variant::isInstrument ? "Tri Gain \xc3\xa8 un effetto: aprilo in Brellin FX" : "Tri Gain \xc3\xa8 uno strumento: aprilo in Brellin Instrument") },
    };

    // The row's label is printed on failure, as the loop would otherwise not tell which case
    // broke.
    for (const auto& c : cases)
        EXPECT_EQ (status::afterLoad (c.desc, c.outcome, c.formatMessage), c.expected) << c.what;

    EXPECT_EQ (status::loading ("Tri Gain"), "Carico Tri Gain...");
    EXPECT_EQ (status::noPlugin, "Nessun plugin caricato");
}

TEST (PluginFormats, WhyNoFormatCreatesIt)
{
    using platform::Unavailability;
    // The running test program is a file sure to exist, with a full path on every platform. It is
    // no plug-in, so its row shows that being there is enough for the answer none.
    const auto here = juce::File::getSpecialLocation (juce::File::currentExecutableFile).getFullPathName();

    juce::AudioPluginFormatManager vst3Only;
    // The manager takes ownership of each format added, so none of them is deleted here.
    vst3Only.addFormat (new juce::VST3PluginFormat());
    // Only the name counts: it stands for the Audio Unit format of a Mac.
    struct NamedAudioUnit final : juce::VST3PluginFormat
    {
        // Overriding the name alone lets the Audio Unit row run on systems that have no such
        // format.
        juce::String getName() const override { return "AudioUnit"; }
    };
    juce::AudioPluginFormatManager audioUnitsToo;
    audioUnitsToo.addFormat (new NamedAudioUnit());
    audioUnitsToo.addFormat (new juce::VST3PluginFormat());

    struct Case
    {
        const char* what;
        // Held by reference because a format manager cannot be copied; both managers are locals
        // that outlive the table.
        const juce::AudioPluginFormatManager& formats;
        juce::PluginDescription desc;
        Unavailability expected;
    };
    // A bundle counts as missing only when its identifier is a full path with nothing there, so
    // the bare "Gone.vst3" gives none. The two Audio Unit rows share one description and differ
    // only in the manager, which decides between audioUnitsMissing and none. An unknown format
    // name also gives none.
    const Case cases[] = {
        { "a bundle gone", vst3Only, described ("Gone", "VST3", "/nonexistent/Gone.vst3"), Unavailability::bundleMissing },
        { "a file that is there", vst3Only, described ("Here", "VST3", here), Unavailability::none },
        { "not a path", vst3Only, described ("Odd", "VST3", "Gone.vst3"), Unavailability::none },
        { "an Audio Unit, none here", vst3Only, described ("Mac Gain", "AudioUnit", "AudioUnit:Effects/aufx,gain,Tstx"),
          Unavailability::audioUnitsMissing },
        { "an Audio Unit, a format for it", audioUnitsToo, described ("Mac Gain", "AudioUnit", "AudioUnit:Effects/aufx,gain,Tstx"),
          Unavailability::none },
        { "another format", vst3Only, described ("Odd", "Strano", "x"), Unavailability::none },
    };

    for (const auto& c : cases)
        EXPECT_EQ (platform::unavailability (c.formats, c.desc), c.expected) << c.what;
}
} // namespace brellin::test
