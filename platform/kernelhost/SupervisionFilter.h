#pragma once
// The system-call filter a supervised program runs under, and the hand-over of its listener to the kernel
// host (see SupervisorDriver.h for the serving side).
//
// The filter sends connect, bind, listen, accept, accept4, sendmsg, sendmmsg and sendto with an address to the
// listener; it refuses io_uring (which would make the calls behind the filter's back, ENOSYS so that programs
// fall back to plain calls), nested listeners (a newer listener would win over ours), ptrace,
// process_vm_writev and pidfd_getfd (EPERM: a program must not act through a process that is not filtered)
// and every system call of another ABI (the 32-bit and x32 calls end the process). A first filter answers in
// BPF what could never be decided: sockets of families other than IP, Unix and netlink (EAFNOSUPPORT), IP
// sockets other than TCP, MPTCP, UDP and UDP-Lite (EPROTONOSUPPORT), socketpair other than Unix, and a
// descriptor table shared with another process (clone with CLONE_FILES but not CLONE_THREAD: EPERM; clone3:
// ENOSYS, libc falls back to clone). The filter is inherited by every child and kept
// across exec; once its listener is closed, the filtered calls fail with ENOSYS: nothing passes unsupervised.

#include <cstdint>
#include <string>
#include <sys/types.h>

namespace KernelHost {

// Installs the filter on the calling thread's process (setting no_new_privs) and answers the listener
// descriptor, or -1 with `error` filled.
int installSupervisionFilter(std::string* error);

// <root>/var/run/ferrowall/kernelhost.supervisor
std::string supervisorSocketPath();

inline constexpr uint32_t kSupervisorMagic = 0x46575356; // "FWSV"

// What ferrowall-run sends, with the listener as SCM_RIGHTS: the process that installed the filter, which must
// be its own child running as the same user.
struct SupervisorHello {
    uint32_t magic = kSupervisorMagic;
    uint32_t version = 1;
    int32_t child = 0;
    uint32_t reserved = 0;
};
struct SupervisorReply {
    uint32_t magic = kSupervisorMagic;
    int32_t status = 0; // 0, or the errno of the refusal
};

} // namespace KernelHost
