// One side of the control channel between a Brellin instance and its guest (GuestProtocol.h):
// sends calls, replies and events, and puts together what arrives. Either side owns one.
#pragma once

#include "engine/GuestProtocol.h"

#include <mutex>
#include <vector>

namespace brellin::guest
{
class Channel final
{
public:
    /** Takes over fd (a SOCK_SEQPACKET socket end); closes it when destroyed. */
    explicit Channel (int fd);
    ~Channel();

    int fd() const noexcept { return socket; }

    /** Sends a tree, in as many messages as it takes; false once the other side is gone. Any
        thread but the audio one; trees from several threads go one after another. */
    bool send (Kind, std::uint32_t id, const juce::ValueTree&);
    /** Sends one fixed-size event without waiting (dropped when the channel is full) and without
        allocating: any thread, the audio thread included. */
    bool sendEvent (Kind, const void* payload, int size) noexcept;

    struct Message
    {
        Kind kind {};
        std::uint32_t id = 0;
        juce::ValueTree tree;            // calls and replies
        std::vector<std::uint8_t> bytes; // events
    };

    enum class Received
    {
        message, // message holds a whole call, reply or event
        partial, // a part of a tree arrived; nothing to hand on yet
        ended    // the other side is gone (or sent garbage)
    };

    /** Reads one message, waiting for it. One thread at a time. */
    Received receive (Message&);

private:
    const int socket;
    std::mutex sendLock;
    std::vector<std::uint8_t> incoming; // one message as read
    juce::MemoryBlock pendingTree;      // the parts of a tree read so far
    bool pendingIsSet = false;
    Header pendingHeader {};

    JUCE_DECLARE_NON_COPYABLE (Channel)
};
} // namespace brellin::guest
