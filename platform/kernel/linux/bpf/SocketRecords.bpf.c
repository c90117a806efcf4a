// The socket recorder: which process made each IPv4 / IPv6 socket of one network namespace, kept by the
// socket's cookie (the one sock_diag reports) from its creation until it is released, so that the owner of a
// queued packet's socket is one map look-up instead of a search through every process of its user. Each
// record also says when the process started and how many execs the recorder had counted by then; every exec
// stores the count it takes in the process's task storage. The reader trusts a record only while its process
// is the one that started then and has not exec'ed since, and checks that it still holds the socket.
//
// Attached to the root of the cgroup v2 hierarchy (sock_create, sock_release) and to the exec tracepoint.

#include <linux/bpf.h>
#include <bpf/bpf_core_read.h>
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

SEC("cgroup/sock_create")
int fw_socket_created(struct bpf_sock* sk)
{
    if (!recorded(sk))
        return 1;
    const __u64 ids = bpf_get_current_pid_tgid();
    struct task_struct* task = (struct task_struct*)bpf_get_current_task();
    struct fw_socket_record record = {
        .tgid = (__u32)(ids >> 32),
        .tid = (__u32)ids,
        .start = BPF_CORE_READ(task, group_leader, start_boottime),
        .exec_seq = *(volatile __u64*)&fw_exec_count,
    };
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
    return 1;
}

SEC("tp_btf/sched_process_exec")
int fw_process_exec(__u64* context)
{
    // After the exec, current is the process's (only) thread, which its pid and its pidfds now name.
    __u64* latest = bpf_task_storage_get(&fw_execs, bpf_get_current_task_btf(), 0, BPF_LOCAL_STORAGE_GET_F_CREATE);
    if (latest)
        *latest = __sync_fetch_and_add(&fw_exec_count, 1) + 1;
    return 0;
}

char LICENSE[] SEC("license") = "GPL";
