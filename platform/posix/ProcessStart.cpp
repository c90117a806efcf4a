#include "posix/ProcessStart.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <unistd.h>

#ifndef SO_PEERPIDFD
#define SO_PEERPIDFD 77
#endif

namespace Posix {

namespace {

// Reads a small file of /proc whole into `buffer` (NUL-terminated); the length, or -1.
ssize_t readSmallFile(const char* path, char* buffer, size_t size)
{
    const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return -1;
    ssize_t total = 0;
    while (size_t(total) + 1 < size) {
        const ssize_t n = ::read(fd, buffer + total, size - 1 - size_t(total));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        total += n;
    }
    ::close(fd);
    buffer[total] = 0;
    return total;
}

bool alive(int pidfd)
{
    // A pidfd reads as ready once its process has ended.
    pollfd entry{pidfd, POLLIN, 0};
    return ::poll(&entry, 1, 0) == 0;
}

} // namespace

long long processStartTicks(pid_t pid)
{
    if (pid <= 0)
        return -1;
    char path[64];
    std::snprintf(path, sizeof path, "/proc/%d/stat", int(pid));
    char text[1024];
    if (readSmallFile(path, text, sizeof text) <= 0)
        return -1;
    // The command name in parentheses may hold blanks and parentheses: the fields start after the last ')'.
    const char* field = std::strrchr(text, ')');
    if (!field)
        return -1;
    // After ") " comes field 3 (the state); the start time is field 22.
    for (int number = 2; number < 22; ++number) {
        field = std::strchr(field + 1, ' ');
        if (!field)
            return -1;
    }
    char* end = nullptr;
    const long long ticks = std::strtoll(field + 1, &end, 10);
    return end != field + 1 && ticks >= 0 ? ticks : -1;
}

time_t processStartSecond(pid_t pid)
{
    const long long ticks = processStartTicks(pid);
    const long perSecond = ::sysconf(_SC_CLK_TCK);
    char text[4096];
    if (ticks < 0 || perSecond <= 0 || readSmallFile("/proc/stat", text, sizeof text) <= 0)
        return -1;
    const char* boot = std::strstr(text, "\nbtime ");
    if (!boot)
        return -1;
    return time_t(std::strtoll(boot + 7, nullptr, 10) + ticks / perSecond);
}

bool peerProcessStart(int socket, pid_t pid, long long* startTicks)
{
    int pidfd = -1;
    socklen_t length = sizeof pidfd;
    if (::getsockopt(socket, SOL_SOCKET, SO_PEERPIDFD, &pidfd, &length) != 0 || pidfd < 0)
        pidfd = int(::syscall(SYS_pidfd_open, pid, 0)); // an older kernel: the id may have been reused since
    if (pidfd < 0)
        return false;
    const long long ticks = processStartTicks(pid);
    // Alive after the reading: the id still names the process the pidfd holds, so the time is its own.
    const bool named = ticks >= 0 && alive(pidfd);
    ::close(pidfd);
    if (named)
        *startTicks = ticks;
    return named;
}

} // namespace Posix
