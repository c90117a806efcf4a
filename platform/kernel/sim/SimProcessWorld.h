#pragma once
// The simulated process backend. Constructing a world installs it as the process backend (the previous one
// comes back when it is destroyed); it starts with the kernel process (pid 0, "kernel_task", root).
//
// Tests script processes (spawn), executables with their bytes and signatures (addExecutable), execs (exec:
// runs the vnode-scope listeners with KAUTH_VNODE_EXECUTE on the calling thread, acting for the process),
// exits (exit: the process can no longer be found, and ProcessEvents reports it), and trace requests to the
// process-scope listeners. Which process a thread acts for is set with KPI::ThreadContext (ProcessScope).

#include "kernel/ProcessBackend.h"
#include "kernel/sim/SimExecutable.h"
#include "kernel/sim/SimProcess.h"

#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace KPI {

struct SimProcessSpec {
    pid_t pid = 0;
    pid_t ppid = 1;
    pid_t pgid = 0; // 0: its own pid (a group leader)
    uid_t uid = 501;
    gid_t gid = 20;
    bool is64 = true;
    std::string name; // empty: the executable's file name (cut to 16 characters)
    SimExecutable* executable = nullptr;
    uint64_t textOffset = 0;
    uint32_t csFlags = 0;
};

class SimProcessWorld : public ProcessBackend {
public:
    SimProcessWorld();
    ~SimProcessWorld() override;
    SimProcessWorld(const SimProcessWorld&) = delete;
    SimProcessWorld& operator=(const SimProcessWorld&) = delete;

    // ProcessBackend
    proc_t find(pid_t pid) override;
    bool watchExit(pid_t pid) override;
    vnode_t lookupFile(const char* path) override; // the last added file with that path

    // A file owned by the world (it keeps a reference until the world ends).
    SimExecutable* addExecutable(const std::string& path, std::vector<uint8_t> bytes = {}, vtype type = VREG);
    // Starts a process (replacing a running one with the same pid); answers it, owned by the world.
    SimProcess* spawn(const SimProcessSpec& spec);
    SimProcess* process(pid_t pid) const; // null when it does not exist
    // The process runs a new executable: its name becomes the file name (or `name`), then the vnode-scope
    // listeners are asked on the calling thread. Answers their combined result; -1 for an unknown pid.
    int exec(pid_t pid, SimExecutable* executable, const std::string& name = {}, uint64_t textOffset = 0);
    // The process ends: it is gone for proc_find at once (objects still referenced stay valid, marked exiting),
    // then ProcessEvents reports the exit on the calling thread. False for an unknown pid.
    bool exit(pid_t pid);
    // Asks the process-scope listeners whether `actor` may trace `target`; -1 when either is unknown.
    int traceRequest(pid_t actor, pid_t target);

private:
    mutable std::mutex m_mutex;
    std::map<pid_t, SimProcess*> m_processes; // one reference each
    std::vector<SimExecutable*> m_files;      // one reference each
    ProcessBackend* m_previous;
};

} // namespace KPI
