#pragma once
// What would let other processes change the code a Linux process runs (kernel/Process.h, PROC_EXPOSED_...),
// read from /proc each time it is asked:
//   - dumpable: a process whose effective user is not root is attachable by its user (ptrace, /proc/<pid>/mem,
//     process_vm_writev, pidfd_getfd) unless it made itself non-dumpable; the files of /proc/<pid> then
//     belong to root.
//     Inside a user namespace it belongs to that namespace's root, a user again, which counts as dumpable.
//     Root's own processes can be traced only by root, so for them only a present tracer counts;
//   - traced: TracerPid of any of its threads (a tracer attaches to threads, not to the process);
//   - writable code: every file mapped executable (the program, the loader, libraries, whatever was preloaded
//     or opened later) must be the file at its path, and neither it nor any folder above it may be changeable
//     by the process's users: owned by one of them, or writable by a group of the process or by everybody.
//     A folder with the sticky bit that others may write passes when the entry below it is not the user's
//     (its user cannot rename or remove it). For root's processes any owner but root and any group or world
//     write counts. A mapping whose file was deleted or replaced, or that kernelhost cannot read, counts too;
//   - changed code: pages of an executable file mapping that were written since (smaps "Anonymous"), as a
//     tracer's breakpoints and patches leave them, also after it detached; programs never write their code.
// Anything that cannot be read counts as unknown: a caller refuses it like the rest.

#include <cstdint>
#include <string>
#include <sys/stat.h>
#include <sys/types.h>
#include <vector>

namespace KPI {

// The identity the writable-code check asks about: every user and group id the process holds.
struct LinuxProcessIdentity {
    std::vector<uid_t> uids; // real, effective, saved, file system
    std::vector<gid_t> gids; // real, effective, saved, file system and the supplementary groups
    bool rootOnly() const;   // every user id is root
};

// Whether `node` (a file or folder on the path of mapped code) may be changed by `who`; `child` is the entry
// below a folder (null for the file itself).
bool linuxNodeChangeableBy(const struct stat& node, const struct stat* child, const LinuxProcessIdentity& who);

// The exposure of process `pid` (PROC_EXPOSED_... bits); *detail names the first cause found.
uint32_t linuxCodeExposure(pid_t pid, std::string* detail);

} // namespace KPI
