#pragma once
// Which process made a socket, recorded by the kernel when the socket was made: a small BPF object
// (bpf/SocketRecords.bpf.c, built with the library) attached to the root of the cgroup v2 hierarchy keeps, for
// each IPv4 / IPv6 socket of the loader's network namespace, its creator's process and thread ids, the
// process's start time and the execs counted until then, by the socket's cookie (the one sock_diag reports),
// and forgets it when the socket is released (a bounded LRU table besides). A record is only a hint: the
// reader checks that its process is still the one that made the socket (SocketOwners).
//
// Loading needs root (CAP_BPF, CAP_PERFMON, CAP_NET_ADMIN), a kernel with BTF and a mounted cgroup v2
// hierarchy; where any is missing start() says why and the owner search does without. Everything is detached
// when the recorder is destroyed (or its process ends).

#include <cstdint>
#include <memory>
#include <string>
#include <sys/types.h>

struct bpf_object;
struct bpf_link;

namespace KPI {

class SocketRecorder {
public:
    struct Record {
        pid_t pid = -1;        // the process that made the socket
        pid_t thread = -1;     // its thread that called socket()
        uint64_t start = 0;    // the process's start, in clock ticks since boot (as /proc/<pid>/stat says)
        uint64_t execSeq = 0;  // execs counted when the socket was made
    };

    // Loads the object and attaches it; null with `why` filled when it cannot be.
    static std::unique_ptr<SocketRecorder> start(std::string* why);
    ~SocketRecorder();
    SocketRecorder(const SocketRecorder&) = delete;
    SocketRecorder& operator=(const SocketRecorder&) = delete;

    // The record of the socket of `cookie`; false when there is none (made before the recorder, in another
    // network namespace, or pushed out of the table).
    bool find(uint64_t cookie, Record* out) const;
    // Whether the process that `pidfd` names has exec'ed since `record` was made (true too when that cannot be
    // told). A process that has ended has no exec to tell: the check of its descriptors refuses it.
    bool execedSince(int pidfd, const Record& record) const;

private:
    SocketRecorder() = default;

    bpf_object* m_object = nullptr;
    bpf_link* m_links[3] = {};
    int m_sockets = -1;
    int m_execs = -1;
};

} // namespace KPI
