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
    // The process with `pid`, with a reference; null when it does not exist (or has been reaped).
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
    // Applies every process event that has already happened but was not reported yet (Linux learns execs
    // from a queue read by a thread of its own). Called before serving a call from a process, so that a call
    // of a program that has just been started meets the exec listeners' view of that program, as a kernel's
    // synchronous exec would have it.
    virtual void synchronize() {}
    // The same for a call of process `caller` that needs only that process's events applied (those of
    // others may follow later).
    virtual void synchronizeFor(pid_t caller)
    {
        (void)caller;
        synchronize();
    }
    // Process `pid` is about to execute a program: a supervised process, whose filter reports every execve and
    // execveat before the kernel performs it.
    virtual void execStarting(pid_t pid) { (void)pid; }
    // synchronizeFor() for a call of a supervised process (whose every exec is reported as starting): its
    // events are applied only where an exec of it has started and has not been seen yet. Answers false when
    // nothing was applied: before the call relies on the caller's record, it must find the process of that
    // record alive through the record's own pidfd (its exit is not reported beforehand, and its pid may have
    // passed to another process), or call synchronizeFor() after all.
    virtual bool synchronizeForSupervised(pid_t caller)
    {
        synchronizeFor(caller);
        return true;
    }
    // The record of `pid` as it is known now, asking nothing (it may be of a process that has ended, or of an
    // earlier program); with a reference, null when none is known.
    virtual proc_t known(pid_t pid)
    {
        (void)pid;
        return nullptr;
    }
    // The call under way on this thread (begun by a synchronize) has just found the process of record `p`
    // (from known()) alive through something only that process could answer (one of its descriptors, read
    // through the record's own process directory or pidfd): its look-ups need not ask again whether it lives,
    // until the call sleeps.
    virtual void foundAliveInCall(proc_t p) { (void)p; }
};

// What `table` (a map of records holding one reference each) holds for `key`, with a reference for the
// caller; null when it holds nothing there. The caller holds the table's lock.
template <class Table>
typename Table::mapped_type retainedFrom(const Table& table, const typename Table::key_type& key)
{
    auto it = table.find(key);
    if (it == table.end())
        return nullptr;
    it->second->retain();
    return it->second;
}

// Calls synchronize (with a caller: synchronizeFor) on the installed backend.
void synchronizeProcessEvents();
void synchronizeProcessEvents(pid_t caller);
// ProcessBackend::execStarting and synchronizeForSupervised on the installed backend (true without one).
void processExecStarting(pid_t pid);
bool synchronizeSupervisedProcessEvents(pid_t caller);
// ProcessBackend::known and foundAliveInCall on the installed backend (null, nothing without one).
proc_t proc_find_known(pid_t pid);
void processFoundAliveInCall(proc_t p);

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
