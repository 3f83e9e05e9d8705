/*
 * Hosts a plug-in for the tests, runs blocks through it on an audio thread and records what went
 * in and what came out. Both ways of loading end with the instance inside the same HostedPlugin,
 * so the code that runs blocks and saves does not depend on where the plug-in lives. Loads finish
 * through callbacks, and blocks and saves run on threads of their own, so the calling thread pumps
 * messages while it waits for them. Automation points travel with one block, while the slot values
 * they leave behind carry over to later ones.
 */
#include "guest/GuestRig.h"

#include "BuildPaths.h"
#include "support/ChildProcesses.h"
#include "support/TestSupport.h"

#include <thread>

namespace brellin::test
{
juce::File guestProgram()
{
    return juce::File (paths::fxBundle).getChildFile ("Contents").getChildFile ("x86_64-linux").getChildFile (guest::programName);
}

juce::PluginDescription describeLv2Uri (const char* uri)
{
    juce::LV2PluginFormat format;
    juce::OwnedArray<juce::PluginDescription> found;
    format.findAllTypesForFile (found, uri);
    // Returns a copy, since the array deletes its descriptions when this function ends.
    return found.isEmpty() ? juce::PluginDescription() : *found.getFirst();
}

std::vector<int> guestChildren()
{
    return childrenNamed (guest::programName);
}

GuestRig::GuestRig (HostedPlugin::Kind kind, int blockSizeIn)
    : hosted (*this, kind), rigKind (kind), blockLength (blockSizeIn)
{
    const auto ins = kind == HostedPlugin::Kind::instrument ? 0 : 2;
    hosted.prepare (rate, blockLength, ins, 2);
    // Counting starts here, so a change reported during prepare is left out.
    hostedSeen = 0;
}

GuestRig::~GuestRig()
{
    // hosted is declared first and so destroyed last, after the lock and the list its callbacks
    // use. Unloading here lets it finish while they still exist.
    hosted.unload();
}

void GuestRig::loadFinished (const juce::PluginDescription&, HostedPlugin::LoadOutcome outcome, const juce::String& e)
{
    error = e;
    lastLoadHosted = outcome == HostedPlugin::LoadOutcome::hosted;
    // Raised last: loadInProcess waits for this count and then reads the outcome stored above.
    ++finishedLoads;
}

bool GuestRig::loadInProcess (const juce::PluginDescription& desc, const juce::MemoryBlock& state)
{
    // Comparing with the count before the load lets one rig load repeatedly: a second load waits
    // for 1 to become 2.
    const auto loadsBefore = finishedLoads.load();
    hosted.load (desc, state);
    return pumpUntil ([&] { return finishedLoads.load() > loadsBefore; }, 30000) && lastLoadHosted.load();
}

GuestPlugin* GuestRig::loadInGuest (const juce::PluginDescription& desc, const juce::MemoryBlock& state)
{
    GuestPlugin::Options options;
    options.program = guestProgram();
    options.kind = rigKind;
    options.dawIns = rigKind == HostedPlugin::Kind::instrument ? 0 : 2;

    bool done = false;
    std::unique_ptr<GuestPlugin> created;

    GuestPlugin::createAsync (
        desc, state, rate, blockLength,
        [&] (std::unique_ptr<GuestPlugin> instance, const GuestPlugin::LoadFailure& failure) {
            created = std::move (instance);
            error = failure.detail;
            done = true;
        },
        options);

    // Null covers a failed load and a wait of 40 seconds without an answer; only the callback sets
    // error.
    if (! pumpUntil ([&] { return done; }, 40000) || created == nullptr)
        return nullptr;

    // As HostedPlugin::onCreated prepares an instance it made.
    auto* raw = created.get();
    hosted.configureBuses (*created);
    created->setRateAndBufferSizeDetails (rate, blockLength);
    created->prepareToPlay (rate, blockLength);
    // Swapped in only once its buses, rate and block size are set and it is prepared. The move
    // empties created, which is why the raw pointer was taken before.
    hosted.swapIn (std::move (created), desc);
    // hosted owns the instance, so the caller must not delete this pointer, nor use it after an
    // unload.
    return raw;
}

GuestRig::Run GuestRig::run (int blocks, bool offline, const std::function<void (int)>& beforeBlock, int pauseMs)
{
    Run result;
    std::atomic<int> blocksDone { 0 }; // result is the audio thread's until it has run them all
    std::thread audio ([&] {
        juce::AudioBuffer<float> buffer (2, blockLength);
        juce::MidiBuffer midi;

        for (int b = 0; b < blocks; ++b)
        {
            fillTestSignal (buffer, b + 1);
            // Copied before process, which overwrites the buffer in place. Each block adds its
            // left channel and then its right, so block b starts at b * 2 * blockLength: block 3
            // of 512 samples starts at 3072.
            result.input.insert (result.input.end(), buffer.getReadPointer (0), buffer.getReadPointer (0) + blockLength);
            result.input.insert (result.input.end(), buffer.getReadPointer (1), buffer.getReadPointer (1) + blockLength);

            if (beforeBlock)
                beforeBlock (b);

            // An instrument plays middle C from the first block to the twelfth.
            midi.clear();

            if (rigKind == HostedPlugin::Kind::instrument && b == 0)
                midi.addEvent (juce::MidiMessage::noteOn (1, 60, (juce::uint8) 100), 17);

            // Index 12 is the thirteenth block, so the note lasts from sample 17 of block 0 to
            // sample 5 of block 12. A run of twelve blocks or fewer never sends the note-off.
            if (rigKind == HostedPlugin::Kind::instrument && b == 12)
                midi.addEvent (juce::MidiMessage::noteOff (1, 60), 5);

            // The points are taken after beforeBlock has run, so those it sets go out with this
            // same block.
            hosted.process (buffer, midi, rigKind == HostedPlugin::Kind::instrument ? 0 : 2, 2, nullptr, offline, takePoints());
            result.output.insert (result.output.end(), buffer.getReadPointer (0), buffer.getReadPointer (0) + blockLength);
            result.output.insert (result.output.end(), buffer.getReadPointer (1), buffer.getReadPointer (1) + blockLength);

            if (pauseMs > 0)
                std::this_thread::sleep_for (std::chrono::milliseconds (pauseMs));

            blocksDone.fetch_add (1);
        }
    });

    // The message thread keeps running meanwhile, as in a DAW.
    while (blocksDone.load() < blocks)
        pumpFor (2);

    // The join also makes everything the audio thread wrote to result visible here.
    audio.join();
    return result;
}

void GuestRig::setPoints (std::initializer_list<SlotPoint> p)
{
    // Points beyond the array's 256 are dropped. No lock guards these members, so set them between
    // runs or from beforeBlock, not from another thread during a run.
    numPoints = juce::jmin ((int) p.size(), (int) points.size());
    std::copy (p.begin(), p.begin() + numPoints, points.begin());
    pointsTaken = false;
}

SlotPoints GuestRig::takePoints() noexcept
{
    if (pointsTaken || numPoints == 0)
        return {};

    // As the DAW's side keeps them: each slot's value before its points is where the slot's last
    // points left it.
    pointsTaken = true;
    // Copied before held moves on. With points 0.2 and then 0.9 on slot 0, this block gets the
    // older value as its start, held becomes 0.9, and the next block with points starts from 0.9.
    before = held;

    for (int i = 0; i < numPoints; ++i)
        held[(size_t) points[(size_t) i].slot] = points[(size_t) i].value;

    // Points into this rig's own arrays, so the result is good only until the next setPoints or
    // takePoints.
    return { points.data(), numPoints, &before, hosted.binding() };
}

juce::MemoryBlock GuestRig::saveOnDawThread()
{
    ProjectState project;
    std::atomic<bool> saved { false };
    std::thread daw ([&] {
        hosted.saveInto (project);
        saved = true;
    });
    // A save takes the message-manager lock, so this thread has to keep pumping instead of going
    // straight to the join.
    pumpUntil ([&] { return saved.load(); }, 20000);
    daw.join();
    return project.pluginState;
}

void GuestRig::hostedProcessorChanged() noexcept
{
    ++hostedSeen;
}

void GuestRig::hostedParameterChanged (int index, float value)
{
    // Guards the list because changes may be added on one thread while a test reads them on
    // another.
    const std::lock_guard<std::mutex> lock (changesLock);
    changes.emplace_back (index, value);
}

std::vector<std::pair<int, float>> GuestRig::changesSeen() const
{
    const std::lock_guard<std::mutex> lock (changesLock);
    // A copy, so the caller can go through it without holding the lock.
    return changes;
}
} // namespace brellin::test
