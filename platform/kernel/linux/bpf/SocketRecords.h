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

// One call that sends a first packet (a connect, or a sendmsg of an unconnected datagram socket): who made it
// and where it went.
struct fw_call_record {
    __u32 tgid;
    __u32 tid;
    __u64 start;
    __u64 exec_seq;  // execs counted at the call
    __u64 at;        // when (monotonic clock, ns): of two records that could stand for a datagram, the later
    __u32 uid;       // the caller's credentials at the call
    __u32 gid;
    __u32 address[4]; // the destination as the call named it (network order; IPv4 as ::ffff:a.b.c.d)
    __u16 port;       // network order
    __u16 padding16;
    __u32 padding32;
};

// A sendmsg record's key: the socket's cookie and the destination, as in the record.
struct fw_send_key {
    __u64 cookie;
    __u32 address[4];
    __u16 port;
    __u16 padding16;
    __u32 padding32;
};

// Execs are counted from the recorder's load; each process keeps the count of its latest exec in its task
// storage (fw_execs, looked up by a pidfd of the process; none while it has not exec'ed since the load).

#define FW_SOCKET_RECORDS 65536
#define FW_CALL_RECORDS 65536
