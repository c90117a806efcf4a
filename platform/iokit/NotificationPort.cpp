#include "iokit/NotificationPort.h"

#include "iokit/user/WireProtocol.h"

#include <utility>

namespace IO {

NotificationPort::NotificationPort(std::shared_ptr<MessageSink> sink, uint32_t type, uint64_t reference)
    : m_sink(sink), m_type(type), m_reference(reference)
{
}

NotificationPort* NotificationPort::create(std::shared_ptr<MessageSink> sink, uint32_t portType, uint64_t reference)
{
    return new NotificationPort(std::move(sink), portType, reference);
}

kern_return_t NotificationPort::send(int32_t messageID, const void* body, size_t size)
{
    if (size > IOKitWire::kMaxMessageBody || (size && !body))
        return kIOReturnBadArgument;
    auto sink = m_sink.lock();
    if (!sink)
        return MACH_SEND_INVALID_DEST;
    return sink->deliver(m_type, messageID, body, size);
}

kern_return_t mach_msg_send_from_kernel_proper(mach_msg_header_t* message, uint32_t size)
{
    if (!message || size < sizeof(mach_msg_header_t) || message->msgh_size < sizeof(mach_msg_header_t) ||
        message->msgh_size > size)
        return kIOReturnBadArgument;
    if (!message->msgh_remote_port)
        return MACH_SEND_INVALID_DEST;
    return message->msgh_remote_port->send(message->msgh_id, reinterpret_cast<const uint8_t*>(message) + sizeof(*message),
                                           message->msgh_size - sizeof(*message));
}

} // namespace IO
