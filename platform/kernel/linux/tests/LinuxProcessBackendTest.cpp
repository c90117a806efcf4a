// The Linux process backend: the test process's own identity and executable, user memory, a child's exit
// through its pidfd, and exec/exit events from the proc connector where the test may listen to it.

#include "kernel/Kauth.h"
#include "kernel/KernelErrors.h"
#include "kernel/Process.h"
#include "kernel/ThreadContext.h"
#include "kernel/Time.h"
#include "kernel/UserMemory.h"
#include "kernel/Vnode.h"
#include "kernel/Wait.h"
#include "kernel/linux/LinuxProcessBackend.h"
#include "kernel/linux/ProcConnector.h"
#include "testsupport/ChildProcess.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

using namespace KPI;

namespace {

std::string ownExecutable()
{
    char buffer[4096];
    const ssize_t n = readlink("/proc/self/exe", buffer, sizeof buffer - 1);
    return n > 0 ? std::string(buffer, size_t(n)) : std::string();
}

class LinuxProcessBackendTest : public ::testing::Test {
protected:
    void SetUp() override { previous = setProcessBackend(&backend); }
    void TearDown() override { setProcessBackend(previous); }

    // Forks a child that waits until `release` is called, then exits.
    pid_t forkWaitingChild() { return fwtest::forkWaitingChild(&gate); }
    void release() { close(gate); }

    LinuxProcessBackend backend;
    ProcessBackend* previous = nullptr;
    int gate = -1;
};

// The tests of what process events vouch for run with each source of them: the BPF source (CAP_BPF,
// CAP_PERFMON; the followed processes only), the connector (initial network namespace, CAP_NET_ADMIN) and
// perf's task-event rings (CAP_PERFMON).
class ProcessEventSources : public LinuxProcessBackendTest, public ::testing::WithParamInterface<ProcConnector::Source> {};

const char* sourceName(ProcConnector::Source source)
{
    return source == ProcConnector::Source::Connector ? "the proc connector"
           : source == ProcConnector::Source::Bpf     ? "the BPF source"
                                                      : "perf's task events";
}

INSTANTIATE_TEST_SUITE_P(Sources, ProcessEventSources,
                         ::testing::Values(ProcConnector::Source::Bpf, ProcConnector::Source::Connector,
                                           ProcConnector::Source::PerfRings),
                         [](const auto& info) {
                             return info.param == ProcConnector::Source::Connector ? "Connector"
                                    : info.param == ProcConnector::Source::Bpf     ? "Bpf"
                                                                                   : "PerfRings";
                         });

TEST_F(LinuxProcessBackendTest, ReportsTheTestProcessesOwnIdentity)
{
    proc_t p = proc_find(getpid());
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(proc_pid(p), getpid());
    EXPECT_EQ(proc_ppid(p), getppid());
    EXPECT_EQ(proc_pgrpid(p), getpgrp());
    EXPECT_EQ(kauth_cred_getuid(proc_ucred(p)), geteuid());
    EXPECT_EQ(proc_is64bit(p), sizeof(void*) == 8 ? 1 : 0);
    EXPECT_EQ(proc_exiting(p), 0);

    vnode_t vp = p->textVnode();
    ASSERT_NE(vp, nullptr);
    char path[MAXPATHLEN];
    int length = sizeof path;
    ASSERT_EQ(vn_getpath(vp, path, &length), 0);
    EXPECT_EQ(path, ownExecutable());
    EXPECT_EQ(vnode_vtype(vp), VREG);
    char header[4];
    int residual = -1;
    EXPECT_EQ(vn_rdwr(UIO_READ, vp, header, 4, 0, UIO_SYSSPACE, 0, nullptr, &residual, p), 0);
    EXPECT_EQ(residual, 0);
    EXPECT_EQ(std::memcmp(header, "\x7f" "ELF", 4), 0);
    vnode_put(vp);

    char name[MAXCOMLEN + 1];
    proc_name(getpid(), name, sizeof name);
    const std::string file = ownExecutable().substr(ownExecutable().rfind('/') + 1);
    EXPECT_EQ(name, file.substr(0, MAXCOMLEN)) << "names come from the executable, up to 16 characters";
    proc_rele(p);

    EXPECT_TRUE(proc_exists(getpid()));
    EXPECT_FALSE(proc_exists(0x3ffffff0));
    EXPECT_EQ(proc_find(0x3ffffff0), nullptr);
    EXPECT_EQ(proc_selfpid(), 0) << "an unmarked thread acts for the kernel";
    ThreadContext::ProcessScope scope(getpid());
    EXPECT_EQ(proc_pid(current_proc()), getpid());
}

TEST_F(LinuxProcessBackendTest, CopyinAndCopyoutReachTheCallingProcessesMemory)
{
    ThreadContext::ProcessScope scope(getpid());
    char source[] = "user bytes";
    char kernel[sizeof source] = {};
    ASSERT_EQ(copyin(reinterpret_cast<user_addr_t>(source), kernel, sizeof source), 0);
    EXPECT_STREQ(kernel, "user bytes");
    char target[8] = {};
    ASSERT_EQ(copyout("written", reinterpret_cast<user_addr_t>(target), 8), 0);
    EXPECT_STREQ(target, "written");
    EXPECT_EQ(copyin(0, kernel, 4), kEFAULT);
    EXPECT_EQ(copyout(kernel, 8, 4), kEFAULT);
}

TEST_F(LinuxProcessBackendTest, ChildExitArrivesThroughItsPidfd)
{
    std::mutex mutex;
    std::condition_variable changed;
    std::set<pid_t> exited;
    const int handler = ProcessEvents::addExitHandler([&](pid_t pid) {
        std::lock_guard lock(mutex);
        exited.insert(pid);
        changed.notify_all();
    });
    const pid_t child = forkWaitingChild();
    ASSERT_GT(child, 0);
    proc_t p = proc_find(child);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(proc_ppid(p), getpid());
    ASSERT_TRUE(backend.watchExit(child));
    EXPECT_TRUE(proc_exists(child)) << "a running process that is known";
    release();
    {
        std::unique_lock lock(mutex);
        changed.wait(lock, [&] { return exited.count(child) == 1; });
    }
    EXPECT_EQ(proc_exiting(p), 1) << "a held process object reports its end";
    proc_rele(p);
    EXPECT_FALSE(proc_exists(child)) << "a zombie is not a running process";
    int status = 0;
    EXPECT_EQ(waitpid(child, &status, 0), child);
    EXPECT_FALSE(proc_exists(child)) << "reaped";
    EXPECT_EQ(proc_find(child), nullptr);
    EXPECT_FALSE(backend.watchExit(child));
    ProcessEvents::removeExitHandler(handler);
}

struct ExecRecord {
    std::mutex mutex;
    std::condition_variable changed;
    std::set<std::pair<pid_t, std::string>> execs;
    std::vector<pid_t> order; // of the processes as the listener saw them
};

int recordExec(kauth_cred_t, void* idata, kauth_action_t action, uintptr_t arg0, uintptr_t arg1, uintptr_t, uintptr_t)
{
    if (!(action & KAUTH_VNODE_EXECUTE))
        return KAUTH_RESULT_DEFER;
    auto* record = static_cast<ExecRecord*>(idata);
    char path[MAXPATHLEN] = {};
    int length = sizeof path;
    vn_getpath(reinterpret_cast<vnode_t>(arg1), path, &length);
    std::lock_guard lock(record->mutex);
    const pid_t pid = proc_pid(vfs_context_proc(reinterpret_cast<vfs_context_t>(arg0)));
    record->execs.emplace(pid, path);
    record->order.push_back(pid);
    record->changed.notify_all();
    return KAUTH_RESULT_DEFER;
}

// /bin/cat started with its input and output on pipes: `in` is written to it, `out` reads what it echoes. With
// a `gate` (a pipe), the child executes cat only once the gate's write end is closed.
struct Cat {
    pid_t pid = -1;
    int in = -1, out = -1;
};
Cat startCat(const int* gate = nullptr)
{
    int input[2], output[2];
    if (pipe(input) != 0 || pipe(output) != 0)
        return {};
    char catPath[] = "/bin/cat";
    const pid_t child = fork();
    if (child == 0) {
        if (gate) {
            close(gate[1]);
            char c;
            if (read(gate[0], &c, 1) != 0)
                _exit(1);
        }
        dup2(input[0], 0);
        dup2(output[1], 1);
        for (int fd : {input[0], input[1], output[0], output[1]})
            close(fd);
        char* argv[] = {catPath, nullptr};
        execv(catPath, argv);
        _exit(127);
    }
    close(input[0]);
    close(output[1]);
    return {child, input[1], output[0]};
}

// /bin/cat started as startCat does, by a child that `backend` has looked up before its exec (so that it follows
// the child's execs).
Cat startFollowedCat(LinuxProcessBackend& backend)
{
    int gate[2];
    if (pipe2(gate, O_CLOEXEC) != 0)
        return {};
    const Cat cat = startCat(gate);
    close(gate[0]);
    if (cat.pid > 0)
        proc_rele(backend.find(cat.pid));
    close(gate[1]);
    return cat;
}

// Whether cat echoes a byte written to it: once it does, it runs.
bool catEchoes(const Cat& cat)
{
    char echoed = 0;
    return write(cat.in, "x", 1) == 1 && read(cat.out, &echoed, 1) == 1;
}

// Ends cat by closing its input and waits for it.
void endCat(const Cat& cat)
{
    close(cat.in);
    close(cat.out);
    int status = 0;
    EXPECT_EQ(waitpid(cat.pid, &status, 0), cat.pid);
}

// Whether the listeners saw `pid` execute cat (the record's lock held).
bool catExecSeen(const ExecRecord& record, pid_t pid)
{
    for (const auto& [p, path] : record.execs)
        if (p == pid && path.find("cat") != std::string::npos)
            return true;
    return false;
}

// Process events of `source` (the default choice: None) told to `backend` for as long as this lives, and what
// the vnode listeners see meanwhile; `error` says why the source could not be had (the test skips).
class EventsSeen {
public:
    EventsSeen(LinuxProcessBackend& backend, ProcConnector::Source source)
        : m_backend(backend)
        , connector(backend)
        , error(connector.start(source))
    {
        if (error)
            return;
        m_listener = kauth_listen_scope(KAUTH_SCOPE_VNODE, &recordExec, &record);
        backend.setEventQueue(&connector);
    }
    ~EventsSeen()
    {
        if (error)
            return;
        m_backend.setEventQueue(nullptr);
        kauth_unlisten_scope(m_listener);
        connector.stop();
    }
    bool seenExec(pid_t pid)
    {
        std::lock_guard lock(record.mutex);
        return catExecSeen(record, pid);
    }

private:
    LinuxProcessBackend& m_backend;
    kauth_listener_t m_listener = nullptr;

public:
    ProcConnector connector;
    const int error;
    ExecRecord record;
};

// An observed exec of a process that has been looked up runs the vnode listeners for it; that of a process
// nobody has looked up reads nothing and tells nobody (it concerns no record).
TEST_F(LinuxProcessBackendTest, ObservedExecRunsTheVnodeListenersForAProcessLookedUp)
{
    ExecRecord record;
    kauth_listener_t listener = kauth_listen_scope(KAUTH_SCOPE_VNODE, &recordExec, &record);
    EXPECT_EQ(backend.execObserved(getpid()), 0);
    EXPECT_EQ(backend.known(getpid()), nullptr) << "nothing read";
    {
        std::lock_guard lock(record.mutex);
        EXPECT_TRUE(record.execs.empty());
    }
    proc_rele(proc_find(getpid()));
    EXPECT_EQ(backend.execObserved(getpid()), KAUTH_RESULT_DEFER);
    EXPECT_EQ(backend.execObserved(0x3ffffff0), -1);
    kauth_unlisten_scope(listener);
    std::lock_guard lock(record.mutex);
    EXPECT_EQ(record.execs, (std::set<std::pair<pid_t, std::string>>{{getpid(), ownExecutable()}}));
}

TEST_F(LinuxProcessBackendTest, TheCurrentProcessOutlivesAnExecObservedDuringTheCall)
{
    // A call holds current_proc() without a reference; an exec observed meanwhile makes the backend read the
    // process afresh and drop what it held.
    ThreadContext::ProcessScope scope(getpid());
    proc_t during = current_proc();
    ASSERT_NE(during, nullptr);
    EXPECT_EQ(backend.execObserved(getpid()), KAUTH_RESULT_DEFER);
    EXPECT_EQ(proc_pid(during), getpid());
    char name[MAXCOMLEN + 1] = {};
    during->name(name, sizeof name);
    EXPECT_NE(name[0], 0);
    EXPECT_EQ(current_proc(), during); // the same for the rest of the call
    ThreadContext::ProcessScope next(getpid());
    proc_t after = proc_find(getpid());
    EXPECT_EQ(current_proc(), after); // a new call sees what the backend read last
    proc_rele(after);
}

// Without exec events (no proc connector here, or its events lost), a process looked up after an exec is the
// program it runs now, and the listeners learn of the exec before the process's call is decided: at the
// look-up when the thread acts for that process, at the next synchronization for any other.
TEST_F(LinuxProcessBackendTest, AnExecNobodyToldOfIsFoundAtTheNextLookUp)
{
    ExecRecord record;
    kauth_listener_t listener = kauth_listen_scope(KAUTH_SCOPE_VNODE, &recordExec, &record);
    for (const bool actingForIt : {true, false}) {
        SCOPED_TRACE(actingForIt ? "the process the thread acts for" : "another process");
        int gate[2];
        ASSERT_EQ(pipe2(gate, O_CLOEXEC), 0);
        const Cat cat = startCat(gate);
        close(gate[0]);
        ASSERT_GT(cat.pid, 0);
        proc_t before = proc_find(cat.pid);
        ASSERT_NE(before, nullptr);
        EXPECT_EQ(static_cast<LinuxProcess*>(before)->executablePath(), ownExecutable());
        proc_rele(before);

        close(gate[1]); // the child executes cat, which echoes once it runs
        ASSERT_TRUE(catEchoes(cat));
        synchronizeProcessEvents(); // as a driver does before it serves a call
        {
            std::optional<ThreadContext::ProcessScope> scope;
            if (actingForIt)
                scope.emplace(cat.pid);
            proc_t after = proc_find(cat.pid);
            ASSERT_NE(after, nullptr);
            const std::string path = static_cast<LinuxProcess*>(after)->executablePath();
            EXPECT_NE(path.find("cat"), std::string::npos) << path;
            char name[MAXCOMLEN + 1] = {};
            after->name(name, sizeof name);
            EXPECT_STREQ(name, "cat");
            proc_rele(after);
            std::lock_guard lock(record.mutex);
            EXPECT_EQ(catExecSeen(record, cat.pid), actingForIt);
        }
        synchronizeProcessEvents();
        {
            std::lock_guard lock(record.mutex);
            EXPECT_TRUE(catExecSeen(record, cat.pid));
        }
        endCat(cat);
    }
    kauth_unlisten_scope(listener);
}

TEST_P(ProcessEventSources, CatchingUpAppliesEveryExecThatHasHappened)
{
    EventsSeen events(backend, GetParam());
    if (events.error)
        GTEST_SKIP() << sourceName(GetParam()) << " is not available here: " << std::strerror(events.error);

    // Once cat echoes a byte it runs: its exec was queued before, and catching up must have applied it.
    const Cat cat = startFollowedCat(backend);
    ASSERT_GT(cat.pid, 0);
    ASSERT_TRUE(catEchoes(cat));
    synchronizeProcessEvents();
    EXPECT_TRUE(events.seenExec(cat.pid));
    endCat(cat);
}

// Within calls that begin by applying their process's queued events, a caller found alive and unchanged once
// is not asked again: its exec and its end must still reach its next call, through those events.
TEST_P(ProcessEventSources, ACallerTrustedBetweenEventsStillFollowsItsExecAndItsEnd)
{
    EventsSeen events(backend, GetParam());
    if (events.error)
        GTEST_SKIP() << sourceName(GetParam()) << " is not available here: " << std::strerror(events.error);
    int gate[2];
    ASSERT_EQ(pipe2(gate, O_CLOEXEC), 0);
    const Cat cat = startCat(gate);
    close(gate[0]);
    ASSERT_GT(cat.pid, 0);
    auto callFinds = [&](pid_t pid) {
        synchronizeProcessEvents(pid); // each call begins so
        ThreadContext::ProcessScope scope(pid);
        proc_t p = proc_find(pid);
        const std::string path = p ? static_cast<LinuxProcess*>(p)->executablePath() : std::string();
        proc_rele(p);
        return p ? path : std::string("(none)");
    };
    for (int call = 0; call < 3; ++call) // read, found unchanged, then trusted
        EXPECT_EQ(callFinds(cat.pid), ownExecutable());

    close(gate[1]); // the child executes cat
    ASSERT_TRUE(catEchoes(cat));
    EXPECT_NE(callFinds(cat.pid).find("cat"), std::string::npos);
    EXPECT_TRUE(events.seenExec(cat.pid));
    EXPECT_NE(callFinds(cat.pid).find("cat"), std::string::npos); // trusted again as cat

    // Lost events: nothing is trusted until it has been asked again.
    backend.eventsLost();
    EXPECT_NE(callFinds(cat.pid).find("cat"), std::string::npos);

    endCat(cat);
    EXPECT_EQ(callFinds(cat.pid), "(none)"); // its end was queued before its pid could be looked up again
}

// Without process events, a call's own look-up of its process (which asks its pidfd) is what vouches for it:
// later questions of the same call are answered from that, and a new call asks again.
TEST_F(LinuxProcessBackendTest, ACallersLifeIsAskedOncePerCallWithoutEvents)
{
    const Cat cat = startCat();
    ASSERT_GT(cat.pid, 0);
    ASSERT_TRUE(catEchoes(cat));
    for (int call = 0; call < 3; ++call) {
        synchronizeProcessEvents(cat.pid);
        ThreadContext::ProcessScope scope(cat.pid);
        proc_rele(proc_find(cat.pid));
        EXPECT_TRUE(proc_exists(cat.pid));
    }
    {
        // A call whose process ends while it is held (asleep): its end is seen after the sleep.
        synchronizeProcessEvents(cat.pid);
        ThreadContext::ProcessScope scope(cat.pid);
        proc_rele(proc_find(cat.pid));
        close(cat.in);
        siginfo_t info{};
        ASSERT_EQ(waitid(P_PID, id_t(cat.pid), &info, WEXITED | WNOWAIT), 0); // ended, not reaped
        int channel = 0;
        msleep1(&channel, nullptr, 0, "held", mach_absolute_time()); // a sleep (its deadline has passed already)
        EXPECT_FALSE(proc_exists(cat.pid)) << "what the call found before it slept vouches for nothing now";
    }
    {
        synchronizeProcessEvents(cat.pid); // a new call, before any look-up of its process
        ThreadContext::ProcessScope scope(cat.pid);
        EXPECT_FALSE(proc_exists(cat.pid)) << "what an earlier call found vouches for nothing now";
    }
    {
        synchronizeProcessEvents(cat.pid);
        ThreadContext::ProcessScope scope(cat.pid);
        proc_rele(proc_find(cat.pid));
        EXPECT_FALSE(proc_exists(cat.pid));
    }
    close(cat.out);
    int status = 0;
    EXPECT_EQ(waitpid(cat.pid, &status, 0), cat.pid);
}

// A call that has found its process alive through something only that process answers (the owner check of
// the system-wide driver reads a descriptor through the record's process directory) tells the backend, whose
// look-ups in that call then do not ask the pidfd again; after a sleep, or in the next call, they do.
TEST_F(LinuxProcessBackendTest, ARecordFoundAliveInACallIsNotAskedAgainUntilTheCallSleeps)
{
    const Cat cat = startCat();
    ASSERT_GT(cat.pid, 0);
    ASSERT_TRUE(catEchoes(cat));
    {
        synchronizeProcessEvents(cat.pid);
        ThreadContext::ProcessScope scope(cat.pid);
        proc_rele(proc_find(cat.pid)); // read
    }
    proc_t record = proc_find_known(cat.pid);
    ASSERT_NE(record, nullptr);
    close(cat.in);
    siginfo_t info{};
    ASSERT_EQ(waitid(P_PID, id_t(cat.pid), &info, WEXITED | WNOWAIT), 0); // ended, not reaped
    {
        synchronizeProcessEvents(cat.pid);
        processFoundAliveInCall(record); // as if found alive just before it ended
        ThreadContext::ProcessScope scope(cat.pid);
        proc_t p = proc_find(cat.pid);
        EXPECT_EQ(p, record) << "found alive in this call: its pidfd is not asked";
        proc_rele(p);
        int channel = 0;
        msleep1(&channel, nullptr, 0, "held", mach_absolute_time());
        EXPECT_EQ(proc_find(cat.pid), nullptr) << "after a sleep the pidfd is asked, and tells of the end";
    }
    {
        synchronizeProcessEvents(cat.pid);
        ThreadContext::ProcessScope scope(cat.pid);
        EXPECT_EQ(proc_find(cat.pid), nullptr);
    }
    proc_rele(record);
    close(cat.out);
    int status = 0;
    EXPECT_EQ(waitpid(cat.pid, &status, 0), cat.pid);
}

// The caller of a call that began by applying its own queued events is alive for that call without its pidfd
// being asked (the call was found valid after those events). That answer is the call's alone: a thread that
// applied another process's events, or events lost since, ask again, and the caller's end reaches its next
// call through the events.
TEST_F(LinuxProcessBackendTest, ACallersLifeIsTakenFromItsCallOnlyWhileItsEventsVouchForIt)
{
    ProcConnector connector(backend);
    if (const int error = connector.start())
        GTEST_SKIP() << "the proc connector is not available here: " << std::strerror(error);
    backend.setEventQueue(&connector);
    const Cat cat = startCat();
    ASSERT_GT(cat.pid, 0);
    ASSERT_TRUE(catEchoes(cat));
    auto existsInCall = [&](pid_t drainedFor, pid_t caller) {
        synchronizeProcessEvents(drainedFor); // each call begins so
        ThreadContext::ProcessScope scope(caller);
        proc_rele(proc_find(caller)); // the call's own look-up of its process
        return proc_exists(caller);
    };
    for (int call = 0; call < 3; ++call) // read, found unchanged, then trusted
        EXPECT_TRUE(existsInCall(cat.pid, cat.pid));

    // Ended but not reaped (a zombie, its pid not free yet): its exit event is queued, not yet applied.
    close(cat.in);
    siginfo_t info{};
    ASSERT_EQ(waitid(P_PID, id_t(cat.pid), &info, WEXITED | WNOWAIT), 0);
    EXPECT_FALSE(existsInCall(getpid(), cat.pid)) << "events of another process vouch for nothing";
    backend.eventsLost();
    {
        ThreadContext::ProcessScope scope(cat.pid);
        EXPECT_FALSE(proc_exists(cat.pid)) << "events lost since the call began";
    }
    EXPECT_FALSE(existsInCall(cat.pid, cat.pid)) << "its end was queued before this call";
    close(cat.out);
    int status = 0;
    EXPECT_EQ(waitpid(cat.pid, &status, 0), cat.pid);
    backend.setEventQueue(nullptr);
    connector.stop();
}

// A call applies its own process's events and leaves the others' to the queue's thread; a full catch-up
// applies those too.
TEST_F(LinuxProcessBackendTest, ACallCatchesUpWithItsOwnProcessAndOthersFollow)
{
    EventsSeen events(backend, ProcConnector::Source::None);
    if (events.error)
        GTEST_SKIP() << "no process events here: " << std::strerror(events.error);
    const Cat caller = startFollowedCat(backend);
    const Cat other = startFollowedCat(backend);
    ASSERT_GT(caller.pid, 0);
    ASSERT_GT(other.pid, 0);
    ASSERT_TRUE(catEchoes(caller));
    ASSERT_TRUE(catEchoes(other));
    synchronizeProcessEvents(caller.pid);
    EXPECT_TRUE(events.seenExec(caller.pid)); // before the call goes on, on this thread
    synchronizeProcessEvents();
    EXPECT_TRUE(events.seenExec(other.pid));
    endCat(other); // first: it was forked holding the caller's pipes
    endCat(caller);
}

// The execs of a machine's other programs cost nothing: a process nobody has looked up is not read when it
// execs. At its first call its ancestors are announced, the oldest first (a program's record names the
// application among its ancestors responsible for it), and then not again.
TEST_F(LinuxProcessBackendTest, AnExecNobodyLookedUpIsNotReadAndAFirstCallAnnouncesItsAncestors)
{
    EventsSeen events(backend, ProcConnector::Source::None);
    if (events.error)
        GTEST_SKIP() << "no process events here: " << std::strerror(events.error);
    ExecRecord& record = events.record;
    const Cat cat = startCat();
    ASSERT_GT(cat.pid, 0);
    ASSERT_TRUE(catEchoes(cat)); // its exec was queued before
    synchronizeProcessEvents();
    EXPECT_EQ(backend.known(cat.pid), nullptr) << "nothing read";
    {
        std::lock_guard lock(record.mutex);
        EXPECT_TRUE(record.execs.empty());
    }
    synchronizeProcessEvents(cat.pid); // its first call
    std::vector<pid_t> announced;
    {
        std::lock_guard lock(record.mutex);
        announced = record.order;
    }
    EXPECT_EQ(std::count(announced.begin(), announced.end(), cat.pid), 0) << "its own record is made on demand";
    ASSERT_FALSE(announced.empty());
    EXPECT_EQ(announced.back(), getpid()) << "its parent, announced last";
    if (getppid() > 1) {
        ASSERT_GE(announced.size(), 2u);
        EXPECT_EQ(announced[announced.size() - 2], getppid()) << "its grandparent before";
    }
    proc_t p = backend.known(cat.pid);
    EXPECT_NE(p, nullptr) << "read for its call";
    proc_rele(p);
    synchronizeProcessEvents(cat.pid);
    {
        std::lock_guard lock(record.mutex);
        EXPECT_EQ(record.order.size(), announced.size()) << "announced once";
    }
    endCat(cat);
}

// A program started by a process of the lineage (one that has made a call, or an ancestor of one) is read at
// its exec, before its first call, where the events come from the BPF source (which follows it by itself).
TEST_F(LinuxProcessBackendTest, AProgramStartedByTheLineageIsReadAtItsExec)
{
    EventsSeen events(backend, ProcConnector::Source::Bpf);
    if (events.error)
        GTEST_SKIP() << "the BPF source is not available here: " << std::strerror(events.error);
    const Cat before = startCat(); // started before this process is of the lineage: not read
    ASSERT_TRUE(catEchoes(before));
    synchronizeProcessEvents();
    EXPECT_EQ(backend.known(before.pid), nullptr);
    synchronizeProcessEvents(before.pid); // its first call: this process (its parent) joins the lineage
    const Cat after = startCat();
    ASSERT_TRUE(catEchoes(after));
    synchronizeProcessEvents();
    proc_t p = backend.known(after.pid);
    EXPECT_NE(p, nullptr) << "read at its exec";
    proc_rele(p);
    EXPECT_TRUE(events.seenExec(after.pid));
    endCat(after);
    endCat(before);
}

// A supervised process reports each exec as it starts: its calls read the process events only from then until
// an exec (or its end) of that time or later has been seen. An event of before is an earlier exec's (the new
// program may start the next one before the events are read), and an exec that failed settles nothing.
TEST_F(LinuxProcessBackendTest, AStartedExecIsPendingUntilAnEventOfItsTimeOrLater)
{
    constexpr pid_t kPid = 0x3ffffff0; // no such process: nothing to read afresh
    const auto now = [] {
        return uint64_t(std::chrono::duration_cast<std::chrono::nanoseconds>(
                            std::chrono::steady_clock::now().time_since_epoch())
                            .count());
    };
    EXPECT_FALSE(backend.execPending(kPid));
    const uint64_t before = now();
    backend.execStarting(kPid);
    EXPECT_TRUE(backend.execPending(kPid));
    backend.execObserved(kPid, before); // the exec of an earlier start
    EXPECT_TRUE(backend.execPending(kPid));
    backend.execObserved(kPid, now());
    EXPECT_FALSE(backend.execPending(kPid));

    backend.execStarting(kPid); // a failed exec, then another that is performed
    backend.execStarting(kPid);
    backend.execObserved(kPid, now());
    EXPECT_FALSE(backend.execPending(kPid));

    const uint64_t earlierEnd = now();
    backend.execStarting(kPid); // by a later process of the same pid
    backend.exitObserved(kPid, earlierEnd);
    EXPECT_TRUE(backend.execPending(kPid));
    backend.exitObserved(kPid, now());
    EXPECT_FALSE(backend.execPending(kPid));
}

// The call of a supervised process drains its events only while an exec of it is pending, and says so; without
// a queue of events nothing vouches for the caller's record, and it is asked as before.
TEST_F(LinuxProcessBackendTest, ASupervisedCallDrainsOnlyWhileAnExecIsPending)
{
    const pid_t self = getpid();
    EXPECT_TRUE(backend.synchronizeForSupervised(self)) << "no queue: the record is checked at look-up";
    ProcConnector connector(backend);
    if (const int error = connector.start())
        GTEST_SKIP() << "the proc connector is not available here: " << std::strerror(error);
    backend.setEventQueue(&connector);
    EXPECT_FALSE(backend.synchronizeForSupervised(self));
    backend.execStarting(self);
    EXPECT_TRUE(backend.synchronizeForSupervised(self));
    backend.execObserved(self, UINT64_MAX); // seen: the record has been read afresh
    EXPECT_FALSE(backend.synchronizeForSupervised(self));
    backend.setEventQueue(nullptr);
    connector.stop();
}

TEST_P(ProcessEventSources, ReportsExecAndExitWhenPermitted)
{
    ProcConnector connector(backend);
    if (const int error = connector.start(GetParam()))
        GTEST_SKIP() << sourceName(GetParam()) << " is not available here: " << std::strerror(error);
    ExecRecord record;
    kauth_listener_t listener = kauth_listen_scope(KAUTH_SCOPE_VNODE, &recordExec, &record);
    std::mutex mutex;
    std::condition_variable changed;
    std::set<pid_t> exited;
    const int handler = ProcessEvents::addExitHandler([&](pid_t pid) {
        std::lock_guard lock(mutex);
        exited.insert(pid);
        changed.notify_all();
    });

    // The child runs cat on a pipe, so it is still there when its exec is read; closing the pipe ends it.
    backend.setEventQueue(&connector); // which tells the queue the processes the backend follows
    const Cat cat = startFollowedCat(backend);
    ASSERT_GT(cat.pid, 0);
    const pid_t child = cat.pid;
    close(cat.out);
    {
        std::unique_lock lock(record.mutex);
        record.changed.wait(lock, [&] { return catExecSeen(record, child); });
    }
    close(cat.in);
    {
        std::unique_lock lock(mutex);
        changed.wait(lock, [&] { return exited.count(child) == 1; });
    }
    int status = 0;
    EXPECT_EQ(waitpid(child, &status, 0), child);
    ProcessEvents::removeExitHandler(handler);
    backend.setEventQueue(nullptr);
    kauth_unlisten_scope(listener);
    connector.stop();
}

} // namespace
