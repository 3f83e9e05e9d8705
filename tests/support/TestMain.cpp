// One main for every test: JUCE's GUI runtime on this thread (the message thread), then gtest.
#include "support/TempFolder.h"

#include <gtest/gtest.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <cstdlib>
#include <string>

#if BRELLIN_TESTS_HOST_IN_PROCESS
    #include "support/TestSupport.h"
#endif

namespace
{
/** HOME at a temporary folder for the whole test process, removed at the end: everything a test
    writes under ~ (the plug-in catalog every processor reads and saves, presets, ~/.vst3) stays
    out of the real home. ScopedTempHome still gives a test a fresh one of its own. */
struct ProcessTempHome
{
    ProcessTempHome()
    {
        setenv ("HOME", dir.getFullPathName().toRawUTF8(), 1);
    }

    ~ProcessTempHome()
    {
        brellin::test::removeTemporaryFolder (dir);
    }

    const juce::File dir = brellin::test::makeTemporaryFolder ("brellin-tests-home");
};
} // namespace

int main (int argc, char** argv)
{
    const ProcessTempHome home;
#if BRELLIN_TESTS_HOST_IN_PROCESS
    brellin::test::useStandInAudioUnitFormat();
#endif

    // JUCE installs its X error handlers only for a standalone app; under a bare Xvfb a window
    // test would otherwise die on the first missing atom.
    juce::JUCEApplicationBase::createInstance = []() -> juce::JUCEApplicationBase* { return nullptr; };

    const juce::ScopedJuceInitialiser_GUI juceRuntime;
    ::testing::InitGoogleTest (&argc, argv);
    return RUN_ALL_TESTS();
}
