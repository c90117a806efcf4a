// A supervised program acts only as itself: it cannot act through the unfiltered ferrowall-run that started
// it (tracing it, writing its memory, taking its descriptors).

#include "KernelHostProcess.h"

#include <gtest/gtest.h>

#include <csignal>
#include <string>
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

} // namespace
