#include "iokit/user/ReceivePort.h"

#include <chrono>
#include <cstring>
#include <sys/eventfd.h>
#include <unistd.h>
#include <utility>

namespace IOKitUser {

namespace {
constexpr size_t kMaxQueued = 1024; // a port nobody drains does not grow without bound
}

ReceivePort::ReceivePort(mach_port_t name) : m_name(name)
{
    m_eventFd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK | EFD_SEMAPHORE);
}

ReceivePort::~ReceivePort()
{
    if (m_eventFd >= 0)
        ::close(m_eventFd);
}

void ReceivePort::signal()
{
    if (m_eventFd >= 0) {
        const uint64_t one = 1;
        [[maybe_unused]] ssize_t n = ::write(m_eventFd, &one, sizeof(one));
    }
}

void ReceivePort::unsignal()
{
    if (m_eventFd >= 0) {
        uint64_t value;
        [[maybe_unused]] ssize_t n = ::read(m_eventFd, &value, sizeof(value));
    }
}

void ReceivePort::deliver(int32_t messageID, const uint8_t* body, size_t size)
{
    std::vector<uint8_t> message(sizeof(mach_msg_header_t) + size);
    mach_msg_header_t header{};
    header.msgh_bits = 0;
    header.msgh_size = static_cast<uint32_t>(message.size());
    header.msgh_local_port = m_name;
    header.msgh_id = messageID;
    std::memcpy(message.data(), &header, sizeof(header));
    if (size)
        std::memcpy(message.data() + sizeof(header), body, size);
    {
        std::lock_guard lock(m_mutex);
        if (m_destroyed || m_messages.size() >= kMaxQueued)
            return;
        m_messages.push_back(std::move(message));
    }
    signal();
    m_changed.notify_all();
}

void ReceivePort::connectionDied()
{
    {
        std::lock_guard lock(m_mutex);
        if (m_dead)
            return;
        m_dead = true;
    }
    signal();
    m_changed.notify_all();
}

void ReceivePort::destroy()
{
    {
        std::lock_guard lock(m_mutex);
        m_destroyed = true;
        m_messages.clear();
    }
    signal();
    m_changed.notify_all();
}

mach_msg_return_t ReceivePort::receive(void* buffer, uint32_t size, uint32_t* received, int timeoutMilliseconds)
{
    std::unique_lock lock(m_mutex);
    auto ready = [&] { return m_destroyed || !m_messages.empty() || m_dead; };
    if (timeoutMilliseconds < 0)
        m_changed.wait(lock, ready);
    else if (!m_changed.wait_for(lock, std::chrono::milliseconds(timeoutMilliseconds), ready))
        return MACH_RCV_TIMED_OUT;
    if (m_destroyed)
        return MACH_RCV_INVALID_NAME;
    if (m_messages.empty())
        return MACH_RCV_PORT_DIED;
    const std::vector<uint8_t>& message = m_messages.front();
    if (received)
        *received = static_cast<uint32_t>(message.size());
    if (!buffer || message.size() > size)
        return MACH_RCV_TOO_LARGE;
    std::memcpy(buffer, message.data(), message.size());
    m_messages.pop_front();
    unsignal();
    return MACH_MSG_SUCCESS;
}

} // namespace IOKitUser
