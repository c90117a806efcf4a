// A process named by its id and start time: the start time read from the kernel, and the peer of a Unix
// socket named while it lives, never once it is gone (its id may then belong to another process).

#include "posix/ProcessStart.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

struct ConnectedChild {
    pid_t pid = -1;
    int server = -1; // the accepted end
    int release = -1; // write a byte: the child exits
};

// A child that connects to a listening socket of ours and waits until it is told to exit.
ConnectedChild connectChild()
{
    const int listener = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // An abstract name of our own: no file to clean up.
    std::snprintf(address.sun_path + 1, sizeof address.sun_path - 1, "fw-process-start-%d", int(::getpid()));
    const socklen_t length = socklen_t(offsetof(sockaddr_un, sun_path) + 1 + std::strlen(address.sun_path + 1));
    EXPECT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&address), length), 0);
    EXPECT_EQ(::listen(listener, 1), 0);
    int release[2];
    EXPECT_EQ(::pipe(release), 0);
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::close(release[1]); // the parent's end: its close is the child's signal
        const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
        char byte;
        _exit(::connect(fd, reinterpret_cast<sockaddr*>(&address), length) == 0 && ::read(release[0], &byte, 1) >= 0 ? 0 : 1);
    }
    ::close(release[0]);
    const int server = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
    ::close(listener);
    return {pid, server, release[1]};
}

TEST(ProcessStart, TheStartTimeNamesOneProcess)
{
    const long long own = Posix::processStartTicks(::getpid());
    ASSERT_GE(own, 0);
    EXPECT_EQ(Posix::processStartTicks(::getpid()), own) << "the same process, the same time";
    EXPECT_EQ(Posix::processStartTicks(0), -1);
    EXPECT_EQ(Posix::processStartTicks(-5), -1);
    EXPECT_EQ(Posix::processStartTicks(0x3fffffff), -1) << "no such process";
    const time_t second = Posix::processStartSecond(::getpid());
    EXPECT_GT(second, 0);
    EXPECT_LE(second, ::time(nullptr));

    ConnectedChild child = connectChild();
    ASSERT_GE(child.server, 0);
    EXPECT_GE(Posix::processStartTicks(child.pid), own) << "a child starts after its parent";
    ::close(child.release);
    int status = 0;
    ASSERT_EQ(::waitpid(child.pid, &status, 0), child.pid);
    EXPECT_EQ(Posix::processStartTicks(child.pid), -1) << "gone, and reaped";
    ::close(child.server);
}

TEST(ProcessStart, ASocketsPeerIsNamedOnlyWhileItLives)
{
    ConnectedChild child = connectChild();
    ASSERT_GE(child.server, 0);
    long long started = -7;
    ASSERT_TRUE(Posix::peerProcessStart(child.server, child.pid, &started));
    EXPECT_EQ(started, Posix::processStartTicks(child.pid));

    ::close(child.release);
    int status = 0;
    ASSERT_EQ(::waitpid(child.pid, &status, 0), child.pid);
    long long afterExit = -7;
    EXPECT_FALSE(Posix::peerProcessStart(child.server, child.pid, &afterExit));
    EXPECT_EQ(afterExit, -7) << "nothing is answered for a peer that has gone";
    ::close(child.server);
}

} // namespace
