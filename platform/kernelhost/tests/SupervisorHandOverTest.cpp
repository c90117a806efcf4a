// The kernel host takes a supervised program's listener only as ferrowall-run hands it over (a listener, from
// the parent of the filtered process), and serves a listener's calls only for processes of the user who handed
// it in: a listener that reaches another user's hands acts for nobody else.

#include "iokit/user/WireProtocol.h"
#include "kernelhost/SupervisionFilter.h"
#include "posix/UnixSocket.h"

#include "testsupport/ChildProcess.h"
#include "testsupport/SharedScratch.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

using namespace fwtest;

const std::string kBin = std::string(FW_BINARY_DIR) + "/bin/";

// Sends a hand-over naming `child` with `fd` (none when -1); answers the host's status, or -1 without answer.
int handOver(pid_t child, int fd)
{
    const int s = Posix::connectedUnixSocket(KernelHost::supervisorSocketPath(), SOCK_SEQPACKET);
    if (s < 0)
        return -1;
    KernelHost::SupervisorHello hello;
    hello.child = child;
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))] = {};
    iovec v{&hello, sizeof hello};
    msghdr m{};
    m.msg_iov = &v;
    m.msg_iovlen = 1;
    if (fd >= 0) {
        m.msg_control = control;
        m.msg_controllen = sizeof control;
        cmsghdr* c = CMSG_FIRSTHDR(&m);
        c->cmsg_level = SOL_SOCKET;
        c->cmsg_type = SCM_RIGHTS;
        c->cmsg_len = CMSG_LEN(sizeof(int));
        std::memcpy(CMSG_DATA(c), &fd, sizeof fd);
    }
    KernelHost::SupervisorReply reply;
    reply.status = -1;
    if (sendmsg(s, &m, MSG_NOSIGNAL) != ssize_t(sizeof hello) || recv(s, &reply, sizeof reply, 0) != ssize_t(sizeof reply))
        reply.status = -1;
    close(s);
    return reply.status;
}

// A child of the test under the filter, waiting for a line on its pipe before it connects to 127.0.0.1:9;
// it writes the connect's errno to `result`. A test that ends early kills it, so that it never outlives the
// test (it holds the test's output open).
struct FilteredChild {
    pid_t pid = -1;
    int listener = -1;
    int go = -1;
    int result = -1;

    FilteredChild() = default;
    FilteredChild(const FilteredChild&) = delete;
    FilteredChild& operator=(const FilteredChild&) = delete;
    ~FilteredChild()
    {
        for (int fd : {listener, go, result})
            if (fd >= 0)
                close(fd);
        if (pid > 0)
            waitForExit(pid, 0);
    }
    // Lets the child connect; answers the connect's errno, or -1 when no answer comes.
    int connectResult()
    {
        [[maybe_unused]] ssize_t n = write(go, "g", 1);
        int error = 0;
        if (readWithin(result, &error, sizeof error) != ssize_t(sizeof error))
            error = -1;
        EXPECT_NE(waitForExit(pid), -1) << "the filtered child did not end";
        pid = -1;
        return error;
    }
};

void startFilteredChild(FilteredChild& f)
{
    int fdPipe[2], goPipe[2], resultPipe[2];
    EXPECT_EQ(pipe2(fdPipe, O_CLOEXEC), 0);
    EXPECT_EQ(pipe2(goPipe, O_CLOEXEC), 0);
    EXPECT_EQ(pipe2(resultPipe, O_CLOEXEC), 0);
    f.pid = fork();
    if (f.pid == 0) {
        // Only the test holds the ends that it writes or reads: a test that ends early ends the wait for "go".
        close(fdPipe[0]);
        close(goPipe[1]);
        close(resultPipe[0]);
        std::string error;
        const int listener = KernelHost::installSupervisionFilter(&error);
        [[maybe_unused]] ssize_t n = write(fdPipe[1], &listener, sizeof listener);
        char c;
        if (read(goPipe[0], &c, 1) != 1)
            _exit(1);
        close(listener); // only the copy handed on may serve it
        const int s = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(9);
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        const int e = connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 ? 0 : errno;
        n = write(resultPipe[1], &e, sizeof e);
        _exit(0);
    }
    close(fdPipe[1]);
    close(goPipe[0]);
    close(resultPipe[1]);
    int childFd = -1;
    EXPECT_EQ(readWithin(fdPipe[0], &childFd, sizeof childFd), ssize_t(sizeof childFd));
    close(fdPipe[0]);
    const int pidfd = int(syscall(SYS_pidfd_open, f.pid, 0));
    f.listener = int(syscall(SYS_pidfd_getfd, pidfd, childFd, 0));
    close(pidfd);
    f.go = goPipe[1];
    f.result = resultPipe[0];
}

class SupervisorHandOver : public ::testing::Test {
protected:
    void SetUp() override
    {
        signal(SIGPIPE, SIG_IGN);
        useSharedRoot(); // another user must reach the hand-over socket, wherever the checkout lies
        Child host = spawn({kBin + "kernelhost"});
        close(host.out);
        m_host = host.pid;
        ASSERT_TRUE(eventually([] { return connectable(KernelHost::supervisorSocketPath()); }));
        std::string out;
        if (run({kBin + "ferrowall-run", "/bin/true"}, &out) == 70)
            GTEST_SKIP() << "no seccomp user notification here: " << out;
    }
    void TearDown() override
    {
        if (m_host > 0) {
            kill(m_host, SIGTERM);
            waitpid(m_host, nullptr, 0);
        }
    }
    pid_t m_host = -1;
};

TEST_F(SupervisorHandOver, OnlyAListenerFromTheParentOfTheFilteredProcessIsTaken)
{
    FilteredChild f;
    startFilteredChild(f);
    ASSERT_GE(f.listener, 0);
    const int notAListener = eventfd(0, EFD_CLOEXEC);
    struct Case {
        const char* what;
        pid_t child;
        int fd;
        int status;
    };
    const Case cases[] = {
        {"no descriptor", f.pid, -1, EINVAL},
        {"not a listener", f.pid, notAListener, EINVAL},
        {"not the caller's child", getppid(), f.listener, EPERM},
        {"no such process", 0, f.listener, EPERM},
    };
    for (const Case& c : cases)
        EXPECT_EQ(handOver(c.child, c.fd), c.status) << c.what;
    close(notAListener);
    // Nothing serves the listener: the child's connect waits; ending the listener fails it.
    close(f.listener);
    f.listener = -1;
    EXPECT_EQ(f.connectResult(), ENOSYS) << "a filtered call without a supervisor fails";
}

TEST_F(SupervisorHandOver, AListenerServesOnlyTheProcessesOfTheUserWhoHandedItIn)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root to act as two users";
    FilteredChild f;
    startFilteredChild(f); // runs as root
    ASSERT_GE(f.listener, 0);
    // Another user hands the root process's listener in, naming a child of its own.
    const pid_t other = fork();
    if (other == 0) {
        if (setgid(65534) != 0 || setuid(65534) != 0)
            _exit(2);
        const pid_t own = fork();
        if (own == 0) {
            pause();
            _exit(0);
        }
        const int status = handOver(own, f.listener);
        kill(own, SIGKILL);
        waitpid(own, nullptr, 0);
        _exit(status == 0 ? 0 : 3);
    }
    const int status = waitForExit(other);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the hand-over itself looks valid";
    close(f.listener);
    f.listener = -1;
    EXPECT_EQ(f.connectResult(), EPERM) << "the host refused to act for root's process on another user's behalf";
}

// One user's connections to the hand-over socket that say nothing hold up no other user's hand-over, and that
// user has only so many at once: the next ones are refused at once (EAGAIN), the held ones answered EINVAL at
// their deadline.
TEST_F(SupervisorHandOver, SilentConnectionsOfOneUserHoldUpNoOtherHandOver)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root to act as two users";
    constexpr int kConnections = 200; // beyond what one user may hold
    int ready[2], go[2], report[2];
    ASSERT_EQ(pipe2(ready, O_CLOEXEC), 0);
    ASSERT_EQ(pipe2(go, O_CLOEXEC), 0);
    ASSERT_EQ(pipe2(report, O_CLOEXEC), 0);
    const std::string path = KernelHost::supervisorSocketPath();
    const pid_t holder = fork();
    if (holder == 0) {
        for (int fd : {ready[0], go[1], report[0]}) // the test's ends: a test that ends early ends the wait
            close(fd);
        if (setgid(65534) != 0 || setuid(65534) != 0)
            _exit(2);
        std::vector<int> held;
        for (int i = 0; i < kConnections; ++i) {
            const int c = Posix::connectedUnixSocket(path, SOCK_SEQPACKET);
            if (c < 0)
                _exit(3);
            held.push_back(c);
        }
        char c = 0;
        if (write(ready[1], "r", 1) != 1 || read(go[0], &c, 1) != 1)
            _exit(4);
        int answers[2] = {0, 0}; // refused at once, held until the deadline
        const timeval bound{60, 0};
        for (int fd : held) {
            setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &bound, sizeof bound);
            KernelHost::SupervisorReply reply;
            reply.status = 0;
            if (recv(fd, &reply, sizeof reply, 0) == ssize_t(sizeof reply))
                ++answers[reply.status == EAGAIN ? 0 : reply.status == EINVAL ? 1 : 0];
        }
        _exit(write(report[1], answers, sizeof answers) == ssize_t(sizeof answers) ? 0 : 5);
    }
    close(ready[1]);
    close(go[0]);
    close(report[1]);
    pollfd connected{ready[0], POLLIN, 0};
    char c = 0;
    if (poll(&connected, 1, 30000) != 1 || read(ready[0], &c, 1) != 1) {
        waitForExit(holder, 0);
        for (int fd : {ready[0], go[1], report[0]})
            close(fd);
        FAIL() << "the other user's connections were not taken: each silent one holds up the next";
    }

    // Root's program is handed over while the silent connections are open.
    Child run = spawn({kBin + "ferrowall-run", "/bin/true"}, true);
    int status = -1;
    EXPECT_TRUE(eventually([&] { return waitpid(run.pid, &status, WNOHANG) == run.pid; }))
        << "the hand-over waited for another user's silent connections";
    if (status == -1) {
        kill(run.pid, SIGKILL);
        waitpid(run.pid, &status, 0);
    }
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    close(run.out);

    ASSERT_EQ(write(go[1], "g", 1), 1);
    int answers[2] = {-1, -1};
    EXPECT_EQ(readWithin(report[0], answers, sizeof answers), ssize_t(sizeof answers));
    const int holderStatus = waitForExit(holder);
    EXPECT_TRUE(WIFEXITED(holderStatus) && WEXITSTATUS(holderStatus) == 0);
    EXPECT_GT(answers[0], 0) << "connections beyond the user's bound are refused";
    EXPECT_GT(answers[1], 0) << "the user's first connections wait for their hand-over";
    EXPECT_LE(answers[1], 64) << "one user holds at most its bound";
    EXPECT_EQ(answers[0] + answers[1], kConnections);
    for (int fd : {ready[0], go[1], report[0]})
        close(fd);
}

} // namespace
