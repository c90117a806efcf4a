#pragma once
// A receive port of the user side: a queue of messages (mach header and payload) that the transport fills,
// with an event descriptor that is readable while messages wait (or after death), so that a waiting thread
// or a run loop wakes.

#include "iokit/user/IOKitLib.h"

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <vector>

namespace IOKitUser {

class ReceivePort {
public:
    explicit ReceivePort(mach_port_t name);
    ~ReceivePort();
    ReceivePort(const ReceivePort&) = delete;
    ReceivePort& operator=(const ReceivePort&) = delete;

    mach_port_t name() const { return m_name; }
    int fileDescriptor() const { return m_eventFd; }

    void deliver(int32_t messageID, const uint8_t* body, size_t size);
    void connectionDied(); // receivers drain what is queued, then see MACH_RCV_PORT_DIED
    void destroy();        // wakes receivers with MACH_RCV_INVALID_NAME

    mach_msg_return_t receive(void* buffer, uint32_t size, uint32_t* received, int timeoutMilliseconds);

private:
    void signal();
    void unsignal();

    const mach_port_t m_name;
    int m_eventFd = -1;
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::deque<std::vector<uint8_t>> m_messages;
    bool m_dead = false;
    bool m_destroyed = false;
};

} // namespace IOKitUser
