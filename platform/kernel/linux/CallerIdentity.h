#pragma once
// Acting as a supervised program's thread for one call that the host performs on its behalf: the thread's
// credentials (real, effective, saved and file-system uids and gids, supplementary groups, effective
// capabilities), its root and working directory and its umask. The call runs on a thread of its own that
// takes all of these with raw system calls (libc's set*id and setgroups would change every thread of the
// host) and ends with the call: no thread of the host ever goes back to its own identity after acting as
// another.
//
// What the kernel derives from the acting task then is the program's: path look-ups and their permissions,
// the owner of a bound socket file (with the program's umask), the credentials of an accepted connection's
// file and socket inode, the peer credentials a Unix listener records at connect, the capabilities a netlink
// call asks for. Only the process id stays the host's (the thread belongs to the host's process).
//
// A program in a user namespace other than the host's acts with no capabilities at all: its capabilities count
// only in its own namespace, and the host's thread cannot enter a namespace.

#include <cstdint>
#include <functional>
#include <string>
#include <sys/types.h>
#include <vector>

namespace KPI {

class CallerIdentity {
public:
    CallerIdentity() = default;
    ~CallerIdentity();
    CallerIdentity(const CallerIdentity&) = delete;
    CallerIdentity& operator=(const CallerIdentity&) = delete;

    // Reads the identity of thread `tid` (/proc/<tid>/status, its root and working directory); false when the
    // thread is gone or its status cannot be read.
    bool read(pid_t tid);

    pid_t tgid() const { return m_tgid; }
    // The process id in the namespace the program sees (the last of NSpid).
    pid_t tgidSeenByProgram() const { return m_innerTgid; }
    const uid_t* uids() const { return m_uids; } // real, effective, saved, file system
    const gid_t* gids() const { return m_gids; }
    uint64_t capEffective() const { return m_capEffective; }
    bool inHostUserNamespace() const { return m_sameUserNamespace; }

    // Runs `work` on a new thread acting as the caller, with `extraCapabilities` (a mask of capability bits)
    // effective on top of the caller's when the host has them. Waits for it; every `checkMS` milliseconds asks
    // `stillWanted` and, once it says no, interrupts the work with `interruptSignal` (a signal with a handler
    // that does not restart system calls) until it ends. Answers 0 when the work ran, or the errno of taking
    // the identity (the work did not run).
    int perform(const std::function<void()>& work, uint64_t extraCapabilities, const std::function<bool()>& stillWanted,
                int interruptSignal, int checkMS = 200) const;

private:
    int takeOn(uint64_t extraCapabilities) const;

    pid_t m_tgid = -1;
    pid_t m_innerTgid = -1;
    uid_t m_uids[4] = {};
    gid_t m_gids[4] = {};
    std::vector<gid_t> m_groups;
    mode_t m_umask = 022;
    uint64_t m_capEffective = 0;
    bool m_sameUserNamespace = false;
    bool m_sameRoot = false; // the host's own root, in the host's mount namespace
    int m_root = -1;
    int m_cwd = -1;
};

// The number of threads of process `tgid`; -1 when it cannot be read.
int threadCount(pid_t tgid);

} // namespace KPI
