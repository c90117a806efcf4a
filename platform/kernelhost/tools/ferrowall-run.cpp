// ferrowall-run [--] COMMAND [ARGS...]
// Runs COMMAND under the firewall: its network calls (and those of every process it starts) are decided by the
// kernel host's socket filters before they happen (see SupervisorDriver.h). Exits with COMMAND's status
// (128 + signal when it was killed), 127 when COMMAND cannot be started, 70 when supervision is not possible.

#include "kernelhost/SupervisionFilter.h"
#include "posix/UnixSocket.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

pid_t g_child = -1;

void forward(int signal)
{
    if (g_child > 0)
        kill(g_child, signal);
}

bool readAll(int fd, void* buffer, size_t length)
{
    auto* p = static_cast<char*>(buffer);
    while (length > 0) {
        const ssize_t n = read(fd, p, length);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        p += n;
        length -= size_t(n);
    }
    return true;
}

int fail(const std::string& message)
{
    std::fprintf(stderr, "ferrowall-run: %s\n", message.c_str());
    return 70;
}

} // namespace

int main(int argc, char** argv)
{
    int first = 1;
    if (first < argc && std::strcmp(argv[first], "--") == 0)
        ++first;
    if (first >= argc || (argv[first][0] == '-' && std::strcmp(argv[first], "-") != 0 && first == 1)) {
        std::fprintf(stderr, "usage: ferrowall-run [--] COMMAND [ARGS...]\n");
        return 64;
    }
    // The program runs as our user: were this process dumpable, the program could write its memory through
    // /proc or take its descriptors, and make calls through it that no filter sees. (The program itself is
    // dumpable again after its exec; it is filtered.)
    if (prctl(PR_SET_DUMPABLE, 0, 0, 0, 0) != 0)
        return fail(std::string("cannot protect itself from the program: ") + std::strerror(errno));
    const std::string path = KernelHost::supervisorSocketPath();
    const int host = Posix::connectedUnixSocket(path, SOCK_SEQPACKET);
    if (host < 0)
        return fail("the kernel host does not answer on " + path + ": " + std::strerror(errno));

    int toParent[2], toChild[2];
    if (pipe2(toParent, O_CLOEXEC) != 0 || pipe2(toChild, O_CLOEXEC) != 0)
        return fail(std::string("pipe: ") + std::strerror(errno));
    const pid_t child = fork();
    if (child < 0)
        return fail(std::string("fork: ") + std::strerror(errno));
    if (child == 0) {
        // Only reads, writes, closes and exec from here on: the filtered calls would wait for a listener
        // that is not served yet.
        close(toParent[0]);
        close(toChild[1]);
        close(host);
        // Taking the filter's listener (pidfd_getfd) needs the child to be open to its parent, as a new
        // process would be; it runs only our code until its exec.
        if (prctl(PR_SET_DUMPABLE, 1, 0, 0, 0) != 0)
            _exit(70);
        std::string error;
        const int listener = KernelHost::installSupervisionFilter(&error);
        if (listener < 0) {
            std::fprintf(stderr, "ferrowall-run: %s\n", error.c_str());
            _exit(70);
        }
        [[maybe_unused]] ssize_t n = write(toParent[1], &listener, sizeof listener);
        char go = 0;
        if (!readAll(toChild[0], &go, 1) || go != 1)
            _exit(70);
        close(listener); // the program must never answer its own calls
        close(toParent[1]);
        close(toChild[0]);
        execvp(argv[first], argv + first);
        std::fprintf(stderr, "ferrowall-run: %s: %s\n", argv[first], std::strerror(errno));
        _exit(127);
    }
    close(toParent[1]);
    close(toChild[0]);
    g_child = child;
    int childListener = -1;
    if (!readAll(toParent[0], &childListener, sizeof childListener)) {
        int status = 0;
        waitpid(child, &status, 0);
        return WIFEXITED(status) ? WEXITSTATUS(status) : 70;
    }
    const int pidfd = int(syscall(SYS_pidfd_open, child, 0));
    const int listener = pidfd < 0 ? -1 : int(syscall(SYS_pidfd_getfd, pidfd, childListener, 0));
    int status = 0;
    if (listener < 0) {
        kill(child, SIGKILL);
        waitpid(child, &status, 0);
        return fail(std::string("cannot take the filter's listener: ") + std::strerror(errno));
    }
    KernelHost::SupervisorHello hello;
    hello.child = child;
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))] = {};
    iovec v{&hello, sizeof hello};
    msghdr m{};
    m.msg_iov = &v;
    m.msg_iovlen = 1;
    m.msg_control = control;
    m.msg_controllen = sizeof control;
    cmsghdr* c = CMSG_FIRSTHDR(&m);
    c->cmsg_level = SOL_SOCKET;
    c->cmsg_type = SCM_RIGHTS;
    c->cmsg_len = CMSG_LEN(sizeof(int));
    std::memcpy(CMSG_DATA(c), &listener, sizeof(int));
    KernelHost::SupervisorReply reply;
    reply.status = EPROTO;
    const bool sent = sendmsg(host, &m, MSG_NOSIGNAL) == ssize_t(sizeof hello);
    const bool answered = sent && recv(host, &reply, sizeof reply, 0) == ssize_t(sizeof reply) &&
                          reply.magic == KernelHost::kSupervisorMagic;
    close(listener);
    close(host);
    if (!answered || reply.status != 0) {
        kill(child, SIGKILL);
        waitpid(child, &status, 0);
        return fail(std::string("the kernel host refused to supervise: ") +
                    std::strerror(answered ? reply.status : EPROTO));
    }
    struct sigaction action{};
    action.sa_handler = forward;
    for (int s : {SIGTERM, SIGINT, SIGHUP, SIGQUIT})
        sigaction(s, &action, nullptr);
    const char go = 1;
    [[maybe_unused]] ssize_t n = write(toChild[1], &go, 1);
    close(toChild[1]);
    close(toParent[0]);
    while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    if (WIFSIGNALED(status))
        return 128 + WTERMSIG(status);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 70;
}
