#include "kernelhost/SupervisionFilter.h"

#include "iokit/user/WireProtocol.h"

#include <cerrno>
#include <cstring>
#include <linux/seccomp.h>
#include <seccomp.h>
#include <sys/prctl.h>

namespace KernelHost {

std::string supervisorSocketPath()
{
    return IOKitWire::runDirectory() + "/kernelhost.supervisor";
}

int installSupervisionFilter(std::string* error)
{
    // Calls of another ABI (i386, x32) cannot be told apart by our rules: they end the process.
    scmp_filter_ctx ctx = seccomp_init(SCMP_ACT_ALLOW);
    if (!ctx) {
        *error = "cannot create the system-call filter";
        return -1;
    }
    int r = seccomp_attr_set(ctx, SCMP_FLTATR_ACT_BADARCH, SCMP_ACT_KILL_PROCESS);
    const int notified[] = {SCMP_SYS(connect), SCMP_SYS(bind),    SCMP_SYS(listen),  SCMP_SYS(accept),
                            SCMP_SYS(accept4), SCMP_SYS(sendmsg), SCMP_SYS(sendmmsg)};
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
