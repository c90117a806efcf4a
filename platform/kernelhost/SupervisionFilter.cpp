#include "kernelhost/SupervisionFilter.h"

#include "iokit/user/WireProtocol.h"

#include <cerrno>
#include <cstddef>
#include <cstring>
#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <netinet/in.h>
#include <sched.h>
#include <seccomp.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <unistd.h>
#include <utility>
#include <vector>

namespace KernelHost {

namespace {

#ifndef IPPROTO_MPTCP
constexpr int IPPROTO_MPTCP = 262;
#endif

constexpr uint32_t errnoAction(int error)
{
    return SECCOMP_RET_ERRNO | (uint32_t(error) & SECCOMP_RET_DATA);
}

// Answers in BPF, without a notification, what no supervisor could decide or keep decided:
//  - socket() of a family other than IPv4 / IPv6 / Unix / netlink (EAFNOSUPPORT), and IP sockets other than
//    TCP, MPTCP, UDP and UDP-Lite (EPROTONOSUPPORT: raw, ping, SCTP, ... have no filter);
//  - socketpair() of a family other than Unix;
//  - clone() with CLONE_FILES but not CLONE_THREAD (EPERM): a descriptor table shared between processes would
//    let another process swap a descriptor while its owner's call is checked; clone3 (ENOSYS: its flags are
//    behind a pointer; libc falls back to clone).
// It is installed before the notifying filter; the kernel takes the stronger answer (an errno over a
// notification), so the supervisor never sees these calls. Other architectures are left to the notifying
// filter, which ends the process.
// A BPF program with named jump targets, resolved when it is done.
class FilterProgram {
public:
    void load(uint32_t offset) { m_code.push_back(BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offset)); }
    void mask(uint32_t bits) { m_code.push_back(BPF_STMT(BPF_ALU | BPF_AND | BPF_K, bits)); }
    void answer(uint32_t action) { m_code.push_back(BPF_STMT(BPF_RET | BPF_K, action)); }
    // If A == value, continue at `label`; otherwise with the next instruction.
    void whenEqual(uint32_t value, const char* label)
    {
        m_jumps.push_back({m_code.size(), label});
        m_code.push_back(BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, value, 0, 0));
    }
    void label(const char* name) { m_labels.push_back({name, m_code.size()}); }
    std::vector<sock_filter>& resolved()
    {
        for (const auto& [at, name] : m_jumps)
            for (const auto& [labelName, target] : m_labels)
                if (std::strcmp(labelName, name) == 0)
                    m_code[at].jt = uint8_t(target - at - 1); // forward only; the program is short
        return m_code;
    }

private:
    std::vector<sock_filter> m_code;
    std::vector<std::pair<size_t, const char*>> m_jumps;
    std::vector<std::pair<const char*, size_t>> m_labels;
};

// Answers in BPF, without a notification, what no supervisor could decide or keep decided:
//  - socket() of a family other than IPv4 / IPv6 / Unix / netlink (EAFNOSUPPORT), and IP sockets other than
//    TCP, MPTCP, UDP and UDP-Lite (EPROTONOSUPPORT: raw, ping, SCTP, ... have no filter);
//  - socketpair() of a family other than Unix (EAFNOSUPPORT);
//  - clone() with CLONE_FILES but not CLONE_THREAD (EPERM): a descriptor table shared between processes would
//    let another process swap a descriptor while its owner's call is checked; clone3 (ENOSYS: its flags are
//    behind a pointer; libc falls back to clone).
// It is installed before the notifying filter; the kernel takes the stronger answer (an errno over a
// notification), so the supervisor never sees these calls. Calls of other architectures are left to the
// notifying filter, which ends the process.
int installRefusalFilter()
{
    // The arguments' low halves (this ABI is little-endian); every argument looked at is an int but clone's
    // flags, whose bits looked at are all in the low half.
    constexpr uint32_t arg0 = offsetof(seccomp_data, args[0]);
    constexpr uint32_t arg1 = offsetof(seccomp_data, args[1]);
    constexpr uint32_t arg2 = offsetof(seccomp_data, args[2]);
    constexpr uint32_t allow = SECCOMP_RET_ALLOW;
    FilterProgram f;
    f.load(offsetof(seccomp_data, arch));
    f.whenEqual(AUDIT_ARCH_X86_64, "native");
    f.answer(allow);
    f.label("native");
    f.load(offsetof(seccomp_data, nr));
    f.whenEqual(__NR_socket, "socket");
    f.whenEqual(__NR_socketpair, "socketpair");
    f.whenEqual(__NR_clone, "clone");
    f.whenEqual(__NR_clone3, "clone3");
    f.answer(allow);

    f.label("socket");
    f.load(arg0);
    f.whenEqual(AF_UNIX, "allow");
    f.whenEqual(AF_NETLINK, "allow");
    f.whenEqual(AF_INET, "inet");
    f.whenEqual(AF_INET6, "inet");
    f.answer(errnoAction(EAFNOSUPPORT));
    f.label("inet");
    f.load(arg1);
    f.mask(0xf); // SOCK_TYPE_MASK: without SOCK_NONBLOCK / SOCK_CLOEXEC
    f.whenEqual(SOCK_STREAM, "stream");
    f.whenEqual(SOCK_DGRAM, "datagram");
    f.answer(errnoAction(EPROTONOSUPPORT));
    f.label("stream");
    f.load(arg2);
    f.whenEqual(0, "allow");
    f.whenEqual(IPPROTO_TCP, "allow");
    f.whenEqual(IPPROTO_MPTCP, "allow");
    f.answer(errnoAction(EPROTONOSUPPORT));
    f.label("datagram");
    f.load(arg2);
    f.whenEqual(0, "allow");
    f.whenEqual(IPPROTO_UDP, "allow");
    f.whenEqual(IPPROTO_UDPLITE, "allow");
    f.answer(errnoAction(EPROTONOSUPPORT));

    f.label("socketpair");
    f.load(arg0);
    f.whenEqual(AF_UNIX, "allow");
    f.answer(errnoAction(EAFNOSUPPORT));

    f.label("clone");
    f.load(arg0);
    f.mask(CLONE_FILES | CLONE_THREAD);
    f.whenEqual(CLONE_FILES, "shared table");
    f.answer(allow);
    f.label("shared table");
    f.answer(errnoAction(EPERM));

    f.label("clone3");
    f.answer(errnoAction(ENOSYS));
    f.label("allow");
    f.answer(allow);

    std::vector<sock_filter>& code = f.resolved();
    sock_fprog program{static_cast<unsigned short>(code.size()), code.data()};
    if (prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0)
        return errno;
    if (syscall(SYS_seccomp, SECCOMP_SET_MODE_FILTER, 0, &program) != 0)
        return errno;
    return 0;
}

} // namespace

std::string supervisorSocketPath()
{
    return IOKitWire::runDirectory() + "/kernelhost.supervisor";
}

int installSupervisionFilter(std::string* error)
{
    if (const int e = installRefusalFilter()) {
        *error = std::string("cannot install the system-call filter: ") + std::strerror(e);
        return -1;
    }
    // Calls of another ABI (i386, x32) cannot be told apart by our rules: they end the process.
    scmp_filter_ctx ctx = seccomp_init(SCMP_ACT_ALLOW);
    if (!ctx) {
        *error = "cannot create the system-call filter";
        return -1;
    }
    int r = seccomp_attr_set(ctx, SCMP_FLTATR_ACT_BADARCH, SCMP_ACT_KILL_PROCESS);
    // The execs only tell the supervisor that the process will be another program (they go on unchanged): its
    // calls learn of an exec from the process events, which are read only where one has started.
    const int notified[] = {SCMP_SYS(connect), SCMP_SYS(bind),     SCMP_SYS(listen),  SCMP_SYS(accept),
                            SCMP_SYS(accept4), SCMP_SYS(sendmsg),  SCMP_SYS(sendmmsg), SCMP_SYS(execve),
                            SCMP_SYS(execveat)};
    for (int call : notified)
        if (r == 0)
            r = seccomp_rule_add(ctx, SCMP_ACT_NOTIFY, call, 0);
    // sendto without an address goes to the connected peer, which was checked at connect.
    if (r == 0)
        r = seccomp_rule_add(ctx, SCMP_ACT_NOTIFY, SCMP_SYS(sendto), 1, SCMP_A4(SCMP_CMP_NE, 0));
    for (int call : {SCMP_SYS(io_uring_setup), SCMP_SYS(io_uring_enter), SCMP_SYS(io_uring_register)})
        if (r == 0)
            r = seccomp_rule_add(ctx, SCMP_ACT_ERRNO(ENOSYS), call, 0);
    // No acting through a process that is not filtered (the parent ferrowall-run, any other process of the
    // same user): no tracing, no writing another process's memory, no taking its descriptors. Reading
    // another process's memory changes nothing and stays allowed.
    for (int call : {SCMP_SYS(ptrace), SCMP_SYS(process_vm_writev), SCMP_SYS(pidfd_getfd)})
        if (r == 0)
            r = seccomp_rule_add(ctx, SCMP_ACT_ERRNO(EPERM), call, 0);
    // A listener installed later would take the calls before ours.
    if (r == 0)
        r = seccomp_rule_add(ctx, SCMP_ACT_ERRNO(EPERM), SCMP_SYS(seccomp), 2, SCMP_A0(SCMP_CMP_EQ, SECCOMP_SET_MODE_FILTER),
                             SCMP_A1(SCMP_CMP_MASKED_EQ, SECCOMP_FILTER_FLAG_NEW_LISTENER, SECCOMP_FILTER_FLAG_NEW_LISTENER));
    if (r == 0)
        r = seccomp_load(ctx);
    int listener = r == 0 ? seccomp_notify_fd(ctx) : -1;
    if (r != 0 || listener < 0) {
        *error = std::string("cannot install the system-call filter: ") + std::strerror(r < 0 ? -r : ENOSYS);
        seccomp_release(ctx);
        return -1;
    }
    seccomp_release(ctx); // the listener stays open: the context does not own it once asked for it
    return listener;
}

} // namespace KernelHost
