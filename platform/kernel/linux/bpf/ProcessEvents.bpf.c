// The execs and ends of the processes kernelhost follows (ProcConnector's BPF source): a bit per pid in
// fw_followed, set by the host (the map is shared memory it writes directly); every exec and every end of a
// main thread of a followed pid is written to the ring fw_events, in the task's own context, before the new
// program runs and before the pid can be reaped. A process whose parent has a bit in fw_lineage (a program
// that has made calls, or an ancestor of one: a shell, a launcher) is followed from its exec on, so that a
// program it starts is read before its first call. The machine's other processes cost a look at a bit or two
// and wake nobody.

#include <linux/bpf.h>
#include <bpf/bpf_core_read.h>
#include <bpf/bpf_helpers.h>

#include "ProcessEvents.h"

// A bit per pid, in memory the host maps and writes directly.
#define FW_PID_BITS                                                                                                   \
    struct {                                                                                                          \
        __uint(type, BPF_MAP_TYPE_ARRAY);                                                                            \
        __uint(map_flags, BPF_F_MMAPABLE);                                                                           \
        __uint(max_entries, FW_FOLLOWED_WORDS);                                                                      \
        __type(key, __u32);                                                                                           \
        __type(value, __u64);                                                                                         \
    }

FW_PID_BITS fw_followed SEC(".maps");
FW_PID_BITS fw_lineage SEC(".maps");

// Only the fields read here; their offsets come from the kernel's own type information at load.
struct task_struct {
    int tgid;
    struct task_struct* real_parent;
} __attribute__((preserve_access_index));

// Events the ring had no room for: the host then trusts no record without asking again.
struct {
    __uint(type, BPF_MAP_TYPE_ARRAY);
    __uint(map_flags, BPF_F_MMAPABLE);
    __uint(max_entries, 1);
    __type(key, __u32);
    __type(value, __u64);
} fw_lost SEC(".maps");

struct {
    __uint(type, BPF_MAP_TYPE_RINGBUF);
    __uint(max_entries, FW_EVENT_RING_BYTES);
} fw_events SEC(".maps");

// The word of `map` that holds the bit of `pid`; null for a pid beyond the map.
static __always_inline __u64* wordOf(void* map, __u32 pid)
{
    const __u32 word = pid / 64;
    return word < FW_FOLLOWED_WORDS ? bpf_map_lookup_elem(map, &word) : 0;
}

static __always_inline int hasBit(void* map, __u32 pid)
{
    const __u64* bits = wordOf(map, pid);
    return bits && ((*bits >> (pid % 64)) & 1);
}

static __always_inline void report(__u32 kind)
{
    const __u64 ids = bpf_get_current_pid_tgid();
    const __u32 pid = (__u32)(ids >> 32);
    if (pid != (__u32)ids)
        return; // a thread other than the main one
    if (!hasBit(&fw_followed, pid)) {
        if (kind != FW_PROCESS_EXEC)
            return;
        struct task_struct* task = (struct task_struct*)bpf_get_current_task();
        const __u32 parent = (__u32)BPF_CORE_READ(task, real_parent, tgid);
        __u64* bits = wordOf(&fw_followed, pid);
        if (!bits || !hasBit(&fw_lineage, parent))
            return;
        __sync_fetch_and_or(bits, (__u64)1 << (pid % 64)); // a program started by one of the lineage
    }
    struct fw_process_event* event = bpf_ringbuf_reserve(&fw_events, sizeof *event, 0);
    if (!event) {
        const __u32 zero = 0;
        __u64* lost = bpf_map_lookup_elem(&fw_lost, &zero);
        if (lost)
            __sync_fetch_and_add(lost, 1);
        return;
    }
    event->pid = pid;
    event->kind = kind;
    event->at = bpf_ktime_get_ns();
    bpf_ringbuf_submit(event, 0);
}

// After the exec, in the process's (only) thread, before the new program runs.
SEC("tp_btf/sched_process_exec")
int fw_process_exec(__u64* context)
{
    report(FW_PROCESS_EXEC);
    return 0;
}

// Early in the thread's end, before its process can be reaped.
SEC("tp_btf/sched_process_exit")
int fw_process_exit(__u64* context)
{
    report(FW_PROCESS_EXIT);
    return 0;
}

char LICENSE[] SEC("license") = "GPL";
