#pragma once
// The process backend of the kernel host on Linux. Processes are read from /proc on first use and kept
// (with a pidfd) while they run; a process whose pidfd reports its end is dropped, so a reused pid is read
// afresh. watchExit reports a process's exit to ProcessEvents through its pidfd from a watcher thread (no
// privilege needed). Exec events come from the proc connector (kernel/linux/ProcConnector.h, CAP_NET_ADMIN
// in the initial namespaces), which calls execObserved; where it is not available, or has lost events, a
// process found to run another executable than it was read with (/proc/<pid>/exe, checked at every look-up)
// is read afresh and its exec told to the listeners then, so no answer is about a program it no longer runs.
//
// Execs are followed only for processes the listeners may know: a pid that has been looked up (its record
// handed out), announced, or reported as about to exec (a supervised process). Another process's exec (most of
// a machine's: builds, scripts) costs no reading of /proc and no listener: such a process is read when it is
// first looked up, and at its first call (synchronizeFor) those of its ancestors not announced yet are
// announced to the listeners, the oldest first, as if their execs had just been seen (a program's record names
// the application among its ancestors that is responsible for it, from the ancestors' records). Such a caller
// and its ancestors are the lineage: the BPF source of events follows the programs they start from their exec
// on, so that those are read off the path of their first call.
//
// Construct one and install it with setProcessBackend (the constructor does not install itself).

#include "kernel/ProcessBackend.h"
#include "kernel/linux/LinuxProcess.h"

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <thread>
#include <unordered_map>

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

    // A process has executed a new program (`at`: when, on the monotonic clock; an exec started later is
    // still to come): forget what was read about it, read it again and run the vnode-scope listeners for its
    // executable (on the calling thread). Answers their result, or -1 when the process is gone. Of a pid that
    // is not followed (see above) nothing is read and 0 is answered.
    int execObserved(pid_t pid, uint64_t at = 0);
    // Whether the execs of `pid` are followed.
    bool followed(pid_t pid) const;
    // A process has ended (from the proc connector): forget it and report it to ProcessEvents.
    void exitObserved(pid_t pid, uint64_t at = 0);

    // The queue of exec and exit events synchronize drains (null: none, events are learnt on first use).
    // Set while the connector runs; cleared before it stops. The queue is told which pids are followed.
    void setEventQueue(ProcConnector* queue);
    // The queue has lost events (its buffer overflowed): no record may be trusted without asking any more.
    void eventsLost() { m_eventEpoch.fetch_add(1); }
    void synchronize() override;
    void synchronizeFor(pid_t caller) override;
    void execStarting(pid_t pid) override;
    bool synchronizeForSupervised(pid_t caller) override;
    // Whether an exec of `pid` has started and has not been seen yet.
    bool execPending(pid_t pid);
    proc_t known(pid_t pid) override;
    void foundAliveInCall(proc_t p) override;

private:
    void watcherMain();
    void forget(pid_t pid);
    // The start of an exec of `pid` is settled by an exec (or exit) seen at time `at`, unless it is later.
    void settleStartedExec(pid_t pid, uint64_t at);
    // What synchronizeFor() and synchronizeForSupervised() do around the drain: a new call begins on this
    // thread; execs that look-ups found (not told by events) reach the listeners.
    void beginCall();
    void announceFoundExecs();
    // Whether the call under way on this thread has found the process of `record` alive (foundAliveInCall)
    // and has not slept since.
    bool foundAlive(const LinuxProcess* record) const;
    // The known record of `pid` while the process runs the program it was read with (or, with
    // `checkedInCall`, without asking), else the process read afresh; with a reference.
    // With `drained`, the caller is the process of the call under way on this thread, which began by applying
    // every queued event of that process: a record verified since the queue last lost events is still that process running
    // that program, since its exit or exec would have been queued before it could call (see lookUp).
    proc_t lookUp(pid_t pid, bool checkedInCall, bool drained = false);
    // The process of `stale` (whose reference this takes) after an exec nobody told of: read again, with a
    // reference, or null when it has ended. The exec is noted for the listeners (m_unannounced).
    proc_t readAfterExec(LinuxProcess* stale);
    // Runs the vnode-scope listeners for the program `p` runs; answers their result.
    int announceExec(proc_t p);
    // From now on the execs of `pid` are followed (before its record is read, so that no exec after the
    // reading is missed).
    void follow(pid_t pid);
    // At a call of `caller` whose ancestry has not been announced: its ancestors up to the first whose ancestry
    // has are read and announced, the oldest first.
    void announceAncestors(pid_t caller);

    std::atomic<ProcConnector*> m_events{nullptr};
    std::atomic<uint64_t> m_eventEpoch{1}; // raised whenever events may have been missed
    std::mutex m_mutex;
    std::map<pid_t, LinuxProcess*> m_processes; // one reference each
    std::set<pid_t> m_unannounced;               // execs found on look-up that the listeners have not seen yet
    // Execs started (execStarting) and not seen yet, by process: the monotonic time of the latest start. An
    // exec event of that time or later settles it (one of before is the exec of an earlier start); a start
    // whose exec failed stays until the process's next exec or its end. Guarded by m_mutex; the count spares
    // the lock while there are none.
    std::unordered_map<pid_t, uint64_t> m_startedExecs;
    std::atomic<size_t> m_startedCount{0};
    std::atomic<bool> m_hasUnannounced{false};
    // One bit per possible pid (PID_MAX_LIMIT): followed; its ancestry announced (its ancestors, and itself
    // unless it was the caller that asked for them); of the lineage (a caller or an ancestor of one, whose
    // programs the events' source follows from their exec on). Never cleared: the listeners may keep a record
    // of an ended process, which the next exec of its pid must replace.
    std::unique_ptr<std::atomic<uint64_t>[]> m_followed;
    std::unique_ptr<std::atomic<uint64_t>[]> m_ancestry;
    std::unique_ptr<std::atomic<uint64_t>[]> m_lineage;
    LinuxProcess* m_kernel;

    std::mutex m_watchMutex;
    std::map<pid_t, int> m_watched; // pid -> pidfd owned here
    int m_wakeFd = -1;              // eventfd that wakes the watcher when the set changes or at the end
    bool m_stopping = false;
    std::thread m_watcher;
};

} // namespace KPI
