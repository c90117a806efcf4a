#pragma once
// The source of processes behind the kernel functions: the simulator (kernel/sim/SimProcessWorld.h) in tests,
// the Linux backer (kernel/linux/LinuxProcessBackend.h) in the kernel host. Exactly one is installed.
//
// A backend reports exits to ProcessEvents and runs exec authorisations through KauthDispatch
// (kernel/Kauth.h), on the thread that learned of the event.

#include "kernel/Process.h"

#include <functional>

namespace KPI {

class ProcessBackend {
public:
    virtual ~ProcessBackend() = default;
    // The process with `pid`, with a reference; null when it does not exist (or has been reaped). The
    // backend keeps its own reference while the process exists, so current_proc can answer without one.
    virtual proc_t find(pid_t pid) = 0;
    virtual bool exists(pid_t pid);
    // Starts reporting the exit of `pid` to ProcessEvents (Linux: a pidfd; the simulator reports every exit
    // anyway). False when the process does not exist or cannot be watched.
    virtual bool watchExit(pid_t pid) = 0;
    // The file at the absolute `path` (see vnode_lookup), with a reference; null when there is none.
    virtual vnode_t lookupFile(const char* path)
    {
        (void)path;
        return nullptr;
    }
};

// Installs `backend` (not owned; null uninstalls) and answers the previous one.
ProcessBackend* setProcessBackend(ProcessBackend* backend);
ProcessBackend* processBackend();

class ProcessEvents {
public:
    using ExitHandler = std::function<void(pid_t pid)>;
    static int addExitHandler(ExitHandler handler); // answers an id for removeExitHandler
    static void removeExitHandler(int id);
    static void processExited(pid_t pid); // called by backends; runs the handlers on the calling thread
};

} // namespace KPI
