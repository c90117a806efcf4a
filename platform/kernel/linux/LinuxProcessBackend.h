#pragma once
// The process backend of the kernel host on Linux. Processes are read from /proc on first use and kept
// (with a pidfd) while they run; a process whose pidfd reports its end is dropped, so a reused pid is read
// afresh. watchExit reports a process's exit to ProcessEvents through its pidfd from a watcher thread (no
// privilege needed). Exec events need the proc connector (kernel/linux/ProcConnector.h, CAP_NET_ADMIN),
// which calls execObserved.
//
// Construct one and install it with setProcessBackend (the constructor does not install itself).

#include "kernel/ProcessBackend.h"
#include "kernel/linux/LinuxProcess.h"

#include <atomic>
#include <map>
#include <mutex>
#include <thread>

namespace KPI {

class ProcConnector;

class LinuxProcessBackend : public ProcessBackend {
public:
    LinuxProcessBackend();
    ~LinuxProcessBackend() override;
    LinuxProcessBackend(const LinuxProcessBackend&) = delete;
    LinuxProcessBackend& operator=(const LinuxProcessBackend&) = delete;

    proc_t find(pid_t pid) override;
    bool exists(pid_t pid) override;
    bool watchExit(pid_t pid) override;
    // The host's file at `path` below the root prefix ($FERROWALL_ROOT, default "/").
    vnode_t lookupFile(const char* path) override;

    // A process has executed a new program: forget what was read about it, read it again and run the
    // vnode-scope listeners for its executable (on the calling thread). Answers their result, or -1 when the
    // process is gone.
    int execObserved(pid_t pid);
    // A process has ended (from the proc connector): forget it and report it to ProcessEvents.
    void exitObserved(pid_t pid);

    // The queue of exec and exit events synchronize drains (null: none, events are learnt on first use).
    // Set while the connector runs; cleared before it stops.
    void setEventQueue(ProcConnector* queue) { m_events.store(queue); }
    void synchronize() override;

private:
    void watcherMain();
    void forget(pid_t pid);

    std::atomic<ProcConnector*> m_events{nullptr};
    std::mutex m_mutex;
    std::map<pid_t, LinuxProcess*> m_processes; // one reference each
    LinuxProcess* m_kernel;

    std::mutex m_watchMutex;
    std::map<pid_t, int> m_watched; // pid -> pidfd owned here
    int m_wakeFd = -1;              // eventfd that wakes the watcher when the set changes or at the end
    bool m_stopping = false;
    std::thread m_watcher;
};

} // namespace KPI
