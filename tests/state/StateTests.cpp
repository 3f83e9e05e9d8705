// The project state block: what a save writes, how a restore reads it back, when the running
// instance is kept, and what bad blocks leave alone. The hosted plug-in is the Tri Gain fixture
// bundle, loaded through the real VST3 format; stand-in Audio Units give a second format.
#include "support/TestSeam.h"
#include "BuildPaths.h"
#include "TestPlugins.h"
#include "state/StateTestSupport.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace brellin::test
{
namespace
{
constexpr float tolerance = 1.0e-5f;

juce::MemoryBlock saved (HostProcessor& p)
{
    juce::MemoryBlock b;
    p.getStateInformation (b);
    return b;
}

// Non-fatal checks, so one failure still shows what became of the other two parameters.
void expectSettings (juce::AudioPluginInstance& inst, const Settings& s)
{
    const auto now = settingsOf (inst);
    EXPECT_NEAR (now.gain, s.gain, tolerance);
    EXPECT_NEAR (now.offset, s.offset, tolerance);
    EXPECT_NEAR (now.invert, s.invert, tolerance);
}

/** What Tri Gain does to a sample. */
float triGainOf (float in, const Settings& s)
{
    // Gain 0.5 and offset 0.5 leave a sample as it is. With gain 0.8, offset 0.3 and invert on, a
    // sample of 0.5 becomes 0.5 * 1.6 - 0.2 = 0.6 and comes out as -0.6.
    const auto y = in * 2.0f * s.gain + (s.offset - 0.5f);
    return s.invert > 0.5f ? -y : y;
}

/** Runs one block of the test signal through p; checks every output sample against Tri Gain. */
void expectTriGainSound (HostProcessor& p, const Settings& s)
{
    p.prepareToPlay (48000.0, 256);
    juce::AudioBuffer<float> buffer (2, 256), input (2, 256);
    fillTestSignal (input);
    // The input is kept apart because processBlock overwrites the buffer it is given, and the
    // expected values are worked out from the original samples.
    buffer.makeCopyOf (input);
    juce::MidiBuffer midi;
    p.processBlock (buffer, midi);

    // Looks at one sample in 17, from 0 to 255, which makes 16 per channel. A failure ends this
    // helper only, not the test that called it.
    for (int ch = 0; ch < 2; ++ch)
        for (int i = 0; i < 256; i += 17)
            ASSERT_NEAR (buffer.getSample (ch, i), triGainOf (input.getSample (ch, i), s), 1.0e-4f) << "ch " << ch << " i " << i;
}

/** The slots' values of a saved document, and the document without them. */
std::vector<double> takeSlots (juce::XmlElement& doc)
{
    // Stays empty when the document has no SLOTS, and the document is then left as it is.
    std::vector<double> values;

    if (auto* element = doc.getChildByName ("SLOTS"))
    {
        juce::StringArray numbers;
        numbers.addTokens (element->getAllSubText(), " ", {});

        for (const auto& n : numbers)
            values.push_back (n.getDoubleValue());

        // Deletes the element, so its numbers are read first.
        doc.removeChildElement (element, true);
    }

    return values;
}

/** The same project: every byte but the slots' values, and those within 1e-6. */
void expectSameProject (const juce::MemoryBlock& a, const juce::MemoryBlock& b)
{
    auto docA = documentOf (a);
    auto docB = documentOf (b);
    ASSERT_NE (docA, nullptr);
    ASSERT_NE (docB, nullptr);
    const auto slotsA = takeSlots (*docA);
    const auto slotsB = takeSlots (*docB);
    // The slots are gone from both documents by now, so this compares the rest byte for byte.
    EXPECT_EQ (blockOf (*docA), blockOf (*docB));
    // Both sizes are checked before the loop, which uses one index for both lists.
    ASSERT_EQ (slotsA.size(), 128u);
    ASSERT_EQ (slotsB.size(), 128u);

    for (size_t i = 0; i < slotsA.size(); ++i)
        EXPECT_NEAR (slotsA[i], slotsB[i], 1.0e-6) << "slot " << i + 1;
}

// The text is parsed and written out again, so it has to be well-formed and its exact bytes are
// not kept. Text that the parser would refuse goes through blockWithBytes.
juce::MemoryBlock rawBlock (const juce::String& xmlText)
{
    auto xml = juce::parseXML (xmlText);
    jassert (xml != nullptr);
    return blockOf (*xml);
}

/** A block in the framework's form whose text is exactly these bytes, well-formed or not. */
juce::MemoryBlock blockWithBytes (const juce::MemoryBlock& text)
{
    juce::MemoryOutputStream out;
    // The layout copyXmlToBinary uses: its marker, the length of the text without the closing
    // zero, the text, then one zero byte. The block is therefore 9 bytes longer than the text.
    out.writeInt (0x21324356);
    out.writeInt ((int) text.getSize());
    out.write (text.getData(), text.getSize());
    out.writeByte (0);
    return out.getMemoryBlock();
}

juce::MemoryBlock blockWithText (const juce::String& xmlText)
{
    return blockWithBytes (juce::MemoryBlock (xmlText.toRawUTF8(), xmlText.getNumBytesAsUTF8()));
}
} // namespace

//==============================================================================
TEST (StateSave, NothingHostedGivesTheRootItsThreeAttributesAndTheSlots)
{
    HostProcessor p;
    juce::MemoryBlock block;
    block.setSize (10000, true); // a save replaces whatever the block held
    p.getStateInformation (block);

    const auto xml = documentOf (block);
    ASSERT_NE (xml, nullptr);
    // A second save into a fresh block has the same size, so nothing of the 10000 bytes the block
    // came with is left at its end.
    EXPECT_EQ (block.getSize(), saved (p).getSize());
    EXPECT_EQ (xml->getTagName(), "BRELLIN");
    // The exact count makes a new attribute on the root fail here, which matters to readers of
    // older blocks. The order is fixed too.
    ASSERT_EQ (xml->getNumAttributes(), 3);
    EXPECT_EQ (xml->getAttributeName (0), "version");
    EXPECT_EQ (xml->getAttributeValue (0), "1");
    EXPECT_EQ (xml->getAttributeName (1), "window");
    EXPECT_EQ (xml->getAttributeValue (1), "0");
    EXPECT_EQ (xml->getAttributeName (2), "preset");
    EXPECT_EQ (xml->getAttributeValue (2), "");

    // The slots' values, which a DAW reads back right after a restore, even with nothing hosted.
    ASSERT_EQ (xml->getNumChildElements(), 1);
    EXPECT_EQ (xml->getChildElement (0)->getTagName(), "SLOTS");
    juce::StringArray numbers;
    numbers.addTokens (xml->getChildElement (0)->getAllSubText(), " ", {});
    // A value for each of the 128 slots is written even though no parameter stands behind them,
    // and each must be zero.
    ASSERT_EQ (numbers.size(), 128);
    for (const auto& n : numbers)
        EXPECT_EQ (n.getDoubleValue(), 0.0) << n;
}

TEST (StateSave, HostedPluginSurvivesASaveAndAReopen)
{
    // Values unlike the plain defaults, with invert on, so a parameter that was lost or swapped
    // shows.
    const Settings s { 0.8f, 0.3f, 1.0f };
    const auto liveName = juce::String::fromUTF8 ("Live & \"loud\" <1> \t\xc3\xa8"); // escaped when written
    juce::MemoryBlock block;
    juce::MemoryBlock hostedState;

    {
        HostProcessor p;
        ASSERT_TRUE (hostAndWait (p, triGain()));
        applySettings (*p.hostedInstance(), s);
        p.setWindowMode (true);
        p.setPresetName (liveName);
        block = saved (p);
        // Taken right after the save with nothing changed in between, so the text in STATE must be
        // the encoding of exactly these bytes.
        p.hostedInstance()->getStateInformation (hostedState);
    }

    const auto xml = documentOf (block);
    ASSERT_NE (xml, nullptr);
    EXPECT_EQ (xml->getStringAttribute ("window"), "1");
    EXPECT_EQ (xml->getStringAttribute ("preset"), liveName);
    ASSERT_EQ (xml->getNumChildElements(), 3);
    EXPECT_EQ (xml->getChildElement (2)->getTagName(), "SLOTS");
    EXPECT_EQ (xml->getChildElement (0)->getTagName(), "PLUGIN");
    EXPECT_EQ (xml->getChildElement (0)->getStringAttribute ("file"), triGain().fileOrIdentifier);
    EXPECT_EQ (xml->getChildElement (0)->getStringAttribute ("format"), "VST3");
    EXPECT_EQ (xml->getChildElement (1)->getTagName(), "STATE");
    // The hosted state is stored as the plug-in gave it, in JUCE's own Base64 form, and not
    // rewritten on the way.
    EXPECT_EQ (xml->getChildElement (1)->getAllSubText(), hostedState.toBase64Encoding());

    HostProcessor reopened;
    restore (reopened, block);
    // Window mode and name are checked before the loop is pumped: a restore on this thread applies
    // them at once and does not wait for the plug-in.
    EXPECT_TRUE (reopened.windowMode());
    EXPECT_EQ (reopened.presetName(), liveName);
    ASSERT_TRUE (pumpUntil ([&] { return reopened.hostedInstance() != nullptr; }));
    EXPECT_EQ (reopened.status(), hostedLabel (triGain()));
    expectSettings (*reopened.hostedInstance(), s);
    // The slots take the parameter's name as well as its value, so a DAW shows the right label
    // after a reopen.
    EXPECT_EQ (reopened.slot (0).getName (64), "Gain");
    EXPECT_NEAR (reopened.slot (0).getValue(), s.gain, tolerance);

    // Brellin Instrument disables an effect's input; JUCE 7's VST3 wrapper then hands Tri Gain
    // output channels it has not cleared, which Tri Gain processes in place.
    if (! isInstrumentBuild())
        expectTriGainSound (reopened, s);

    // Saved again, the reopened project gives the same document; the slots' values are the
    // plug-in's own, which it may round in its last bit.
    expectSameProject (saved (reopened), block);
}

TEST (StateSave, DuringAPendingLoadWritesWhatWasAskedFor)
{
    HostProcessor p;
    // Registered as an instrument or an effect to suit the build, since the instrument build
    // refuses an effect that takes no MIDI.
    const auto old = registerStandInAudioUnit ("Old Effect", "Olde", isInstrumentBuild(),
                                               [] { return std::make_unique<TriGain>(); });
    ASSERT_TRUE (hostAndWait (p, old));

    const auto pendingState = triGainStateWith ({ 0.1f, 0.9f, 0.0f });
    // The loop is not pumped between this and the save, so the load is certain to be still under
    // way while the old plug-in goes on playing.
    p.loadPlugin (triGain(), pendingState);
    ASSERT_TRUE (p.isLoading());
    ASSERT_NE (p.hostedInstance(), nullptr); // the old plug-in still plays

    // The save must name Tri Gain and carry the state handed to the load. Writing the plug-in that
    // still plays would make a project saved at this moment reopen with the wrong one.
    const auto xml = documentOf (saved (p));
    ASSERT_NE (xml, nullptr);
    ASSERT_NE (xml->getChildByName ("PLUGIN"), nullptr);
    EXPECT_EQ (xml->getChildByName ("PLUGIN")->getStringAttribute ("file"), triGain().fileOrIdentifier);
    EXPECT_EQ (xml->getChildByName ("PLUGIN")->getStringAttribute ("format"), "VST3");
    ASSERT_NE (xml->getChildByName ("STATE"), nullptr);
    EXPECT_EQ (xml->getChildByName ("STATE")->getAllSubText(), pendingState.toBase64Encoding());

    // Lets the load run to its end while the processor is still alive.
    pumpUntil ([&] { return ! p.isLoading(); });
}

//==============================================================================
TEST (StateRestore, KeepsTheRunningInstanceOnlyForTheSamePluginWithNoLoadPending)
{
    // reuses is whether the running instance takes the stored state itself; otherwise a new load
    // starts. finalStatusStart is read only in the rows that load.
    struct Case
    {
        const char* what;
        const char* format;
        bool loadPending;
        bool reuses;
        const char* finalStatusStart;
    };
    // The second row keeps the file and changes the format, so the same path must not be enough
    // for a match. In the third, the running instance is about to be replaced, and a state given
    // to it would be lost with it.
    const Case cases[] = {
        { "same file, same format", "VST3", false, true, "Tri Gain" },
        { "same file, another format", "AudioUnit", false, false, "Non riesco a caricare Tri Gain" },
        { "same plug-in while a load is pending", "VST3", true, false, "Tri Gain" },
    };

    const Settings before { 0.25f, 0.5f, 0.0f };
    const Settings stored { 0.75f, 0.6f, 1.0f };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        HostProcessor p;
        ASSERT_TRUE (hostAndWait (p, triGain()));
        applySettings (*p.hostedInstance(), before);
        // Brings the slots to the first settings, so slot 0 stands at 0.25 and must move to 0.75
        // when the state is applied to the running instance.
        p.refreshSlots();

        // Started and left pending, because nothing pumps the loop before the restore.
        if (c.loadPending)
            p.loadPlugin (triGain(), {});

        auto desc = triGain();
        desc.pluginFormatName = c.format;
        auto* running = p.hostedInstance();
        // Read after the optional load above, which has had its effect on the number by then. What
        // is compared below is the restore's part alone: no step when the instance is kept,
        // exactly one when a load starts.
        const auto generation = HostProcessorTestSeam::loadGeneration (p);

        restore (p, blockOf (*stateDocument (&desc, triGainStateWith (stored), true, "Stored")));

        EXPECT_TRUE (p.windowMode());
        EXPECT_EQ (p.presetName(), "Stored");

        if (c.reuses)
        {
            EXPECT_EQ (p.hostedInstance(), running);
            EXPECT_EQ (HostProcessorTestSeam::loadGeneration (p), generation);
            EXPECT_FALSE (p.isLoading());
            // Checked without pumping: a kept instance has its new state by the time restore
            // returns.
            expectSettings (*p.hostedInstance(), stored);
            EXPECT_NEAR (p.slot (0).getValue(), stored.gain, tolerance); // the slots follow
            continue;
        }

        EXPECT_EQ (HostProcessorTestSeam::loadGeneration (p), generation + 1);
        EXPECT_TRUE (p.isLoading());
        // The description already gives the plug-in that was asked for, while the old instance may
        // still be playing.
        EXPECT_EQ (p.description().pluginFormatName, c.format);
        ASSERT_TRUE (pumpUntil ([&] { return ! p.isLoading(); }));
        EXPECT_TRUE (p.status().startsWith (c.finalStatusStart)) << p.status();
        ASSERT_NE (p.hostedInstance(), nullptr);

        // The pending row ends with a new instance at gain 0.75. In the format row no Audio Unit
        // is found for a VST3 file, so the first instance goes on at 0.25.
        if (c.loadPending)
            expectSettings (*p.hostedInstance(), stored); // the new instance got the stored state
        else
            expectSettings (*p.hostedInstance(), before); // the failed load left the running one alone
    }
}

TEST (StateRestore, NoStoredPluginRemovesTheHostedOneButKeepsThePresetName)
{
    // Everything but the path stays filled in, so the row shows that an empty path alone counts as
    // no plug-in, even with a state beside it.
    auto emptyFile = triGain();
    emptyFile.fileOrIdentifier = {};

    struct Case
    {
        const char* what;
        juce::MemoryBlock block;
    };
    const Case cases[] = {
        { "no PLUGIN", blockOf (*stateDocument (nullptr, {}, true, "Kept")) },
        { "PLUGIN with an empty file", blockOf (*stateDocument (&emptyFile, triGainStateWith ({}), true, "Kept")) },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        HostProcessor p;
        ASSERT_TRUE (hostAndWait (p, triGain()));
        p.setPresetName ("Old");

        restore (p, c.block);

        // Checked straight after the restore, with no pumping: removing a plug-in needs no load,
        // so nothing is left pending.
        EXPECT_EQ (p.hostedInstance(), nullptr);
        EXPECT_FALSE (p.isLoading());
        EXPECT_EQ (p.presetName(), "Kept");
        EXPECT_TRUE (p.windowMode());
        EXPECT_EQ (p.status(), status::noPlugin);
        // A slot without a parameter falls back to a dash and its number, counted from 1. The real
        // name here would mean that the slots still follow the removed plug-in.
        EXPECT_EQ (p.slot (0).getName (64), "- 1");
    }
}

TEST (StateRestore, ElementNamesIgnoreCaseAttributeNamesDoNot)
{
    struct Case
    {
        const char* xml;
        bool window;
        const char* preset;
    };
    // An attribute in the wrong case counts as absent, and absent does not mean unchanged: a
    // missing window turns the mode off and a missing preset gives an empty name.
    const Case cases[] = {
        { "<brellin version=\"1\" window=\"1\" preset=\"lower\"/>", true, "lower" },
        { "<BRELLIN version=\"1\" Window=\"1\" preset=\"capital W\"/>", false, "capital W" },
        { "<BRELLIN version=\"1\" window=\"1\" Preset=\"capital P\"/>", true, "" },
        { "<BRELLIN version=\"1\" window=\"yes\" preset=\"word\"/>", true, "word" },
        { "<BRELLIN version=\"1\" preset=\"no window\"/>", false, "no window" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.xml);
        HostProcessor p;
        // Set to the opposite of the expected value, so the rows without a usable window attribute
        // must really turn it off.
        p.setWindowMode (! c.window);
        p.setPresetName ("before");

        restore (p, rawBlock (c.xml));

        EXPECT_EQ (p.windowMode(), c.window);
        EXPECT_EQ (p.presetName(), c.preset);
    }

    // Child elements in any case name the plug-in and its state.
    const Settings s { 0.9f, 0.2f, 0.0f };
    // stateDocument puts the plug-in at index 0 and its state at 1, so the two are renamed by
    // position before the document is packed.
    auto doc = stateDocument (&triGain(), triGainStateWith (s));
    doc->setTagName ("Brellin");
    doc->getChildElement (0)->setTagName ("plugin");
    doc->getChildElement (1)->setTagName ("State");

    HostProcessor p;
    restore (p, blockOf (*doc));
    ASSERT_TRUE (pumpUntil ([&] { return p.hostedInstance() != nullptr; }));
    expectSettings (*p.hostedInstance(), s);
}

TEST (StateRestore, ABlockFromAWorkerThreadAppliesLaterOnTheMessageThread)
{
    HostProcessor p;
    auto block = blockOf (*stateDocument (nullptr, {}, true, "From a worker"));

    std::thread worker ([&] { restore (p, block); });
    // The worker is finished before the loop is pumped, so the checks that follow see the moment
    // after the call and before the posted work.
    worker.join();
    block.fillWith (0); // the posted task holds its own copy

    // Still the values of a new processor: from another thread nothing may be applied during the
    // call itself.
    EXPECT_EQ (p.presetName(), "");
    EXPECT_FALSE (p.windowMode());
    ASSERT_TRUE (pumpUntil ([&] { return p.presetName() == "From a worker"; }));
    EXPECT_TRUE (p.windowMode());
}

TEST (StateRestore, ABlockPostedToAProcessorThatIsGoneDoesNothing)
{
    // Static, so the factory captures nothing: it stays registered after the test and may not
    // refer to the test's locals.
    static std::atomic<int> created { 0 };
    // The counter outlives the test, so a repeated run in one process has to start again from
    // zero.
    created = 0;
    const auto desc = registerStandInAudioUnit ("Counted", "Cntd", isInstrumentBuild(), [] {
        ++created;
        return std::make_unique<TriGain>();
    });
    const auto block = blockOf (*stateDocument (&desc, {}, true, "Late"));

    // Control: a live processor does load it.
    {
        HostProcessor p;
        std::thread ([&] { restore (p, block); }).join();
        ASSERT_TRUE (pumpUntil ([&] { return p.hostedInstance() != nullptr; }));
        // Proves that the block does load this plug-in when the processor lives. Without it, an
        // unchanged count at the end could simply mean a bad block.
        ASSERT_EQ (created.load(), 1);
    }

    // On the heap, so that it can be destroyed after the block is posted and before the loop gets
    // to it.
    auto p = std::make_unique<HostProcessor>();
    std::thread ([&] { restore (*p, block); }).join();
    p.reset();
    // Gives the posted task its turn. If it still loaded the plug-in, the count would go from 1 to
    // 2.
    pumpFor (200);
    EXPECT_EQ (created.load(), 1);
}

//==============================================================================
TEST (StateRestore, BadBlocksNeverCrashAndChangeOnlyWhatTheyMay)
{
    enum class Expect
    {
        nothingChanges, // the block is ignored as a whole
        attributesOnly, // window and preset apply; the running plug-in and its settings stay
        loadFails,      // window and preset apply; the load fails and says so; the running plug-in stays
    };

    // The blocks that could be read carry window off and the name "Bad", while the processor
    // starts with window on and "Before". Both therefore show whether the root was applied.
    const auto good = blockOf (*stateDocument (&triGain(), triGainStateWith ({ 0.9f, 0.1f, 1.0f }), false, "Bad"));
    auto wrongMagic = good;
    // Changes the first byte, which belongs to the marker, and leaves the rest of the good block
    // as it is.
    static_cast<char*> (wrongMagic.getData())[0] ^= 0x5a;

    // Names the plug-in that is already running and replaces only the text of STATE, so what is
    // tested is the reading of the state and not a load.
    auto withState = [] (const juce::String& text) {
        auto doc = stateDocument (&triGain(), {}, false, "Bad");
        doc->getChildByName ("STATE")->deleteAllChildElements();
        doc->getChildByName ("STATE")->addTextElement (text);
        return blockOf (*doc);
    };
    // The state itself is good here, so the load can fail only over the format or the file.
    auto naming = [] (const juce::String& format, const juce::String& file) {
        auto desc = triGain();
        desc.pluginFormatName = format;
        desc.fileOrIdentifier = file;
        return blockOf (*stateDocument (&desc, triGainStateWith ({ 0.9f, 0.1f, 1.0f }), false, "Bad"));
    };

    juce::MemoryBlock malformedUtf8;
    const juce::String head ("<BRELLIN window=\"0\" preset=\"Bad\"><STATE>1.</STA");
    malformedUtf8.append (head.toRawUTF8(), head.getNumBytesAsUTF8());
    // The byte 0xff never occurs in UTF-8. Forty of them are put in the middle of the closing
    // tag's name, between "STA" and "TE", so the reader meets them while it is looking for the end
    // of an element.
    for (int i = 0; i < 40; ++i)
        malformedUtf8.append ("\xff", 1);
    malformedUtf8.append ("TE></BRELLIN>", 13);

    juce::String deep ("<BRELLIN window=\"0\" preset=\"Bad\">");
    // Elements opened 200000 deep and never closed: a reader that calls itself for each level
    // could run out of stack before it finds that the text is incomplete.
    for (int i = 0; i < 200000; ++i)
        deep << "<a>";

    struct Case
    {
        const char* what;
        juce::MemoryBlock block;
        Expect expect;
        const char* failure = ""; // the reason a failed load gives
    };
    // The Base64 form is a byte count, a dot and the data, so the rows on the count try it
    // missing, negative, far larger than the data and too big for an integer. In these the root is
    // good and still applies. The truncated rows promise more text in their header than the block
    // holds, so not even the root may count.
    const Case cases[] = {
        { "empty", {}, Expect::nothingChanges },
        { "shorter than the header", juce::MemoryBlock (good.getData(), 8), Expect::nothingChanges },
        { "wrong magic", wrongMagic, Expect::nothingChanges },
        { "truncated", juce::MemoryBlock (good.getData(), good.getSize() / 2), Expect::nothingChanges },
        { "truncated inside the hosted state", juce::MemoryBlock (good.getData(), good.getSize() - 30), Expect::nothingChanges },
        { "not XML", blockWithText ("this is not a document"), Expect::nothingChanges },
        { "wrong root", rawBlock ("<OTHER window=\"0\" preset=\"Bad\"/>"), Expect::nothingChanges },
        { "nested without end", blockWithText (deep), Expect::nothingChanges },
        { "malformed UTF-8", blockWithBytes (malformedUtf8), Expect::nothingChanges },
        { "character reference left open",
          blockWithText ("<BRELLIN window=\"0\" preset=\"&#x44\" x=\"&#1\"/>"), Expect::nothingChanges },
        { "processing instruction before text",
          blockWithText ("<BRELLIN window=\"0\" preset=\"Bad\"><?pi x?>text</BRELLIN>"), Expect::nothingChanges },
        { "self-referencing entity",
          blockWithText ("<!DOCTYPE BRELLIN [<!ENTITY x \"&x;&x;\">]><BRELLIN window=\"0\" preset=\"&x;\"/>"),
          Expect::nothingChanges },
        { "state without a byte count", withState ("zzzz"), Expect::attributesOnly },
        { "state with a negative byte count", withState ("-1.zzzz"), Expect::attributesOnly },
        { "state with a huge byte count", withState ("2000000000.zzzz"), Expect::attributesOnly },
        { "state with an overflowing byte count", withState ("99999999999999999999999.zz"), Expect::attributesOnly },
        { "state of garbage", withState ("3.!!!!~~"), Expect::attributesOnly },
        { "hosted state that JUCE's reader must not see", withState (blockWithText (deep).toBase64Encoding()),
          Expect::attributesOnly },
        { "unknown format", naming ("LV2", triGain().fileOrIdentifier), Expect::loadFails,
          "No compatible plug-in format exists for this plug-in" },
        { "missing file", naming ("VST3", "/nonexistent/Gone.vst3"), Expect::loadFails, "non trovo /nonexistent/Gone.vst3" },
    };

    const Settings before { 0.3f, 0.4f, 0.0f };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        // A new processor for each row, so nothing a bad block did can carry over into the next
        // one.
        HostProcessor p;
        ASSERT_TRUE (hostAndWait (p, triGain()));
        applySettings (*p.hostedInstance(), before);
        p.setWindowMode (true);
        p.setPresetName ("Before");
        const auto statusBefore = p.status();
        auto* running = p.hostedInstance();

        restore (p, c.block);
        // Matters for the rows that start a load, whose failure is known only once it has ended.
        // Where nothing is loading, the condition already holds.
        pumpUntil ([&] { return ! p.isLoading(); });

        // Fatal, because the instance is used below. In these rows the plug-in must survive, even
        // when the block names another file.
        ASSERT_EQ (p.hostedInstance(), running);
        EXPECT_EQ (p.description().fileOrIdentifier, triGain().fileOrIdentifier);
        // Also covers the states that cannot be decoded: they must not reach the plug-in, not even
        // as an empty block that could reset it.
        expectSettings (*p.hostedInstance(), before);

        switch (c.expect)
        {
            case Expect::nothingChanges:
                EXPECT_TRUE (p.windowMode());
                EXPECT_EQ (p.presetName(), "Before");
                EXPECT_EQ (p.status(), statusBefore);
                break;

            case Expect::attributesOnly:
                EXPECT_FALSE (p.windowMode());
                EXPECT_EQ (p.presetName(), "Bad");
                EXPECT_EQ (p.status(), statusBefore);
                break;

            case Expect::loadFails:
                EXPECT_FALSE (p.windowMode());
                EXPECT_EQ (p.presetName(), "Bad");
                EXPECT_EQ (p.status(), "Non riesco a caricare Tri Gain: " + juce::String (c.failure));
                // The root's status attribute belongs to a project whose plug-in could not be
                // hosted. Here one is still running, so the save describes that one and leaves the
                // failure out.
                EXPECT_FALSE (documentOf (saved (p))->hasAttribute ("status")) << "Tri Gain still plays: saved as hosted";
                break;
        }
    }
}

//==============================================================================
TEST (StateRestore, APresetNameIsCappedLikeAFileName)
{
    // 10 MB of name from a block made elsewhere; a name outside ASCII is cut between characters.
    struct Case
    {
        juce::String name;
        size_t expectedBytes;
    };
    // The limit is 255 bytes, not characters. The second name has 200 characters of two bytes
    // each: 127 of them fit, which makes 254, since half a character may not be kept.
    const Case cases[] = {
        { juce::String::repeatedString ("a", 10 * 1024 * 1024), 255 },
        { juce::String::repeatedString (juce::String::fromUTF8 ("\xc3\xa8"), 200), 254 },
        { "Short", 5 },
    };

    for (const auto& c : cases)
    {
        auto doc = stateDocument (nullptr, {}, false, c.name);
        HostProcessor p;
        restore (p, blockOf (*doc));
        EXPECT_EQ (p.presetName().getNumBytesAsUTF8(), c.expectedBytes);
        // The shortened name must be the start of the given one, so nothing is replaced or added
        // where it is cut.
        EXPECT_TRUE (c.name.startsWith (p.presetName()));
        EXPECT_EQ (documentOf (saved (p))->getStringAttribute ("preset"), p.presetName()) << "and saved so";
    }
}

TEST (StateRestore, ABlockStoredByVersion101StillLoads)
{
    // A file format: this block was written by Brellin 1.0.1 hosting a stand-in Audio Unit whose
    // state is the Tri Gain fixture's, at gain 0.8, offset 0.3 and inverted.
    const auto stored = juce::File (paths::sourceDir).getChildFile ("tests/state/data/legacy-v1.brellin");
    juce::MemoryBlock block;
    ASSERT_TRUE (stored.loadFileAsData (block)) << stored.getFullPathName();
    // The block holds only the plug-in's description and state, so an Audio Unit that answers to
    // it has to be registered before the restore.
    registerStandInAudioUnit ("Legacy Gain", "Lgcy", false, [] { return std::make_unique<TriGain>(); });

    HostProcessor p;
    restore (p, block);
    // The root's values are there before the plug-in is, and they apply in both builds, even where
    // the plug-in is then refused.
    EXPECT_TRUE (p.windowMode());
    EXPECT_EQ (p.presetName(), "Stored in 1.0.1");

    if (isInstrumentBuild())
    {
        // An effect that takes no MIDI: the instrument refuses it, and saves it as it came.
        ASSERT_TRUE (pumpUntil ([&] { return ! p.isLoading(); }));
        EXPECT_EQ (p.hostedInstance(), nullptr);
        EXPECT_EQ (p.status(), juce::String::fromUTF8 ("Legacy Gain \xc3\xa8 un effetto: aprilo in Brellin FX"));
        auto resaved = documentOf (saved (p));
        ASSERT_NE (resaved, nullptr);
        // Slots and status are the two things a new save adds to this block. With both taken out,
        // the rest must match the stored file byte for byte, so a project opened in the wrong
        // variant loses nothing when it is saved.
        resaved->removeChildElement (resaved->getChildByName ("SLOTS"), true);
        // The failed load's status line rides along for the DAW's side; the rest is as stored.
        EXPECT_EQ (resaved->getStringAttribute ("status"), p.status());
        resaved->removeAttribute ("status");
        EXPECT_EQ (blockOf (*resaved), block);
        return;
    }

    ASSERT_TRUE (pumpUntil ([&] { return p.hostedInstance() != nullptr; }));
    EXPECT_EQ (p.status(), juce::String::fromUTF8 ("Legacy Gain  \xc2\xb7  AU"));
    expectSettings (*p.hostedInstance(), { 0.8f, 0.3f, 1.0f });

    // Saved again, it is the same document with the slots' values added, which 1.0.1 ignores.
    auto resaved = documentOf (saved (p));
    ASSERT_NE (resaved, nullptr);
    auto* slotsElement = resaved->getChildByName ("SLOTS");
    ASSERT_NE (slotsElement, nullptr);
    juce::StringArray numbers;
    numbers.addTokens (slotsElement->getAllSubText(), " ", {});
    ASSERT_EQ (numbers.size(), 128);
    // The first three slots carry gain, offset and invert in that order, with the values the block
    // was stored with.
    EXPECT_NEAR (numbers[0].getDoubleValue(), 0.8, 1.0e-6);
    EXPECT_NEAR (numbers[1].getDoubleValue(), 0.3, 1.0e-6);
    EXPECT_NEAR (numbers[2].getDoubleValue(), 1.0, 1.0e-6);
    // This deletes the element, so the numbers were copied out of it before. What is left must be
    // the stored file again, byte for byte.
    resaved->removeChildElement (slotsElement, true);
    EXPECT_EQ (blockOf (*resaved), block);
}
} // namespace brellin::test
