// A project whose plug-in is not on this machine, through the built bundles from a DAW's thread:
// a VST3 bundle that was moved away, an LV2 plug-in not installed (the tests' own, found only
// through LV2_PATH). Every save writes back the project's "PLUGIN" element and "STATE" text as they came;
// reopened where the plug-in is there, its settings come back. And a DAW asking whether Brellin
// has an editor, with no display at all, while Brellin hosts an LV2 plug-in with a UI of its own.
#include "BuildPaths.h"
#include "DawSide.h"
#include "ProgramRun.h"
#include "Vst3Host.h"
#include "support/TempFolder.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>

namespace brellin::test
{
namespace
{
constexpr const char* hallUri = "https://github.com/michaelwillis/dragonfly-reverb";

struct Variant
{
    const char* label;
    const char* bundle;
    const char* fixture;         // a VST3 fixture of the variant's kind
    std::vector<float> settings; // its first parameters
    const char* firstName;
};

const Variant variants[] = {
    { "fx", paths::fxBundle, "fixture_trigain", { 0.6f, 0.3f, 1.0f }, "Gain" },
    { "instrument", paths::instrumentBundle, "fixture_tonebox", { 0.6f }, "Level" },
};

std::string nameOf (const ::testing::TestParamInfo<Variant>& info) { return info.param.label; }
void PrintTo (const Variant& v, std::ostream* os) { *os << v.label; }

constexpr const char* levelUri = "http://example.org/fixture-audio/level";

/** LV2_PATH for the scope (the Brellin bundles' LV2 format reads it when it is made). */
class ScopedLv2Path
{
public:
    explicit ScopedLv2Path (const char* path)
    {
        if (const auto* old = std::getenv ("LV2_PATH"))
            previous = old;
        setenv ("LV2_PATH", path, 1);
    }

    ~ScopedLv2Path()
    {
        if (previous)
            setenv ("LV2_PATH", previous->c_str(), 1);
        else
            unsetenv ("LV2_PATH");
    }

private:
    std::optional<std::string> previous;
};

juce::PluginDescription describeLv2 (const juce::String& uri)
{
    static juce::LV2PluginFormat format;
    juce::OwnedArray<juce::PluginDescription> found;
    format.findAllTypesForFile (found, uri);
    return found.isEmpty() ? juce::PluginDescription() : *found.getFirst();
}

juce::File freshFolder (const char* name)
{
    return makeTemporaryFolder (name);
}

/** Gives a load that cannot succeed the moment it takes to fail (a DAW sees nothing of it). */
void letTheLoadFail()
{
    DawSide::pumpUntil ([] { return false; }, 1000);
}

/** The saved block names the project's plug-in with the same attributes and the same state text. */
void expectSamePluginAndState (const juce::MemoryBlock& saved, const juce::MemoryBlock& project)
{
    const auto a = juce::AudioProcessor::getXmlFromBinary (saved.getData(), (int) saved.getSize());
    const auto b = juce::AudioProcessor::getXmlFromBinary (project.getData(), (int) project.getSize());
    ASSERT_NE (a, nullptr);
    ASSERT_NE (b, nullptr);
    auto* pluginA = a->getChildByName ("PLUGIN");
    ASSERT_NE (pluginA, nullptr) << "the save names no plug-in: " << a->toString();
    EXPECT_TRUE (pluginA->isEquivalentTo (b->getChildByName ("PLUGIN"), false)) << pluginA->toString();
    EXPECT_EQ (a->getChildElementAllSubText ("STATE", "none"), b->getChildElementAllSubText ("STATE", "none"));
}

/** brellin-host, started through env with these variables set (or, as "-NAME", removed). */
ProgramRun runHost (const juce::StringArray& environment, const juce::StringArray& args)
{
    juce::StringArray command { "env" };
    for (const auto& e : environment)
        command.addArray (e.startsWith ("-") ? juce::StringArray { "-u", e.substring (1) } : juce::StringArray { e });
    command.add (paths::hostProgram);
    command.addArray (args);
    return runProgram (command);
}

/** A DAW's project file as brellin-host keeps it: Brellin's block, and slot 1's name to wait for. */
void writeDawProject (const juce::File& file, const juce::MemoryBlock& brellinBlock, const juce::String& slot1)
{
    juce::XmlElement project ("DAWPROJECT");
    project.setAttribute ("slot1", slot1);
    project.createNewChildElement ("BRELLIN")->addTextElement (brellinBlock.toBase64Encoding());
    ASSERT_TRUE (file.replaceWithText (project.toString()));
}

juce::MemoryBlock brellinBlockOf (const juce::File& dawProject)
{
    juce::MemoryBlock block;
    if (const auto xml = juce::parseXML (dawProject))
        block.fromBase64Encoding (xml->getChildElementAllSubText ("BRELLIN", {}));
    return block;
}

class MissingPlugin : public ::testing::TestWithParam<Variant>
{
};
} // namespace

TEST_P (MissingPlugin, AVst3BundleMovedAwayKeepsItsPlaceUntilItIsBack)
{
    const auto& v = GetParam();
    const auto dir = freshFolder ("brellin-moved");
    const auto bundle = dir.getChildFile (fixtureBundle (v.fixture).getFileName());
    ASSERT_TRUE (fixtureBundle (v.fixture).copyDirectoryTo (bundle));
    const auto desc = host::describeBundle (bundle);
    ASSERT_TRUE (desc.fileOrIdentifier.isNotEmpty());
    const auto project = host::makeBrellinState (desc, fixtureStateWith (v.fixture, v.settings), false, "Via");

    const auto away = dir.getChildFile ("away");
    ASSERT_TRUE (bundle.moveFileTo (away));

    // On a machine without it: opened, played, saved twice, and saved again after a reopen.
    juce::MemoryBlock saved;
    {
        DawSide daw (v.bundle);
        ASSERT_TRUE (daw.isOpen());
        daw.open (project);
        daw.processBlocks (2);
        letTheLoadFail();
        EXPECT_EQ (daw.slot (0).getName (64), "- 1");
        saved = daw.save();
        expectSamePluginAndState (saved, project);
        expectSamePluginAndState (daw.save(), project);
    }
    {
        DawSide again (v.bundle);
        again.open (saved);
        letTheLoadFail();
        expectSamePluginAndState (again.save(), project);
    }

    // Back where it was: the project's settings come back.
    ASSERT_TRUE (away.moveFileTo (bundle));
    DawSide reopened (v.bundle);
    reopened.open (saved);
    ASSERT_TRUE (reopened.waitForSlotName (0, v.firstName)) << reopened.slot (0).getName (64);
    EXPECT_TRUE (DawSide::pumpUntil ([&] {
        const auto values = reopened.slotValues();
        for (size_t i = 0; i < v.settings.size(); ++i)
            if (std::abs (values[i] - v.settings[i]) > 1.0e-5f)
                return false;
        return true;
    }));
    juce::PluginDescription named;
    juce::MemoryBlock state;
    ASSERT_TRUE (host::readBrellinState (reopened.save(), named, state));
    EXPECT_EQ (named.fileOrIdentifier, bundle.getFullPathName());
    dir.deleteRecursively();
}

TEST_P (MissingPlugin, AnLv2PluginNotInstalledKeepsItsPlaceUntilItIsThere)
{
    // Fixture Level, installed only where LV2_PATH names the tests' LV2 folder.
    const auto& v = GetParam();
    juce::PluginDescription desc;
    desc.name = "Fixture Level";
    desc.pluginFormatName = "LV2";
    desc.fileOrIdentifier = levelUri;

    // The project, made where it is installed, with both its controls moved.
    juce::MemoryBlock project;
    {
        const ScopedLv2Path installed (paths::lv2Fixtures);
        DawSide daw (v.bundle);
        daw.open (host::makeBrellinState (desc, {}));
        ASSERT_TRUE (daw.waitForSlotName (0, "Level")) << daw.slot (0).getName (64);
        daw.setSlot (0, 0.9f);
        daw.setSlot (1, 0.2f);
        daw.processBlocks (2);
        project = daw.save();
    }

    // A machine without it: brellin-host with no LV2_PATH.
    const auto dir = freshFolder ("brellin-nolv2");
    const auto in = dir.getChildFile ("in.project"), out = dir.getChildFile ("out.project");
    writeDawProject (in, project, "- 1");
    const auto r = runHost ({ "-LV2_PATH" }, { v.bundle, "--open", in.getFullPathName(), "--unhosted", "--save", out.getFullPathName() });
    ASSERT_EQ (r.exitCode, 0u) << r.output;
    EXPECT_TRUE (r.output.contains ("reopened: slot 1 is \"- 1\"")) << r.output;
    EXPECT_TRUE (r.output.contains ("1=0.900000 2=0.200000")) << "the slots keep the project's values: " << r.output;
    const auto saved = brellinBlockOf (out);
    expectSamePluginAndState (saved, project);

    // Where it is installed again: its settings come back.
    const ScopedLv2Path installed (paths::lv2Fixtures);
    DawSide reopened (v.bundle);
    reopened.open (saved);
    ASSERT_TRUE (reopened.waitForSlotName (0, "Level"));
    EXPECT_TRUE (DawSide::pumpUntil ([&] {
        const auto values = reopened.slotValues();
        return std::abs (values[0] - 0.9f) < 1.0e-5f && std::abs (values[1] - 0.2f) < 1.0e-5f;
    })) << reopened.slotValues()[0] << " " << reopened.slotValues()[1];
    dir.deleteRecursively();
}

INSTANTIATE_TEST_SUITE_P (Variants, MissingPlugin, ::testing::ValuesIn (variants), nameOf);

TEST (NoDisplay, AskingForTheEditorWhileAnLv2UiIsHostedCreatesNothing)
{
    const auto desc = describeLv2 (hallUri);
    if (desc.fileOrIdentifier.isEmpty())
        GTEST_SKIP() << "dragonfly-reverb-lv2 is not installed";

    // JUCE's VST3 hosting answers hasEditor by creating the bundle's view and releasing it unattached.
    const auto dir = freshFolder ("brellin-nodisplay");
    const auto project = dir.getChildFile ("hall.project");
    writeDawProject (project, host::makeBrellinState (desc, {}), "Dry Level");
    const auto r = runHost ({ "-DISPLAY" }, { paths::fxBundle, "--open", project.getFullPathName(), "--ask-editor" });
    EXPECT_EQ (r.exitCode, 0u) << r.output;
    EXPECT_TRUE (r.output.contains ("has an editor: yes")) << r.output;
    EXPECT_TRUE (r.output.contains ("reopened: slot 1 is \"Dry Level\"")) << r.output;
    dir.deleteRecursively();
}
} // namespace brellin::test
