#include "kernel/linux/LinuxProcessBackend.h"

#include "kernel/Kauth.h"
#include "kernel/ThreadContext.h"
#include "kernel/Vnode.h"
#include "kernel/linux/LinuxFile.h"
#include "kernel/linux/ProcConnector.h"

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <csignal>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/syscall.h>
#include <unistd.h>
#include <vector>

namespace KPI {

namespace {

// The process the calling thread has checked (or just read) since it last synchronized, with the backend:
// the drivers synchronize at the start of each call, so it is the process of the call under way. Only its
// first check may run the exec listeners on this thread: that one comes from the call's own look-up, before
// any lock of the listeners is taken; a later one may come from under such a lock.
thread_local const void* t_checkedBy = nullptr;
thread_local pid_t t_checked = -1;
// Set once the thread has synchronized: it serves calls, each begun by a synchronization, so what it checked
// since the last one was checked in the call under way.
thread_local bool t_servesCalls = false;
// The process whose queued events the thread's last synchronization has applied (every process's: -1 with
// t_drainedAll), from the queue of a running connector; 0 when none.
thread_local pid_t t_drainedFor = 0;
thread_local bool t_drainedAll = false;
// The process of the call under way that this thread has found alive (its pidfd asked) and running its program
// since the call began, with the backend; -1 when none.
thread_local const void* t_aliveBy = nullptr;
thread_local pid_t t_alive = -1;
// The record (proc_t) through which t_alive was found alive: its pidfd or process directory names that one
// process.
thread_local const proc* t_aliveRecord = nullptr;
// The thread's sleep count (ThreadContext::m_sleeps) when its call began and when t_alive was found: an answer
// about the caller's life holds only until the call sleeps (a held decision; the caller may end meanwhile).
thread_local uint64_t t_callSleeps = 0;
thread_local uint64_t t_aliveSleeps = 0;

bool firstCheckInCall(const void* backend, pid_t pid)
{
    const bool first = !(t_checkedBy == backend && t_checked == pid);
    t_checkedBy = backend;
    t_checked = pid;
    return first;
}

constexpr pid_t kPidLimit = 4 * 1024 * 1024; // PID_MAX_LIMIT: no pid reaches it
constexpr size_t kFollowedWords = size_t(kPidLimit) / 64;
constexpr int kLongestAncestry = 64;

} // namespace

LinuxProcessBackend::LinuxProcessBackend()
    : m_followed(new std::atomic<uint64_t>[kFollowedWords]())
    , m_ancestry(new std::atomic<uint64_t>[kFollowedWords]())
    , m_lineage(new std::atomic<uint64_t>[kFollowedWords]())
    , m_kernel(LinuxProcess::load(0))
{
    m_wakeFd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    m_watcher = std::thread([this] { watcherMain(); });
}

LinuxProcessBackend::~LinuxProcessBackend()
{
    {
        std::lock_guard lock(m_watchMutex);
        m_stopping = true;
    }
    const uint64_t one = 1;
    [[maybe_unused]] ssize_t n = write(m_wakeFd, &one, sizeof one);
    m_watcher.join();
    for (auto& [pid, fd] : m_watched)
        close(fd);
    close(m_wakeFd);
    for (auto& [pid, p] : m_processes)
        p->release();
    m_kernel->release();
}

proc_t LinuxProcessBackend::find(pid_t pid)
{
    if (pid == 0) {
        m_kernel->retain();
        return m_kernel;
    }
    if (pid < 0)
        return nullptr;
    const bool current = ThreadContext::currentProcess() == pid;
    const bool announce = current && firstCheckInCall(this, pid);
    // Within a call that has already looked its process up (current_proc() holds it, or the thread checked
    // it since the call began), that look-up stands: the call is the program's that made it.
    const PinnedProcess& pin = ThreadContext::current()->m_pinned;
    const bool checkedInCall =
        current && ((pin.process && pin.pid == pid && pin.backend == this) || (!announce && t_servesCalls));
    proc_t p = lookUp(pid, checkedInCall, current && t_servesCalls && (t_drainedAll || t_drainedFor == pid));
    // The listeners learn of an exec before the process's call is decided: on this thread when this is the
    // call's own first look-up of its process (whichever look-up found the exec); any other waits for the
    // next synchronize(), since it may come from under a lock of theirs (an ancestor's look-up).
    if (p && announce && m_hasUnannounced.load()) {
        bool pending = false;
        {
            std::lock_guard lock(m_mutex);
            pending = m_unannounced.erase(pid) > 0;
            m_hasUnannounced = !m_unannounced.empty();
        }
        if (pending)
            announceExec(p);
    }
    return p;
}

proc_t LinuxProcessBackend::lookUp(pid_t pid, bool checkedInCall, bool drained)
{
    // The caller of a call that began with a drain of the event queue: once its record has been found alive
    // (by its pidfd, which names that one process) and running its program, nothing needs asking again until
    // the queue loses events. Its exit would have been queued before its pid could be used again, and its
    // exec before the new program ran, and the drain applied both (forget / execObserved) before we got here.
    const uint64_t epoch = m_eventEpoch.load();
    if (drained) {
        std::lock_guard lock(m_mutex);
        auto it = m_processes.find(pid);
        if (it != m_processes.end() && it->second->verifiedEpoch() == epoch) {
            it->second->retain();
            return it->second;
        }
    }
    follow(pid); // whoever gets the record may keep what it read of it
    LinuxProcess* known = nullptr;
    {
        std::lock_guard lock(m_mutex);
        auto it = m_processes.find(pid);
        if (it != m_processes.end()) {
            if (foundAlive(it->second) || !it->second->exiting()) {
                known = it->second;
                known->retain();
            } else {
                it->second->release(); // ended: the pid may now name another process
                m_processes.erase(it);
            }
        }
    }
    if (known) {
        // Exec events may be missing (no proc connector here) or lost (its queue overflowed): the record is
        // used only while the process still runs the program it was read with.
        if (checkedInCall)
            return known;
        if (known->runsTheSameProgram()) {
            if (drained && known->pidfd() >= 0)
                known->setVerifiedEpoch(epoch);
            if (t_servesCalls && ThreadContext::currentProcess() == pid && known->pidfd() >= 0)
                foundAliveInCall(known); // through its pidfd just now
            return known;
        }
        return readAfterExec(known);
    }
    LinuxProcess* loaded = LinuxProcess::load(pid);
    if (!loaded)
        return nullptr;
    // Read just now through its pidfd (the program's identity after the pidfd was opened): as good as a
    // record found alive and running its program, for calls that drain the queue of events after this (an
    // exec or exit since is queued behind `epoch`, taken before the read; a lost event raises the epoch).
    // A process's first call after its exec (read by the exec event) then asks nothing again.
    if (loaded->pidfd() >= 0)
        loaded->setVerifiedEpoch(epoch);
    std::lock_guard lock(m_mutex);
    auto [it, inserted] = m_processes.try_emplace(pid, loaded);
    if (!inserted) { // another thread was quicker
        loaded->release();
    }
    it->second->retain();
    return it->second;
}

proc_t LinuxProcessBackend::readAfterExec(LinuxProcess* stale)
{
    const pid_t pid = stale->pid();
    LinuxProcess* fresh = LinuxProcess::load(pid);
    std::lock_guard lock(m_mutex);
    auto it = m_processes.find(pid);
    if (it != m_processes.end() && it->second == stale) {
        stale->release(); // the table's reference
        m_processes.erase(it);
        m_unannounced.insert(pid); // whoever reads it afresh below, the exec is ours to tell
        m_hasUnannounced = true;
    }
    stale->release(); // ours
    if (!fresh)
        return nullptr;
    auto [at, inserted] = m_processes.try_emplace(pid, fresh);
    if (!inserted) // another thread has read it meanwhile
        fresh->release();
    at->second->retain();
    return at->second;
}

namespace {

bool bitOf(const std::unique_ptr<std::atomic<uint64_t>[]>& bits, pid_t pid)
{
    if (pid < 0 || pid >= kPidLimit)
        return pid >= kPidLimit;
    return (bits[size_t(pid) / 64].load(std::memory_order_acquire) >> (pid % 64)) & 1;
}

void setBit(std::unique_ptr<std::atomic<uint64_t>[]>& bits, pid_t pid)
{
    if (pid >= 0 && pid < kPidLimit)
        bits[size_t(pid) / 64].fetch_or(uint64_t(1) << (pid % 64)); // ordered with the queue's (follow)
}

} // namespace

bool LinuxProcessBackend::followed(pid_t pid) const
{
    return bitOf(m_followed, pid);
}

void LinuxProcessBackend::follow(pid_t pid)
{
    if (pid < 0 || pid >= kPidLimit || followed(pid))
        return;
    setBit(m_followed, pid);
    // After the bit: a queue set since is told of it by setEventQueue, which reads the bits after it is set.
    if (ProcConnector* queue = m_events.load())
        queue->follow(pid);
}

void LinuxProcessBackend::setEventQueue(ProcConnector* queue)
{
    m_events.store(queue);
    m_eventEpoch.fetch_add(1);
    if (!queue)
        return;
    for (size_t word = 0; word < kFollowedWords; ++word) {
        for (uint64_t bits = m_followed[word].load(); bits; bits &= bits - 1)
            queue->follow(pid_t(word * 64 + size_t(__builtin_ctzll(bits))));
        for (uint64_t bits = m_lineage[word].load(); bits; bits &= bits - 1)
            queue->followChildren(pid_t(word * 64 + size_t(__builtin_ctzll(bits))));
    }
}

void LinuxProcessBackend::announceAncestors(pid_t caller)
{
    if (caller <= 1 || bitOf(m_ancestry, caller))
        return;
    // Each read now (the caller too: its call needs its record), up to the first whose ancestry is known; the
    // oldest announced first, so that each finds its own ancestors' records.
    proc_t self = known(caller); // read by the call's check of its caller, most often
    if (!self)
        self = lookUp(caller, false);
    if (!self)
        return;
    std::vector<proc_t> ancestors;
    for (pid_t pid = self->ppid(); pid > 1 && !bitOf(m_ancestry, pid) && ancestors.size() < kLongestAncestry;) {
        proc_t p = lookUp(pid, false);
        if (!p)
            break;
        ancestors.push_back(p);
        pid = p->ppid();
    }
    for (auto it = ancestors.rbegin(); it != ancestors.rend(); ++it) {
        announceExec(*it);
        setBit(m_ancestry, (*it)->pid());
        (*it)->release();
    }
    // The lineage: up to the first that is of it already.
    ProcConnector* queue = m_events.load();
    for (pid_t pid = caller; pid > 1 && !bitOf(m_lineage, pid);) {
        setBit(m_lineage, pid); // before the queue is told: setEventQueue reads these after it is set
        if (queue)
            queue->followChildren(pid);
        proc_t p = pid == caller ? self : known(pid);
        pid = p ? p->ppid() : 0;
        if (p && p != self)
            p->release();
    }
    self->release();
    setBit(m_ancestry, caller);
}

int LinuxProcessBackend::announceExec(proc_t p)
{
    follow(p->pid());
    // Just read: the listeners' own look-ups of it, under their locks, never run them again on this thread.
    t_checkedBy = this;
    t_checked = p->pid();
    vnode_t vp = p->textVnode();
    const int result = KauthDispatch::authorizeExec(p, vp);
    if (vp)
        vnode_put(vp);
    return result;
}

proc_t LinuxProcessBackend::known(pid_t pid)
{
    std::lock_guard lock(m_mutex);
    return retainedFrom(m_processes, pid);
}

void LinuxProcessBackend::foundAliveInCall(proc_t p)
{
    if (!t_servesCalls || !p)
        return;
    t_aliveBy = this;
    t_alive = p->pid();
    t_aliveRecord = p;
    t_aliveSleeps = ThreadContext::current()->m_sleeps;
}

bool LinuxProcessBackend::foundAlive(const LinuxProcess* record) const
{
    return t_aliveBy == this && t_aliveRecord == static_cast<const proc*>(record) && t_alive == record->pid() &&
           t_servesCalls && ThreadContext::currentProcess() == t_alive &&
           t_aliveSleeps == ThreadContext::current()->m_sleeps;
}

bool LinuxProcessBackend::exists(pid_t pid)
{
    if (pid == 0)
        return true;
    if (pid < 0)
        return false;
    // A process we know answers through its pidfd: asked on every decision, and far cheaper than /proc.
    // Its end (or a zombie) makes the pidfd readable, and then /proc says whether another process took the pid.
    LinuxProcess* known = nullptr;
    {
        std::lock_guard lock(m_mutex);
        auto it = m_processes.find(pid);
        if (it != m_processes.end() && it->second->pidfd() >= 0) {
            known = it->second;
            known->retain();
        }
    }
    if (known) {
        // The process of the call under way on this thread, found running its program since the call began
        // with a drain of the event queue: it was alive when its call was checked valid, after that drain, and
        // its exit since would be no better known from its pidfd (it may end right after that answer as well).
        // So is one this call has found alive through its pidfd already (the call's own look-up of it).
        // Neither holds once the call has slept (a held decision): the caller may have ended meanwhile.
        const uint64_t sleeps = ThreadContext::current()->m_sleeps;
        const bool current = ThreadContext::currentProcess() == pid && t_servesCalls;
        const bool inCall =
            current && (((t_drainedAll || t_drainedFor == pid) && t_callSleeps == sleeps &&
                         known->verifiedEpoch() == m_eventEpoch.load()) ||
                        foundAlive(known));
        const bool alive = inCall || !known->exiting();
        known->release();
        if (alive)
            return true;
    }
    char state;
    pid_t ppid, pgid;
    uint64_t start;
    return readProcStat(pid, &state, &ppid, &pgid, &start) && state != 'Z' && state != 'X';
}

bool LinuxProcessBackend::watchExit(pid_t pid)
{
    if (pid <= 0)
        return false;
    const int fd = int(syscall(SYS_pidfd_open, pid, 0));
    if (fd < 0)
        return false;
    {
        std::lock_guard lock(m_watchMutex);
        auto [it, inserted] = m_watched.try_emplace(pid, fd);
        if (!inserted) {
            close(fd);
            return true;
        }
    }
    const uint64_t one = 1;
    [[maybe_unused]] ssize_t n = write(m_wakeFd, &one, sizeof one);
    return true;
}

vnode_t LinuxProcessBackend::lookupFile(const char* path)
{
    if (!path || path[0] != '/')
        return nullptr;
    const std::string p(path);
    if (p.find("/../") != std::string::npos || p.ends_with("/.."))
        return nullptr; // stays below the root prefix
    const char* root = std::getenv("FERROWALL_ROOT");
    std::string prefix = (root && *root) ? root : "";
    while (!prefix.empty() && prefix.back() == '/')
        prefix.pop_back();
    return LinuxFile::openNoFollow(prefix + p);
}

void LinuxProcessBackend::forget(pid_t pid)
{
    std::lock_guard lock(m_mutex);
    auto it = m_processes.find(pid);
    if (it != m_processes.end()) {
        it->second->release();
        m_processes.erase(it);
    }
}

int LinuxProcessBackend::execObserved(pid_t pid, uint64_t at)
{
    if (!followed(pid)) {
        // A program started by a process of the lineage is followed by the events' source from its exec on:
        // read now, before its first call.
        if (ProcConnector* queue = m_events.load(); queue && queue->follows(pid)) {
            follow(pid);
        } else {
            settleStartedExec(pid, at); // nobody knows the process: nothing of it to read or announce
            return 0;
        }
    }
    forget(pid);
    proc_t p = find(pid);
    const int result = p ? announceExec(p) : -1;
    // A program of the lineage's (its parent's ancestry announced): its own is now.
    if (p && bitOf(m_ancestry, p->ppid()))
        setBit(m_ancestry, pid);
    if (p)
        p->release();
    // Settled once the listeners know: until then a call of the process drains, and so waits for this.
    settleStartedExec(pid, at);
    return result;
}

void LinuxProcessBackend::settleStartedExec(pid_t pid, uint64_t at)
{
    if (m_startedCount.load() == 0)
        return;
    std::lock_guard lock(m_mutex);
    auto it = m_startedExecs.find(pid);
    if (it != m_startedExecs.end() && it->second <= at) {
        m_startedExecs.erase(it);
        m_startedCount = m_startedExecs.size();
    }
}

void LinuxProcessBackend::execStarting(pid_t pid)
{
    follow(pid); // a supervised process: its exec is read as it comes, before its next call
    const auto now = std::chrono::steady_clock::now().time_since_epoch(); // CLOCK_MONOTONIC, as the events'
    std::lock_guard lock(m_mutex);
    m_startedExecs[pid] = uint64_t(std::chrono::duration_cast<std::chrono::nanoseconds>(now).count());
    m_startedCount = m_startedExecs.size();
}

bool LinuxProcessBackend::execPending(pid_t pid)
{
    if (m_startedCount.load() == 0)
        return false;
    std::lock_guard lock(m_mutex);
    return m_startedExecs.count(pid) > 0;
}

void LinuxProcessBackend::synchronize()
{
    synchronizeFor(-1);
}

void LinuxProcessBackend::synchronizeFor(pid_t caller)
{
    beginCall();
    ProcConnector* queue = m_events.load();
    const bool drained = queue && (caller > 0 ? queue->catchUpWith(caller) : queue->catchUp());
    t_drainedAll = drained && caller <= 0;
    t_drainedFor = drained && caller > 0 ? caller : 0;
    announceFoundExecs();
    announceAncestors(caller);
}

bool LinuxProcessBackend::synchronizeForSupervised(pid_t caller)
{
    if (caller <= 0 || !m_events.load() || execPending(caller)) {
        synchronizeFor(caller);
        return true;
    }
    // No exec of the caller has started since the last one seen (each is reported before it happens), so the
    // queue holds none of its: its record stands as after a drain, once the call has found that record's
    // process alive (its exit is not reported beforehand; the caller checks, see the header).
    beginCall();
    t_drainedAll = false;
    t_drainedFor = caller;
    announceFoundExecs();
    announceAncestors(caller);
    return false;
}

void LinuxProcessBackend::beginCall()
{
    t_checkedBy = nullptr; // a new call begins on this thread
    t_checked = -1;
    t_aliveBy = nullptr;
    t_alive = -1;
    t_aliveRecord = nullptr;
    t_callSleeps = ThreadContext::current()->m_sleeps;
    t_servesCalls = true;
}

void LinuxProcessBackend::announceFoundExecs()
{
    if (!m_hasUnannounced.load())
        return;
    std::set<pid_t> pids;
    {
        std::lock_guard lock(m_mutex);
        pids.swap(m_unannounced);
        m_hasUnannounced = false;
    }
    for (pid_t pid : pids) {
        if (proc_t p = find(pid)) {
            announceExec(p);
            p->release();
        }
    }
}

void LinuxProcessBackend::exitObserved(pid_t pid, uint64_t at)
{
    forget(pid);
    // An exec it started and did not live to perform; not one of a later process that has its pid now.
    settleStartedExec(pid, at);
    ProcessEvents::processExited(pid);
}

void LinuxProcessBackend::watcherMain()
{
    for (;;) {
        std::vector<pollfd> fds;
        std::vector<pid_t> pids;
        {
            std::lock_guard lock(m_watchMutex);
            if (m_stopping)
                return;
            fds.push_back({m_wakeFd, POLLIN, 0});
            pids.push_back(0);
            for (auto& [pid, fd] : m_watched) {
                fds.push_back({fd, POLLIN, 0});
                pids.push_back(pid);
            }
        }
        if (poll(fds.data(), fds.size(), -1) < 0 && errno != EINTR)
            return;
        if (fds[0].revents) {
            uint64_t value;
            [[maybe_unused]] ssize_t n = read(m_wakeFd, &value, sizeof value);
        }
        for (size_t i = 1; i < fds.size(); ++i) {
            if (!fds[i].revents)
                continue;
            {
                std::lock_guard lock(m_watchMutex);
                auto it = m_watched.find(pids[i]);
                if (it != m_watched.end()) {
                    close(it->second);
                    m_watched.erase(it);
                }
            }
            exitObserved(pids[i]);
        }
    }
}

} // namespace KPI
