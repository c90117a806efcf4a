#pragma once
// Tests that drive programs as separate processes: start one with its output on a pipe, read it, wait for
// its exit status, and poll for what another process does (a socket that answers, a line in a log).

#include "posix/UnixSocket.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <poll.h>
#include <string>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace fwtest {

// In a forked child: replaces the process with the program `argv` names (by path); 127 when that fails.
[[noreturn]] inline void execProgram(const std::vector<std::string>& argv)
{
    std::vector<char*> args;
    for (const auto& a : argv)
        args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    execv(args[0], args.data());
    _exit(127);
}

struct Child {
    pid_t pid = -1;
    int out = -1;
};

// Runs a program with its standard output (and, when `mergeErrors`, its errors) on a pipe. With
// `endWithTest` it is killed when the test process ends, even by a crash: a server a test started must not
// outlive it holding the test runner's output open.
inline Child spawn(const std::vector<std::string>& argv, bool mergeErrors = false, uid_t asUser = 0,
                   bool endWithTest = false)
{
    int pipeFds[2];
    EXPECT_EQ(pipe2(pipeFds, O_CLOEXEC), 0);
    const pid_t parent = getpid();
    const pid_t pid = fork();
    if (pid == 0) {
        if (endWithTest && (prctl(PR_SET_PDEATHSIG, SIGKILL) != 0 || getppid() != parent))
            _exit(1);
        dup2(pipeFds[1], 1);
        if (mergeErrors)
            dup2(pipeFds[1], 2);
        if (asUser != 0 && setuid(asUser) != 0)
            _exit(126);
        execProgram(argv);
    }
    close(pipeFds[1]);
    return Child{pid, pipeFds[0]};
}

inline std::string readLine(const Child& c)
{
    std::string line;
    char ch;
    while (read(c.out, &ch, 1) == 1 && ch != '\n')
        line += ch;
    return line;
}

// Reads the rest of the output and waits for the exit; answers the exit status.
inline int finish(Child& c, std::string* output)
{
    char buffer[4096];
    ssize_t n;
    while ((n = read(c.out, buffer, sizeof(buffer))) > 0)
        if (output)
            output->append(buffer, size_t(n));
    close(c.out);
    int status = 0;
    waitpid(c.pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// Runs a program to its end with its output and errors on a pipe; answers the exit status.
inline int run(const std::vector<std::string>& argv, std::string* output = nullptr, uid_t asUser = 0)
{
    Child c = spawn(argv, true, asUser);
    return finish(c, output);
}

// Forks a child that only waits until `*release` is closed, then exits: a live process that holds what this one
// held at the fork, for as long as the test wants.
inline pid_t forkWaitingChild(int* release)
{
    int gate[2];
    EXPECT_EQ(pipe2(gate, O_CLOEXEC), 0);
    const pid_t pid = fork();
    if (pid == 0) {
        close(gate[1]);
        char c;
        [[maybe_unused]] ssize_t n = read(gate[0], &c, 1);
        _exit(0);
    }
    close(gate[0]);
    *release = gate[1];
    return pid;
}

// Whether a server accepts connections on the seqpacket Unix socket at `path`.
inline bool connectable(const std::string& path)
{
    const int fd = Posix::connectedUnixSocket(path, SOCK_SEQPACKET);
    if (fd < 0)
        return false;
    close(fd);
    return true;
}

// Polls `condition`, which another process makes true, a bounded number of times (about ten seconds in all).
template <class F> bool eventually(F condition)
{
    for (int i = 0; i < 5000; ++i) {
        if (condition())
            return true;
        usleep(2000);
    }
    return condition();
}

// Waits at most `timeoutMs` for the child `pid` to end; a child still running then is killed, so that a
// failed child never leaves the test waiting. Answers waitpid's status, or -1 when the child had to be
// killed (or is no child of ours).
inline int waitForExit(pid_t pid, int timeoutMs = 30000)
{
    int status = 0;
    const int pidfd = int(syscall(SYS_pidfd_open, pid, 0));
    if (pidfd >= 0) {
        pollfd p{pidfd, POLLIN, 0};
        int ready;
        do
            ready = poll(&p, 1, timeoutMs);
        while (ready < 0 && errno == EINTR);
        close(pidfd);
        if (ready == 1 && waitpid(pid, &status, 0) == pid)
            return status;
    } else { // no pidfd here: look every few milliseconds
        for (int waited = 0; waited <= timeoutMs; waited += 2) {
            if (waitpid(pid, &status, WNOHANG) == pid)
                return status;
            usleep(2000);
        }
    }
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
    return -1;
}

// Reads up to `size` bytes from `fd` when they come within `timeoutMs`: read's answer, or -1 after the time-out
// (a child that hangs never leaves the test waiting for its report).
inline ssize_t readWithin(int fd, void* buffer, size_t size, int timeoutMs = 30000)
{
    pollfd p{fd, POLLIN, 0};
    int ready;
    do
        ready = poll(&p, 1, timeoutMs);
    while (ready < 0 && errno == EINTR);
    return ready == 1 ? read(fd, buffer, size) : -1;
}

} // namespace fwtest
