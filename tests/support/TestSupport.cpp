/*
 * Gives the tests their shared tools: waiting with a time limit, holding a lock from another
 * thread, running code off the message thread, replacing HOME, finding built bundles, and
 * presenting a plain processor as a hosted plug-in. For the last, registerStandInAudioUnit stores
 * a factory that wraps a new processor, and the format installed by useStandInAudioUnitFormat
 * finds that factory by the identifier in the returned description. The lock holder and the
 * temporary home undo their effect in their destructors, so their scope decides how long it lasts.
 */
#include "support/TestSupport.h"

#include "BuildPaths.h"
#include "plugin/Variant.h"
#include "Vst3Host.h"
#include "support/StandInAudioUnits.h"
#include "support/TempFolder.h"
#include "support/TestSeam.h"

#include <cstdlib>
#include <cstring>
#include <utility>
#include <string>

namespace brellin::test
{
namespace
{
// Describing the installed LV2 plug-ins costs every catalog seconds of a worker thread and adds
// rows to every browser: in the unit tests only the tests of LV2 ask for it (ScopedInstalledLV2).
// Set before main, so before any catalog exists.
[[maybe_unused]] const bool installedLV2Off = [] {
    // Initialising the constant is what makes this call; its value is not used.
    CatalogTestSeam::describeInstalledLV2 (false);
    return true;
}();
} // namespace

bool pumpUntil (const std::function<bool()>& pred, int timeoutMs)
{
    return host::pumpUntil (pred, timeoutMs);
}

// A second thread has to hold the lock because a CriticalSection is re-entrant and would let the
// testing thread straight through. That thread uses this object's other members at once, so they
// must be initialised before holder.
LockHeldElsewhere::LockHeldElsewhere (juce::CriticalSection& lock)
    : holder ([this, &lock] {
          const juce::ScopedLock scoped (lock);
          holdUntilReleased();
      })
{
    // Once the constructor returns, the lock is certain to be taken.
    while (! held)
        std::this_thread::yield();
}

LockHeldElsewhere::LockHeldElsewhere (juce::SpinLock& lock)
    : holder ([this, &lock] {
          const juce::SpinLock::ScopedLockType scoped (lock);
          holdUntilReleased();
      })
{
    while (! held)
        std::this_thread::yield();
}

void LockHeldElsewhere::holdUntilReleased()
{
    // Set with the caller's scoped lock already in place, so held never announces a lock that is
    // not yet owned.
    held = true;
    // Gives up after 30 seconds, so a test that never calls release() does not block the lock's
    // other users forever.
    letGo.wait (30000);
    // Still under the lock: a thread that acquires it afterwards finds this already true.
    hasReleased = true;
}

LockHeldElsewhere::~LockHeldElsewhere()
{
    release();
}

void LockHeldElsewhere::release()
{
    letGo.signal();

    // After the join the lock is free. The check lets the destructor call this again after an
    // explicit release().
    if (holder.joinable())
        holder.join();
}

void pumpFor (int ms)
{
    // The condition is never met, so the wait lasts for the whole time limit.
    pumpUntil ([] { return false; }, ms);
}

// Runs f on a thread of its own while this one keeps pumping, so f may wait for work on the
// message thread without a deadlock.
void fromDawThread (const std::function<void()>& f)
{
    std::atomic<bool> done { false };
    std::thread daw ([&] {
        f();
        done = true;
    });
    // The 10 seconds limit only the pumping. The join still waits for f to finish, as the thread
    // refers to f and done on this stack frame.
    pumpUntil ([&] { return done.load(); }, 10000);
    daw.join();
}

//==============================================================================
ScopedTempHome::ScopedTempHome()
    : dir (makeTemporaryFolder ("brellin-home")),
      previous (juce::SystemStats::getEnvironmentVariable ("HOME", {}))
{
    setenv ("HOME", dir.getFullPathName().toRawUTF8(), 1);
}

ScopedTempHome::~ScopedTempHome()
{
    // Restored before the folder is deleted, so HOME never names a folder that has gone.
    setenv ("HOME", previous.toRawUTF8(), 1);
    removeTemporaryFolder (dir);
}

//==============================================================================
juce::File fixtureBundle (const char* target)
{
    // Entries with a null target are skipped, since strcmp must not be given one. An unknown name
    // asserts in debug builds and yields an empty File.
    for (const auto& f : paths::fixtures)
        if (f.target != nullptr && std::strcmp (f.target, target) == 0)
            return juce::File (f.bundle);

    jassertfalse;
    return {};
}

juce::File fxBundle() { return juce::File (paths::fxBundle); }
juce::File instrumentBundle() { return juce::File (paths::instrumentBundle); }
juce::File hostProgram() { return juce::File (paths::hostProgram); }

juce::File scannerInBundle (const juce::File& bundle)
{
    // Searches recursively, so the platform's subfolder need not be known. Without a match the
    // result is an empty File.
    const auto found = bundle.getChildFile ("Contents").findChildFiles (juce::File::findFiles, true, "brellin-scan");
    return found.isEmpty() ? juce::File() : found.getFirst();
}

juce::File shippedScanner()
{
    return scannerInBundle (fxBundle());
}

juce::PluginDescription describeVst3 (const juce::File& bundle)
{
    return host::describeBundle (bundle);
}

//==============================================================================
namespace
{
// Presents an ordinary AudioProcessor as a plug-in instance. Audio, state, editor and layout
// requests go to inner, which it owns, while its parameters are mirrors that relay in both
// directions.
class WrappedInstance final : public juce::AudioPluginInstance
{
public:
    // p must not be null. The base class is initialised before the members, so layoutOf reads the
    // processor before it is moved into inner.
    WrappedInstance (std::unique_ptr<juce::AudioProcessor> p, juce::String format)
        : juce::AudioPluginInstance (layoutOf (*p)), inner (std::move (p)), formatName (std::move (format))
    {
        // Mirrors are added in inner's order, so a parameter has the same index on both sides.
        for (auto* param : inner->getParameters())
            addHostedParameter (std::make_unique<Forwarder> (*param));

        setLatencySamples (inner->getLatencySamples());
    }

    ~WrappedInstance() override
    {
        // The base class owns the forwarders and deletes them after inner has gone: let go of
        // inner's parameters while they still exist.
        for (auto* param : getParameters())
            if (auto* forwarder = dynamic_cast<Forwarder*> (param))
                forwarder->detach();
    }

    void fillInPluginDescription (juce::PluginDescription& d) const override
    {
        d.name = inner->getName();
        d.pluginFormatName = formatName;
        d.numInputChannels = getTotalNumInputChannels();
        d.numOutputChannels = getTotalNumOutputChannels();
    }

    const juce::String getName() const override { return inner->getName(); }
    void prepareToPlay (double sr, int bs) override
    {
        // JUCE's prepareToPlay does not record these values itself; without this call inner's
        // getSampleRate() and getBlockSize() would be out of date.
        inner->setRateAndBufferSizeDetails (sr, bs);
        inner->prepareToPlay (sr, bs);
    }
    void releaseResources() override { inner->releaseResources(); }
    void processBlock (juce::AudioBuffer<float>& b, juce::MidiBuffer& m) override
    {
        inner->processBlock (b, m);
        // Picks up a latency that inner changed while processing. JUCE notifies listeners only
        // when the number differs.
        setLatencySamples (inner->getLatencySamples());
    }
    using juce::AudioPluginInstance::processBlock;
    double getTailLengthSeconds() const override { return inner->getTailLengthSeconds(); }
    bool acceptsMidi() const override { return inner->acceptsMidi(); }
    bool producesMidi() const override { return inner->producesMidi(); }
    // Returns the editor inner already has open, if there is one; the editor belongs to inner, not
    // to this wrapper.
    juce::AudioProcessorEditor* createEditor() override { return inner->createEditorIfNeeded(); }
    bool hasEditor() const override { return inner->hasEditor(); }
    // Reports a single unnamed program, whatever programs inner has.
    int getNumPrograms() override { return 1; }
    int getCurrentProgram() override { return 0; }
    void setCurrentProgram (int) override {}
    const juce::String getProgramName (int) override { return {}; }
    void changeProgramName (int, const juce::String&) override {}
    void getStateInformation (juce::MemoryBlock& d) override { inner->getStateInformation (d); }
    void setStateInformation (const void* d, int s) override { inner->setStateInformation (d, s); }
    bool isBusesLayoutSupported (const BusesLayout& l) const override { return inner->checkBusesLayoutSupported (l); }
    bool canApplyBusesLayout (const BusesLayout& l) const override { return inner->checkBusesLayoutSupported (l); }
    bool applyBusLayouts (const BusesLayout& l) override
    {
        // Inner goes first: if it refuses the layout, the wrapper's own buses stay as they were
        // and the two still agree.
        return inner->setBusesLayout (l) && juce::AudioPluginInstance::applyBusLayouts (l);
    }

    std::unique_ptr<juce::AudioProcessor> inner;

private:
    /** A hosted parameter that passes everything to the inner processor's parameter, and its
        changes back out, as a format's parameter wrapper does. */
    struct Forwarder final : juce::HostedAudioProcessorParameter, juce::AudioProcessorParameter::Listener
    {
        explicit Forwarder (juce::AudioProcessorParameter& p) : target (p) { target.addListener (this); }
        ~Forwarder() override { detach(); }

        void detach()
        {
            // Acts once. ~WrappedInstance calls it while the target exists; the later call from
            // ~Forwarder finds attached false and does not touch the reference, whose parameter
            // may be gone by then.
            if (std::exchange (attached, false))
                target.removeListener (this);
        }

        float getValue() const override { return target.getValue(); }
        // setValue, unlike setValueNotifyingHost, is not meant to call listeners, so a value set
        // from outside is not echoed back through parameterValueChanged.
        void setValue (float v) override { target.setValue (v); }
        float getDefaultValue() const override { return target.getDefaultValue(); }
        juce::String getName (int n) const override { return target.getName (n); }
        juce::String getLabel() const override { return target.getLabel(); }
        juce::String getText (float v, int n) const override { return target.getText (v, n); }
        float getValueForText (const juce::String& t) const override { return target.getValueForText (t); }
        // The ID is the index as text, such as "3" for the fourth parameter, so it holds only
        // while inner keeps its parameter order.
        juce::String getParameterID() const override { return juce::String (target.getParameterIndex()); }

        // Tells this parameter's own listeners without calling setValue, as the target already has
        // the value. The index passed in is not needed: each mirror listens to one parameter.
        void parameterValueChanged (int, float v) override { sendValueChangedMessageToListeners (v); }
        void parameterGestureChanged (int, bool starting) override
        {
            if (starting)
                beginChangeGesture();
            else
                endChangeGesture();
        }

        juce::AudioProcessorParameter& target;
        bool attached = true;
    };

    // Static because it supplies the base constructor's argument, when no member exists yet.
    // Inputs are added before outputs, each in inner's order, so bus numbers match.
    static BusesProperties layoutOf (const juce::AudioProcessor& p)
    {
        BusesProperties props;

        for (int i = 0; i < p.getBusCount (true); ++i)
            props.addBus (true, p.getBus (true, i)->getName(), p.getBus (true, i)->getDefaultLayout(), p.getBus (true, i)->isEnabledByDefault());

        for (int i = 0; i < p.getBusCount (false); ++i)
            props.addBus (false, p.getBus (false, i)->getName(), p.getBus (false, i)->getDefaultLayout(), p.getBus (false, i)->isEnabledByDefault());

        return props;
    }

    juce::String formatName;
};
} // namespace

std::unique_ptr<juce::AudioPluginInstance> wrapAsInstance (std::unique_ptr<juce::AudioProcessor> p,
                                                           const juce::String& formatName)
{
    return std::make_unique<WrappedInstance> (std::move (p), formatName);
}

void useStandInAudioUnitFormat()
{
    // Affects format managers filled from now on, which is why main calls it before any test runs.
    PluginFormatsTestSeam::putFirst (&makeStandInAudioUnitFormat);
}

// The array reference makes the compiler insist on a subtype of exactly four characters plus the
// terminator.
juce::PluginDescription registerStandInAudioUnit (const juce::String& name, const char (&subtype)[5], bool instrument,
                                                  std::function<std::unique_ptr<juce::AudioProcessor>()> make)
{
    StandInAudioUnits::Entry entry;
    entry.codes = { instrument ? platform::musicDeviceType : platform::effectType, platform::fourCC (subtype),
                    platform::fourCC ("Tstx") };
    // For "Gain" the registry's name is "Test: Gain", while the description below holds "Gain" and
    // the manufacturer "Test" separately.
    entry.name = ("Test: " + name).toStdString();
    entry.version = 0x010000;
    // Each creation calls make again for a new processor, which must not be null. The registry
    // keeps this copy, so whatever make refers to must outlive the entry.
    entry.factory = [make] { return wrapAsInstance (make()); };
    // Passed as a copy because entry.codes is read again below.
    StandInAudioUnits::instance().add (entry);

    juce::PluginDescription d;
    d.name = d.descriptiveName = name;
    d.manufacturerName = "Test";
    d.pluginFormatName = "AudioUnit";
    // Built by the same function the registry compares with, so this description leads back to the
    // component just added.
    d.fileOrIdentifier = platform::audioUnitIdentifier (entry.codes);
    d.isInstrument = instrument;
    d.category = instrument ? "Synth" : "Effect";
    return d;
}

// The same seed always gives the same samples: with seed 1, sample 0 is about 0.015 on channel 0
// and 0.03 on channel 1. The constant offset per channel keeps channels distinct even where their
// sines coincide, so swapped channels show up in a comparison. Stereo stays within 0.52.
void fillTestSignal (juce::AudioBuffer<float>& buffer, int seed)
{
    for (int ch = 0; ch < buffer.getNumChannels(); ++ch)
        for (int i = 0; i < buffer.getNumSamples(); ++i)
            buffer.setSample (ch, i, 0.5f * std::sin (0.01f * (float) ((i + 1) * (ch + seed))) + 0.01f * (float) (ch + 1));
}

bool isInstrumentBuild()
{
    return variant::isInstrument;
}
} // namespace brellin::test
