#pragma once
// The kernel's process-event connector (netlink): reports every exec and exit of the host to a
// LinuxProcessBackend, from a thread of its own. Listening needs CAP_NET_ADMIN; start() then fails with the
// Linux errno (EPERM), and the backend still works without exec events.
//
// The kernel queues an event on the socket before the process goes on, so a thread that serves a call of a
// process can first apply whatever is queued (catchUp): every event is applied once, in order, whichever
// thread reads it.

#include <atomic>
#include <cstddef>
#include <sys/types.h>
#include <mutex>
#include <thread>
#include <vector>

namespace KPI {

class LinuxProcessBackend;

class ProcConnector {
public:
    explicit ProcConnector(LinuxProcessBackend& backend);
    ~ProcConnector(); // stops

    int start(); // 0, or the Linux errno why the connector cannot be used
    void stop();
    bool running() const { return m_thread.joinable(); }
    // Applies every event queued so far, on the calling thread; returns when the queue is empty (true), or
    // false at once when stopped or the socket failed (events may then be missing).
    bool catchUp();

    // What one datagram of the connector reports about whole processes (the exec and the exit of a main
    // thread), in order; anything else, and whatever is cut short, is left out. The datagram may lie at any
    // address: the kernel's layout puts the event at an offset its fields are not aligned for.
    struct Event {
        enum Kind { Exec, Exit } kind;
        pid_t pid;
        bool operator==(const Event&) const = default;
    };
    static std::vector<Event> decode(const void* datagram, size_t length);

private:
    void run();
    // Reads and applies what is queued; false when the socket failed for good.
    bool drain();

    std::mutex m_readMutex; // one reader at a time, so that events are applied in their order

    LinuxProcessBackend& m_backend;
    int m_socket = -1;
    int m_stopPipe[2] = {-1, -1};
    std::thread m_thread;
};

} // namespace KPI
