// A project whose plug-in cannot be hosted here: one that is missing (a VST3 path that is gone, an
// Audio Unit or an LV2 URI not installed) or of the kind the other variant hosts. Its "PLUGIN"
// element and "STATE" text are saved back as they came, in every save, until something else is
// hosted, removed or restored; the slots keep the project's values; where the plug-in exists, the
// saved block brings back its settings. The DAW's calls come from a thread of its own.
#include "BuildPaths.h"
#include "TestPlugins.h"
#include "platform/AudioUnitRegistry.h"
#include "state/StateTestSupport.h"
#include "support/TestSeam.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <iostream>
#include <optional>
#include <thread>

namespace brellin::test
{
namespace
{
/** The DAW restores and saves on a thread that is not Brellin's message thread. */
void restoreFromDaw (HostProcessor& p, const juce::MemoryBlock& block)
{
    std::thread ([&] { p.setStateInformation (block.getData(), (int) block.getSize()); }).join();
}

/** A save takes the message thread's lock, as the hosted plug-in's own save does: the message
    loop runs meanwhile, as a DAW's does. */
juce::MemoryBlock saveFromDaw (HostProcessor& p)
{
    juce::MemoryBlock block;
    std::atomic<bool> done { false };
    std::thread daw ([&] {
        p.getStateInformation (block);
        done = true;
    });
    pumpUntil ([&] { return done.load(); }, 20000);
    daw.join();
    return block;
}

/** Restores block from the DAW's thread and waits until the load it starts has ended. */
void openProject (HostProcessor& p, const juce::MemoryBlock& block)
{
    restoreFromDaw (p, block);
    pumpUntil ([&] { return p.isLoading(); }, 500);
    pumpUntil ([&] { return ! p.isLoading(); });
}

/** A project as another machine's Brellin (or a later version) may have written it: the element's
    name in other letters, an attribute this version does not know, and slot values. */
juce::MemoryBlock projectNaming (const juce::PluginDescription& desc, const juce::MemoryBlock& state)
{
    auto root = stateDocument (nullptr, {}, true, "Sul palco");
    auto plugin = desc.createXml();
    plugin->setTagName ("plugin");
    plugin->setAttribute ("addedLater", "42");
    root->addChildElement (plugin.release());
    root->createNewChildElement ("STATE")->addTextElement (state.toBase64Encoding());
    juce::StringArray slots;
    for (int i = 0; i < SlotCount; ++i)
        slots.add (juce::String ((double) ((float) (i % 10) / 10.0f), 9, true)); // as a save writes them
    root->createNewChildElement ("SLOTS")->addTextElement (slots.joinIntoString (" "));
    return blockOf (*root);
}

juce::XmlElement* childNamed (juce::XmlElement& doc, const char* name)
{
    for (auto* child : doc.getChildIterator())
        if (child->getTagName().equalsIgnoreCase (name))
            return child;

    return nullptr;
}

/** The saved block holds the project's plug-in attributes and state text unchanged, and its slots. */
void expectKept (const juce::MemoryBlock& saved, const juce::MemoryBlock& project)
{
    const auto a = documentOf (saved), b = documentOf (project);
    ASSERT_NE (a, nullptr);
    ASSERT_NE (b, nullptr);
    auto* pluginA = childNamed (*a, "PLUGIN");
    auto* pluginB = childNamed (*b, "PLUGIN");
    ASSERT_NE (pluginA, nullptr) << "the save names no plug-in";
    ASSERT_EQ (pluginA->getNumAttributes(), pluginB->getNumAttributes()) << pluginA->toString();

    for (int i = 0; i < pluginB->getNumAttributes(); ++i)
    {
        EXPECT_EQ (pluginA->getAttributeName (i), pluginB->getAttributeName (i));
        EXPECT_EQ (pluginA->getAttributeValue (i), pluginB->getAttributeValue (i)) << pluginB->getAttributeName (i);
    }

    EXPECT_EQ (a->getChildElementAllSubText ("STATE", "none"), b->getChildElementAllSubText ("STATE", "none"));
    EXPECT_EQ (a->getChildElementAllSubText ("SLOTS", "none"), b->getChildElementAllSubText ("SLOTS", "none"));
}

/** A stand-in Audio Unit of this variant's kind that is not (yet) registered. */
juce::PluginDescription standInNamed (const juce::String& name, const char (&subtype)[5])
{
    juce::PluginDescription d;
    d.name = name;
    d.pluginFormatName = "AudioUnit";
    d.fileOrIdentifier = platform::audioUnitIdentifier ({ isInstrumentBuild() ? platform::musicDeviceType : platform::effectType,
                                                          platform::fourCC (subtype), platform::fourCC ("Tstx") });
    d.isInstrument = isInstrumentBuild();
    return d;
}

/** The description JUCE's LV2 format gives an installed plug-in's URI. */
std::optional<juce::PluginDescription> describedLv2 (const juce::String& uri)
{
    juce::LV2PluginFormat format;
    juce::OwnedArray<juce::PluginDescription> found;
    format.findAllTypesForFile (found, uri);

    if (found.isEmpty())
        return std::nullopt;

    return *found.getFirst();
}

const Settings kept { 0.7f, 0.2f, 1.0f };

/** What the stand-in Audio Unit's Tri Gain saves with these settings. */
juce::MemoryBlock standInStateWith (const Settings& settings)
{
    auto instance = wrapAsInstance (std::make_unique<TriGain>());
    applySettings (*instance, settings);
    juce::MemoryBlock block;
    instance->getStateInformation (block);
    return block;
}
} // namespace

TEST (UnhostedPlugin, AMissingPluginIsSavedAsItCameInEverySave)
{
    auto goneVst3 = triGain();
    goneVst3.fileOrIdentifier = juce::File::getSpecialLocation (juce::File::tempDirectory).getChildFile ("gone/Tri Gain.vst3").getFullPathName();
    goneVst3.isInstrument = isInstrumentBuild();
    juce::PluginDescription goneLv2;
    goneLv2.name = "Not Installed";
    goneLv2.pluginFormatName = "LV2";
    goneLv2.fileOrIdentifier = "http://drobilla.net/plugins/mda/NotInstalled";
    goneLv2.isInstrument = isInstrumentBuild();

    const juce::PluginDescription cases[] = { goneVst3, goneLv2, standInNamed ("Later Gain", "Ltr1") };
    const auto state = standInStateWith (kept);
    ASSERT_FALSE (state.isEmpty());

    for (const auto& desc : cases)
    {
        SCOPED_TRACE (desc.pluginFormatName);
        HostProcessor p;
        const auto project = projectNaming (desc, state);
        openProject (p, project);

        EXPECT_EQ (p.hostedInstance(), nullptr);
        EXPECT_TRUE (p.status().startsWith ("Non riesco a caricare " + desc.name)) << p.status();
        if (desc.pluginFormatName == "VST3")
        {
            EXPECT_EQ (p.status(), "Non riesco a caricare Tri Gain: non trovo " + desc.fileOrIdentifier);
        }
        EXPECT_EQ (p.unhostedPlugin().fileOrIdentifier, desc.fileOrIdentifier);
        EXPECT_EQ (p.presetName(), "Sul palco");
        EXPECT_EQ (p.slotValues()[3], 0.3f) << "the slots keep the project's values";

        const auto first = saveFromDaw (p);
        expectKept (first, project);
        EXPECT_EQ (saveFromDaw (p), first) << "every save the same";

        // Reopened on a machine that lacks it too: still the same.
        HostProcessor again;
        openProject (again, first);
        expectKept (saveFromDaw (again), project);
    }

    // Where the plug-in exists, the saved block brings its settings back.
    HostProcessor p;
    const auto project = projectNaming (standInNamed ("Later Gain", "Ltr1"), state);
    openProject (p, project);
    const auto saved = saveFromDaw (p);
    registerStandInAudioUnit ("Later Gain", "Ltr1", isInstrumentBuild(), [] { return std::make_unique<TriGain>(); });
    HostProcessor there;
    openProject (there, saved);
    ASSERT_NE (there.hostedInstance(), nullptr) << there.status();
    const auto now = settingsOf (*there.hostedInstance());
    EXPECT_NEAR (now.gain, kept.gain, 1.0e-5f);
    EXPECT_NEAR (now.offset, kept.offset, 1.0e-5f);
    EXPECT_NEAR (now.invert, kept.invert, 1.0e-5f);
    EXPECT_EQ (there.unhostedPlugin().fileOrIdentifier, "");
}

TEST (UnhostedPlugin, AnAudioUnitProjectWhereThereAreNoAudioUnitsSaysSoAndIsKept)
{
    // A project made on a Mac, opened with the product's own formats alone, as on Linux.
    struct PlatformFormatsOnly
    {
        PlatformFormatsOnly() { PluginFormatsTestSeam::putFirst (nullptr); }
        ~PlatformFormatsOnly() { useStandInAudioUnitFormat(); }
    };

    const auto project = projectNaming (standInNamed ("Mac Gain", "Mac1"), standInStateWith (kept));
    HostProcessor p; // its formats are fixed when it is made
    {
        const PlatformFormatsOnly noAudioUnits;
        HostProcessor onLinux;
        openProject (onLinux, project);
        EXPECT_EQ (onLinux.hostedInstance(), nullptr);
        EXPECT_EQ (onLinux.status(), "Non riesco a caricare Mac Gain: Audio Unit non disponibile su questo sistema");
        expectKept (saveFromDaw (onLinux), project);
    }

    openProject (p, project); // with an Audio Unit format that lacks it: that format's own reason
    EXPECT_EQ (p.status(), "Non riesco a caricare Mac Gain: Audio Unit non disponibile su questo sistema");
}

TEST (UnhostedPlugin, KeptUntilSomethingElseIsHostedRemovedOrRestored)
{
    const auto missing = projectNaming (standInNamed ("Assente", "Abs1"), triGainStateWith (kept));
    const auto namesMissing = [] (HostProcessor& p) {
        juce::PluginDescription d;
        if (auto doc = documentOf (saveFromDaw (p)))
            if (auto* plugin = childNamed (*doc, "PLUGIN"))
                d.loadFromXml (*plugin);
        return d.name;
    };

    HostProcessor p;
    openProject (p, missing);
    ASSERT_EQ (namesMissing (p), "Assente");

    // A plug-in the user picks that fails to load changes nothing: the project's stays.
    p.loadPlugin (standInNamed ("Neanche", "Abs2"), {});
    pumpUntil ([&] { return ! p.isLoading(); });
    EXPECT_TRUE (p.status().startsWith ("Non riesco a caricare Neanche"));
    EXPECT_EQ (namesMissing (p), "Assente");

    // One that loads takes its place.
    ASSERT_TRUE (hostAndWait (p, triGain(), {}));
    EXPECT_EQ (namesMissing (p), "Tri Gain");
    EXPECT_EQ (p.unhostedPlugin().name, "");

    // A project naming a missing plug-in while one is hosted: that one stays, and is what is saved.
    openProject (p, missing);
    EXPECT_NE (p.hostedInstance(), nullptr);
    EXPECT_EQ (namesMissing (p), "Tri Gain");

    // Unloading forgets it.
    p.unloadPlugin();
    openProject (p, missing);
    EXPECT_EQ (namesMissing (p), "Assente");
    p.unloadPlugin();
    EXPECT_EQ (namesMissing (p), "");

    // So does a project naming no plug-in.
    openProject (p, missing);
    restoreFromDaw (p, blockOf (*stateDocument (nullptr, {}, false, "Vuoto")));
    pumpUntil ([&] { return p.presetName() == "Vuoto"; });
    EXPECT_EQ (namesMissing (p), "");
    EXPECT_EQ (p.status(), "Nessun plugin caricato");
}

TEST (UnhostedPlugin, APresetNamingAMissingPluginKeepsIt)
{
    const auto project = projectNaming (standInNamed ("Da Preset", "Prs1"), triGainStateWith (kept));
    const auto file = HostProcessor::presetDir().getChildFile ("Lontano.brellin");
    ASSERT_TRUE (file.replaceWithData (project.getData(), project.getSize()));

    HostProcessor p;
    p.loadPreset (file);
    pumpUntil ([&] { return ! p.isLoading(); });
    EXPECT_EQ (p.hostedInstance(), nullptr);
    EXPECT_EQ (p.presetName(), "Lontano");
    EXPECT_EQ (p.unhostedPlugin().name, "Da Preset");
    EXPECT_TRUE (p.status().startsWith ("Non riesco a caricare Da Preset")) << p.status();
    expectKept (saveFromDaw (p), project);
    file.deleteFile();
}

TEST (UnhostedPlugin, EachVariantRefusesAProjectsPluginOfTheOtherKind)
{
    struct Case
    {
        const char* what;
        juce::PluginDescription desc;
        bool refused;
    };

    // The effect refuses instruments; the instrument refuses effects that take no MIDI, which
    // would hear nothing at all there (Tri Gain takes MIDI: the instrument plays it).
    const auto effectIsh = registerStandInAudioUnit ("Solo Effetto", "Oke1", false, [] { return std::make_unique<TriGain>(); });
    const auto instrumentIsh = registerStandInAudioUnit ("Solo Strumento", "Oki1", true, [] { return std::make_unique<TriGain>(); });
    std::vector<Case> cases = isInstrumentBuild()
                                  ? std::vector<Case> { { "an effect without MIDI", describeVst3 (fixtureBundle ("fixture_manyknobs")), true },
                                                        { "an effect with MIDI", triGain(), false },
                                                        { "an instrument", instrumentIsh, false } }
                                  : std::vector<Case> { { "an instrument", describeVst3 (fixtureBundle ("fixture_tonebox")), true },
                                                        { "a stand-in instrument", instrumentIsh, true },
                                                        { "an effect", effectIsh, false } };

    // Installed LV2 plug-ins: MDA JX10 in the effect (JUCE's LV2 format describes it as no
    // instrument; a hand-edited project may call it one), MDA Overdrive in the instrument.
    if (auto lv2 = describedLv2 (isInstrumentBuild() ? "http://drobilla.net/plugins/mda/Overdrive" : "http://drobilla.net/plugins/mda/JX10"))
    {
        cases.push_back ({ "an LV2 plug-in of the other kind", *lv2, true });

        if (! isInstrumentBuild())
        {
            lv2->isInstrument = ! lv2->isInstrument;
            cases.push_back ({ "the same, described the other way", *lv2, true });
        }
    }
    else
    {
        std::cout << "mda-lv2 is not installed (apt-get install mda-lv2): its cases are left out\n";
    }

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        ASSERT_TRUE (c.desc.fileOrIdentifier.isNotEmpty());
        HostProcessor p;
        p.prepareToPlay (48000.0, 256);
        const auto project = projectNaming (c.desc, {});
        openProject (p, project);

        if (! c.refused)
        {
            EXPECT_NE (p.hostedInstance(), nullptr) << p.status();
            continue;
        }

        EXPECT_EQ (p.hostedInstance(), nullptr);
        EXPECT_EQ (p.status(), c.desc.name
                                   + juce::String::fromUTF8 (isInstrumentBuild() ? " \xc3\xa8 un effetto: aprilo in Brellin FX"
                                                                                 : " \xc3\xa8 uno strumento: aprilo in Brellin Instrument"));
        EXPECT_EQ (p.unhostedPlugin().name, c.desc.name);
        expectKept (saveFromDaw (p), project);

        // Nothing runs: the effect passes its input, the instrument is silent.
        juce::AudioBuffer<float> buffer (2, 256), input (2, 256);
        fillTestSignal (input);
        buffer.makeCopyOf (input);
        juce::MidiBuffer midi;
        p.processBlock (buffer, midi);
        for (int ch = 0; ch < 2; ++ch)
            for (int i = 0; i < 256; ++i)
                ASSERT_EQ (buffer.getSample (ch, i), isInstrumentBuild() ? 0.0f : input.getSample (ch, i));
    }

    // Chosen in the browser, which lists only this variant's kind, nothing is refused.
    HostProcessor p;
    ASSERT_TRUE (hostAndWait (p, isInstrumentBuild() ? describeVst3 (fixtureBundle ("fixture_manyknobs")) : instrumentIsh, {}));
}
} // namespace brellin::test
