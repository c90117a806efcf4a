// Binding and connecting Unix sockets by path, short and far longer than a socket address holds.

#include "posix/UnixSocket.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <string>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>
#include <vector>

namespace {

class UnixSocketTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        const char* root = std::getenv("FERROWALL_ROOT");
        const std::string parent = root && *root ? root : "/tmp";
        std::error_code ignored;
        std::filesystem::create_directories(parent, ignored);
        std::string base = parent + "/unixsocket-XXXXXX";
        ASSERT_NE(mkdtemp(base.data()), nullptr);
        m_base = base;
    }
    void TearDown() override
    {
        for (auto it = m_made.rbegin(); it != m_made.rend(); ++it)
            (it->second ? ::rmdir : ::unlink)(it->first.c_str());
        ::rmdir(m_base.c_str());
    }
    // A directory below the base whose path is at least `length` bytes long.
    std::string deepDirectory(size_t length)
    {
        std::string path = m_base;
        while (path.size() < length) {
            path += "/" + std::string(40, 'd');
            if (mkdir(path.c_str(), 0700) == 0)
                m_made.push_back({path, true});
            else
                EXPECT_EQ(errno, EEXIST) << path;
        }
        return path;
    }
    std::string socketIn(const std::string& directory, const std::string& name)
    {
        m_made.push_back({directory + "/" + name, false});
        return directory + "/" + name;
    }

    std::string m_base;
    std::vector<std::pair<std::string, bool>> m_made; // path, is a directory
};

TEST_F(UnixSocketTest, ShortAndLongPathsBindAndConnect)
{
    for (const size_t length : {size_t(0), size_t(200), size_t(1000)}) {
        const std::string path = socketIn(deepDirectory(length), "server.socket");
        SCOPED_TRACE(path.size());
        const int listener = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
        ASSERT_EQ(Posix::bindUnixSocket(listener, path), 0) << std::strerror(errno);
        ASSERT_EQ(listen(listener, 4), 0);
        struct stat st;
        ASSERT_EQ(stat(path.c_str(), &st), 0) << "the socket file is made at the path itself";
        EXPECT_TRUE(S_ISSOCK(st.st_mode));

        const int client = Posix::connectedUnixSocket(path, SOCK_SEQPACKET);
        ASSERT_GE(client, 0) << std::strerror(errno);
        const int served = accept(listener, nullptr, nullptr);
        ASSERT_GE(served, 0);
        ASSERT_EQ(send(client, "ping", 4, 0), 4);
        char buffer[8] = {};
        EXPECT_EQ(recv(served, buffer, sizeof(buffer), 0), 4);
        EXPECT_EQ(std::string(buffer), "ping");
        EXPECT_NE(fcntl(client, F_GETFD) & FD_CLOEXEC, 0);
        close(client);
        close(served);
        close(listener);
    }
}

TEST_F(UnixSocketTest, FailuresAreReportedWithTheirReason)
{
    const std::string deep = deepDirectory(300);
    struct Case {
        std::string path;
        int error;
    } cases[] = {
        {deep + "/" + std::string(120, 'n'), ENAMETOOLONG}, // the file name alone does not fit
        {deep + "/missing/x.socket", ENOENT},
        {m_base + "/missing.socket", ENOENT}, // a short path
        {deep + "/nobody.socket", ENOENT},
        {"", EINVAL},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        errno = 0;
        EXPECT_EQ(Posix::connectedUnixSocket(c.path, SOCK_STREAM), -1);
        EXPECT_EQ(errno, c.error);
    }
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    errno = 0;
    EXPECT_EQ(Posix::bindUnixSocket(fd, deep + "/" + std::string(120, 'n')), -1);
    EXPECT_EQ(errno, ENAMETOOLONG);
    const std::string taken = socketIn(deep, "taken.socket");
    ASSERT_EQ(Posix::bindUnixSocket(fd, taken), 0);
    const int other = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    EXPECT_EQ(Posix::bindUnixSocket(other, taken), -1);
    EXPECT_EQ(errno, EADDRINUSE);
    close(other);
    close(fd);
}

TEST_F(UnixSocketTest, NoDescriptorIsLeft)
{
    const std::string path = socketIn(deepDirectory(300), "leak.socket");
    const int probe = dup(0);
    close(probe);
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(Posix::connectedUnixSocket(path, SOCK_STREAM), -1);
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_EQ(Posix::bindUnixSocket(fd, path), 0);
    close(fd);
    const int next = dup(0);
    EXPECT_EQ(next, probe) << "the directory descriptor of a long path is closed again";
    close(next);
}

} // namespace
