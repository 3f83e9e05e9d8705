#include "engine/GuestLink.h"

#include <cerrno>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

namespace brellin::guest
{
namespace
{
std::int64_t nanoseconds (int ms) noexcept
{
    return (std::int64_t) juce::jmax (0, ms) * 1000000;
}

std::int64_t deadlineIn (int timeoutMs) noexcept
{
    return platform::monotonicNs() + nanoseconds (timeoutMs);
}

/** How long the guest may take over a call of this kind, with this time limit, before it is taken
    for hung. */
std::int64_t allowedFor (Kind kind, int timeoutMs) noexcept
{
    const auto slow = kind == Kind::load || kind == Kind::prepare || kind == Kind::getState || kind == Kind::setState;
    return nanoseconds (juce::jmax (timeoutMs, slow ? slowCallHangMs : hangMs));
}
} // namespace

std::shared_ptr<Link> Link::start (const juce::File& program, StartFailure& why)
{
    why = StartFailure::none;

    if (! program.existsAsFile())
    {
        why = StartFailure::programMissing;
        return {};
    }

    std::shared_ptr<Link> link (new Link());
    link->memory = platform::SharedMemory::create (sizeof (Block));

    int ends[2] = { -1, -1 };

    if (! link->memory.isValid() || ::socketpair (AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, ends) != 0)
    {
        why = StartFailure::notStarted;
        return {};
    }

    new (link->memory.data()) Block();
    link->channel = std::make_unique<Channel> (ends[0]);
    link->wakeFd = ::eventfd (0, EFD_CLOEXEC | EFD_NONBLOCK);

    // The guest ends with the thread that starts it: the link's own, which lives as long as it.
    std::promise<bool> started;
    auto startedResult = started.get_future();
    link->thread = std::thread ([raw = link.get(), &started, program, childEnd = ends[1]] {
        raw->run (&started, { program.getFullPathName(), serveOption }, childEnd);
    });

    if (! startedResult.get())
    {
        why = StartFailure::notStarted;
        return {}; // the destructor joins the thread, which has ended
    }

    return link;
}

Link::~Link()
{
    shuttingDown = true;
    process.kill();

    wakeThread();

    if (thread.joinable())
    {
        if (std::this_thread::get_id() == thread.get_id())
            thread.detach(); // cannot happen by the contract; better a leak than a hang
        else
            thread.join();
    }

    process.killAndReap();
    failAllCalls();

    if (wakeFd >= 0)
        ::close (wakeFd);
}

void Link::run (std::promise<bool>* started, juce::StringArray arguments, int childEnd)
{
    threadId = std::this_thread::get_id();
    const auto ok = process.start (arguments, memory.fd(), childEnd);
    ::close (childEnd);
    memory.closeDescriptor();

    if (! ok)
        ended = true;

    started->set_value (ok);

    if (ok)
        serve();
}

void Link::serve()
{
    Channel::Message message;

    while (! shuttingDown.load())
    {
        std::int64_t nearest = -1;
        {
            const std::lock_guard<std::mutex> lock (callsLock);

            for (const auto& [id, p] : calls)
                if (! p->done && (nearest < 0 || p->deadlineNs < nearest))
                    nearest = p->deadlineNs;

            if (! unanswered.empty() && (nearest < 0 || unanswered.begin()->second.hangNs < nearest))
                nearest = unanswered.begin()->second.hangNs;
        }

        const auto timeoutMs = nearest < 0 ? -1 : (int) juce::jlimit<std::int64_t> (0, 1000, (nearest - platform::monotonicNs()) / 1000000 + 1);

        pollfd fds[3] = { { channel->fd(), POLLIN, 0 }, { wakeFd, POLLIN, 0 }, { process.endDescriptor(), POLLIN, 0 } };
        const auto n = ::poll (fds, process.endDescriptor() >= 0 ? 3 : 2, timeoutMs);

        if (n < 0 && errno != EINTR)
            break;

        if (shuttingDown.load())
            break;

        if (n > 0 && (fds[2].revents & POLLIN) != 0)
            break; // the guest has ended

        if (n > 0 && (fds[1].revents & POLLIN) != 0)
        {
            std::uint64_t count = 0;
            [[maybe_unused]] const auto got = ::read (wakeFd, &count, sizeof (count));
        }

        if (n > 0 && (fds[0].revents & (POLLIN | POLLHUP | POLLERR)) != 0)
        {
            const auto got = channel->receive (message);

            if (got == Channel::Received::ended)
                break;

            if (got == Channel::Received::message)
                handle (message);
        }

        expireCalls();
        killIfHung();
    }

    ended = true;
    // A guest that closed the channel or sent garbage is no guest of ours either; reaped here, so
    // that nothing of it is left, not even its entry in the process table.
    process.killAndReap();
    failAllCalls();

    if (! shuttingDown.load())
    {
        const std::lock_guard<std::mutex> lock (eventsLock);

        if (events != nullptr)
            events->guestEnded (killedAsHung.load());
    }
}

void Link::handle (Channel::Message& message)
{
    if (message.kind == Kind::reply)
    {
        {
            // The guest takes its calls in order: it could start on the next one only now.
            const std::lock_guard<std::mutex> lock (callsLock);
            unanswered.erase (message.id);
            silentSinceNs = 0;

            if (! unanswered.empty())
            {
                auto& next = unanswered.begin()->second;
                next.hangNs = juce::jmax (next.hangNs, platform::monotonicNs() + next.allowedNs);
            }
        }

        finish (message.id, message.tree);
        return;
    }

    const std::lock_guard<std::mutex> lock (eventsLock);

    if (events == nullptr)
        return;

    if (message.kind == Kind::parameterChanged && message.bytes.size() == sizeof (ValueEvent))
    {
        ValueEvent e;
        std::memcpy (&e, message.bytes.data(), sizeof (e));
        events->guestParameterChanged (e.index, e.value);
    }
    else if (message.kind == Kind::gestureChanged && message.bytes.size() == sizeof (GestureEvent))
    {
        GestureEvent e;
        std::memcpy (&e, message.bytes.data(), sizeof (e));
        events->guestGestureChanged (e.index, e.starting != 0);
    }
    else if (message.kind == Kind::processorChanged && message.bytes.size() == sizeof (ProcessorEvent))
    {
        ProcessorEvent e;
        std::memcpy (&e, message.bytes.data(), sizeof (e));
        events->guestProcessorChanged (e.latencySamples, e.tailSeconds);
    }
}

std::uint32_t Link::enqueue (std::int64_t deadlineNs, Kind kind, int timeoutMs, std::function<void (Reply)> then)
{
    auto pending = std::make_shared<Pending>();
    pending->deadlineNs = deadlineNs;
    pending->then = std::move (then);

    const std::lock_guard<std::mutex> lock (callsLock);
    const auto id = nextId++;
    calls[id] = std::move (pending);
    const auto allowed = allowedFor (kind, timeoutMs);
    unanswered[id] = { allowed, platform::monotonicNs() + allowed };
    return id;
}

void Link::wakeThread() noexcept
{
    if (wakeFd >= 0)
    {
        const std::uint64_t one = 1;
        [[maybe_unused]] const auto written = ::write (wakeFd, &one, sizeof (one));
    }
}

void Link::finish (std::uint32_t id, Reply reply)
{
    std::function<void (Reply)> then;
    {
        const std::lock_guard<std::mutex> lock (callsLock);
        const auto it = calls.find (id);

        if (it == calls.end() || it->second->done)
            return;

        auto& p = *it->second;
        p.done = true;
        p.reply = std::move (reply);
        then = std::move (p.then);

        if (then)
        {
            reply = std::move (p.reply);
            calls.erase (it);
        }
    }

    callsChanged.notify_all();

    if (then)
        then (std::move (reply));
}

void Link::expireCalls()
{
    const auto now = platform::monotonicNs();
    std::vector<std::uint32_t> expired;
    {
        const std::lock_guard<std::mutex> lock (callsLock);

        for (const auto& [id, p] : calls)
            if (! p->done && p->then && p->deadlineNs <= now)
                expired.push_back (id);
    }

    for (const auto id : expired)
        finish (id, std::nullopt);
}

void Link::killIfHung()
{
    const auto now = platform::monotonicNs();
    bool hung = false;
    {
        const std::lock_guard<std::mutex> lock (callsLock);
        hung = ! unanswered.empty() && unanswered.begin()->second.hangNs <= now;
    }

    // Its message thread is stuck (a plug-in's endless loop or deadlock there): it would make every
    // call wait, and would never answer again. (A call waiting behind a long one, an editor that
    // takes its time to open, say, is not counted until that one is answered.)
    if (hung && ! killedAsHung.load())
        killAsHung();
}

void Link::failAllCalls()
{
    std::vector<std::uint32_t> open;
    {
        const std::lock_guard<std::mutex> lock (callsLock);

        for (const auto& [id, p] : calls)
            if (! p->done)
                open.push_back (id);
    }

    for (const auto id : open)
        finish (id, std::nullopt);
}

Link::Reply Link::call (Kind kind, const juce::ValueTree& args, int timeoutMs)
{
    if (hasEnded() || std::this_thread::get_id() == threadId)
        return std::nullopt;

    const auto sentNs = platform::monotonicNs();
    auto deadline = sentNs + nanoseconds (timeoutMs);
    {
        // A guest that fell silent has had the time this call may wait already.
        const std::lock_guard<std::mutex> lock (callsLock);

        if (silentSinceNs != 0)
            deadline = juce::jmin (deadline, silentSinceNs + nanoseconds (timeoutMs));
    }

    const auto id = enqueue (deadline, kind, timeoutMs, {});

    // Sent even to a silent guest, so that one that was only slow gets every call, in order.
    if (channel->send (kind, id, args))
    {
        wakeThread(); // it watches this call's hang time from now on

        std::unique_lock<std::mutex> lock (callsLock);
        const auto& p = calls[id];

        while (! p->done && ! hasEnded())
        {
            const auto left = deadline - platform::monotonicNs();

            if (left <= 0)
                break;

            // Woken by every reply; the end is seen within the step.
            callsChanged.wait_for (lock, std::chrono::nanoseconds (juce::jmin<std::int64_t> (left, 50000000)));
        }

        if (! p->done && silentSinceNs == 0)
            silentSinceNs = sentNs;

        auto reply = p->done ? std::move (p->reply) : std::nullopt;
        calls.erase (id);
        return reply;
    }

    const std::lock_guard<std::mutex> lock (callsLock);
    calls.erase (id);
    unanswered.erase (id);
    return std::nullopt;
}

void Link::callThen (Kind kind, const juce::ValueTree& args, int timeoutMs, std::function<void (Reply)> onReply)
{
    const auto id = enqueue (deadlineIn (timeoutMs), kind, timeoutMs, std::move (onReply));

    if (hasEnded() || ! channel->send (kind, id, args))
    {
        {
            const std::lock_guard<std::mutex> lock (callsLock);
            unanswered.erase (id);
        }

        finish (id, std::nullopt);
    }
    else
    {
        wakeThread(); // the link's thread waits with the new deadline from now on
    }
}

void Link::post (Kind kind, const juce::ValueTree& args)
{
    if (! hasEnded())
        channel->send (kind, 0, args);
}

void Link::setEvents (Events* e)
{
    const std::lock_guard<std::mutex> lock (eventsLock);
    events = e;
}

void Link::killAsHung() noexcept
{
    killedAsHung.store (true);
    process.kill();
}
} // namespace brellin::guest
