// The socket recorder, for the sockets of one network namespace, by the socket's cookie (the one sock_diag
// reports):
// - which process made each IPv4 / IPv6 socket, from its creation until it is released, so that the owner of
//   a queued packet's socket (a listener, a receiver) is one map look-up instead of a search through every
//   process of its user;
// - which process made each call that sends a first packet, at the call: the latest connect of a socket (TCP,
//   TCP fast open's sendmsg, a UDP socket's connection), and the latest sendmsg of an unconnected datagram
//   socket to each destination. An outgoing first packet is decided for that caller, whoever holds the socket
//   by the time it is seen.
// Each record also says when the process started and how many execs the recorder had counted by then; every
// exec stores the count it takes in the process's task storage, before the exec can change anything of the
// process. The reader trusts a record only while its process is the one that started then and has not exec'ed
// since.
//
// Attached to the root of the cgroup v2 hierarchy (sock_create, sock_release, connect4/6, sendmsg4/6) and to
// the start of every exec (the sched_prepare_exec tracepoint, or the entry of begin_new_exec where the kernel
// has no such tracepoint; the loader chooses one).

#include <linux/bpf.h>
#include <bpf/bpf_core_read.h>
#include <bpf/bpf_endian.h>
#include <bpf/bpf_helpers.h>

#include "SocketRecords.h"

// Only the fields read here; their offsets come from the kernel's own type information at load.
struct task_struct {
    unsigned long long start_boottime;
    struct task_struct* group_leader;
} __attribute__((preserve_access_index));

// The network namespace whose sockets are recorded (the loader's), set before the object is loaded.
const volatile __u64 fw_netns_cookie = 0;

__u64 fw_exec_count = 0;

struct {
    __uint(type, BPF_MAP_TYPE_LRU_HASH);
    __uint(max_entries, FW_SOCKET_RECORDS);
    __type(key, __u64);
    __type(value, struct fw_socket_record);
} fw_sockets SEC(".maps");

// The latest connect of each socket, by cookie; released with the socket.
struct {
    __uint(type, BPF_MAP_TYPE_LRU_HASH);
    __uint(max_entries, FW_CALL_RECORDS);
    __type(key, __u64);
    __type(value, struct fw_call_record);
} fw_connects SEC(".maps");

// The latest sendmsg of each unconnected socket to each destination; bounded by the LRU (the kernel cannot
// tell the map which keys belong to a socket that is released).
struct {
    __uint(type, BPF_MAP_TYPE_LRU_HASH);
    __uint(max_entries, FW_CALL_RECORDS);
    __type(key, struct fw_send_key);
    __type(value, struct fw_call_record);
} fw_sends SEC(".maps");

struct {
    __uint(type, BPF_MAP_TYPE_TASK_STORAGE);
    __uint(map_flags, BPF_F_NO_PREALLOC);
    __type(key, int);
    __type(value, __u64);
} fw_execs SEC(".maps");

static __always_inline int recorded(struct bpf_sock* sk)
{
    return (sk->family == 2 /* AF_INET */ || sk->family == 10 /* AF_INET6 */) &&
           bpf_get_netns_cookie(sk) == fw_netns_cookie;
}

// The calling process, as the records keep it.
static __always_inline void identify(__u32* tgid, __u32* tid, __u64* start)
{
    const __u64 ids = bpf_get_current_pid_tgid();
    struct task_struct* task = (struct task_struct*)bpf_get_current_task();
    *tgid = (__u32)(ids >> 32);
    *tid = (__u32)ids;
    *start = BPF_CORE_READ(task, group_leader, start_boottime);
}

SEC("cgroup/sock_create")
int fw_socket_created(struct bpf_sock* sk)
{
    if (!recorded(sk))
        return 1;
    struct fw_socket_record record = {.exec_seq = *(volatile __u64*)&fw_exec_count};
    identify(&record.tgid, &record.tid, &record.start);
    const __u64 cookie = bpf_get_socket_cookie(sk);
    bpf_map_update_elem(&fw_sockets, &cookie, &record, BPF_ANY);
    return 1; // the socket is made either way: this only records
}

SEC("cgroup/sock_release")
int fw_socket_released(struct bpf_sock* sk)
{
    if (!recorded(sk))
        return 1;
    const __u64 cookie = bpf_get_socket_cookie(sk);
    bpf_map_delete_elem(&fw_sockets, &cookie);
    bpf_map_delete_elem(&fw_connects, &cookie);
    return 1;
}

// The caller of a connect or sendmsg; false for a call of another network namespace. Where it goes is filled
// in by the program of its family (each may read only its own family's address): an IPv4 address as the
// IPv4-mapped IPv6 one, so that a call on an IPv6 socket to a mapped address and the IPv4 packet it sends name
// the same destination.
static __always_inline int callRecord(struct bpf_sock_addr* call, struct fw_call_record* record)
{
    if (bpf_get_netns_cookie(call) != fw_netns_cookie)
        return 0;
    identify(&record->tgid, &record->tid, &record->start);
    record->exec_seq = *(volatile __u64*)&fw_exec_count;
    record->at = bpf_ktime_get_ns();
    const __u64 ids = bpf_get_current_uid_gid();
    record->uid = (__u32)ids;
    record->gid = (__u32)(ids >> 32);
    record->port = (__u16)call->user_port;
    return 1;
}

// Where the call goes, from the address of its own family (each program may read only that one's).
static __always_inline void toIPv4(struct bpf_sock_addr* call, struct fw_call_record* record)
{
    record->address[2] = bpf_htonl(0xffff);
    record->address[3] = call->user_ip4;
}

static __always_inline void toIPv6(struct bpf_sock_addr* call, struct fw_call_record* record)
{
    record->address[0] = call->user_ip6[0];
    record->address[1] = call->user_ip6[1];
    record->address[2] = call->user_ip6[2];
    record->address[3] = call->user_ip6[3];
}

static __always_inline void recordConnect(struct bpf_sock_addr* call, struct fw_call_record* record)
{
    const __u64 cookie = bpf_get_socket_cookie(call);
    bpf_map_update_elem(&fw_connects, &cookie, record, BPF_ANY);
}

static __always_inline void recordSend(struct bpf_sock_addr* call, struct fw_call_record* record)
{
    struct fw_send_key key = {.cookie = bpf_get_socket_cookie(call), .port = record->port};
    __builtin_memcpy(key.address, record->address, sizeof key.address);
    bpf_map_update_elem(&fw_sends, &key, record, BPF_ANY);
}

// Each returns 1: the call goes on either way, this only records.

// connect() of TCP (also sendmsg with MSG_FASTOPEN, which connects) and of datagram sockets.
SEC("cgroup/connect4")
int fw_connect4(struct bpf_sock_addr* call)
{
    struct fw_call_record record = {};
    if (callRecord(call, &record)) {
        toIPv4(call, &record);
        recordConnect(call, &record);
    }
    return 1;
}

SEC("cgroup/connect6")
int fw_connect6(struct bpf_sock_addr* call)
{
    struct fw_call_record record = {};
    if (callRecord(call, &record)) {
        toIPv6(call, &record);
        recordConnect(call, &record);
    }
    return 1;
}

// sendmsg() of a datagram with an address (an IPv4-mapped one on an IPv6 socket comes here too).
SEC("cgroup/sendmsg4")
int fw_sendmsg4(struct bpf_sock_addr* call)
{
    struct fw_call_record record = {};
    if (callRecord(call, &record)) {
        toIPv4(call, &record);
        recordSend(call, &record);
    }
    return 1;
}

SEC("cgroup/sendmsg6")
int fw_sendmsg6(struct bpf_sock_addr* call)
{
    struct fw_call_record record = {};
    if (callRecord(call, &record)) {
        toIPv6(call, &record);
        recordSend(call, &record);
    }
    return 1;
}

// An exec past its point of no return, before it changes the process (its threads, memory, executable). The
// exec'ing thread is the one the process's pid and pidfds name from then on.
static __always_inline void countExec(void)
{
    __u64* latest = bpf_task_storage_get(&fw_execs, bpf_get_current_task_btf(), 0, BPF_LOCAL_STORAGE_GET_F_CREATE);
    if (latest)
        *latest = __sync_fetch_and_add(&fw_exec_count, 1) + 1;
}

SEC("tp_btf/sched_prepare_exec")
int fw_exec_prepared(__u64* context)
{
    countExec();
    return 0;
}

SEC("fentry/begin_new_exec")
int fw_exec_beginning(__u64* context)
{
    countExec();
    return 0;
}

char LICENSE[] SEC("license") = "GPL";
