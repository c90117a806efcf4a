// Acting as another process's thread: the work sees that thread's identity, root, working directory and umask,
// and nothing of it leaks into the host's other threads; a held work is interrupted once it is no longer wanted.

#include "kernel/linux/CallerIdentity.h"

#include <gtest/gtest.h>

#include <climits>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <grp.h>
#include <string>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace {

constexpr uid_t kNobody = 65534;

// Thread-level facts, read with raw calls (libc may cache nothing here, but be plain about it).
struct Facts {
    uid_t uids[3] = {};
    gid_t gids[3] = {};
    uid_t fsuid = 0;
    mode_t umask = 0;
    std::string cwd;
    bool sawRootMarker = false;
};

Facts factsOfThisThread(const std::string& marker)
{
    Facts f;
    syscall(SYS_getresuid, &f.uids[0], &f.uids[1], &f.uids[2]);
    syscall(SYS_getresgid, &f.gids[0], &f.gids[1], &f.gids[2]);
    f.fsuid = uid_t(syscall(SYS_setfsuid, uid_t(-1)));
    f.umask = umask(0);
    umask(f.umask);
    char here[PATH_MAX] = {};
    if (getcwd(here, sizeof here))
        f.cwd = here;
    f.sawRootMarker = !marker.empty() && access(marker.c_str(), F_OK) == 0;
    return f;
}

// A child of another user, with its own umask and working directory, waiting until told to end.
class OtherProcess {
public:
    OtherProcess(const std::string& cwd, mode_t mask)
    {
        int ready[2];
        EXPECT_EQ(pipe2(ready, O_CLOEXEC), 0);
        EXPECT_EQ(pipe2(m_end, O_CLOEXEC), 0);
        m_pid = fork();
        if (m_pid == 0) {
            umask(mask);
            if (chdir(cwd.c_str()) != 0 || setgroups(0, nullptr) != 0 || setresgid(kNobody, kNobody, kNobody) != 0 ||
                setresuid(kNobody, kNobody, kNobody) != 0 || prctl(PR_SET_DUMPABLE, 1) != 0)
                _exit(1);
            close(m_end[1]);
            char c = 1;
            if (write(ready[1], &c, 1) != 1 || read(m_end[0], &c, 1) < 0)
                _exit(1);
            _exit(0);
        }
        close(ready[1]);
        char c = 0;
        EXPECT_EQ(read(ready[0], &c, 1), 1);
        close(ready[0]);
    }
    ~OtherProcess()
    {
        close(m_end[1]);
        close(m_end[0]);
        waitpid(m_pid, nullptr, 0);
    }
    pid_t pid() const { return m_pid; }

private:
    pid_t m_pid = -1;
    int m_end[2] = {-1, -1};
};

int wakeSignal()
{
    static const int signal = [] {
        struct sigaction action{};
        action.sa_handler = [](int) {};
        sigemptyset(&action.sa_mask);
        sigaction(SIGRTMIN + 6, &action, nullptr); // no SA_RESTART: a blocked call returns EINTR
        return SIGRTMIN + 6;
    }();
    return signal;
}

class CallerIdentityTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (geteuid() != 0)
            GTEST_SKIP() << "acting as another user needs root";
    }
};

TEST_F(CallerIdentityTest, TheWorkActsAsTheCallerAndNothingElseChanges)
{
    const Facts before = factsOfThisThread("");
    OtherProcess other("/tmp", 027);
    KPI::CallerIdentity who;
    ASSERT_TRUE(who.read(other.pid()));
    EXPECT_EQ(who.tgid(), other.pid());
    EXPECT_EQ(who.uids()[1], kNobody);
    Facts during;
    const int e = who.perform([&] { during = factsOfThisThread(""); }, 0, [] { return true; }, wakeSignal());
    ASSERT_EQ(e, 0) << std::strerror(e);
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(during.uids[i], kNobody);
        EXPECT_EQ(during.gids[i], kNobody);
    }
    EXPECT_EQ(during.fsuid, kNobody);
    EXPECT_EQ(during.umask, mode_t(027));
    EXPECT_EQ(during.cwd, "/tmp");
    // The host's own thread (and so every other one) kept its identity, umask and directory.
    const Facts after = factsOfThisThread("");
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(after.uids[i], before.uids[i]);
    EXPECT_EQ(after.fsuid, before.fsuid);
    EXPECT_EQ(after.umask, before.umask);
    EXPECT_EQ(after.cwd, before.cwd);
}

TEST_F(CallerIdentityTest, PathsResolveInTheCallersRoot)
{
    char folder[] = "/tmp/fwci.XXXXXX";
    ASSERT_NE(mkdtemp(folder), nullptr);
    const std::string root = folder;
    ::chmod(folder, 0755);
    close(::open((root + "/marker").c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0644));
    int ready[2], end[2];
    ASSERT_EQ(pipe2(ready, O_CLOEXEC), 0);
    ASSERT_EQ(pipe2(end, O_CLOEXEC), 0);
    const pid_t child = fork();
    if (child == 0) {
        close(end[1]);
        char c = 1;
        if (chroot(folder) != 0 || chdir("/") != 0 || write(ready[1], &c, 1) != 1 || read(end[0], &c, 1) < 0)
            _exit(1);
        _exit(0);
    }
    char c = 0;
    ASSERT_EQ(read(ready[0], &c, 1), 1);
    KPI::CallerIdentity who;
    ASSERT_TRUE(who.read(child));
    Facts during;
    EXPECT_EQ(who.perform([&] { during = factsOfThisThread("/marker"); }, 0, [] { return true; }, wakeSignal()), 0);
    EXPECT_TRUE(during.sawRootMarker) << "\"/marker\" is looked up in the caller's root";
    EXPECT_FALSE(factsOfThisThread("/marker").sawRootMarker);
    close(end[1]);
    waitpid(child, nullptr, 0);
    for (int fd : {ready[0], ready[1], end[0]})
        close(fd);
    std::system(("rm -rf " + root).c_str());
}

TEST_F(CallerIdentityTest, AHostWithoutPrivilegesActsForAProgramOfItsOwnUser)
{
    OtherProcess other("/", 022);
    const pid_t host = fork();
    if (host == 0) {
        if (setresgid(kNobody, kNobody, kNobody) != 0 || setresuid(kNobody, kNobody, kNobody) != 0 ||
            prctl(PR_SET_DUMPABLE, 1) != 0)
            _exit(2);
        KPI::CallerIdentity who;
        if (!who.read(other.pid()))
            _exit(3);
        Facts during;
        const int e = who.perform([&] { during = factsOfThisThread(""); }, 0, [] { return true; }, wakeSignal());
        _exit(e != 0 ? 4 : during.uids[1] != kNobody ? 5 : 0);
    }
    int status = -1;
    ASSERT_EQ(waitpid(host, &status, 0), host);
    EXPECT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "2: no such user here, 3: no identity, 4: not taken, 5: another uid";
}

TEST_F(CallerIdentityTest, AWorkNoLongerWantedIsInterrupted)
{
    OtherProcess other("/", 022);
    KPI::CallerIdentity who;
    ASSERT_TRUE(who.read(other.pid()));
    int never[2];
    ASSERT_EQ(pipe2(never, O_CLOEXEC), 0);
    ssize_t r = 0;
    int error = 0;
    const int e = who.perform(
        [&] {
            char c;
            r = read(never[0], &c, 1); // nobody writes: only the interruption ends it
            error = errno;
        },
        0, [] { return false; }, wakeSignal(), 10);
    EXPECT_EQ(e, 0);
    EXPECT_EQ(r, -1);
    EXPECT_EQ(error, EINTR);
    close(never[0]);
    close(never[1]);
}

TEST_F(CallerIdentityTest, AGoneThreadHasNoIdentity)
{
    const pid_t child = fork();
    if (child == 0)
        _exit(0);
    waitpid(child, nullptr, 0);
    KPI::CallerIdentity who;
    EXPECT_FALSE(who.read(child));
}

TEST(ThreadCount, CountsTheProcessesThreads)
{
    EXPECT_EQ(KPI::threadCount(getpid()), 1);
    int go[2];
    ASSERT_EQ(pipe2(go, O_CLOEXEC), 0);
    std::thread second([&] {
        char c;
        [[maybe_unused]] ssize_t n = read(go[0], &c, 1);
    });
    EXPECT_EQ(KPI::threadCount(getpid()), 2);
    close(go[1]);
    second.join();
    close(go[0]);
}

} // namespace
