#pragma once
// What the process-event source (ProcessEvents.bpf.c) reports, shared by the BPF object and the host. Plain C
// types of fixed size.

#include <linux/types.h>

#define FW_PROCESS_EXEC 1
#define FW_PROCESS_EXIT 2

// One exec or end of a followed process, in the ring.
struct fw_process_event {
    __u32 pid;
    __u32 kind; // FW_PROCESS_EXEC or FW_PROCESS_EXIT
    __u64 at;   // monotonic clock, ns
};

// A bit per pid below PID_MAX_LIMIT (4,194,304).
#define FW_FOLLOWED_WORDS 65536
#define FW_EVENT_RING_BYTES (256 * 1024)
