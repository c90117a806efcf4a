#include "kernel/linux/LinuxProcessBackend.h"

#include "kernel/Kauth.h"
#include "kernel/Vnode.h"
#include "kernel/linux/LinuxFile.h"
#include "kernel/linux/ProcConnector.h"

#include <cerrno>
#include <cstdlib>
#include <string>
#include <csignal>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/syscall.h>
#include <unistd.h>
#include <vector>

namespace KPI {

LinuxProcessBackend::LinuxProcessBackend() : m_kernel(LinuxProcess::load(0))
{
    m_wakeFd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    m_watcher = std::thread([this] { watcherMain(); });
}

LinuxProcessBackend::~LinuxProcessBackend()
{
    {
        std::lock_guard lock(m_watchMutex);
        m_stopping = true;
    }
    const uint64_t one = 1;
    [[maybe_unused]] ssize_t n = write(m_wakeFd, &one, sizeof one);
    m_watcher.join();
    for (auto& [pid, fd] : m_watched)
        close(fd);
    close(m_wakeFd);
    for (auto& [pid, p] : m_processes)
        p->release();
    m_kernel->release();
}

proc_t LinuxProcessBackend::find(pid_t pid)
{
    if (pid == 0) {
        m_kernel->retain();
        return m_kernel;
    }
    if (pid < 0)
        return nullptr;
    {
        std::lock_guard lock(m_mutex);
        auto it = m_processes.find(pid);
        if (it != m_processes.end()) {
            if (!it->second->exiting()) {
                it->second->retain();
                return it->second;
            }
            it->second->release(); // ended: the pid may now name another process
            m_processes.erase(it);
        }
    }
    LinuxProcess* loaded = LinuxProcess::load(pid);
    if (!loaded)
        return nullptr;
    std::lock_guard lock(m_mutex);
    auto [it, inserted] = m_processes.try_emplace(pid, loaded);
    if (!inserted) { // another thread was quicker
        loaded->release();
    }
    it->second->retain();
    return it->second;
}

bool LinuxProcessBackend::exists(pid_t pid)
{
    if (pid == 0)
        return true;
    if (pid < 0)
        return false;
    // A process we know answers through its pidfd: asked on every decision, and far cheaper than /proc.
    // Its end (or a zombie) makes the pidfd readable, and then /proc says whether another process took the pid.
    LinuxProcess* known = nullptr;
    {
        std::lock_guard lock(m_mutex);
        auto it = m_processes.find(pid);
        if (it != m_processes.end() && it->second->pidfd() >= 0) {
            known = it->second;
            known->retain();
        }
    }
    if (known) {
        const bool alive = !known->exiting();
        known->release();
        if (alive)
            return true;
    }
    char state;
    pid_t ppid, pgid;
    uint64_t start;
    return readProcStat(pid, &state, &ppid, &pgid, &start) && state != 'Z' && state != 'X';
}

bool LinuxProcessBackend::watchExit(pid_t pid)
{
    if (pid <= 0)
        return false;
    const int fd = int(syscall(SYS_pidfd_open, pid, 0));
    if (fd < 0)
        return false;
    {
        std::lock_guard lock(m_watchMutex);
        auto [it, inserted] = m_watched.try_emplace(pid, fd);
        if (!inserted) {
            close(fd);
            return true;
        }
    }
    const uint64_t one = 1;
    [[maybe_unused]] ssize_t n = write(m_wakeFd, &one, sizeof one);
    return true;
}

vnode_t LinuxProcessBackend::lookupFile(const char* path)
{
    if (!path || path[0] != '/')
        return nullptr;
    const std::string p(path);
    if (p.find("/../") != std::string::npos || p.ends_with("/.."))
        return nullptr; // stays below the root prefix
    const char* root = std::getenv("FERROWALL_ROOT");
    std::string prefix = (root && *root) ? root : "";
    while (!prefix.empty() && prefix.back() == '/')
        prefix.pop_back();
    return LinuxFile::openNoFollow(prefix + p);
}

void LinuxProcessBackend::forget(pid_t pid)
{
    std::lock_guard lock(m_mutex);
    auto it = m_processes.find(pid);
    if (it != m_processes.end()) {
        it->second->release();
        m_processes.erase(it);
    }
}

int LinuxProcessBackend::execObserved(pid_t pid)
{
    forget(pid);
    proc_t p = find(pid);
    if (!p)
        return -1;
    vnode_t vp = p->textVnode();
    const int result = KauthDispatch::authorizeExec(p, vp);
    if (vp)
        vnode_put(vp);
    p->release();
    return result;
}

void LinuxProcessBackend::synchronize()
{
    if (ProcConnector* queue = m_events.load())
        queue->catchUp();
}

void LinuxProcessBackend::exitObserved(pid_t pid)
{
    forget(pid);
    ProcessEvents::processExited(pid);
}

void LinuxProcessBackend::watcherMain()
{
    for (;;) {
        std::vector<pollfd> fds;
        std::vector<pid_t> pids;
        {
            std::lock_guard lock(m_watchMutex);
            if (m_stopping)
                return;
            fds.push_back({m_wakeFd, POLLIN, 0});
            pids.push_back(0);
            for (auto& [pid, fd] : m_watched) {
                fds.push_back({fd, POLLIN, 0});
                pids.push_back(pid);
            }
        }
        if (poll(fds.data(), fds.size(), -1) < 0 && errno != EINTR)
            return;
        if (fds[0].revents) {
            uint64_t value;
            [[maybe_unused]] ssize_t n = read(m_wakeFd, &value, sizeof value);
        }
        for (size_t i = 1; i < fds.size(); ++i) {
            if (!fds[i].revents)
                continue;
            {
                std::lock_guard lock(m_watchMutex);
                auto it = m_watched.find(pids[i]);
                if (it != m_watched.end()) {
                    close(it->second);
                    m_watched.erase(it);
                }
            }
            exitObserved(pids[i]);
        }
    }
}

} // namespace KPI
