// A supervised program acts only as itself: it cannot act through the unfiltered ferrowall-run that started
// it (tracing it, writing its memory, taking its descriptors), and a program it executes is decided as that
// program even where kernelhost gets no exec events (here: in a network namespace of its own, where the
// proc connector cannot be used).

#include "KernelHostProcess.h"
#include "Listener.h"
#include "PipedProgram.h"
#include "SignedPrograms.h"
#include "TestSigningIdentity.h"

#include "FWKSettings.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstring>
#include <fstream>
#include <net/if.h>
#include <sched.h>
#include <sstream>
#include <string>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using namespace fwtest;

const std::string kProbe = kBin + "supervised_probe";
const std::string kRun = kBin + "ferrowall-run";
constexpr uid_t kOtherUser = 65534;

class SupervisedIdentity : public ::testing::Test {
protected:
    void SetUp() override
    {
        signal(SIGPIPE, SIG_IGN);
        if (geteuid() != 0)
            GTEST_SKIP() << "needs root to run programs as another user";
        host = std::make_unique<Host>("identity", std::vector<std::string>{});
        ASSERT_TRUE(host->running()) << "kernelhost did not start";
        std::string out;
        if (run({kRun, "/bin/true"}, &out) == 70)
            GTEST_SKIP() << "no seccomp user notification here: " << out;
    }
    void TearDown() override { host.reset(); }

    std::unique_ptr<Host> host;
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

// The extension in a kernel host that gets no exec events, with a signed stand-in for the daemon that is
// asked about every connection (no rules).
class SupervisedIdentityWithoutExecEvents : public ::testing::Test {
protected:
    void SetUp() override
    {
        signal(SIGPIPE, SIG_IGN);
        if (geteuid() != 0)
            GTEST_SKIP() << "the daemon's client type needs root";
        if (!inPrivateNetwork())
            GTEST_SKIP() << "cannot make a network namespace here";
        host = std::make_unique<Host>("noexec", std::vector<std::string>{});
        ASSERT_TRUE(host->running()) << "kernelhost did not start";
        ASSERT_TRUE(host->logEventuallyHas("no exec events")) << host->log();
        std::string out;
        if (run({kRun, "/bin/true"}, &out) == 70)
            GTEST_SKIP() << "no seccomp user notification here: " << out;
        const std::string root = host->root();
        ASSERT_EQ(uctest::makeTestSigningIdentity(root), "");
        const std::string daemonPath = root + "/Applications/Ferrowall Daemon";
        uctest::writeFileBytes(daemonPath, uctest::fileBytes(kBin + "supervised_test_daemon"), 0755);
        ASSERT_EQ(uctest::signWithTestIdentity(root, daemonPath), "");
        const std::string settingsPath = root + "/Library/Ferrowall/" +
                                         std::string(kFWKSettingsPath).substr(std::string("/Library/Ferrowall/").size());
        std::ofstream(settingsPath) << "DaemonDigest " + uctest::digestOf(uctest::fileBytes(daemonPath)) + "\n";
        ::chmod(settingsPath.c_str(), 0644);
        ASSERT_EQ(run({kBin + "kextload", kBundle}, &out), 0) << out;
        daemon = std::make_unique<PipedProgram>(std::vector<std::string>{daemonPath});
        ASSERT_EQ(daemon->line(), "ready") << host->log();
    }
    void TearDown() override
    {
        daemon.reset();
        if (host) {
            EXPECT_EQ(host->log().find("internal error"), std::string::npos) << host->log();
        }
        host.reset();
    }

    // The next request the daemon is asked: its id, pid and the executable it names.
    struct Asked {
        std::string id;
        pid_t pid = 0;
        std::string path;
    };
    Asked nextRequest()
    {
        std::istringstream words(daemon->ask("next"));
        std::string word, port, flags;
        Asked a;
        words >> word >> a.id >> a.pid >> port >> flags;
        std::getline(words >> std::ws, a.path);
        if (word != "request")
            a.id.clear();
        return a;
    }

    std::unique_ptr<Host> host;
    std::unique_ptr<PipedProgram> daemon;
};

TEST_F(SupervisedIdentityWithoutExecEvents, AConnectAfterAnExecIsDecidedAsTheNewProgram)
{
    // Another file than the probe (an exec of the same file runs the same program).
    const std::string second = host->root() + "/Applications/second_probe";
    uctest::writeFileBytes(second, uctest::fileBytes(kProbe), 0755);
    Listener listener;
    PipedProgram program({kRun, "--", kProbe, "connect-exec", "127.0.0.1", listener.port(), second, "connect",
                          "127.0.0.1", listener.port()});
    const Asked first = nextRequest();
    ASSERT_FALSE(first.id.empty()) << host->log();
    EXPECT_EQ(first.path, kProbe);
    EXPECT_EQ(daemon->ask("reply " + first.id + " 1"), "reply 0x0");
    EXPECT_EQ(program.line(), "connect OK");
    const Asked after = nextRequest();
    ASSERT_FALSE(after.id.empty()) << host->log();
    EXPECT_EQ(after.pid, first.pid) << "the same process, after its exec";
    EXPECT_EQ(after.path, second) << "the request names the program the process runs now";
    EXPECT_EQ(daemon->ask("reply " + after.id + " 2"), "reply 0x0");
    EXPECT_EQ(program.line(), "connect ERR Host is down");
    EXPECT_EQ(program.finish(), 0);
}

} // namespace
