#pragma once
// A client's notification port as the kernel side holds it: messages sent to it (an id and a payload) reach
// the receive port the client registered for this port type, asynchronously; the sender never waits.
// A port whose connection is gone answers MACH_SEND_INVALID_DEST.
//
// The kernel may also build a whole message (header, then payload) and send it with
// mach_msg_send_from_kernel_proper; the header's remote port names the NotificationPort.

#include "iokit/IOReturn.h"
#include "iokit/Object.h"

#include <cstddef>
#include <cstdint>
#include <memory>

namespace IO {

// Where a connection's kernel messages go: the socket to the client, or the in-process client.
class MessageSink {
public:
    virtual ~MessageSink() = default;
    virtual kern_return_t deliver(uint32_t portType, int32_t messageID, const void* body, size_t size) = 0;
};

class NotificationPort : public Object {
public:
    // With one reference for the caller.
    static NotificationPort* create(std::shared_ptr<MessageSink> sink, uint32_t portType, uint64_t reference);

    kern_return_t send(int32_t messageID, const void* body = nullptr, size_t size = 0);
    uint32_t portType() const { return m_type; }
    uint64_t reference() const { return m_reference; }

private:
    NotificationPort(std::shared_ptr<MessageSink> sink, uint32_t type, uint64_t reference);
    std::weak_ptr<MessageSink> m_sink;
    uint32_t m_type;
    uint64_t m_reference;
};

// A message as the kernel builds it (pointer-sized port fields: 32 bytes), followed by its payload.
struct mach_msg_header_t {
    uint32_t msgh_bits;
    uint32_t msgh_size; // header and payload
    NotificationPort* msgh_remote_port;
    NotificationPort* msgh_local_port;
    uint32_t msgh_voucher_port;
    int32_t msgh_id;
};
static_assert(sizeof(mach_msg_header_t) == 32);

// Sends `message` (msgh_size bytes from `message`, at most `size`) to its remote port without waiting.
// MACH_SEND_INVALID_DEST for a missing or dead port; kIOReturnBadArgument for inconsistent sizes.
kern_return_t mach_msg_send_from_kernel_proper(mach_msg_header_t* message, uint32_t size);

} // namespace IO
