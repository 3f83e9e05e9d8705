/*
 * Passes the DAW's calls on to one hosted plug-in instance and bridges the differences in channel
 * layout between the two. The calls meet at instanceLock: prepareToPlay and releaseResources wait
 * for it, while processBlock and setNonRealtime only try it. A block that finds the lock taken, or
 * no instance, goes to processFallback instead. prepareToPlay records the channel counts that
 * configureBuses reads, so it has to store them before it calls it. A timer copies the instance's
 * latency and tail into this processor, where the DAW's queries find them.
 */
#include "processor/HostProcessor.h"

#include "editor/HostEditor.h"
#include "platform/PluginFormats.h"
#include "processor/ForwardGuard.h"

namespace brellin
{
const juce::String statusSeparator = juce::String::fromUTF8 ("  \xc2\xb7  ");

namespace status
{
const char* const noPlugin = "Nessun plugin caricato";
} // namespace status

const char* const defaultProgramName = "Predefinito";

juce::String hostedLabel (const juce::PluginDescription& desc)
{
    const auto format = desc.pluginFormatName == "AudioUnit" ? juce::String ("AU") : desc.pluginFormatName;
    return desc.name + statusSeparator + format;
}

namespace
{
bool isMonoOrStereo (const juce::AudioChannelSet& set)
{
    return set == juce::AudioChannelSet::mono() || set == juce::AudioChannelSet::stereo();
}
} // namespace

// An instrument gets no input bus at all, so the input copies in processBlock drop out for it.
// withInput and withOutput return a changed copy, hence the assignment.
juce::AudioProcessor::BusesProperties HostProcessor::busesForVariant()
{
    auto buses = BusesProperties();

    if (! variant::isInstrument)
        buses = buses.withInput ("Input", juce::AudioChannelSet::stereo(), true);

    return buses.withOutput ("Output", juce::AudioChannelSet::stereo(), true);
}

//==============================================================================
HostProcessor::HostProcessor()
    : juce::AudioProcessor (busesForVariant())
{
    platform::addPluginFormats (formatManager);

    // Index i means the same slot in slots, boundParams and slotNames, so the three must grow
    // together. addParameter hands the slot to JUCE's AudioProcessor, which deletes it, and the
    // order of these calls fixes each parameter's index. A slot starts unbound; for i = 0 its name
    // is "- 1".
    for (int i = 0; i < SlotCount; ++i)
    {
        auto* slot = new SlotParam (*this, i);
        slots.add (slot);
        addParameter (slot);
        boundParams.add (nullptr);
        slotNames.add ("- " + juce::String (i + 1));
    }

    statusText = status::noPlugin;
    startTimer (timerPeriodMs);
    slotTimer.startTimer (slotTimerPeriodMs);
}

HostProcessor::~HostProcessor()
{
    // The timers stop first, so that no callback starts while the members below are taken apart.
    stopTimer();
    slotTimer.stopTimer();
    *aliveToken = false;
    onBeforeSwap = nullptr;

    if (instance != nullptr)
    {
        listenTo (instance.get(), false);
        instance->releaseResources();
    }

    // processBlock holds this lock for its whole run, so taking it waits for a block in progress.
    // The parameters belong to the instance, so the pointers to them are cleared before it is
    // deleted.
    const juce::ScopedLock lock (instanceLock);

    for (int i = 0; i < boundParams.size(); ++i)
        boundParams.set (i, nullptr);

    instance.reset();
}

//==============================================================================
const juce::String HostProcessor::getName() const
{
    return variant::pluginName;
}

bool HostProcessor::acceptsMidi() const { return true; }
bool HostProcessor::producesMidi() const { return false; }
bool HostProcessor::hasEditor() const { return true; }
int HostProcessor::getNumPrograms() { return 1; }
int HostProcessor::getCurrentProgram() { return 0; }
void HostProcessor::setCurrentProgram (int) {}

const juce::String HostProcessor::getProgramName (int)
{
    // The preset name is the message thread's; a DAW thread reads it while that thread waits.
    const juce::MessageManagerLock mmLock;
    return presetName.isNotEmpty() ? presetName : juce::String (defaultProgramName);
}

void HostProcessor::changeProgramName (int, const juce::String&) {}

juce::AudioProcessorEditor* HostProcessor::createEditor()
{
    return new HostEditor (*this);
}

double HostProcessor::getTailLengthSeconds() const
{
    // The value timerCallback stored last, so a query needs neither the instance nor its lock; it
    // can lag behind the plug-in by a timer period.
    return tailSeconds.load();
}

juce::PluginDescription HostProcessor::description() const
{
    // The caller gets a copy made under the lock. While a load is pending, it describes the
    // plug-in being loaded, not currentDesc.
    const juce::ScopedLock lock (descriptionLock);
    return loading ? pendingDesc : currentDesc;
}

//==============================================================================
bool HostProcessor::isBusesLayoutSupported (const BusesLayout& layouts) const
{
    const auto out = layouts.getMainOutputChannelSet();
    const auto in = layouts.getMainInputChannelSet();

    if (! isMonoOrStereo (out))
        return false;

    if (variant::isInstrument)
        return in.size() == 0;

    // Allows mono to mono, mono to stereo and stereo to stereo, but not stereo to mono:
    // processFallback relies on there being an output channel for each input.
    return isMonoOrStereo (in) && in.size() <= out.size();
}

// Makes up to three requests, because setBusesLayout takes or refuses a layout as a whole: first
// the extra buses off, then the DAW's channel counts on the main buses, then stereo. The last
// answer goes unchecked, as processBlock reads the plug-in's real channel counts on each block and
// adapts to them.
void HostProcessor::configureBuses (juce::AudioPluginInstance& p)
{
    auto layout = p.getBusesLayout();

    for (int i = 1; i < layout.inputBuses.size(); ++i)
        layout.inputBuses.getReference (i) = juce::AudioChannelSet::disabled();

    for (int i = 1; i < layout.outputBuses.size(); ++i)
        layout.outputBuses.getReference (i) = juce::AudioChannelSet::disabled();

    p.setBusesLayout (layout);

    // Read back because the request above may have been refused; the next one must start from the
    // layout the plug-in really has.
    layout = p.getBusesLayout();

    for (int i = 0; i < layout.inputBuses.size(); ++i)
    {
        auto& set = layout.inputBuses.getReference (i);

        if (variant::isInstrument || i > 0)
            set = juce::AudioChannelSet::disabled();
        else
            set = lastNumIns <= 0 ? juce::AudioChannelSet::disabled()
                : lastNumIns == 1 ? juce::AudioChannelSet::mono()
                                  : juce::AudioChannelSet::stereo();
    }

    if (! layout.outputBuses.isEmpty())
        layout.outputBuses.getReference (0) = lastNumOuts == 1 ? juce::AudioChannelSet::mono()
                                                               : juce::AudioChannelSet::stereo();

    // With 1 input and 2 outputs the request is mono to stereo. A plug-in that refuses it is asked
    // for stereo on both sides, and processBlock then feeds the one input to both its channels.
    if (! p.setBusesLayout (layout))
    {
        layout = p.getBusesLayout();

        if (! variant::isInstrument && ! layout.inputBuses.isEmpty())
            layout.inputBuses.getReference (0) = juce::AudioChannelSet::stereo();

        if (! layout.outputBuses.isEmpty())
            layout.outputBuses.getReference (0) = juce::AudioChannelSet::stereo();

        p.setBusesLayout (layout);
    }
}

void HostProcessor::prepareToPlay (double sampleRate, int maximumExpectedSamplesPerBlock)
{
    // The hosted VST3 instance takes the message-manager lock in its prepareToPlay: take it
    // before our own lock, never after.
    const juce::MessageManagerLock mmLock;
    const juce::ScopedLock lock (instanceLock);

    lastSampleRate = sampleRate;
    lastBlockSize = juce::jmax (maximumExpectedSamplesPerBlock, 1);

    const auto ins = getTotalNumInputChannels();
    const auto outs = getTotalNumOutputChannels();

    // A plug-in's buses may change only while it is released, so it is released first; the
    // prepareToPlay call below makes it ready again.
    if (ins != lastNumIns || outs != lastNumOuts)
    {
        lastNumIns = ins;
        lastNumOuts = outs;

        if (instance != nullptr)
        {
            instance->releaseResources();
            configureBuses (*instance);
        }
    }

    if (instance != nullptr)
    {
        instance->setRateAndBufferSizeDetails (lastSampleRate, lastBlockSize);
        instance->prepareToPlay (lastSampleRate, lastBlockSize);
    }

    // Reserves the work buffer ahead, so that processBlock need not enlarge it while blocks keep
    // to the announced size and the plug-in to scratchChannels.
    scratch.setSize (scratchChannels, lastBlockSize, false, false, true);
}

void HostProcessor::releaseResources()
{
    const juce::ScopedLock lock (instanceLock);

    if (instance != nullptr)
        instance->releaseResources();
}

void HostProcessor::setNonRealtime (bool isNonRealtime) noexcept
{
    // JUCE's VST3 wrapper calls this from its audio callback before every block, nearly always
    // with the flag it already has: then there is nothing to pass on, and no lock to touch.
    if (isNonRealtime == juce::AudioProcessor::isNonRealtime())
        return;

    // Stored before the lock is tried, so that the next block compares the instance with the new
    // flag even if the try fails.
    juce::AudioProcessor::setNonRealtime (isNonRealtime);

    // It must not wait for the lock either: a hosted instance that misses the change here gets it
    // with its next block (processBlock compares the two flags).
    const juce::ScopedTryLock lock (instanceLock);

    if (lock.isLocked() && instance != nullptr && instance->isNonRealtime() != isNonRealtime)
        instance->setNonRealtime (isNonRealtime);
}

//==============================================================================
void HostProcessor::processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi)
{
    const juce::ScopedNoDenormals noDenormals;
    const juce::ScopedTryLock lock (instanceLock);

    // The lock is taken while another thread prepares or releases the instance, for example; the
    // block then gets the fallback at once instead of waiting.
    if (! lock.isLocked() || instance == nullptr)
    {
        processFallback (buffer);
        return;
    }

    if (forwardsPending.load (std::memory_order_relaxed))
        applyPendingForwards();

    const auto n = buffer.getNumSamples();
    const auto hostIns = getTotalNumInputChannels();
    const auto hostOuts = getTotalNumOutputChannels();

    instance->setPlayHead (getPlayHead());

    if (instance->isNonRealtime() != isNonRealtime())
        instance->setNonRealtime (isNonRealtime());

    const auto pIns = instance->getTotalNumInputChannels();
    const auto pOuts = instance->getTotalNumOutputChannels();
    // At least 1, so that the work buffer has a channel even for a plug-in without audio ports.
    const auto need = juce::jmax (pIns, pOuts, 1);

    // Needed when the plug-in has more channels than were reserved or the block is longer than
    // announced. The old contents are not kept, since each block fills the buffer anew.
    if (scratch.getNumChannels() < need || scratch.getNumSamples() < n)
        scratch.setSize (juce::jmax (need, scratch.getNumChannels()), n, false, false, true);

    // The hosted plug-in's outputs are the DAW's: it works on the DAW's buffer in place, whose
    // channels then hold what the work buffer below would: the input on the plug-in's inputs (a
    // mono DAW input on each of them), silence on the channels that are only its outputs.
    if (pOuts == hostOuts && pIns <= hostOuts && hostOuts > 0 && buffer.getNumChannels() >= hostOuts)
    {
        for (int k = 0; k < hostOuts; ++k)
        {
            // The copy's source, channel hostIns - 1, is still intact here: it lies below k and so
            // below pIns, and only channels from pIns up are cleared. With 1 DAW input and a 1-in,
            // 2-out plug-in, channel 0 stays and channel 1 is cleared.
            if (k >= pIns || hostIns <= 0)
                juce::FloatVectorOperations::clear (buffer.getWritePointer (k), n);
            else if (k >= hostIns)
                juce::FloatVectorOperations::copy (buffer.getWritePointer (k), buffer.getReadPointer (hostIns - 1), n);
        }

        if (buffer.getNumChannels() == hostOuts)
        {
            instance->processBlock (buffer, midi);
        }
        else
        {
            // A view of the first hostOuts channels that copies no samples: the plug-in must see
            // exactly its own channel count, though the DAW's buffer has more.
            juce::AudioBuffer<float> outputs (buffer.getArrayOfWritePointers(), hostOuts, n);
            instance->processBlock (outputs, midi);
        }

        return;
    }

    // Also a view, over the first need channels of scratch. It is cleared because scratch still
    // holds the previous block, which would otherwise reach channels that get no input.
    juce::AudioBuffer<float> work (scratch.getArrayOfWritePointers(), need, n);
    work.clear();

    // The last DAW input repeats on the plug-in's further inputs: 2 inputs into 4 give channels 0,
    // 1, 1, 1. A mono plug-in hears only channel 0 of a stereo input.
    if (hostIns > 0 && pIns > 0)
        for (int k = 0; k < pIns; ++k)
            juce::FloatVectorOperations::copy (work.getWritePointer (k),
                                               buffer.getReadPointer (juce::jmin (k, hostIns - 1)), n);

    instance->processBlock (work, midi);

    if (pOuts <= 0)
    {
        buffer.clear();
    }
    else if (hostOuts == 1 && pOuts != 1)
    {
        // A mono DAW output gets the mean of the plug-in's first two channels: 0.8 and 0.4 give
        // 0.6. Further channels are dropped. Channel 1 exists, as pOuts is at least 2 here.
        auto* out = buffer.getWritePointer (0);
        juce::FloatVectorOperations::copyWithMultiply (out, work.getReadPointer (0), 0.5f, n);
        juce::FloatVectorOperations::addWithMultiply (out, work.getReadPointer (1), 0.5f, n);
    }
    else if (hostOuts > 0)
    {
        // The plug-in's last output fills the DAW outputs it lacks: a mono plug-in plays on both
        // sides of a stereo output. Surplus plug-in outputs are dropped.
        for (int k = 0; k < hostOuts; ++k)
            juce::FloatVectorOperations::copy (buffer.getWritePointer (k),
                                               work.getReadPointer (juce::jmin (k, pOuts - 1)), n);
    }
}

void HostProcessor::processFallback (juce::AudioBuffer<float>& buffer) const noexcept
{
    // An instrument without its plug-in is silent, whereas an effect lets its input through.
    if (variant::isInstrument)
    {
        buffer.clear();
        return;
    }

    const auto n = buffer.getNumSamples();
    const auto hostIns = getTotalNumInputChannels();
    const auto hostOuts = getTotalNumOutputChannels();

    if (hostIns == 1 && hostOuts >= 2 && n > 0)
        buffer.copyFrom (1, 0, buffer, 0, 0, n);

    // Silences outputs that carry no input, which may hold stale samples. With a mono input the
    // loop starts at 2, because channel 1 has just received the copy of channel 0; starting at 1
    // would wipe it.
    for (int ch = hostIns == 1 ? 2 : hostIns; ch < hostOuts; ++ch)
        buffer.clear (ch, 0, n);
}

//==============================================================================
void HostProcessor::timerCallback()
{
    // Without an instance both stay 0, so the values of a plug-in that was removed do not linger.
    int latency = 0;
    double tail = 0.0;

    if (instance != nullptr)
    {
        latency = instance->getLatencySamples();
        tail = instance->getTailLengthSeconds();
    }

    tailSeconds.store (tail);

    // Set only when it differs, since a new latency is announced to the DAW, which may realign its
    // tracks.
    if (latency != getLatencySamples())
        setLatencySamples (latency);
}
} // namespace brellin
