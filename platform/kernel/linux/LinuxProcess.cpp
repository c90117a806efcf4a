#include "kernel/linux/LinuxProcess.h"

#include "kernel/KernelErrors.h"
#include "kernel/linux/LinuxCodeExposure.h"
#include "kernel/linux/LinuxFile.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <poll.h>
#include <sstream>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/uio.h>
#include <unistd.h>

namespace KPI {

namespace {

std::string readFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

std::string readLink(const std::string& path)
{
    char buffer[4096];
    const ssize_t n = readlink(path.c_str(), buffer, sizeof buffer - 1);
    if (n <= 0)
        return {};
    return std::string(buffer, size_t(n));
}

} // namespace

bool readProcStatus(const std::string& path, std::string* text)
{
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    text->clear();
    char buffer[4096];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            ::close(fd);
            return n == 0 && !text->empty();
        }
        text->append(buffer, size_t(n));
        if (text->size() > (1u << 20)) {
            ::close(fd);
            return false;
        }
    }
}

std::string procStatusPath(pid_t id)
{
    return "/proc/" + std::to_string(id) + "/status";
}

std::string procStatusField(const std::string& text, const char* key)
{
    const std::string wanted = std::string(key) + ":";
    size_t at = 0;
    if (text.compare(0, wanted.size(), wanted) != 0) {
        at = text.find("\n" + wanted);
        if (at == std::string::npos)
            return {};
        ++at;
    }
    const size_t from = at + wanted.size();
    const size_t end = text.find('\n', from);
    return text.substr(from, end == std::string::npos ? std::string::npos : end - from);
}

bool readProcStat(pid_t pid, char* state, pid_t* ppid, pid_t* pgid, uint64_t* startTime)
{
    const std::string stat = readFile("/proc/" + std::to_string(pid) + "/stat");
    // The name in parentheses may hold blanks and parentheses: the fields start after the last ')'.
    const size_t close = stat.rfind(')');
    if (close == std::string::npos)
        return false;
    std::istringstream fields(stat.substr(close + 1));
    std::string f[20];
    for (auto& field : f)
        if (!(fields >> field))
            return false;
    // f[0] state (field 3), f[1] ppid, f[2] pgrp, ..., f[19] starttime (field 22)
    *state = f[0].empty() ? '?' : f[0][0];
    *ppid = pid_t(std::strtol(f[1].c_str(), nullptr, 10));
    *pgid = pid_t(std::strtol(f[2].c_str(), nullptr, 10));
    *startTime = std::strtoull(f[19].c_str(), nullptr, 10);
    return true;
}

LinuxProcess::LinuxProcess(pid_t pid) : proc(pid) {}

LinuxProcess::~LinuxProcess()
{
    if (m_text)
        m_text->release();
    if (m_pidfd >= 0)
        ::close(m_pidfd);
    if (const int directory = m_procDirectory.load(); directory >= 0)
        ::close(directory);
}

int LinuxProcess::procDirectory() const
{
    int directory = m_procDirectory.load(std::memory_order_acquire);
    if (directory != -2)
        return directory;
    if (m_pidfd >= 0) {
        char path[32];
        std::snprintf(path, sizeof path, "/proc/%d", pid());
        directory = ::open(path, O_PATH | O_DIRECTORY | O_CLOEXEC);
        // Alive after the open: the pid was this process's throughout, so the directory is its.
        if (directory >= 0 && exiting()) {
            ::close(directory);
            directory = -1;
        }
    } else {
        directory = -1;
    }
    int expected = -2;
    if (!m_procDirectory.compare_exchange_strong(expected, directory, std::memory_order_acq_rel)) {
        if (directory >= 0)
            ::close(directory); // another thread was quicker
        return expected;
    }
    return directory;
}

LinuxProcess* LinuxProcess::load(pid_t pid)
{
    if (pid < 0)
        return nullptr;
    auto* p = new LinuxProcess(pid);
    if (pid == 0) {
        p->m_name = "kernel_task";
        return p;
    }
    char state = '?';
    if (!readProcStat(pid, &state, &p->m_ppid, &p->m_pgid, &p->m_startTime) || state == 'Z' || state == 'X') {
        p->release();
        return nullptr;
    }
    p->m_pidfd = int(syscall(SYS_pidfd_open, pid, 0));

    const std::string base = "/proc/" + std::to_string(pid);
    // The program's identity before anything else is read of it: an exec in between then shows as a change at
    // the next look, never as the new program's identity kept with the old one's path.
    struct stat program{};
    if (stat((base + "/exe").c_str(), &program) == 0) {
        p->m_hasProgram = true;
        p->m_programDevice = program.st_dev;
        p->m_programInode = program.st_ino;
    }
    std::istringstream status(readFile(base + "/status"));
    for (std::string line; std::getline(status, line);) {
        unsigned real = 0, effective = 0;
        if (std::sscanf(line.c_str(), "Uid: %u %u", &real, &effective) == 2)
            p->m_credential.uid = effective;
        else if (std::sscanf(line.c_str(), "Gid: %u %u", &real, &effective) == 2)
            p->m_credential.gid = effective;
        else if (line.rfind("Groups:", 0) == 0) {
            std::istringstream groups(line.substr(7));
            unsigned gid = 0;
            while (p->m_credential.groupCount < ucred::kMaxGroups && groups >> gid)
                p->m_credential.groups[p->m_credential.groupCount++] = gid;
        }
    }

    p->m_path = readLink(base + "/exe");
    if (!p->m_path.empty()) {
        p->m_text = LinuxFile::open(base + "/exe", p->m_path);
        const size_t slash = p->m_path.rfind('/');
        p->m_name = p->m_path.substr(slash == std::string::npos ? 0 : slash + 1);
        if (p->m_text) {
            unsigned char ident[5] = {};
            size_t done = 0;
            if (p->m_text->read(0, ident, sizeof ident, &done) == 0 && done == 5 && std::memcmp(ident, "\x7f" "ELF", 4) == 0)
                p->m_is64 = ident[4] == 2;
        }
    } else {
        std::string comm = readFile(base + "/comm"); // kernel threads have no executable
        while (!comm.empty() && comm.back() == '\n')
            comm.pop_back();
        p->m_name = comm;
    }
    if (p->m_name.size() > size_t(MAXCOMLEN))
        p->m_name.resize(MAXCOMLEN);
    return p;
}

bool LinuxProcess::runsTheSameProgram() const
{
    if (pid() == 0)
        return true;
    char path[48];
    std::snprintf(path, sizeof path, "/proc/%d/exe", pid());
    struct stat program{};
    // Through the process's own directory where it is open: no pid to look up, none to be another's.
    const int directory = m_procDirectory.load(std::memory_order_acquire);
    if ((directory >= 0 ? fstatat(directory, "exe", &program, 0) : stat(path, &program)) != 0)
        return !m_hasProgram || errno == ENOENT || errno == ESRCH; // ended, or still not to be told
    return m_hasProgram && program.st_dev == m_programDevice && program.st_ino == m_programInode;
}

bool LinuxProcess::exiting() const
{
    if (m_pidfd < 0)
        return pid() != 0 && kill(pid(), 0) != 0 && errno == ESRCH;
    pollfd pfd{m_pidfd, POLLIN, 0};
    return poll(&pfd, 1, 0) > 0; // readable once the process has ended
}

void LinuxProcess::name(char* buffer, size_t size) const
{
    if (!buffer || size == 0)
        return;
    const size_t n = std::min(m_name.size(), size - 1);
    std::memcpy(buffer, m_name.data(), n);
    buffer[n] = 0;
}

uint32_t LinuxProcess::csFlags() const
{
    return m_text ? static_cast<LinuxFile*>(m_text)->signatureFlags() : 0;
}

uint32_t LinuxProcess::codeExposure(char* detail, size_t size) const
{
    std::string cause;
    uint32_t exposure = 0;
    if (pid() != 0) {
        exposure = linuxCodeExposure(pid(), &cause);
        // Read after the answer: the files read were this process's, not those of a later one with its pid.
        char state = '?';
        pid_t ppid = 0, pgid = 0;
        uint64_t started = 0;
        if (exiting() || !readProcStat(pid(), &state, &ppid, &pgid, &started) || started != m_startTime) {
            exposure |= PROC_EXPOSED_UNKNOWN;
            cause = "ended";
        }
    }
    if (size) {
        const size_t n = std::min(cause.size(), size - 1);
        std::memcpy(detail, cause.data(), n);
        detail[n] = 0;
    }
    return exposure;
}

size_t LinuxProcess::arguments(char* buffer, size_t size) const
{
    if (pid() == 0 || !buffer || size == 0)
        return 0;
    const std::string text = readFile("/proc/" + std::to_string(pid()) + "/cmdline");
    // Read after the text: it was this process's, not that of a later one with its pid.
    char state = '?';
    pid_t ppid = 0, pgid = 0;
    uint64_t started = 0;
    if (text.empty() || exiting() || !readProcStat(pid(), &state, &ppid, &pgid, &started) || started != m_startTime)
        return 0;
    const size_t n = std::min(text.size(), size);
    std::memcpy(buffer, text.data(), n);
    return n;
}

vnode_t LinuxProcess::textVnode() const
{
    if (m_text)
        m_text->retain();
    return m_text;
}

int LinuxProcess::readMemory(user_addr_t address, void* buffer, size_t length, size_t* done)
{
    *done = 0;
    if (pid() == 0)
        return kEFAULT;
    while (*done < length) {
        iovec local{static_cast<char*>(buffer) + *done, length - *done};
        iovec remote{reinterpret_cast<void*>(uintptr_t(address + *done)), length - *done};
        const ssize_t n = process_vm_readv(pid(), &local, 1, &remote, 1, 0);
        if (n <= 0)
            return kEFAULT;
        *done += size_t(n);
    }
    return 0;
}

int LinuxProcess::writeMemory(user_addr_t address, const void* buffer, size_t length, size_t* done)
{
    *done = 0;
    if (pid() == 0)
        return kEFAULT;
    while (*done < length) {
        iovec local{const_cast<char*>(static_cast<const char*>(buffer)) + *done, length - *done};
        iovec remote{reinterpret_cast<void*>(uintptr_t(address + *done)), length - *done};
        const ssize_t n = process_vm_writev(pid(), &local, 1, &remote, 1, 0);
        if (n <= 0)
            return kEFAULT;
        *done += size_t(n);
    }
    return 0;
}

} // namespace KPI
