#pragma once
// What the socket recorder (SocketRecords.bpf.c) keeps, shared by the BPF object and the host that reads its
// maps. Plain C types of fixed size: the BPF side compiles this as C, the host as C++.

#include <linux/types.h>

// One socket, by its cookie (the one sock_diag reports): who made it.
struct fw_socket_record {
    __u32 tgid;      // the process
    __u32 tid;       // the thread that called socket()
    __u64 start;     // the process's start (boot clock, ns), which tells it from a later process of its pid
    __u64 exec_seq;  // execs counted when the socket was made: a later exec of the process has a higher count
};

// Execs are counted from the recorder's load; each process keeps the count of its latest exec in its task
// storage (fw_execs, looked up by a pidfd of the process; none while it has not exec'ed since the load).

#define FW_SOCKET_RECORDS 65536
