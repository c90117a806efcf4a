#include "kernel/sim/SimProcessWorld.h"

#include "kernel/Kauth.h"

namespace KPI {

namespace {
std::string fileName(const std::string& path)
{
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}
} // namespace

SimProcessWorld::SimProcessWorld()
{
    SimProcessSpec kernel;
    kernel.pid = 0;
    kernel.ppid = 0;
    kernel.uid = 0;
    kernel.gid = 0;
    kernel.name = "kernel_task";
    spawn(kernel);
    m_previous = setProcessBackend(this);
}

SimProcessWorld::~SimProcessWorld()
{
    setProcessBackend(m_previous);
    for (auto& [pid, p] : m_processes)
        p->release();
    for (SimExecutable* file : m_files)
        file->release();
}

proc_t SimProcessWorld::find(pid_t pid)
{
    std::lock_guard lock(m_mutex);
    return retainedFrom(m_processes, pid);
}

bool SimProcessWorld::watchExit(pid_t pid) { return process(pid) != nullptr; }

SimExecutable* SimProcessWorld::addExecutable(const std::string& path, std::vector<uint8_t> bytes, vtype type)
{
    auto* file = new SimExecutable(path, std::move(bytes), type);
    std::lock_guard lock(m_mutex);
    m_files.push_back(file);
    return file;
}

vnode_t SimProcessWorld::lookupFile(const char* path)
{
    std::lock_guard lock(m_mutex);
    for (auto it = m_files.rbegin(); it != m_files.rend(); ++it)
        if ((*it)->path() == path) {
            (*it)->retain();
            return *it;
        }
    return nullptr;
}

SimProcess* SimProcessWorld::spawn(const SimProcessSpec& spec)
{
    auto* p = new SimProcess(spec.pid);
    p->setParent(spec.ppid);
    p->setProcessGroup(spec.pgid ? spec.pgid : spec.pid);
    p->setUser(spec.uid, spec.gid);
    p->set64Bit(spec.is64);
    p->setExecutable(spec.executable, spec.textOffset);
    p->setName(!spec.name.empty() ? spec.name : spec.executable ? fileName(spec.executable->path()) : std::string());
    p->setCodeSignFlags(spec.csFlags);
    SimProcess* previous = nullptr;
    {
        std::lock_guard lock(m_mutex);
        auto [it, inserted] = m_processes.try_emplace(spec.pid, p);
        if (!inserted) {
            previous = it->second;
            it->second = p;
        }
    }
    if (previous) {
        previous->setExiting(true);
        previous->release();
    }
    return p;
}

SimProcess* SimProcessWorld::process(pid_t pid) const
{
    std::lock_guard lock(m_mutex);
    auto it = m_processes.find(pid);
    return it == m_processes.end() ? nullptr : it->second;
}

int SimProcessWorld::exec(pid_t pid, SimExecutable* executable, const std::string& name, uint64_t textOffset)
{
    proc_t found = find(pid);
    if (!found)
        return -1;
    auto* p = static_cast<SimProcess*>(found);
    p->setExecutable(executable, textOffset);
    p->setName(!name.empty() ? name : executable ? fileName(executable->path()) : std::string());
    const int result = KauthDispatch::authorizeExec(p, executable);
    p->release();
    return result;
}

bool SimProcessWorld::exit(pid_t pid)
{
    SimProcess* p = nullptr;
    {
        std::lock_guard lock(m_mutex);
        auto it = m_processes.find(pid);
        if (it == m_processes.end())
            return false;
        p = it->second;
        m_processes.erase(it);
    }
    p->setExiting(true);
    p->release();
    ProcessEvents::processExited(pid);
    return true;
}

int SimProcessWorld::traceRequest(pid_t actor, pid_t target)
{
    proc_t a = find(actor);
    proc_t t = find(target);
    int result = -1;
    if (a && t)
        result = KauthDispatch::authorizeProcess(KAUTH_PROCESS_CANTRACE, a, t);
    proc_rele(a);
    proc_rele(t);
    return result;
}

} // namespace KPI
