// A project block whose JUCE private-data trailer states a false size, handed to each built Brellin
// bundle as a DAW reopening a damaged or hostile project does, from the DAW's own thread. JUCE's
// VST3 wrapper ends every block Brellin saves with [int64 0][private data][int64 its size]
// ["JUCEPrivateData"] and reads that size back when the block is restored: a false one must leave
// the block ignored, not read outside it, and Brellin must go on as before.
#include "BuildPaths.h"
#include "DawSide.h"
#include "Vst3Host.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <limits>

namespace brellin::test
{
namespace
{
constexpr const char* trailerIdentifier = "JUCEPrivateData";
constexpr size_t identifierBytes = 15;
constexpr size_t sizeFieldBytes = sizeof (juce::int64);

struct Variant
{
    const char* label;
    const char* bundle;
    const char* fixtureTarget; // hosted by the good state that follows each hostile one
    const char* fixtureFirstSlot;
    bool instrument;
};

const Variant variants[] = {
    { "fx", paths::fxBundle, "fixture_trigain", "Gain", false },
    { "instrument", paths::instrumentBundle, "fixture_tonebox", "Level", true },
};

std::string nameOf (const ::testing::TestParamInfo<Variant>& info) { return info.param.label; }

void PrintTo (const Variant& v, std::ostream* os) { *os << v.label; }

struct FalseSize
{
    const char* label;
    /** The private-data size the trailer states, for a block of blockBytes bytes. */
    std::function<juce::int64 (juce::int64 blockBytes)> stated;
};

const FalseSize falseSizes[] = {
    // About 2 GB: the unchecked wrapper starts reading that far before the block.
    { "huge", [] (juce::int64) { return (juce::int64) 0x7ffffff0; } },
    // One byte more than lies in front of the size field: the unchecked wrapper reads from one byte
    // before the block and hands Brellin a negative size. No crash by itself; AddressSanitizer
    // (BRELLIN_SANITIZER=address) reports the read.
    { "just over the block", [] (juce::int64 blockBytes) { return blockBytes - (juce::int64) (identifierBytes + sizeFieldBytes) + 1; } },
    // Negative as an int64: read as unsigned, it moves the read about 2 GB past the block.
    { "negative", [] (juce::int64) { return (juce::int64) std::numeric_limits<juce::int32>::min(); } },
};

bool endsWithTrailer (const juce::MemoryBlock& block)
{
    return block.getSize() > identifierBytes + 2 * sizeFieldBytes
           && std::memcmp (static_cast<const char*> (block.getData()) + block.getSize() - identifierBytes, trailerIdentifier,
                           identifierBytes)
                  == 0;
}

/** The block with its trailer's size field overwritten. */
juce::MemoryBlock withStatedSize (const juce::MemoryBlock& block, juce::int64 stated)
{
    auto copy = block;
    const auto field = juce::ByteOrder::swapIfBigEndian ((juce::uint64) stated);
    std::memcpy (static_cast<char*> (copy.getData()) + copy.getSize() - identifierBytes - sizeFieldBytes, &field, sizeFieldBytes);
    return copy;
}

class HostileTrailer : public ::testing::TestWithParam<Variant>
{
};
} // namespace

TEST_P (HostileTrailer, FalseSizeIsIgnoredAndBrellinGoesOn)
{
    const auto& v = GetParam();

    // A real block, as Brellin with nothing hosted saves it through JUCE's wrapper.
    juce::MemoryBlock saved;
    {
        DawSide daw (v.bundle);
        ASSERT_TRUE (daw.isOpen());
        saved = daw.save();
    }
    ASSERT_TRUE (endsWithTrailer (saved)) << saved.getSize() << " bytes";

    const auto good = host::makeBrellinState (fixtureDescription (v.fixtureTarget), fixtureStateWith (v.fixtureTarget, { 0.6f }));

    for (const auto& c : falseSizes)
    {
        SCOPED_TRACE (c.label);
        DawSide daw (v.bundle);
        ASSERT_TRUE (daw.isOpen());

        // The process is still here to run the next line.
        daw.open (withStatedSize (saved, c.stated ((juce::int64) saved.getSize())));

        // Nothing hosted: the effect passes the tone through untouched, the instrument is silent.
        const auto first = daw.position() + DawSide::blockSize;
        const auto& out = daw.processBlocks (2);

        for (int ch = 0; ch < out.getNumChannels(); ++ch)
            for (int i = 0; i < out.getNumSamples(); ++i)
                ASSERT_EQ (out.getSample (ch, i), v.instrument ? 0.0f : host::testTone (ch, first + i))
                    << "channel " << ch << " sample " << i;

        // A good project block that follows loads as always.
        daw.open (good);
        ASSERT_TRUE (daw.waitForSlotName (0, v.fixtureFirstSlot)) << "slot 1 is \"" << daw.slot (0).getName (64) << "\"";

        juce::PluginDescription desc;
        juce::MemoryBlock state;
        ASSERT_TRUE (host::readBrellinState (daw.save(), desc, state));
        EXPECT_EQ (desc.fileOrIdentifier, fixtureDescription (v.fixtureTarget).fileOrIdentifier);
    }
}

INSTANTIATE_TEST_SUITE_P (Bundles, HostileTrailer, ::testing::ValuesIn (variants), nameOf);
} // namespace brellin::test
