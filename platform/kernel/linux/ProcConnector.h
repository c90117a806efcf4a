#pragma once
// The kernel's process-event connector (netlink): reports every exec and exit of the host to a
// LinuxProcessBackend, from a thread of its own. Listening needs CAP_NET_ADMIN; start() then fails with the
// Linux errno (EPERM), and the backend still works without exec events.
//
// The kernel queues an event on the socket before the process goes on, so a thread that serves a call of a
// process can first apply whatever is queued (catchUp): every event is applied once, and the events of one
// process in their order, whichever thread reads them. A call needs only its own process's events
// (catchUpWith): the others it finds are left to the connector's thread, so that a busy machine's execs do
// not hold the call.

#include <atomic>
#include <condition_variable>
#include <deque>
#include <utility>
#include <cstddef>
#include <cstdint>
#include <sys/types.h>
#include <mutex>
#include <thread>
#include <linux/filter.h>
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
    // Applies every event queued so far (on the calling thread, or waits for the thread applying it); true
    // once done, false at once when stopped or the socket failed (events may then be missing).
    bool catchUp();
    // The same for the events of process `pid` only; the others are left to the connector's thread.
    bool catchUpWith(pid_t pid);

    // What one datagram of the connector reports about whole processes (the exec and the exit of a main
    // thread), in order; anything else, and whatever is cut short, is left out. The datagram may lie at any
    // address: the kernel's layout puts the event at an offset its fields are not aligned for.
    struct Event {
        enum Kind { Exec, Exit } kind;
        pid_t pid;
        uint64_t at = 0; // when it happened: the kernel's monotonic clock (CLOCK_MONOTONIC), ns
        bool operator==(const Event&) const = default;
    };
    static std::vector<Event> decode(const void* datagram, size_t length);
    // A socket filter (classic BPF) that lets through only the datagrams decode() reports from: the kernel drops
    // every other event (forks, threads' exits, id and name changes, ...) before it is queued, so the events
    // of a busy machine neither wake the connector's thread nor hold up the calls that catch up with it.
    static std::vector<sock_filter> eventFilter();

private:
    void run();
    // Reads what is queued into the backlog (m_readMutex held); false when the socket failed for good.
    bool readQueued();
    void apply(const Event& e);
    // Applies `events` (all of one process, or in order) on the calling thread under `token`, then lets the
    // waiters know; called and returns with the lock held.
    void applyAs(std::unique_lock<std::mutex>& lock, uint64_t token, std::vector<Event> events);
    bool applying(pid_t pid) const;

    std::mutex m_readMutex; // reading the socket, the backlog, what is being applied
    std::condition_variable m_applied;
    std::deque<Event> m_backlog;                 // read and not yet applied, in their order
    std::vector<std::pair<uint64_t, pid_t>> m_applying; // token, process: being applied by some thread now
    uint64_t m_nextToken = 1;
    int m_wakeFd = -1;                           // tells the connector's thread of a backlog left to it

    LinuxProcessBackend& m_backend;
    int m_socket = -1;
    int m_stopPipe[2] = {-1, -1};
    std::thread m_thread;
};

} // namespace KPI
