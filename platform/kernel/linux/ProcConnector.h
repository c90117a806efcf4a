#pragma once
// The kernel's process events: execs and exits of the host's processes, reported to a LinuxProcessBackend from
// a thread of its own. They come, by preference, from a small BPF object (bpf/ProcessEvents.bpf.c: the exec and
// exit tracepoints, CAP_BPF and CAP_PERFMON, any namespace) that reports only the processes the backend follows
// (follow()), so that the machine's other execs wake nobody; else from the process-event connector (netlink),
// which needs CAP_NET_ADMIN and reports every process's, only to the initial network namespace; else from the
// perf task events of every CPU (a ring per CPU: the new name an exec gives, exits), which need CAP_PERFMON and
// report every process's in any namespace. Without any start() fails with the connector's Linux errno (EPERM,
// ECONNREFUSED outside the initial network namespace), and the backend still works without exec events.
//
// The kernel records an event before the process goes on, so a thread that serves a call of a process can
// first apply whatever is recorded (catchUp): every event is applied once, and the events of one process in
// their order, whichever thread reads them (perf's rings, one per CPU, are read into one backlog in the order
// of their times). A call needs only its own process's events (catchUpWith): the others it finds are left to
// the connector's thread, so that a busy machine's execs do not hold the call. Reading the rings is a look at
// memory the kernel shares, no system call: a call's catch-up costs nothing when nothing happened. Execs wake
// the thread at once (their rings hold nothing else), so that a program just started is known by its first
// call, as with the connector; a ring of forks and exits wakes it only once a quarter full, so the thread also
// looks every 100 ms: nobody's events wait longer.

#include <atomic>
#include <condition_variable>
#include <deque>
#include <utility>
#include <cstddef>
#include <cstdint>
#include <sys/types.h>
#include <mutex>
#include <optional>
#include <thread>
#include <linux/filter.h>
#include <vector>

struct bpf_link;
struct bpf_object;
struct ring_buffer;

namespace KPI {

class LinuxProcessBackend;

class ProcConnector {
public:
    explicit ProcConnector(LinuxProcessBackend& backend);
    ~ProcConnector(); // stops

    enum class Source { None, Connector, PerfRings, Bpf };
    // 0, or the Linux errno why no source can be used (the connector's, when none can). `only` takes that
    // source or none; by default the BPF source, else the connector, else perf's rings.
    int start(Source only = Source::None);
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
    // What one record of a perf task-event ring reports (its type and attributes as start() asks for them:
    // the thread ids and the time of each record, on the monotonic clock): the exec or the exit of a main
    // thread; `lost` is set for the kernel's record of records it had no room for. Anything else, and a record
    // cut short, reports nothing. The record may lie at any address.
    static std::optional<Event> decodeRecord(const void* record, size_t length, bool* lost);
    // What one record of the BPF source's ring reports: an exec or exit of a pid the kernel can give; anything
    // else, and a record cut short, reports nothing. The record may lie at any address.
    static std::optional<Event> decodeBpfRecord(const void* record, size_t length);
    // Which source start() took: the BPF source, the connector, perf's rings, or none.
    Source source() const;
    // The events of `pid` are wanted from now on (the BPF source reports only those; the others report every
    // process's anyway). Safe to call at any time, from any thread, while this object exists.
    void follow(pid_t pid);
    // The programs `pid` starts are wanted from their exec on (the BPF source follows them itself: a program
    // started from a shell, a launcher or any program that has made calls is read before its first call).
    void followChildren(pid_t pid);
    // Whether the BPF source follows `pid` (having begun to itself, at its exec); false for the other sources.
    bool follows(pid_t pid) const;

private:
    struct Ring; // a CPU's perf ring: its descriptor and the memory the kernel shares
    int startConnector();
    int startRings();
    int startBpf();
    bool readBpf();
    static int bpfRecord(void* connector, void* record, size_t length);
    void closeSource();
    bool readRings();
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
    std::vector<Ring> m_rings;
    // The BPF source: its object and programs, its ring, and the maps it shares with this process (kept
    // mapped until this object goes: follow() may still be called after stop()).
    bpf_object* m_bpf = nullptr;
    bpf_link* m_bpfLinks[2] = {};
    ring_buffer* m_bpfRing = nullptr;
    std::atomic<uint64_t>* m_followed = nullptr;
    std::atomic<uint64_t>* m_lineage = nullptr;
    const volatile uint64_t* m_bpfLost = nullptr;
    uint64_t m_bpfLostSeen = 0;
    int m_stopPipe[2] = {-1, -1};
    std::thread m_thread;
};

} // namespace KPI
