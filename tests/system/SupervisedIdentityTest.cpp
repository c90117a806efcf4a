// A supervised program acts only as itself: it cannot act through the unfiltered ferrowall-run that started
// it (tracing it, writing its memory, taking its descriptors), and a program it executes is decided as that
// program even where kernelhost gets no exec events (here: in a network namespace of its own, where the
// proc connector cannot be used, and refused BPF and perf's task events, as a container may refuse them).

#include "Listener.h"
#include "SupervisedHost.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstddef>
#include <cstring>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <net/if.h>
#include <sched.h>
#include <string>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace {

using namespace fwtest;

constexpr uid_t kOtherUser = 65534;

class SupervisedIdentity : public SupervisedHostTest {
protected:
    void SetUp() override
    {
        if (geteuid() != 0)
            GTEST_SKIP() << "needs root to run programs as another user";
        ASSERT_NO_FATAL_FAILURE(startKernelHost("identity"));
        if (const std::string why = whyUnsupervised(); !why.empty())
            GTEST_SKIP() << why;
    }
    void TearDown() override { host.reset(); }
};

// As an ordinary user (root may trace anything anyway): the parent is of the same user, so only the filter
// and the parent's being non-dumpable stand in the way.
TEST_F(SupervisedIdentity, TheProgramCannotActThroughFerrowallRun)
{
    std::string out;
    const int status = run({kRun, "--", kProbe, "relatives"}, &out, kOtherUser);
    ASSERT_EQ(status, 0) << out << host->log();
    EXPECT_EQ(out, "ptrace Operation not permitted vm-write Operation not permitted mem Permission denied "
                   "getfd Operation not permitted\n");
}

// This test program and everything it starts in a network namespace of its own with loopback up; false when
// that cannot be made.
bool inPrivateNetwork()
{
    static const bool made = [] {
        if (unshare(CLONE_NEWNET) != 0)
            return false;
        const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        ifreq request{};
        std::strncpy(request.ifr_name, "lo", IFNAMSIZ - 1);
        const bool up = fd >= 0 && ioctl(fd, SIOCGIFFLAGS, &request) == 0 &&
                        (request.ifr_flags |= IFF_UP, ioctl(fd, SIOCSIFFLAGS, &request) == 0);
        if (fd >= 0)
            close(fd);
        return up;
    }();
    return made;
}

// This test program and everything it starts are refused perf_event_open and bpf (EACCES); false when that
// cannot be arranged.
bool withoutPerfEvents()
{
    static const bool refused = [] {
        sock_filter code[] = {
            BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
            BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_perf_event_open, 1, 0),
            BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_bpf, 0, 1),
            BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | EACCES),
            BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
        };
        sock_fprog program{uint16_t(sizeof code / sizeof code[0]), code};
        return syscall(SYS_seccomp, SECCOMP_SET_MODE_FILTER, SECCOMP_FILTER_FLAG_TSYNC, &program) == 0;
    }();
    return refused;
}

// The extension in a kernel host that gets no exec events, with a signed stand-in for the daemon that is
// asked about every connection (no rules).
class SupervisedIdentityWithoutExecEvents : public SupervisedHostTest {
protected:
    void SetUp() override
    {
        if (geteuid() != 0)
            GTEST_SKIP() << "the daemon's client type needs root";
        if (!inPrivateNetwork())
            GTEST_SKIP() << "cannot make a network namespace here";
        if (!withoutPerfEvents())
            GTEST_SKIP() << "cannot refuse perf events here";
        ASSERT_NO_FATAL_FAILURE(startKernelHost("noexec"));
        ASSERT_TRUE(host->logEventuallyHas("no exec events")) << host->log();
        if (const std::string why = whyUnsupervised(); !why.empty())
            GTEST_SKIP() << why;
        ASSERT_NO_FATAL_FAILURE(loadExtension());
    }
};

TEST_F(SupervisedIdentityWithoutExecEvents, AConnectAfterAnExecIsDecidedAsTheNewProgram)
{
    // Another file than the probe (an exec of the same file runs the same program).
    const std::string second = host->root() + "/Applications/second_probe";
    uctest::writeFileBytes(second, uctest::fileBytes(kProbe), 0755);
    Listener listener;
    PipedProgram program({kRun, "--", kProbe, "connect-exec", "127.0.0.1", listener.port(), second, "connect",
                          "127.0.0.1", listener.port()});
    const Request first = nextRequest();
    ASSERT_FALSE(first.id.empty()) << host->log();
    EXPECT_EQ(first.path, kProbe);
    EXPECT_EQ(daemon->ask("reply " + first.id + " 1"), "reply 0x0");
    EXPECT_EQ(program.line(), "connect OK");
    const Request after = nextRequest();
    ASSERT_FALSE(after.id.empty()) << host->log();
    EXPECT_EQ(after.pid, first.pid) << "the same process, after its exec";
    EXPECT_EQ(after.path, second) << "the request names the program the process runs now";
    EXPECT_EQ(daemon->ask("reply " + after.id + " 2"), "reply 0x0");
    EXPECT_EQ(program.line(), "connect ERR Host is down");
    EXPECT_EQ(program.finish(), 0);
}

} // namespace
