/*
 * Cuts a serialised tree into messages of a header and a chunk, and joins such messages again on
 * arrival. send holds sendLock across all parts of a tree, while sendEvent takes no lock, so an
 * event may land between two parts; receive hands events on without touching the tree it is still
 * collecting.
 */
#include "engine/GuestChannel.h"

#include <cerrno>
#include <sys/socket.h>
#include <unistd.h>

namespace brellin::guest
{
namespace
{
/** The largest tree accepted: a state of 256 MB is garbage, not a plug-in's. */
constexpr std::size_t maxTreeBytes = 256u * 1024u * 1024u;

// A packet socket takes a message whole or not at all, so there is no remainder to send: only an
// interrupted call is repeated. MSG_NOSIGNAL turns a vanished peer into an error instead of a
// SIGPIPE, which by default ends the process.
bool sendAll (int fd, const void* data, std::size_t size, int flags) noexcept
{
    for (;;)
    {
        const auto sent = ::send (fd, data, size, flags | MSG_NOSIGNAL);

        if (sent == (ssize_t) size)
            return true;

        if (sent < 0 && errno == EINTR)
            continue;

        return false;
    }
}
} // namespace

Channel::Channel (int fd) : socket (fd)
{
    // Room for the largest message send makes; recv would drop the excess of a longer one.
    incoming.resize (sizeof (Header) + (size_t) maxChunkBytes);
}

Channel::~Channel()
{
    if (socket >= 0)
        ::close (socket);
}

bool Channel::send (Kind kind, std::uint32_t id, const juce::ValueTree& tree)
{
    juce::MemoryOutputStream out;
    tree.writeToStream (out);

    const auto* data = static_cast<const std::uint8_t*> (out.getData());
    const auto size = out.getDataSize();

    std::vector<std::uint8_t> message (sizeof (Header) + (size_t) maxChunkBytes);
    const std::lock_guard<std::mutex> lock (sendLock);

    for (std::size_t start = 0;;)
    {
        const auto part = juce::jmin ((std::size_t) maxChunkBytes, size - start);
        // The third field is 1 on every part but the last: a tree of maxChunkBytes + 10 bytes goes
        // out as a full part with 1, then 10 bytes with 0.
        const Header header { kind, id, start + part < size ? 1u : 0u, 0 };
        std::memcpy (message.data(), &header, sizeof (header));

        if (part > 0)
            std::memcpy (message.data() + sizeof (header), data + start, part);

        if (! sendAll (socket, message.data(), sizeof (header) + part, 0))
            return false;

        start += part;

        if (start >= size)
            return true;
    }
}

bool Channel::sendEvent (Kind kind, const void* payload, int size) noexcept
{
    std::uint8_t message[sizeof (Header) + 64];

    if (size < 0 || size > 64)
        return false;

    const Header header { kind, 0, 0, 0 };
    std::memcpy (message, &header, sizeof (header));
    std::memcpy (message + sizeof (header), payload, (size_t) size);
    return sendAll (socket, message, sizeof (header) + (size_t) size, MSG_DONTWAIT);
}

Channel::Received Channel::receive (Message& message)
{
    ssize_t got = 0;

    do
        got = ::recv (socket, incoming.data(), incoming.size(), 0);
    while (got < 0 && errno == EINTR);

    // A result of 0 means the peer closed the socket and a negative one an error; both end here,
    // as does a message too short for a header.
    if (got < (ssize_t) sizeof (Header))
        return Received::ended;

    Header header;
    std::memcpy (&header, incoming.data(), sizeof (header));
    const auto* payload = incoming.data() + sizeof (header);
    const auto payloadSize = (std::size_t) got - sizeof (header);

    if (header.kind == Kind::parameterChanged || header.kind == Kind::gestureChanged || header.kind == Kind::processorChanged)
    {
        message.kind = header.kind;
        message.id = 0;
        message.tree = {};
        // The payload's size is not checked here; Link::handle compares it with the size of the
        // event's struct.
        message.bytes.assign (payload, payload + payloadSize);
        return Received::message;
    }

    if (pendingIsSet && (pendingHeader.kind != header.kind || pendingHeader.id != header.id))
        return Received::ended; // a tree's parts never interleave with another tree's

    pendingHeader = header;
    pendingIsSet = true;

    if (pendingTree.getSize() + payloadSize > maxTreeBytes)
        return Received::ended;

    pendingTree.append (payload, payloadSize);

    if (header.more != 0)
        return Received::partial;

    message.kind = header.kind;
    message.id = header.id;
    message.bytes.clear();
    message.tree = juce::ValueTree::readFromData (pendingTree.getData(), pendingTree.getSize());
    pendingTree.reset();
    pendingIsSet = false;
    return Received::message;
}
} // namespace brellin::guest
