#include "kernel/Process.h"

#include "kernel/ProcessBackend.h"
#include "kernel/ThreadContext.h"
#include "kernel/Vnode.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <grp.h>
#include <map>
#include <set>
#include <mutex>
#include <vector>

namespace KPI {

namespace {
// Live tasks: task pointers read from a process-structure image are checked against them before use.
struct TaskRegistry {
    std::mutex mutex;
    std::set<const task*> tasks;
};
TaskRegistry& taskRegistry()
{
    static auto* r = new TaskRegistry;
    return *r;
}
} // namespace

proc::proc(pid_t pid) : m_pid(pid)
{
    m_credential.owner = this;
    m_task.owner = this;
    auto& r = taskRegistry();
    std::lock_guard lock(r.mutex);
    r.tasks.insert(&m_task);
}

proc::~proc()
{
    auto& r = taskRegistry();
    std::lock_guard lock(r.mutex);
    r.tasks.erase(&m_task);
}

void proc::release()
{
    if (m_references.fetch_sub(1) == 1)
        delete this;
}

bool task_is_live(task_t t)
{
    if (!t)
        return false;
    auto& r = taskRegistry();
    std::lock_guard lock(r.mutex);
    return r.tasks.count(t) != 0;
}

namespace {
std::atomic<ProcessBackend*> g_backend{nullptr};

pid_t threadPid()
{
    const pid_t pid = ThreadContext::currentProcess();
    return pid < 0 ? 0 : pid;
}

struct ExitHandlers {
    std::mutex mutex;
    std::map<int, ProcessEvents::ExitHandler> handlers;
    int nextId = 1;
};
ExitHandlers& exitHandlers()
{
    static auto* h = new ExitHandlers;
    return *h;
}
} // namespace

bool ProcessBackend::exists(pid_t pid)
{
    proc_t p = find(pid);
    if (!p)
        return false;
    p->release();
    return true;
}

ProcessBackend* setProcessBackend(ProcessBackend* backend) { return g_backend.exchange(backend); }
ProcessBackend* processBackend() { return g_backend.load(); }

int ProcessEvents::addExitHandler(ExitHandler handler)
{
    auto& h = exitHandlers();
    std::lock_guard lock(h.mutex);
    const int id = h.nextId++;
    h.handlers.emplace(id, std::move(handler));
    return id;
}

void ProcessEvents::removeExitHandler(int id)
{
    auto& h = exitHandlers();
    std::lock_guard lock(h.mutex);
    h.handlers.erase(id);
}

void ProcessEvents::processExited(pid_t pid)
{
    std::vector<ExitHandler> copy;
    {
        auto& h = exitHandlers();
        std::lock_guard lock(h.mutex);
        for (auto& [id, handler] : h.handlers)
            copy.push_back(handler);
    }
    for (auto& handler : copy)
        handler(pid);
}

proc_t proc_find(pid_t pid)
{
    ProcessBackend* backend = processBackend();
    return backend && pid >= 0 ? backend->find(pid) : nullptr;
}

int proc_rele(proc_t p)
{
    if (p)
        p->release();
    return 0;
}

void synchronizeProcessEvents()
{
    if (ProcessBackend* backend = processBackend())
        backend->synchronize();
}

void synchronizeProcessEvents(pid_t caller)
{
    if (ProcessBackend* backend = processBackend())
        backend->synchronizeFor(caller);
}

void processExecStarting(pid_t pid)
{
    if (ProcessBackend* backend = processBackend())
        backend->execStarting(pid);
}

bool synchronizeSupervisedProcessEvents(pid_t caller)
{
    ProcessBackend* backend = processBackend();
    return !backend || backend->synchronizeForSupervised(caller);
}

proc_t proc_find_known(pid_t pid)
{
    ProcessBackend* backend = processBackend();
    return backend && pid > 0 ? backend->known(pid) : nullptr;
}

void processFoundAliveInCall(proc_t p)
{
    if (ProcessBackend* backend = processBackend(); backend && p)
        backend->foundAliveInCall(p);
}

proc_t proc_self() { return proc_find(threadPid()); }

void releasePinnedProcess(PinnedProcess& pin)
{
    if (pin.process)
        pin.process->release();
    pin = PinnedProcess{};
}

// The answer is held (ThreadContext::m_pinned) until the thread's process scope ends: callers use it without
// a reference, and the backend may drop its own at any moment (an exec observed meanwhile makes it read the
// process afresh).
proc_t current_proc()
{
    const pid_t pid = threadPid();
    ProcessBackend* backend = processBackend();
    PinnedProcess& pin = ThreadContext::current()->m_pinned;
    if (pin.process && pin.pid == pid && pin.backend == backend)
        return pin.process;
    releasePinnedProcess(pin);
    proc_t p = proc_find(pid);
    if (p)
        pin = PinnedProcess{p, pid, backend}; // the reference proc_find gave
    return p;
}

pid_t proc_pid(proc_t p) { return p ? p->pid() : -1; }
pid_t proc_ppid(proc_t p) { return p ? p->ppid() : -1; }
pid_t proc_pgrpid(proc_t p) { return p ? p->pgrpid() : -1; }
pid_t proc_selfpid() { return threadPid(); }

pid_t proc_selfppid()
{
    proc_t p = current_proc();
    return p ? p->ppid() : 0;
}

void proc_name(pid_t pid, char* buffer, int size)
{
    if (!buffer || size <= 0)
        return;
    buffer[0] = 0;
    if (proc_t p = proc_find(pid)) {
        p->name(buffer, size_t(size));
        p->release();
    }
}

void proc_selfname(char* buffer, int size) { proc_name(proc_selfpid(), buffer, size); }
int proc_is64bit(proc_t p) { return p && p->is64bit() ? 1 : 0; }
int proc_exiting(proc_t p) { return p && p->exiting() ? 1 : 0; }

bool proc_exists(pid_t pid)
{
    ProcessBackend* backend = processBackend();
    return backend && pid >= 0 && backend->exists(pid);
}

kauth_cred_t proc_ucred(proc_t p) { return p ? p->credential() : nullptr; }
uint32_t proc_csflags(proc_t p) { return p ? p->csFlags() : 0; }

uint32_t proc_code_exposure(proc_t p, char* detail, size_t size)
{
    if (detail && size)
        detail[0] = 0;
    if (!p) {
        if (detail && size)
            std::snprintf(detail, size, "no process");
        return PROC_EXPOSED_UNKNOWN;
    }
    char ignored[1];
    return p->codeExposure(detail && size ? detail : ignored, detail && size ? size : sizeof ignored);
}

const uint8_t* proc_structure(proc_t p, size_t* length)
{
    if (!p) {
        *length = 0;
        return nullptr;
    }
    return p->structureImage(length);
}

size_t proc_arguments(proc_t p, char* buffer, size_t size)
{
    return p && buffer && size ? p->arguments(buffer, size) : 0;
}

kauth_cred_t kauth_cred_get()
{
    proc_t p = current_proc();
    return p ? p->credential() : nullptr;
}

kauth_cred_t kauth_cred_proc_ref(proc_t p)
{
    if (!p)
        return nullptr;
    p->retain();
    return p->credential();
}

void kauth_cred_unref(kauth_cred_t* credential)
{
    if (credential && *credential) {
        (*credential)->owner->release();
        *credential = nullptr;
    }
}

uid_t kauth_cred_getuid(kauth_cred_t credential) { return credential ? credential->uid : uid_t(-1); }
gid_t kauth_cred_getgid(kauth_cred_t credential) { return credential ? credential->gid : gid_t(-1); }

int kauth_cred_ismember_gid(kauth_cred_t credential, gid_t gid, int* result)
{
    if (result)
        *result = 0;
    if (!credential)
        return EINVAL;
    bool member = credential->gid == gid;
    for (int i = 0; !member && i < credential->groupCount && i < ucred::kMaxGroups; ++i)
        member = credential->groups[i] == gid;
    if (result)
        *result = member ? 1 : 0;
    return 0;
}

bool kauth_cred_isadmin(kauth_cred_t credential)
{
    if (!credential)
        return false;
    if (credential->uid == 0)
        return true;
    for (const char* name : {"sudo", "wheel", "admin"}) {
        group entry{};
        group* found = nullptr;
        char buffer[4096];
        if (getgrnam_r(name, &entry, buffer, sizeof buffer, &found) != 0 || !found)
            continue;
        int member = 0;
        if (kauth_cred_ismember_gid(credential, found->gr_gid, &member) == 0 && member)
            return true;
    }
    return false;
}

task_t current_task()
{
    proc_t p = current_proc();
    return p ? p->taskObject() : nullptr;
}

task_t proc_task(proc_t p) { return p ? p->taskObject() : nullptr; }
proc_t get_bsdtask_info(task_t t) { return task_is_live(t) ? t->owner : nullptr; }
void task_reference(task_t t)
{
    if (task_is_live(t))
        t->owner->retain();
}
void task_deallocate(task_t t)
{
    if (task_is_live(t))
        t->owner->release();
}

} // namespace KPI
