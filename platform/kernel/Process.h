#pragma once
// Processes, credentials and tasks as the kernel functions see them. A process object (proc_t) comes from
// the process backend (kernel/ProcessBackend.h: the simulator in tests, /proc on Linux) and is reference
// counted: proc_find and proc_self answer a reference that proc_rele gives back; current_proc answers the
// calling thread's process without a reference (it lives while its thread runs for it).
//
// The calling thread's process is the one set in its ThreadContext (kernel/ThreadContext.h); a thread that
// set none runs for the kernel, pid 0.

#include "kernel/Types.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <sys/types.h>

namespace KPI {

class vnode;
using vnode_t = vnode*;
class proc;

inline constexpr int MAXCOMLEN = 16; // short process names have at most 16 characters

// A credential: the identity a process runs with. It belongs to its process; a reference on the credential
// (kauth_cred_proc_ref) keeps the process object alive.
struct ucred {
    uid_t uid = 0;
    gid_t gid = 0;
    proc* owner = nullptr;
    // Supplementary groups (at most kMaxGroups of them are kept).
    static constexpr int kMaxGroups = 32;
    int groupCount = 0;
    gid_t groups[kMaxGroups] = {};
};
using kauth_cred_t = ucred*;

// A task: the address space of a process. Its address identifies it (the platform's task pointer).
class task {
public:
    proc* owner = nullptr;
};
using task_t = task*;

// What would let another process change the code a process runs (proc::codeExposure): 0 when nothing does.
enum : uint32_t {
    PROC_EXPOSED_DUMPABLE = 1,      // processes of its user may attach to it or write its memory
    PROC_EXPOSED_TRACED = 2,        // a tracer is attached to one of its threads
    PROC_EXPOSED_WRITABLE_CODE = 4, // it maps executable code from a file its user may change (the file, or a
                                    // folder on its path), or from a file that is gone or replaced
    PROC_EXPOSED_UNKNOWN = 8,       // what it maps or who traces it could not be read (or it has ended)
    PROC_EXPOSED_CHANGED_CODE = 16, // code it maps from a file was written in memory since (a debugger's
                                    // breakpoints or patches remain after it has gone)
};

class proc {
public:
    void retain() { m_references.fetch_add(1); }
    void release();

    pid_t pid() const { return m_pid; }
    virtual pid_t ppid() const = 0;
    virtual pid_t pgrpid() const = 0;
    virtual bool is64bit() const = 0;
    virtual bool exiting() const = 0;
    // The short name (at most MAXCOMLEN characters), terminated, cut to `size`.
    virtual void name(char* buffer, size_t size) const = 0;
    virtual vnode_t textVnode() const = 0; // the executable, with a reference (vnode_put), or null
    virtual uint64_t textOffset() const { return 0; }
    virtual uint32_t csFlags() const = 0; // code-signing status flags (CS_VALID ...)
    // What exposes the code of the process now (PROC_EXPOSED_...), read afresh at each call; `detail` (at most
    // `size` bytes, terminated) names the first cause found, for the log.
    virtual uint32_t codeExposure(char* detail, size_t size) const = 0;
    // The byte image of the process structure that the private-field discovery scans; null when the backend
    // has none (Linux gives the fields through the accessors above instead).
    virtual const uint8_t* structureImage(size_t* length) const
    {
        *length = 0;
        return nullptr;
    }
    // The arguments the process was started with (the first is the name it was started under), each ended
    // by a NUL, cut to `size`; answers the bytes written, 0 when the backend does not give them directly (the
    // simulator: they are on the process's stack, read through its memory). The process may have changed
    // them since.
    virtual size_t arguments(char* buffer, size_t size) const
    {
        (void)buffer;
        (void)size;
        return 0;
    }
    // User memory. Both answer 0 and the full count, or kEFAULT with the bytes done before the first
    // unmapped (or unwritable) byte.
    virtual int readMemory(user_addr_t address, void* buffer, size_t length, size_t* done) = 0;
    virtual int writeMemory(user_addr_t address, const void* buffer, size_t length, size_t* done) = 0;

    kauth_cred_t credential() { return &m_credential; }
    task_t taskObject() { return &m_task; }

protected:
    explicit proc(pid_t pid);
    virtual ~proc();
    ucred m_credential;

private:
    pid_t m_pid;
    task m_task;
    std::atomic<int> m_references{1};
};
using proc_t = proc*;

proc_t proc_find(pid_t pid); // with a reference, or null when no such process exists
int proc_rele(proc_t p);
proc_t proc_self();          // the calling thread's process, with a reference
proc_t current_proc();       // the calling thread's process, without a reference (null if it has ended)
pid_t proc_pid(proc_t p);    // -1 for null
pid_t proc_ppid(proc_t p);
pid_t proc_pgrpid(proc_t p);
pid_t proc_selfpid();
pid_t proc_selfppid();
void proc_name(pid_t pid, char* buffer, int size); // "" when the process does not exist
void proc_selfname(char* buffer, int size);
int proc_is64bit(proc_t p);
int proc_exiting(proc_t p);
bool proc_exists(pid_t pid); // a process with this pid exists (the kernel has one, not a table of ours)
kauth_cred_t proc_ucred(proc_t p); // the process's credential, without a reference
uint32_t proc_csflags(proc_t p);   // the code-signing flags word, read directly
uint32_t proc_code_exposure(proc_t p, char* detail, size_t size); // PROC_EXPOSED_UNKNOWN for null
const uint8_t* proc_structure(proc_t p, size_t* length); // see proc::structureImage
size_t proc_arguments(proc_t p, char* buffer, size_t size); // see proc::arguments; 0 for null

kauth_cred_t kauth_cred_get(); // the calling thread's credential, without a reference
kauth_cred_t kauth_cred_proc_ref(proc_t p);
void kauth_cred_unref(kauth_cred_t* credential); // clears *credential
uid_t kauth_cred_getuid(kauth_cred_t credential);
gid_t kauth_cred_getgid(kauth_cred_t credential);
// Whether the credential's group or one of its supplementary groups is `gid`: *result 1 or 0. Answers 0, or
// EINVAL (and *result 0) for a null credential.
int kauth_cred_ismember_gid(kauth_cred_t credential, gid_t gid, int* result);
// Whether the credential is an administrator's: root, or a member of a group that administers the machine
// (here the groups "sudo", "wheel" and "admin" where they exist). False for a null credential.
bool kauth_cred_isadmin(kauth_cred_t credential);

task_t current_task();
task_t proc_task(proc_t p);
// Task values may come from a scanned process-structure image: these check that `t` is a live task and do
// nothing (answer null) otherwise, instead of following a wrong pointer.
bool task_is_live(task_t t);
proc_t get_bsdtask_info(task_t t); // the task's process, without a reference
void task_reference(task_t t);
void task_deallocate(task_t t);

} // namespace KPI
