// A VST3 module that the DAW uses itself and that Brellin hosts too is one loaded copy in the
// DAW's process. Removing the last Brellin shuts down Brellin's copy of the framework; the DAW's
// own instances of that module must go on working afterwards, as a DAW that inserts the plug-in
// directly next to a Brellin sees it. The test's process plays the DAW, its thread the DAW's.
#include "BuildPaths.h"
#include "DawSide.h"
#include "Vst3Host.h"

#include <gtest/gtest.h>

namespace brellin::test
{
namespace
{
constexpr int blocks = 40;

/** The plug-in inserted directly, as the DAW hosts it, run over the test tone from its start. */
std::vector<float> soundOfDirect (const juce::File& bundle)
{
    juce::String error;
    auto p = host::loadBundle (bundle, DawSide::sampleRate, DawSide::blockSize, error);
    EXPECT_NE (p, nullptr) << error;

    if (p == nullptr)
        return {};

    p->prepareToPlay (DawSide::sampleRate, DawSide::blockSize);
    juce::AudioBuffer<float> buffer (juce::jmax (1, p->getTotalNumInputChannels(), p->getTotalNumOutputChannels()),
                                     DawSide::blockSize);
    std::vector<float> firstChannel;

    for (int b = 0; b < blocks; ++b)
    {
        host::processTone (*p, buffer, (juce::int64) b * DawSide::blockSize);
        firstChannel.insert (firstChannel.end(), buffer.getReadPointer (0), buffer.getReadPointer (0) + DawSide::blockSize);
    }

    p->releaseResources();
    return firstChannel;
}

void expectSameSamples (const std::vector<float>& actual, const std::vector<float>& expected, const char* what)
{
    ASSERT_EQ (actual.size(), expected.size()) << what;

    for (size_t i = 0; i < expected.size(); ++i)
        ASSERT_NEAR (actual[i], expected[i], 1.0e-6f) << what << ", sample " << i;
}
} // namespace

TEST (SharedModules, TheDawsOwnInstancesWorkAfterTheLastBrellinIsGone)
{
    const juce::File zamComp ("/usr/lib/vst3/ZamComp.vst3");

    if (! zamComp.isDirectory())
        GTEST_SKIP() << "ZamComp is not installed (Debian's zam-plugins)";

    // The DAW's own ZamComp stays inserted throughout; the module is loaded once, by the DAW.
    juce::String error;
    auto inserted = host::loadBundle (zamComp, DawSide::sampleRate, DawSide::blockSize, error);
    ASSERT_NE (inserted, nullptr) << error;
    inserted->prepareToPlay (DawSide::sampleRate, DawSide::blockSize);

    const auto reference = soundOfDirect (zamComp);
    ASSERT_FALSE (reference.empty());
    ASSERT_GT (*std::max_element (reference.begin(), reference.end()), 1.0e-3f) << "ZamComp passes the tone";

    {
        // Two Brellins host the same module, one after the other goes: the last one takes
        // Brellin's framework down with it.
        auto first = std::make_unique<DawSide> (paths::fxBundle);
        DawSide second (paths::fxBundle);
        ASSERT_TRUE (first->isOpen() && second.isOpen());

        const auto desc = host::describeBundle (zamComp);
        const auto firstName = inserted->getParameters()[0]->getName (64);

        for (auto* daw : { first.get(), &second })
        {
            daw->open (host::makeBrellinState (desc, {}));
            ASSERT_TRUE (daw->waitForSlotName (0, firstName)) << daw->slot (0).getName (64);
        }

        std::vector<float> viaBrellin;

        for (int b = 0; b < blocks; ++b)
        {
            const auto& out = second.processBlocks (1);
            viaBrellin.insert (viaBrellin.end(), out.getReadPointer (0), out.getReadPointer (0) + DawSide::blockSize);
        }

        expectSameSamples (viaBrellin, reference, "through Brellin");
        first.reset();
    }

    // A DAW that removed its last Brellin lets Brellin's module go: its factory released, its
    // ModuleExit called and the library closed (the DAW's JUCE hosting here keeps its own handle).
    ASSERT_TRUE (host::readFactory (juce::File (paths::fxBundle)).error.isEmpty());

    // The inserted instance still plays, and a new one made now sounds as the first did.
    juce::AudioBuffer<float> buffer (juce::jmax (1, inserted->getTotalNumInputChannels(), inserted->getTotalNumOutputChannels()),
                                     DawSide::blockSize);

    for (int b = 0; b < 4; ++b)
        host::processTone (*inserted, buffer, (juce::int64) b * DawSide::blockSize);

    expectSameSamples (soundOfDirect (zamComp), reference, "a new ZamComp inserted directly");
    inserted->releaseResources();
}
} // namespace brellin::test
