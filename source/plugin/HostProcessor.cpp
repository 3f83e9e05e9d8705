#include "plugin/HostProcessor.h"

#include "platform/MessageThread.h"
#include "platform/PluginFormats.h"

namespace brellin
{
namespace
{
bool isMonoOrStereo (const juce::AudioChannelSet& set)
{
    return set == juce::AudioChannelSet::mono() || set == juce::AudioChannelSet::stereo();
}
} // namespace

juce::AudioProcessor::BusesProperties HostProcessor::busesForVariant()
{
    auto buses = BusesProperties();

    if (! variant::isInstrument)
        buses = buses.withInput ("Input", juce::AudioChannelSet::stereo(), true);

    return buses.withOutput ("Output", juce::AudioChannelSet::stereo(), true);
}

//==============================================================================
HostProcessor::HostProcessor (EditorFactory factory)
    : juce::AudioProcessor (busesForVariant()),
      editorFactory (std::move (factory)),
      hosted (*this, variant::isInstrument ? HostedPlugin::Kind::instrument : HostedPlugin::Kind::effect)
{
    slots.addTo (*this);
    setStatus (status::noPlugin, StatusInBlock::no);

    // Nothing runs periodically: the slots' update runs after a change (either side's, or a
    // hosted plug-in telling of a new latency), and then one late look at latency and tail.
    slots.afterUpdate = [this] {
        refreshLatencyAndTail();
        startTimer (timerPeriodMs);
    };
}

HostProcessor::~HostProcessor()
{
    slots.stopUpdates();
    stopTimer();
    *aliveToken = false;
    onBeforeSwap = nullptr;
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
void HostProcessor::changeProgramName (int, const juce::String&) {}

const juce::String HostProcessor::getProgramName (int)
{
    const auto name = presetName();
    return name.isNotEmpty() ? name : juce::String (defaultProgramName);
}

juce::AudioProcessorEditor* HostProcessor::createEditor()
{
    return editorFactory ? editorFactory (*this) : nullptr;
}

double HostProcessor::getTailLengthSeconds() const
{
    return hosted.tailSeconds();
}

juce::String HostProcessor::presetName() const
{
    const juce::SpinLock::ScopedLockType lock (uiLock);
    return presetNameValue;
}

bool HostProcessor::windowMode() const
{
    const juce::SpinLock::ScopedLockType lock (uiLock);
    return windowModeValue;
}

void HostProcessor::setPresetName (const juce::String& name)
{
    const juce::SpinLock::ScopedLockType lock (uiLock);
    presetNameValue = name;
}

void HostProcessor::setWindowMode (bool shouldBeWindow)
{
    const juce::SpinLock::ScopedLockType lock (uiLock);
    windowModeValue = shouldBeWindow;
}

void HostProcessor::setIsolated (bool shouldBeIsolated)
{
    if (shouldBeIsolated == isIsolated())
        return;

    hosted.setIsolated (shouldBeIsolated, true, slots.values());
    sendChangeMessage();
}

void HostProcessor::restartHosted()
{
    JUCE_ASSERT_MESSAGE_THREAD

    hosted.restart (slots.values());
}

void HostProcessor::setBeforeSwap (std::function<void()> hook)
{
    onBeforeSwap = std::move (hook);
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

    return isMonoOrStereo (in) && in.size() <= out.size();
}

void HostProcessor::prepareToPlay (double sampleRate, int maximumExpectedSamplesPerBlock)
{
    hosted.prepare (sampleRate, maximumExpectedSamplesPerBlock, getTotalNumInputChannels(), getTotalNumOutputChannels());
    slots.requestUpdate(); // a plug-in's latency and tail may follow the rate
}

void HostProcessor::releaseResources()
{
    hosted.release();
}

void HostProcessor::setNonRealtime (bool isNonRealtime) noexcept
{
    // JUCE's VST3 wrapper calls this from its audio callback before every block, nearly always
    // with the flag it already has: then there is nothing to pass on.
    if (isNonRealtime == juce::AudioProcessor::isNonRealtime())
        return;

    juce::AudioProcessor::setNonRealtime (isNonRealtime);
    hosted.setNonRealtime (isNonRealtime);
}

void HostProcessor::processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi)
{
    const juce::ScopedNoDenormals noDenormals;

    if (! hosted.process (buffer, midi, getTotalNumInputChannels(), getTotalNumOutputChannels(), getPlayHead(),
                          isNonRealtime(), slots.blockPoints()))
        processFallback (buffer);

    slots.clearPoints();
}

void HostProcessor::processBlockBypassed (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi)
{
    slots.clearPoints();
    juce::AudioProcessor::processBlockBypassed (buffer, midi);
}

void HostProcessor::addParameterPoint (int parameterIndex, int sampleOffset, float value) noexcept
{
    slots.dawPoint (parameterIndex, sampleOffset, value);
}

void HostProcessor::processFallback (juce::AudioBuffer<float>& buffer) const noexcept
{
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

    for (int ch = hostIns == 1 ? 2 : hostIns; ch < hostOuts; ++ch)
        buffer.clear (ch, 0, n);
}

void HostProcessor::timerCallback()
{
    stopTimer();
    refreshLatencyAndTail();
}

void HostProcessor::refreshLatencyAndTail()
{
    hosted.updateTail();
    const auto latency = hosted.latencySamples();

    if (latency != getLatencySamples())
        setLatencySamples (latency);
}

//==============================================================================
void HostProcessor::loadPlugin (const juce::PluginDescription& desc, const juce::MemoryBlock& state)
{
    hosted.load (desc, state);
}

void HostProcessor::unloadPlugin()
{
    hosted.unload();
}

void HostProcessor::swapIn (std::unique_ptr<juce::AudioPluginInstance> newInstance, const juce::PluginDescription& desc)
{
    hosted.swapIn (std::move (newInstance), desc);
}

void HostProcessor::refreshSlots()
{
    slots.refresh (nullptr);
}

void HostProcessor::beforeSwap()
{
    if (onBeforeSwap)
        onBeforeSwap();
}

void HostProcessor::slotsChanged (const SlotValues* unboundValues, bool bindingChanged)
{
    slots.refresh (unboundValues);

    if (! bindingChanged)
        return;

    // The new latency and tail take effect at once; the DAW learns the new names.
    refreshLatencyAndTail();
    updateHostDisplay (juce::AudioProcessorListener::ChangeDetails().withLatencyChanged (true).withParameterInfoChanged (true));
}

void HostProcessor::setStatus (const juce::String& text, StatusInBlock inBlock)
{
    statusText = text;
    fault = HostedFault::none;

    // A load that runs or failed is in the saved block as well, so that the DAW's side (the render
    // tool) tells them from a plug-in hosted, and learns why a load failed, at once. A block
    // with a plug-in hosted, or none, stays as it always was.
    const juce::SpinLock::ScopedLockType lock (uiLock);
    savedStatus = inBlock != StatusInBlock::no ? text : juce::String();
    savedStatusWhileLoading = inBlock == StatusInBlock::whileLoading;
}

void HostProcessor::hostedFaulted (HostedFault what)
{
    JUCE_ASSERT_MESSAGE_THREAD

    // A load under way replaces the plug-in that ended, and its status names the one it brings.
    if (what == HostedFault::none || hosted.isLoading())
        return;

    // A drag in the plug-in's GUI that was under way ends with it, for the DAW too.
    slots.endHostedGestures();

    const auto name = description().name;
    // The project keeps the plug-in and its last state, as for one that could not be loaded.
    setStatus (what == HostedFault::crashed ? status::crashed (name) : status::notResponding (name), StatusInBlock::yes);
    fault = what;
    sendChangeMessage();
}

void HostProcessor::loadStarted (const juce::PluginDescription& desc)
{
    setStatus (status::loading (desc.name), StatusInBlock::whileLoading);
    sendChangeMessage();
}

void HostProcessor::loadFinished (const juce::PluginDescription& desc, HostedPlugin::LoadOutcome outcome, const juce::String& error)
{
    // In the block only when the failure is what the project now holds: a plug-in that stays
    // hosted and running is saved as any hosted one is.
    const auto failed = outcome != HostedPlugin::LoadOutcome::hosted;
    bool hung = false;
    const auto endedStays = failed && hosted.hostedProcessEnded (hung);
    const auto failedWithNothingRunning = failed && (hostedInstance() == nullptr || endedStays);
    setStatus (status::afterLoad (desc, outcome, error), failedWithNothingRunning ? StatusInBlock::yes : StatusInBlock::no);

    // The plug-in whose process ended is still the one hosted, with its last state: the editor
    // still offers to start it again (say, once the failure's cause is gone).
    if (endedStays)
        fault = hung ? HostedFault::notResponding : HostedFault::crashed;

    sendChangeMessage();
}

void HostProcessor::unloaded()
{
    setPresetName ({});
    setStatus (status::noPlugin, StatusInBlock::no);
    sendChangeMessage();
}

//==============================================================================
void HostProcessor::getStateInformation (juce::MemoryBlock& destData)
{
    ProjectState project;
    project.windowMode = windowMode();
    project.presetName = presetName();
    project.isolated = isIsolated();
    const auto loadRunning = hosted.isLoading();
    {
        const juce::SpinLock::ScopedLockType lock (uiLock);
        project.status = savedStatus;

        if (savedStatusWhileLoading && ! loadRunning)
            project.status.clear(); // hosted already, its slots published: the message is on its way
    }
    hosted.saveInto (project);
    project.slots = slots.values();
    destData = writeProjectState (project);
}

void HostProcessor::setStateInformation (const void* data, int sizeInBytes)
{
    auto project = readProjectState (data, sizeInBytes);

    if (! project)
        return;

    // Right after this call returns, JUCE's VST3 wrapper reads every slot and hands the values to
    // the DAW, long before a load started here has finished: the slots must already hold the
    // project's values by then.
    slots.takeRestored (project->slots);

    if (! onMessageThread())
    {
        // The restore waits for the message thread; what loading the plug-in needs first (the
        // process's LV2 world) is made meanwhile, on a thread of its own.
        if (project->hasPlugin)
            platform::prepareFormatFor (project->plugin);

        postIfAlive (aliveToken, [this, p = std::make_shared<ProjectState> (std::move (*project))] { restore (*p); });
        return;
    }

    restore (*project);
}

void HostProcessor::restore (const ProjectState& project)
{
    JUCE_ASSERT_MESSAGE_THREAD

    setWindowMode (project.windowMode);
    setPresetName (project.presetName);
    // Before the plug-in part: the project's plug-in is hosted where the project says.
    hosted.setIsolated (project.isolated);
    hosted.restore (project);

    // Unloading clears the preset name; a project without a plug-in still keeps its own.
    setPresetName (project.presetName);

    if (project.hasPlugin && ! hosted.isLoading())
        sendChangeMessage(); // restored into the running instance
}

//==============================================================================
juce::File HostProcessor::presetDir()
{
    return PresetLibrary (variant::presetSubfolder).folder();
}

juce::Array<juce::File> HostProcessor::presetFiles()
{
    return PresetLibrary (variant::presetSubfolder).files();
}

void HostProcessor::savePreset (const juce::String& name)
{
    JUCE_ASSERT_MESSAGE_THREAD

    const auto fileName = PresetLibrary::fileNameFor (name);

    if (fileName.isEmpty() || hostedInstance() == nullptr)
        return;

    setPresetName (fileName);

    juce::MemoryBlock block;
    getStateInformation (block);
    presets.write (fileName, block);

    // Even a failed write leaves the header showing the name the user chose.
    sendChangeMessage();
}

void HostProcessor::loadPreset (const juce::File& file)
{
    JUCE_ASSERT_MESSAGE_THREAD

    const auto block = PresetLibrary::read (file);

    if (! block)
        return;

    setStateInformation (block->getData(), (int) block->getSize());

    // A renamed file is known by its new name, whatever it says inside.
    setPresetName (file.getFileNameWithoutExtension());
    sendChangeMessage();
}
} // namespace brellin
