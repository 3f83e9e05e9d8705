// Helpers shared by the tests: pumping the message loop, a temporary HOME, the built bundles,
// stand-in Audio Units and buffers with known signals.
#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <atomic>
#include <functional>
#include <memory>
#include <thread>

namespace brellin::test
{
/** Runs message-thread work until pred holds or timeoutMs passes; returns pred(). Message thread only. */
bool pumpUntil (const std::function<bool()>& pred, int timeoutMs = 5000);
/** Runs message-thread work for ms milliseconds. */
void pumpFor (int ms);
/** Calls f on a thread of the DAW's, as a DAW calls Brellin, and returns once it has returned; the
    message loop runs meanwhile, as the DAW's would (f may wait for the message thread). At most
    10 s of it. Message thread only. */
void fromDawThread (const std::function<void()>& f);

/** Points HOME at a fresh temporary folder for the scope, and removes it afterwards. */
class ScopedTempHome
{
public:
    ScopedTempHome();
    ~ScopedTempHome();
    juce::File home() const { return dir; }

private:
    juce::File dir;
    juce::String previous;
};

/** Holds a lock on another thread from construction until release() (or destruction), as the
    audio thread or a DAW thread would while the test thread works. */
class LockHeldElsewhere
{
public:
    explicit LockHeldElsewhere (juce::CriticalSection&);
    explicit LockHeldElsewhere (juce::SpinLock&);
    ~LockHeldElsewhere();
    void release();
    /** True once the other thread has let go of the lock. */
    bool released() const { return hasReleased.load(); }

private:
    void holdUntilReleased();

    std::atomic<bool> held { false }, hasReleased { false };
    juce::WaitableEvent letGo;
    std::thread holder;
};

/** The bundle of the fixture target (e.g. "fixture_trigain"). */
juce::File fixtureBundle (const char* target);
juce::File fxBundle();
juce::File instrumentBundle();
juce::File hostProgram();
/** The scanner program a built bundle ships next to its module; none when it has none. */
juce::File scannerInBundle (const juce::File& bundle);

/** The first plug-in description in a bundle, read through the VST3 format. */
juce::PluginDescription describeVst3 (const juce::File& bundle);

/** Every format manager filled from now on (processors, catalogs, the browser's file check) holds
    the fake Audio Unit format over the process's stand-in registry first (StandInAudioUnits.h), as
    the real one is first on macOS. The test programs call it once, at their start. */
void useStandInAudioUnitFormat();

/** Registers an in-process processor as a stand-in Audio Unit and returns its description. */
juce::PluginDescription registerStandInAudioUnit (const juce::String& name, const char (&subtype)[5], bool instrument,
                                                  std::function<std::unique_ptr<juce::AudioProcessor>()> make);

/** Wraps a plain processor as an AudioPluginInstance (what a format would create). */
std::unique_ptr<juce::AudioPluginInstance> wrapAsInstance (std::unique_ptr<juce::AudioProcessor>,
                                                           const juce::String& formatName = "AudioUnit");

/** Fills every channel with a different deterministic signal. */
void fillTestSignal (juce::AudioBuffer<float>&, int seed = 1);

/** True when this test executable was built for the instrument variant. */
bool isInstrumentBuild();
} // namespace brellin::test
