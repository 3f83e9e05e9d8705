/*
 * Presents a plug-in that runs in a guest process as an ordinary JUCE plug-in instance. Control
 * calls (load, prepare, state, texts, layouts, tail) go through the link and wait for a limited
 * time, with a local fallback when no reply comes. Audio, MIDI, automation and changed values go
 * through the shared block, one part at a time, on the audio thread. Values set here are marked in
 * a bit set until a block takes them; what the guest reports comes back on the link's thread and
 * is not marked. An instance is made only from a successful load reply and starts running blocks
 * after prepareToPlay.
 */
#include "engine/GuestPlugin.h"

#include "engine/BlockCopy.h"
#include "engine/GuestEditor.h"
#include "platform/MessageThread.h"

#include <cmath>

namespace brellin
{
namespace
{
using guest::Kind;
namespace ids = guest::ids;

/** Set while a value the guest reported is being passed on: it is the guest's already. */
bool& applyingGuestValue() noexcept
{
    // Per thread, because setValueNotifyingHost comes back into setValue on the same thread, while
    // a value set by another thread at that moment must still be marked for the guest.
    thread_local bool flag = false;
    return flag;
}

// Per parameter, not for the whole plug-in.
constexpr int maxCachedTexts = 48;

// The layout's JSON on one line, used as the key of layoutAnswers: equal layouts give equal text.
juce::String layoutKey (const juce::AudioProcessor::BusesLayout& layout)
{
    return juce::JSON::toString (guest::layoutToVar (layout), true);
}

juce::ValueTree newCall()
{
    return juce::ValueTree (ids::call);
}
} // namespace

//==============================================================================
/** One of the guest's parameters: its value kept here, its text asked of the guest and cached. */
class GuestPlugin::Parameter final : public juce::AudioPluginInstance::HostedParameter
{
public:
    Parameter (GuestPlugin& ownerIn, int indexIn, const juce::ValueTree& info)
        : owner (ownerIn),
          index (indexIn),
          id (info[ids::id].toString()),
          name (info[ids::name].toString()),
          label (info[ids::label].toString()),
          defaultValue ((float) info[ids::defaultValue]),
          steps ((int) info[ids::steps]),
          discrete ((bool) info[ids::discrete]),
          boolean ((bool) info[ids::boolean]),
          automatable ((bool) info[ids::automatable]),
          meta ((bool) info[ids::meta]),
          inverted ((bool) info[ids::inverted]),
          category ((Category) (int) info[ids::category])
    {
        // Stored directly, not through setValue: the guest reported this value itself, so it must
        // not be marked as changed.
        value.store ((float) info[ids::value]);

        // A flat array of value, text, value, text; the i + 1 bound leaves out a last value that
        // has no text.
        if (const auto* known = info[ids::texts].getArray())
            for (int i = 0; i + 1 < known->size(); i += 2)
                remember ((float) known->getReference (i), known->getReference (i + 1).toString());
    }

    float getValue() const override { return value.load(); }

    void setValue (float newValue) override
    {
        // The value is stored before its mark is set. takeChangedValues clears the mark and then
        // reads the value, so a change that arrives in between is either read at once or marked
        // again for the next block.
        value.store (newValue);

        // One bit per parameter, 64 to a word: index 70 is bit 6 of word 1.
        if (! applyingGuestValue())
            owner.changedValues[(size_t) (index / 64)].fetch_or ((juce::uint64) 1 << (index % 64));
    }

    /** Where a block's automation left the guest's parameter. The audio thread. */
    void keep (float newValue) noexcept { value.store (newValue); }

    /** A value the guest has already: kept, and told to the listeners when notify. */
    void fromGuest (float newValue, bool notify)
    {
        // Covers the listeners' calls too, and puts the flag's former value back on leaving.
        const juce::ScopedValueSetter<bool> applying (applyingGuestValue(), true);

        if (notify)
            setValueNotifyingHost (newValue);
        else
            setValue (newValue);
    }

    float getDefaultValue() const override { return defaultValue; }
    /** Whole, as JUCE's hosted VST3 and LV2 parameters give it whatever the length asked. */
    juce::String getName (int) const override { return name; }
    juce::String getLabel() const override { return label; }
    int getNumSteps() const override { return steps; }
    bool isDiscrete() const override { return discrete; }
    bool isBoolean() const override { return boolean; }
    bool isAutomatable() const override { return automatable; }
    bool isMetaParameter() const override { return meta; }
    bool isOrientationInverted() const override { return inverted; }
    Category getCategory() const override { return category; }
    juce::String getParameterID() const override { return id; }

    // Looks in the cache first, so that a repeated value costs no round trip; otherwise the caller
    // waits up to textTimeoutMs for the guest.
    juce::String getText (float v, int maximumLength) const override
    {
        juce::String text;

        if (! cached (v, text))
        {
            auto args = newCall();
            args.setProperty (ids::index, index, nullptr);
            args.setProperty (ids::value, v, nullptr);

            if (const auto reply = owner.link->call (Kind::text, args, textTimeoutMs); reply && reply->hasProperty (ids::text))
            {
                text = (*reply)[ids::text].toString();
                remember (v, text);
            }
            else
            {
                text = juce::String ((int) std::nearbyint (v * 100.0f)) + "%";
            }
        }

        return text.substring (0, maximumLength);
    }

    // Asks the guest, and without a usable reply reads the text as a plain number held to 0..1:
    // "0.25" gives 0.25, and "3" gives 1.
    float getValueForText (const juce::String& text) const override
    {
        auto args = newCall();
        args.setProperty (ids::index, index, nullptr);
        args.setProperty (ids::text, text, nullptr);

        if (const auto reply = owner.link->call (Kind::valueForText, args, controlTimeoutMs); reply && reply->hasProperty (ids::value))
            return (float) (*reply)[ids::value];

        return juce::jlimit (0.0f, 1.0f, text.getFloatValue());
    }

private:
    // Matches the value exactly: a value that differs in its last bit is asked of the guest anew.
    bool cached (float v, juce::String& text) const
    {
        const std::lock_guard<std::mutex> lock (textLock);

        for (const auto& [cachedValue, cachedText] : texts)
        {
            if (cachedValue == v)
            {
                text = cachedText;
                return true;
            }
        }

        return false;
    }

    // Fills up to maxCachedTexts entries, then overwrites them in turn: the 49th text replaces the
    // first one, the 50th the second. Const because getText is; hence the mutable members.
    void remember (float v, const juce::String& text) const
    {
        const std::lock_guard<std::mutex> lock (textLock);

        if ((int) texts.size() < maxCachedTexts)
            texts.emplace_back (v, text);
        else
            texts[(size_t) (nextEvicted++ % maxCachedTexts)] = { v, text };
    }

    GuestPlugin& owner;
    // The guest's own number for the parameter, and also its place in proxies and its bit in
    // changedValues.
    const int index;
    const juce::String id, name, label;
    const float defaultValue;
    const int steps;
    const bool discrete, boolean, automatable, meta, inverted;
    const Category category;
    // Atomic because the audio thread writes it (keep) while other threads read and set it.
    std::atomic<float> value { 0.0f };

    // Guards texts and nextEvicted. It is not held while the guest is asked, so a slow reply does
    // not block readers of cached texts.
    mutable std::mutex textLock;
    mutable std::vector<std::pair<float, juce::String>> texts;
    mutable int nextEvicted = 0;
};

//==============================================================================
juce::AudioProcessor::BusesProperties GuestPlugin::busesOf (const juce::ValueTree& loaded)
{
    // Runs before the base class exists, so it works from the load reply alone. A bus whose
    // current layout is disabled is still added, with its default layout, but switched off; the
    // constructor's body then applies the current layouts.
    juce::AudioProcessor::BusesProperties props;

    for (const auto& bus : loaded.getChildWithName (ids::buses))
        props.addBus ((bool) bus[ids::input], bus[ids::name].toString(), guest::channelSetFromVar (bus[ids::defaultLayout]),
                      ! guest::channelSetFromVar (bus[ids::current]).isDisabled());

    return props;
}

// Starts the guest, sends it the load call and returns without waiting for the reply. Whether it
// succeeds or fails, done is called later from the message thread's queue, never from within this
// function.
void GuestPlugin::createAsync (const juce::PluginDescription& desc, const juce::MemoryBlock& state, double sampleRate,
                               int blockSize, Created done, const Options& options)
{
    const auto deliver = [done] (std::unique_ptr<GuestPlugin> instance, const LoadFailure& failure) {
        // Held in a shared pointer: the message thread's queue needs a copyable function.
        auto shared = std::make_shared<std::unique_ptr<GuestPlugin>> (std::move (instance));
        juce::MessageManager::callAsync ([done, shared, failure] { done (std::move (*shared), failure); });
    };

    const auto program = options.program == juce::File() ? programNextToOurModule() : options.program;
    auto why = guest::Link::StartFailure::none;
    auto link = guest::Link::start (program, why);

    if (link == nullptr)
    {
        if (why == guest::Link::StartFailure::programMissing)
            deliver (nullptr, { HostedPlugin::LoadOutcome::guestMissing, program.getFullPathName() });
        else
            deliver (nullptr, { HostedPlugin::LoadOutcome::guestNotStarted, {} });

        return;
    }

    auto args = newCall();
    args.setProperty (ids::desc, desc.createXml()->toString(), nullptr);
    args.setProperty (ids::state, state, nullptr);
    args.setProperty (ids::rate, sampleRate, nullptr);
    args.setProperty (ids::block, blockSize, nullptr);
    args.setProperty (ids::instrument, options.kind == HostedPlugin::Kind::instrument, nullptr);
    args.setProperty (ids::input, options.dawIns, nullptr);
    args.setProperty ("outputs", options.dawOuts, nullptr);

    // The link is moved into the callback in the very expression that makes the call, so the call
    // needs a pointer taken beforehand. From then on the waiting callback is what keeps the link
    // alive.
    auto* raw = link.get();
    raw->callThen (Kind::load, args, loadTimeoutMs,
                   [link = std::move (link), desc, state, deliver] (guest::Link::Reply reply) mutable {
                       auto held = std::move (link); // passed on below: never the last reference here

                       if (reply && (bool) (*reply)[ids::ok])
                       {
                           // Made here, on the link's thread, so that no event of the guest's is
                           // lost before it listens.
                           std::unique_ptr<GuestPlugin> instance (new GuestPlugin (std::move (held), desc, *reply, state));
                           deliver (std::move (instance), {});
                           return;
                       }

                       LoadFailure failure;

                       if (reply)
                       {
                           // The number comes from the other process, so it becomes an outcome
                           // only when it lies above hosted and no higher than unconnectablePorts.
                           // Anything else, hosted included, counts as failed, since ok was not
                           // set.
                           const auto outcome = (int) (*reply)[ids::outcome];
                           const auto known = outcome > (int) HostedPlugin::LoadOutcome::hosted
                                              && outcome <= (int) HostedPlugin::LoadOutcome::unconnectablePorts;
                           failure.outcome = known ? (HostedPlugin::LoadOutcome) outcome : HostedPlugin::LoadOutcome::failed;
                           failure.detail = (*reply)[ids::error].toString();
                       }
                       else
                       {
                           // No reply has two causes: the guest has ended, or it still runs but
                           // did not answer within loadTimeoutMs.
                           failure.outcome = held->hasEnded() ? HostedPlugin::LoadOutcome::guestCrashed : HostedPlugin::LoadOutcome::guestHung;
                       }

                       // The guest goes on the message thread, with the answer.
                       juce::MessageManager::callAsync ([held, deliver, failure]() mutable {
                           held.reset();
                           deliver (nullptr, failure);
                       });
                   });
}

juce::File GuestPlugin::programNextToOurModule()
{
    // Within a plug-in, JUCE's currentExecutableFile is the plug-in's own binary and not the
    // DAW's, so the guest program is looked for beside that binary.
    return juce::File::getSpecialLocation (juce::File::currentExecutableFile).getSiblingFile (guest::programName);
}

GuestPlugin::GuestPlugin (std::shared_ptr<guest::Link> linkIn, const juce::PluginDescription& asked,
                          const juce::ValueTree& loaded, const juce::MemoryBlock& state)
    : juce::AudioPluginInstance (busesOf (loaded)),
      link (std::move (linkIn)),
      description ([&] {
          // Starts from the description that was asked for, so that it still stands when the reply
          // has no readable XML.
          juce::PluginDescription d = asked;

          if (const auto xml = juce::parseXML (loaded[ids::desc].toString()))
              d.loadFromXml (*xml);

          return d;
      }()),
      takesMidi ((bool) loaded[ids::acceptsMidi]),
      makesMidi ((bool) loaded[ids::producesMidi]),
      midiEffect ((bool) loaded[ids::midiEffect]),
      guestHasEditor ((bool) loaded[ids::hasEditor])
{
    // Until the guest first hands over its state, getStateInformation falls back on the one it was
    // loaded with.
    copyBlock (lastState, state);

    {
        // setBusesLayout asks isBusesLayoutSupported, which would call the guest. This runs on the
        // link's thread, where a call gets no reply, so the answer would be no; the guest runs
        // these layouts already, and the flag makes the answer yes.
        const juce::ScopedValueSetter<bool> trusting (trustLayouts, true);
        juce::AudioProcessor::BusesLayout layout;
        int inputs = 0, outputs = 0;

        for (const auto& bus : loaded.getChildWithName (ids::buses))
        {
            const auto set = guest::channelSetFromVar (bus[ids::current]);
            ((bool) bus[ids::input] ? layout.inputBuses : layout.outputBuses).add (set);
            ((bool) bus[ids::input] ? inputs : outputs) += 1;
        }

        // JUCE needs a layout with exactly one entry per bus, so one whose counts differ from the
        // buses made above is not applied.
        if (inputs == getBusCount (true) && outputs == getBusCount (false))
            setBusesLayout (layout);
    }

    int index = 0;

    for (const auto& info : loaded.getChildWithName (ids::params))
    {
        if (index == SlotCount)
            break;

        auto p = std::make_unique<Parameter> (*this, index++, info);
        // A plain pointer for quick access by index; addHostedParameter takes ownership, and the
        // parameter lives as long as the instance.
        proxies.push_back (p.get());
        addHostedParameter (std::move (p));
    }

    // Needs the proxies made above, since the reply's values are applied through them.
    applyProcessorInfo (loaded);
    midiOut.ensureSize ((size_t) guest::maxMidiBytes);
    // Comes last: from here on the link may call the event methods, which use the parameters and
    // the layout.
    link->setEvents (this);
}

GuestPlugin::~GuestPlugin()
{
    *aliveToken = false;
    // Returns once no event is being handed over, so none reaches an object half torn down. For
    // the same reason the instance must not be destroyed on the link's thread, where this wait is
    // not allowed.
    link->setEvents (nullptr);
    // Set while our reference still keeps the shared block mapped; the reset below may drop the
    // last one, which kills the guest and waits for it.
    link->block().stop.store (1);
    link.reset();
}

GuestPlugin::Parameter* GuestPlugin::proxy (int index) const noexcept
{
    return index >= 0 && index < (int) proxies.size() ? proxies[(size_t) index] : nullptr;
}

void GuestPlugin::setListener (Listener* l)
{
    listener = l;
}

bool GuestPlugin::hasGuestEnded() const noexcept
{
    return link->hasEnded();
}

// Only means something once the guest has ended: before that it reads as crashed, as does
// everything that is not hung.
GuestPlugin::EndReason GuestPlugin::endReason() const noexcept
{
    return ending.load() == (int) EndReason::hung ? EndReason::hung : EndReason::crashed;
}

int GuestPlugin::guestProcessId() const noexcept
{
    return (int) link->processId();
}

juce::int64 GuestPlugin::guestCpuNsOfLastBlock() const noexcept
{
    return link->block().serveCpuNs;
}

std::uint32_t GuestPlugin::blocksHandedOver() const noexcept
{
    return link->block().posted.load();
}

// Blocks n and n + timingsKept share an entry, so the entry's own block number is compared before
// the copy and again after it; an entry that has gone to another block gives false. Number 0 is
// refused outright.
bool GuestPlugin::guestTiming (std::uint32_t number, guest::BlockTiming& into) const noexcept
{
    const auto& kept = link->block().timings[number % (std::uint32_t) guest::timingsKept];

    if (number == 0 || __atomic_load_n (&kept.block, __ATOMIC_ACQUIRE) != number)
        return false;

    into = kept;
    return __atomic_load_n (&kept.block, __ATOMIC_ACQUIRE) == number;
}

void GuestPlugin::fillInPluginDescription (juce::PluginDescription& d) const
{
    d = description;
}

//==============================================================================
void GuestPlugin::applyValues (const juce::var& values)
{
    // Values the guest has already: they are neither marked as changed nor told to the listeners.
    std::array<guest::BlockValue, SlotCount> list;
    const auto count = guest::valuesFromVar (values, list.data(), SlotCount);

    for (int i = 0; i < count; ++i)
        if (auto* p = proxy (list[(size_t) i].index))
            p->fromGuest (list[(size_t) i].value, false);
}

void GuestPlugin::applyProcessorInfo (const juce::ValueTree& reply)
{
    if (reply.hasProperty (ids::values))
        applyValues (reply[ids::values]);

    // When only one of the two is present, the other reads as 0.
    if (reply.hasProperty (ids::latency) || reply.hasProperty (ids::tail))
        guestProcessorChanged ((int) reply[ids::latency], (double) reply[ids::tail]);
}

// Lists the marked parameters with their present values and returns how many; into needs room for
// SlotCount entries. With clearMarks the marks are used up, as when a block takes them. Without it
// they stay, so that a state request does not keep a change from the next block.
int GuestPlugin::takeChangedValues (guest::BlockValue* into, bool clearMarks) noexcept
{
    int count = 0;

    for (size_t word = 0; word < changedValues.size(); ++word)
    {
        auto bits = clearMarks ? changedValues[word].exchange (0) : changedValues[word].load();

        while (bits != 0)
        {
            const auto bit = __builtin_ctzll (bits);
            // Clears the lowest set bit, the one just found; the loop ends at 0, for which
            // __builtin_ctzll has no defined result.
            bits &= bits - 1;
            const auto index = (int) word * 64 + bit;

            if (auto* p = proxy (index))
                into[count++] = { index, p->getValue() };
        }
    }

    return count;
}

void GuestPlugin::prepareToPlay (double sampleRate, int maximumExpectedSamplesPerBlock)
{
    // Kept at 1 or more because the block deadlines divide by it.
    rate.store (juce::jmax (1.0, sampleRate));
    // The audio thread may be another one after this, so its scheduling is read again at the next
    // block.
    schedulingSent = false;

    auto args = newCall();
    args.setProperty (ids::rate, sampleRate, nullptr);
    args.setProperty (ids::block, maximumExpectedSamplesPerBlock, nullptr);
    args.setProperty (ids::layout, guest::layoutToVar (getBusesLayout()), nullptr);

    if (const auto reply = link->call (Kind::prepare, args, controlTimeoutMs))
        applyProcessorInfo (*reply);

    // Comes after the call, so blocks pass through until the guest has been told the rate, block
    // size and layout. It is set even without a reply.
    prepared.store (true);
}

void GuestPlugin::releaseResources()
{
    // Cleared before the guest is told, so that a block starting after this is no longer handed
    // over.
    prepared.store (false);
    link->post (Kind::release, newCall());
}

void GuestPlugin::setNonRealtime (bool isNonRealtime) noexcept
{
    // The flag reaches the guest with every block.
    juce::AudioPluginInstance::setNonRealtime (isNonRealtime);
}

// Asks the guest once per layout and keeps the answer, as hosts tend to ask about the same layouts
// repeatedly. The lock is released during the call, so two threads may both ask; they then store
// under the same key.
bool GuestPlugin::isBusesLayoutSupported (const BusesLayout& layout) const
{
    if (trustLayouts)
        return true;

    const auto key = layoutKey (layout);
    {
        const std::lock_guard<std::mutex> lock (layoutLock);

        if (const auto it = layoutAnswers.find (key); it != layoutAnswers.end())
            return it->second;
    }

    auto args = newCall();
    args.setProperty (ids::layout, guest::layoutToVar (layout), nullptr);
    const auto reply = link->call (Kind::layoutSupported, args, controlTimeoutMs);

    // No reply means no for now, but it is not kept: the next query asks again.
    if (! reply)
        return false;

    const auto ok = (bool) (*reply)[ids::ok];
    const std::lock_guard<std::mutex> lock (layoutLock);
    layoutAnswers[key] = ok;
    return ok;
}

//==============================================================================
void GuestPlugin::getStateInformation (juce::MemoryBlock& dest)
{
    // Changes that no block has taken yet go along with the request, so that the state can include
    // them while audio is stopped.
    std::array<guest::BlockValue, SlotCount> values;
    const auto count = takeChangedValues (values.data(), false);

    auto args = newCall();
    args.setProperty (ids::values, guest::valuesToVar (values.data(), count), nullptr);

    if (const auto reply = link->call (Kind::getState, args, stateTimeoutMs))
        if (const auto* state = (*reply)[ids::state].getBinaryData())
        {
            const std::lock_guard<std::mutex> lock (stateLock);
            const auto missesSince = missesSinceNs.load();

            // Only the first fetch in a run of misses saves the earlier state. If the run began at
            // 5000, the first fetch finds another number in fetchedDuringMissesSinceNs, saves
            // lastState and notes 5000; a second fetch finds 5000 and leaves the saved state
            // alone.
            if (missesSince != 0 && fetchedDuringMissesSinceNs != missesSince)
                copyBlock (stateBeforeMisses, lastState);

            fetchedDuringMissesSinceNs = missesSince;
            copyBlock (lastState, *state);
        }

    // Without a usable reply, this hands out the last state known instead of an empty one. The
    // lock above has been released by here; std::mutex cannot be taken twice by one thread.
    const std::lock_guard<std::mutex> lock (stateLock);
    copyBlock (dest, lastState);
}

void GuestPlugin::setStateInformation (const void* data, int sizeInBytes)
{
    juce::MemoryBlock state;

    if (data != nullptr && sizeInBytes > 0)
        state.append (data, (size_t) sizeInBytes);

    {
        const std::lock_guard<std::mutex> lock (stateLock);
        // Kept before the guest is asked, so the project's state survives a guest that fails to
        // take it.
        copyBlock (lastState, state);
        fetchedDuringMissesSinceNs = 0; // the project's state, whatever became of the guest
    }

    auto args = newCall();
    args.setProperty (ids::state, state, nullptr);

    if (const auto reply = link->call (Kind::setState, args, stateTimeoutMs))
        applyProcessorInfo (*reply);
}

//==============================================================================
void GuestPlugin::guestParameterChanged (int index, float value)
{
    // Told to the listeners, so that the DAW sees the move, but not marked, so it is not sent back
    // to the guest.
    if (auto* p = proxy (index))
        p->fromGuest (value, true);
}

void GuestPlugin::guestGestureChanged (int index, bool starting)
{
    if (auto* p = proxy (index))
    {
        if (starting)
            p->beginChangeGesture();
        else
            p->endChangeGesture();
    }
}

double GuestPlugin::getTailLengthSeconds() const
{
    // The audio thread must not wait for a reply, so it gets the last tail known. It is recognised
    // by the thread that processBlock noted; other threads ask the guest first.
    if (! pthread_equal (audioThread.load(), pthread_self()))
        if (const auto reply = link->call (Kind::tail, newCall(), textTimeoutMs); reply && reply->hasProperty (ids::tail))
            tail.store ((double) (*reply)[ids::tail]);

    return tail.load();
}

void GuestPlugin::guestProcessorChanged (int latency, double tailSeconds)
{
    // Exchanged before anybody is told, so a listener that asks finds the new tail. An infinite
    // tail reported twice gives infinity minus infinity, which is not a number and so counts as
    // unmoved.
    const auto tailMoved = std::abs (tail.exchange (tailSeconds) - tailSeconds) > 1.0e-9;

    if (latency != getLatencySamples())
        setLatencySamples (latency); // tells the listeners
    else if (tailMoved)
        updateHostDisplay (ChangeDetails {});
}

void GuestPlugin::guestEnded (bool hung)
{
    // A plug-in that hangs in its audio callback may still answer for its state, which then holds
    // what hangs it; the project keeps the one from before the blocks went unanswered.
    if (hung)
    {
        const std::lock_guard<std::mutex> lock (stateLock);

        // Goes back only when the last fetch fell in the very run of misses that ended in the
        // hang. A fetch from before the run, or from an earlier run that the guest recovered from,
        // stays.
        if (fetchedDuringMissesSinceNs != 0 && fetchedDuringMissesSinceNs == missesSinceNs.load())
            copyBlock (lastState, stateBeforeMisses);
    }

    ending.store ((int) (hung ? EndReason::hung : EndReason::crashed));
    const auto reason = endReason();

    // This is the link's thread, while the editor and the listener belong to the message thread;
    // aliveToken, cleared first in the destructor, keeps the posted call off a destroyed instance.
    postIfAlive (aliveToken, [this, reason] {
        // Its window has gone with it: the embedded area must not keep its last pixels.
        if (shownEditor != nullptr)
            shownEditor->guestEnded();

        if (listener != nullptr)
            listener->guestEnded (reason);
    });
}

//==============================================================================
void GuestPlugin::addParameterPoint (int parameterIndex, int sampleOffset, float value) noexcept
{
    // Points come before the processBlock they belong to, which empties the list. Those beyond
    // maxSlotPointsPerBlock are dropped, as the list has a fixed size and the audio thread must
    // not allocate.
    if (parameterIndex < 0 || parameterIndex >= (int) proxies.size() || numPoints >= maxSlotPointsPerBlock)
        return;

    points[(size_t) numPoints++] = { parameterIndex, sampleOffset, value };
}

void GuestPlugin::passWhatCannotRun (juce::AudioBuffer<float>& buffer, int start, int length, int channels) const noexcept
{
    // The input passes on the channels that carry it; the rest is silent.
    const auto ins = juce::jmin (channels, getTotalNumInputChannels());

    // With 2 inputs and 4 channels, channels 0 and 1 keep their input, and 2 and 3 are cleared.
    for (int ch = ins; ch < channels; ++ch)
        buffer.clear (ch, start, length);
}

// Counts a miss and measures how long misses have gone on without an answered block between them.
// The first miss only starts the clock; a later one at least hangMs after it kills the guest.
// missesSinceNs is the copy of the start time that other threads read.
void GuestPlugin::noteMiss() noexcept
{
    missed.fetch_add (1);
    const auto now = platform::monotonicNs();

    if (firstMissNs == 0)
    {
        firstMissNs = now;
        missesSinceNs.store (now, std::memory_order_relaxed);
    }
    else if (now - firstMissNs >= (std::int64_t) hangMs * 1000000)
        link->killAsHung();
}

// Hands the buffer to the guest in parts, in place, and waits for each. When a part fails, the
// parts before it keep the guest's audio, and the rest passes through.
void GuestPlugin::processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi)
{
    audioThread.store (pthread_self(), std::memory_order_relaxed);
    const auto entered = platform::monotonicNs();
    const auto n = buffer.getNumSamples();
    const auto channels = juce::jmin (buffer.getNumChannels(), guest::maxChannels,
                                      juce::jmax (getTotalNumInputChannels(), getTotalNumOutputChannels()));

    if (link->hasEnded() || ! prepared.load())
    {
        passWhatCannotRun (buffer, 0, n, channels);
        numPoints = 0;
        return;
    }

    // The guest's serving thread takes the DAW's audio thread's scheduling class.
    if (! schedulingSent)
    {
        int policy = 0, priority = 0;
        platform::currentScheduling (policy, priority);
        link->block().schedulingPolicy.store (policy);
        link->block().schedulingPriority.store (priority);
        schedulingSent = true;
    }

    midiOut.clear();
    bool midiChanged = false;

    // A buffer longer than the shared block goes in several parts: were maxBlockSamples 1024, 2500
    // samples would go as 1024, 1024 and 452.
    for (int start = 0; start < n; start += guest::maxBlockSamples)
    {
        const auto length = juce::jmin (guest::maxBlockSamples, n - start);

        // The DAW's next block is due a block's length after this one came, in real time.
        const auto lastPart = start + length == n;
        // 480 samples at 48000 Hz put the next block 10 ms after this one came. It is 0, for not
        // known, when rendering offline and for parts that another part follows at once.
        const auto nextNs = lastPart && ! isNonRealtime() ? entered + (std::int64_t) (1.0e9 * n / rate.load()) : 0;

        if (! runPart (buffer, midi, start, length, channels, nextNs))
        {
            passWhatCannotRun (buffer, start, n - start, channels);
            // The whole block then keeps its incoming MIDI, even if earlier parts had changed it.
            midiChanged = false;
            break;
        }

        auto& b = link->block();

        if (b.midiChanged != 0)
        {
            midiChanged = true;

            for (int i = 0; i < b.numMidi; ++i)
            {
                const auto& e = b.midi[i];

                // Offsets count from the part's start: 10 in a part that starts at 1024 becomes
                // 1034 in the block.
                if (e.start >= 0 && e.size > 0 && e.start + e.size <= guest::maxMidiBytes)
                    midiOut.addEvent (b.midiBytes + e.start, e.size, start + e.offset);
            }
        }
    }

    if (midiChanged)
        midi.swapWith (midiOut);

    // The guest's parameters end the block where its points left them; so do their stand-ins.
    if (! link->hasEnded())
        for (int i = 0; i < numPoints; ++i)
            if (auto* p = proxy (points[(size_t) i].slot))
                p->keep (points[(size_t) i].value);

    numPoints = 0;
}

bool GuestPlugin::runPart (juce::AudioBuffer<float>& buffer, const juce::MidiBuffer& in, int start, int length, int channels,
                           std::int64_t nextPostNs) noexcept
{
    // Returns false when the part was not answered in time or could not be handed over, and true
    // once the guest has answered, even if it processed nothing.
    auto& b = link->block();

    // Still on a block it missed: this one is not handed over, so as not to write over that one.
    if (b.done.load() != posted)
    {
        noteMiss();
        return false;
    }

    // From here until the signal the block is ours to write: done has caught up with posted, so
    // the guest is not working on it.
    b.numSamples = length;
    b.numChannels = channels;
    b.numIns = getTotalNumInputChannels();
    b.numOuts = getTotalNumOutputChannels();
    b.nonRealtime = isNonRealtime() ? 1 : 0;
    b.hasTransport = 0;

    if (auto* head = getPlayHead())
    {
        if (const auto position = head->getPosition())
        {
            guest::writeTransport (*position, b.transport);
            // The play head gives the position of the whole block, so a later part adds its own
            // start.
            b.transport.samples += start;
            b.hasTransport = 1;
        }
    }

    // The marks are cleared only after the check above, so a part that is refused leaves its
    // changes for the next one.
    b.numValues = takeChangedValues (b.values, true);

    int count = 0;

    // Picks this part's points and counts them from its start: 1500 becomes 476 in a part from
    // 1024. The last part also takes points past the block's end and puts them on its last sample.
    for (int i = 0; i < numPoints; ++i)
        if (points[(size_t) i].offset >= start && (points[(size_t) i].offset < start + length || start + length == buffer.getNumSamples()))
            b.points[count++] = { points[(size_t) i].slot, juce::jmin (length - 1, points[(size_t) i].offset - start), points[(size_t) i].value };

    b.numPoints = count;

    int events = 0, bytes = 0;

    for (const auto metadata : in)
    {
        if (metadata.samplePosition < start || metadata.samplePosition >= start + length)
            continue;

        // When either limit is reached, the part's remaining events are left out; as the buffer is
        // in time order, those are the latest ones.
        if (events == guest::maxMidiEvents || bytes + metadata.numBytes > guest::maxMidiBytes)
            break;

        // The event's bytes are found by where they start in midiBytes: two three-byte notes start
        // at 0 and 3.
        b.midi[events++] = { metadata.samplePosition - start, metadata.numBytes, bytes };
        std::memcpy (b.midiBytes + bytes, metadata.data, (size_t) metadata.numBytes);
        bytes += metadata.numBytes;
    }

    b.numMidi = events;
    b.midiBytesUsed = bytes;
    // Both are reset before posting, so that the last block's results are not taken for this
    // one's.
    b.processed = 0;
    b.midiChanged = 0;

    for (int ch = 0; ch < channels; ++ch)
        std::memcpy (b.audio[ch], buffer.getReadPointer (ch, start), sizeof (float) * (size_t) length);

    const auto seq = ++posted;
    const auto now = platform::monotonicNs();
    // In real time the guest gets deadlineFraction of the part's own length, so the waits for all
    // parts add up to no more than that share of the block.
    const auto allowedNs = isNonRealtime() ? (std::int64_t) offlineBlockWaitMs * 1000000
                                           : (std::int64_t) (deadlineFraction * 1.0e9 * length / rate.load());
    // Spins for about twice the usual answer time before the wait goes to sleep: 400 microseconds
    // when answers take 200. The inner jmax keeps the upper limit from falling below the lower one
    // when very little time is allowed.
    const auto spinNs = juce::jlimit ((std::int64_t) minimumSpinMicroseconds * 1000, juce::jmax ((std::int64_t) minimumSpinMicroseconds * 1000, allowedNs),
                                      2 * recentAnswerNs);
    b.postedNs = now;
    b.nextPostNs = nextPostNs;
    // Comes last, since the guest may start reading as soon as the number changes: everything it
    // needs must be in the block by then.
    platform::signalWord (b.posted, seq);

    // After a timeout posted stays ahead of done, so later parts are refused until the guest has
    // caught up. The late result itself is not used.
    if (! platform::waitForValue (b.done, seq, now + allowedNs, spinNs))
    {
        noteMiss();
        return false;
    }

    const auto answerNs = platform::monotonicNs() - now;
    // A running average that moves an eighth of the way each time: from 800 with an answer of 1600
    // it goes to 900, so one slow block barely lengthens the spin.
    recentAnswerNs += (answerNs - recentAnswerNs) / 8;

    // An answered block ends the run of misses, so the hang time counts from the next miss.
    if (firstMissNs != 0)
    {
        firstMissNs = 0;
        missesSinceNs.store (0, std::memory_order_relaxed);
    }

    if (b.processed == 0)
    {
        // The guest had nothing to run it through just then (its own swap, say).
        passWhatCannotRun (buffer, start, length, channels);
        return true;
    }

    for (int ch = 0; ch < channels; ++ch)
        std::memcpy (buffer.getWritePointer (ch, start), b.audio[ch], sizeof (float) * (size_t) length);

    return true;
}
} // namespace brellin
