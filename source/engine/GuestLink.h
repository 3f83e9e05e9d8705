// A Brellin instance's side of one guest process: starts it, holds the shared block and the
// control channel, answers calls with their replies, hands the guest's events on, and sees the
// guest's end at once. Owned (shared) by the GuestPlugin it serves and, while the guest loads,
// by the creation under way.
//
// Threads: one of its own per guest, which starts the guest (the guest ends with that thread),
// reads the control channel and watches the guest's end. Calls come from any thread but the
// audio one; the audio thread uses only block(), hasEnded() and killAsHung().
#pragma once

#include "engine/GuestChannel.h"
#include "engine/GuestProtocol.h"
#include "platform/GuestProcess.h"
#include "platform/SharedMemory.h"

#include <condition_variable>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <optional>
#include <thread>

namespace brellin::guest
{
class Link final
{
public:
    /** What the guest tells of its own accord. Called on the link's thread, one at a time. */
    struct Events
    {
        virtual ~Events() = default;
        virtual void guestParameterChanged (int index, float value) = 0;
        virtual void guestGestureChanged (int index, bool starting) = 0;
        virtual void guestProcessorChanged (int latencySamples, double tailSeconds) = 0;
        /** The guest has gone: hung when it was killed for missing its blocks, else it crashed,
            was killed or exited. */
        virtual void guestEnded (bool hung) = 0;
    };

    using Reply = std::optional<juce::ValueTree>;

    enum class StartFailure
    {
        none,
        programMissing,
        notStarted // no shared memory, socket or process for it
    };

    /** Starts program as a guest; null, with why set, when it cannot be started. Any thread. */
    static std::shared_ptr<Link> start (const juce::File& program, StartFailure& why);
    /** Kills the guest (and its group) and waits for it and the link's thread. Not on the link's
        thread. */
    ~Link();

    Block& block() const noexcept { return *static_cast<Block*> (memory.data()); }

    /** Sends a call and waits at most timeoutMs for its reply; none when the guest is gone, slow,
        or when called on the link's own thread (which reads the replies). Once a call has gone
        unanswered past its time limit, and until the guest answers again, a call waits only for
        what is left of its own limit counted from when the guest fell silent: whatever the DAW
        asks of a guest that hangs, it waits for it once, not once per call. */
    Reply call (Kind, const juce::ValueTree& args, int timeoutMs);
    /** Sends a call; onReply gets the reply (none after timeoutMs, or when the guest is gone) on the
        link's thread, or at once on the caller's when the guest has already gone. onReply must not
        hold the last reference to the link. */
    void callThen (Kind, const juce::ValueTree& args, int timeoutMs, std::function<void (Reply)> onReply);
    /** Sends a call without waiting for anything. */
    void post (Kind, const juce::ValueTree& args);

    /** Who hears the events from now on (null: nobody); returns once no event is being handed to
        the one before. Not on the link's thread. */
    void setEvents (Events*);

    bool hasEnded() const noexcept { return ended.load (std::memory_order_acquire); }
    /** Kills the guest as a hang: its end is then reported as hung. Any thread, the audio thread
        included. The link's thread does so itself when the guest has left a call unanswered for
        hangMs (slowCallHangMs for the calls a plug-in may rightly take long over, or the call's
        own time limit when that is longer) since it could first have answered it: since it was
        sent, or since the guest answered the one before. */
    void killAsHung() noexcept;
    /** Kills the guest; its end is reported as a crash. Any thread. */
    void kill() noexcept { process.kill(); }
    pid_t processId() const noexcept { return process.processId(); }

private:
    Link() = default;

    struct Pending
    {
        bool done = false;
        Reply reply;
        std::int64_t deadlineNs = 0;
        std::function<void (Reply)> then;
    };

    void run (std::promise<bool>* started, juce::StringArray arguments, int childEnd);
    void serve();
    void handle (Channel::Message&);
    void finish (std::uint32_t id, Reply);
    void expireCalls();
    void failAllCalls();
    /** Kills the guest when a call has gone unanswered past its hang time. The link's thread. */
    void killIfHung();
    std::uint32_t enqueue (std::int64_t deadlineNs, Kind, int timeoutMs, std::function<void (Reply)> then);
    void wakeThread() noexcept;

    platform::SharedMemory memory;
    platform::GuestProcess process;
    std::unique_ptr<Channel> channel;
    int wakeFd = -1; // an eventfd that ends the link's thread's wait
    std::thread thread;
    std::thread::id threadId;

    std::atomic<bool> ended { false };
    std::atomic<bool> killedAsHung { false };
    std::atomic<bool> shuttingDown { false };

    std::mutex callsLock;
    std::condition_variable callsChanged;
    std::map<std::uint32_t, std::shared_ptr<Pending>> calls;
    std::uint32_t nextId = 1;
    /** A call the guest has not answered yet (its caller may have stopped waiting): how long it may
        take, and the moment the guest is taken for hung if it still has not. */
    struct Unanswered
    {
        std::int64_t allowedNs;
        std::int64_t hangNs;
    };
    /** By id, which is the order the guest answers them in: the first is the one it works on. */
    std::map<std::uint32_t, Unanswered> unanswered;
    /** When the guest fell silent: the sending of a call that went unanswered past its time limit,
        with no answer since; 0 while it answers. */
    std::int64_t silentSinceNs = 0;

    std::mutex eventsLock;
    Events* events = nullptr;

    JUCE_DECLARE_NON_COPYABLE (Link)
};
} // namespace brellin::guest
