#pragma once
// Who made a socket, and who made the call that sends its first packet, recorded by the kernel at the time: a
// small BPF object (bpf/SocketRecords.bpf.c, built with the library) attached to the root of the cgroup v2
// hierarchy keeps, for each IPv4 / IPv6 socket of the loader's network namespace and by the socket's cookie
// (the one sock_diag reports), its maker (from sock_create until the socket is released), the caller of its
// latest connect (TCP, TCP fast open, a datagram socket's connection) and, per destination, the caller of its
// latest sendmsg of a datagram without a connection. Each names the process and thread, the process's start
// time and the execs counted until then; every exec stores its count in the process's task storage before it
// changes anything of the process. A record is only a hint: the reader checks that its process is still the
// one that made the socket or the call (SocketOwners, SocketCaller).
//
// Loading needs root (CAP_BPF, CAP_PERFMON, CAP_NET_ADMIN), a kernel with BTF and a hook at the start of an
// exec (the sched_prepare_exec tracepoint, Linux 6.10, or the entry of begin_new_exec). Where no cgroup v2
// hierarchy is mounted (a fresh /sys, as under `ip netns exec`), the recorder mounts one nobody else sees and
// attaches through it; where something is missing start() says why. Everything is detached when the recorder
// is destroyed (or its process ends).

#include <cstdint>
#include <memory>
#include <string>
#include <sys/socket.h>
#include <sys/types.h>

struct bpf_object;
struct bpf_link;

namespace KPI {

class SocketRecorder {
public:
    struct Record {
        pid_t pid = -1;        // the process that made the socket (or the call)
        pid_t thread = -1;     // its thread that did
        uint64_t start = 0;    // the process's start, in clock ticks since boot (as /proc/<pid>/stat says)
        uint64_t execSeq = 0;  // execs counted then
    };
    // A call that sends a first packet.
    struct Call : Record {
        uint64_t at = 0;   // when (monotonic clock, ns)
        uid_t uid = 0;     // the caller's credentials at the call
        gid_t gid = 0;
    };

    // Loads the object and attaches it; null with `why` filled when it cannot be. `how` (may be null) tells
    // what was done beyond the usual (a cgroup v2 mount of its own).
    static std::unique_ptr<SocketRecorder> start(std::string* why, std::string* how = nullptr);
    ~SocketRecorder();
    SocketRecorder(const SocketRecorder&) = delete;
    SocketRecorder& operator=(const SocketRecorder&) = delete;

    // The record of the socket of `cookie`; false when there is none (made before the recorder, in another
    // network namespace, or pushed out of the table).
    bool find(uint64_t cookie, Record* out) const;
    // The call that sent the first packet of the socket of `cookie` (IPPROTO_TCP: its latest connect; a
    // datagram protocol: the latest call to `destination`, its sendmsg to that address or its connection to it,
    // whichever came later); false when none is recorded.
    bool findCall(uint64_t cookie, int protocol, const ::sockaddr* destination, Call* out) const;
    // Whether the process that `pidfd` names has exec'ed since `record` was made; true too when that cannot be
    // told (the process has been reaped: its task storage is gone with it).
    bool execedSince(int pidfd, const Record& record) const;

private:
    SocketRecorder() = default;

    bpf_object* m_object = nullptr;
    bpf_link* m_links[7] = {};
    int m_sockets = -1;
    int m_connects = -1;
    int m_sends = -1;
    int m_execs = -1;
};

} // namespace KPI
