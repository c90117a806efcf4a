#include "kernel/linux/CallerIdentity.h"

#include "kernel/linux/LinuxProcess.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <linux/capability.h>
#include <memory>
#include <mutex>
#include <pthread.h>
#include <sched.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <system_error>
#include <thread>
#include <unistd.h>

namespace KPI {

namespace {

bool sameNamespace(pid_t tid, const char* kind)
{
    char theirs[64], ours[64];
    std::snprintf(theirs, sizeof theirs, "/proc/%d/ns/%s", tid, kind);
    std::snprintf(ours, sizeof ours, "/proc/self/ns/%s", kind);
    struct stat a{}, b{};
    return stat(theirs, &a) == 0 && stat(ours, &b) == 0 && a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

int capabilities(__user_cap_data_struct (&data)[2])
{
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    return int(syscall(SYS_capget, &header, data));
}

int setEffective(uint64_t effective)
{
    __user_cap_data_struct data[2] = {};
    if (capabilities(data) != 0)
        return errno;
    data[0].effective = uint32_t(effective);
    data[1].effective = uint32_t(effective >> 32);
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    return syscall(SYS_capset, &header, data) == 0 ? 0 : errno;
}

} // namespace

CallerIdentity::~CallerIdentity()
{
    if (m_root >= 0)
        ::close(m_root);
    if (m_cwd >= 0)
        ::close(m_cwd);
}

bool CallerIdentity::read(pid_t tid)
{
    std::string text;
    if (!readProcStatus(procStatusPath(tid), &text))
        return false;
    unsigned long long caps = 0;
    unsigned mask = 0;
    unsigned u[4], g[4];
    if (std::sscanf(procStatusField(text, "Tgid").c_str(), "%d", &m_tgid) != 1 ||
        std::sscanf(procStatusField(text, "Uid").c_str(), "%u %u %u %u", &u[0], &u[1], &u[2], &u[3]) != 4 ||
        std::sscanf(procStatusField(text, "Gid").c_str(), "%u %u %u %u", &g[0], &g[1], &g[2], &g[3]) != 4 ||
        std::sscanf(procStatusField(text, "CapEff").c_str(), "%llx", &caps) != 1 ||
        std::sscanf(procStatusField(text, "Umask").c_str(), "%o", &mask) != 1)
        return false;
    for (int i = 0; i < 4; ++i) {
        m_uids[i] = u[i];
        m_gids[i] = g[i];
    }
    m_capEffective = caps;
    m_umask = mode_t(mask & 0777);
    m_groups.clear();
    const std::string groups = procStatusField(text, "Groups");
    for (const char* at = groups.c_str(); *at;) {
        char* end = nullptr;
        const unsigned long group = std::strtoul(at, &end, 10);
        if (end == at) {
            ++at;
            continue;
        }
        m_groups.push_back(gid_t(group));
        at = end;
    }
    // NSpid lists the thread's id in each namespace, innermost last; it is the caller's thread id, not its
    // process's, so the process's comes from the NStgid line where there is one.
    m_innerTgid = m_tgid;
    const std::string nstgid = procStatusField(text, "NStgid");
    if (!nstgid.empty()) {
        const char* last = nstgid.c_str();
        for (const char* at = last; *at; ++at)
            if ((*at == ' ' || *at == '\t') && at[1] && at[1] != ' ' && at[1] != '\t')
                last = at + 1;
        m_innerTgid = std::atoi(last);
    }
    m_sameUserNamespace = sameNamespace(tid, "user");
    char path[64];
    std::snprintf(path, sizeof path, "/proc/%d/root", tid);
    m_root = ::open(path, O_PATH | O_DIRECTORY | O_CLOEXEC);
    std::snprintf(path, sizeof path, "/proc/%d/cwd", tid);
    m_cwd = ::open(path, O_PATH | O_DIRECTORY | O_CLOEXEC);
    struct stat theirs{}, ours{};
    m_sameRoot = m_root >= 0 && fstat(m_root, &theirs) == 0 && ::stat("/", &ours) == 0 &&
                 theirs.st_dev == ours.st_dev && theirs.st_ino == ours.st_ino && sameNamespace(tid, "mnt");
    return m_tgid > 0 && m_root >= 0 && m_cwd >= 0;
}

// On the acting thread only: everything below changes that thread alone (raw system calls; CLONE_FS unshared
// first, so the root, working directory and umask are the thread's own).
int CallerIdentity::takeOn(uint64_t extraCapabilities) const
{
    if (syscall(SYS_unshare, CLONE_FS) != 0)
        return errno;
    // Only what differs is changed: a host without privileges can still act for a program of its own user.
    if (!m_sameRoot && (fchdir(m_root) != 0 || chroot(".") != 0))
        return errno;
    if (fchdir(m_cwd) != 0)
        return errno;
    umask(m_umask);
    // The permitted capabilities stay while the uids change, so that the effective ones can be set after.
    if (syscall(SYS_prctl, PR_SET_KEEPCAPS, 1, 0, 0, 0) != 0)
        return errno;
    std::vector<gid_t> groups(size_t(std::max(syscall(SYS_getgroups, 0, nullptr), 0L)));
    const long count = syscall(SYS_getgroups, int(groups.size()), groups.data());
    groups.resize(size_t(std::max(count, 0L)));
    if (groups != m_groups && syscall(SYS_setgroups, m_groups.size(), m_groups.data()) != 0)
        return errno;
    if (syscall(SYS_setresgid, m_gids[0], m_gids[1], m_gids[2]) != 0)
        return errno;
    syscall(SYS_setfsgid, m_gids[3]);
    if (syscall(SYS_setresuid, m_uids[0], m_uids[1], m_uids[2]) != 0)
        return errno;
    __user_cap_data_struct data[2] = {};
    if (capabilities(data) != 0)
        return errno;
    const uint64_t permitted = uint64_t(data[0].permitted) | (uint64_t(data[1].permitted) << 32);
    if (uid_t(syscall(SYS_setfsuid, uid_t(-1))) != m_uids[3]) {
        if (const int e = setEffective(permitted))
            return e;
        syscall(SYS_setfsuid, m_uids[3]);
    }
    const uint64_t wanted = ((m_sameUserNamespace ? m_capEffective : 0) | extraCapabilities) & permitted;
    if (const int e = setEffective(wanted))
        return e;
    // What the kernel now holds for this thread must be what was asked for.
    uid_t r = 0, e = 0, s = 0;
    gid_t gr = 0, ge = 0, gs = 0;
    if (syscall(SYS_getresuid, &r, &e, &s) != 0 || syscall(SYS_getresgid, &gr, &ge, &gs) != 0 ||
        r != m_uids[0] || e != m_uids[1] || s != m_uids[2] || gr != m_gids[0] || ge != m_gids[1] || gs != m_gids[2] ||
        uid_t(syscall(SYS_setfsuid, uid_t(-1))) != m_uids[3] || gid_t(syscall(SYS_setfsgid, gid_t(-1))) != m_gids[3])
        return EPERM;
    return 0;
}

int CallerIdentity::perform(const std::function<void()>& work, uint64_t extraCapabilities,
                            const std::function<bool()>& stillWanted, int interruptSignal, int checkMS) const
{
    struct Shared {
        std::mutex lock;
        std::condition_variable doneChanged;
        bool done = false;
        int error = 0;
    };
    auto shared = std::make_shared<Shared>();
    std::thread acting;
    try {
        acting = std::thread([&, shared] {
            sigset_t wake;
            sigemptyset(&wake);
            sigaddset(&wake, interruptSignal);
            pthread_sigmask(SIG_UNBLOCK, &wake, nullptr);
            const int e = takeOn(extraCapabilities);
            if (e == 0)
                work();
            std::lock_guard g(shared->lock);
            shared->error = e;
            shared->done = true;
            shared->doneChanged.notify_all();
        });
    } catch (const std::system_error&) {
        return EAGAIN; // no thread to be had now
    }
    const pthread_t handle = acting.native_handle();
    bool interrupting = false;
    {
        std::unique_lock lk(shared->lock);
        while (!shared->done) {
            if (shared->doneChanged.wait_for(lk, std::chrono::milliseconds(checkMS)) == std::cv_status::no_timeout)
                continue;
            if (shared->done)
                break;
            if (!interrupting) {
                lk.unlock();
                interrupting = !stillWanted();
                lk.lock();
            }
            if (interrupting && !shared->done)
                pthread_kill(handle, interruptSignal);
        }
    }
    acting.join();
    return shared->error;
}

int threadCount(pid_t tgid)
{
    std::string text;
    if (!readProcStatus(procStatusPath(tgid), &text))
        return -1;
    int threads = -1;
    return std::sscanf(procStatusField(text, "Threads").c_str(), "%d", &threads) == 1 ? threads : -1;
}

} // namespace KPI
