// Pending connections against Ferrowall.kext in a kernel host of its own: a signed stand-in daemon in silent
// mode gets a connection the host holds for this test's process, makes the silent-mode rule, uploads it and
// answers "evaluate again", and the held connect completes.

#include "KernelHostProcess.h"
#include "SignedPrograms.h"
#include "TestSigningIdentity.h"

#include "FWKernelInterface.h"
#include "kernelhost/ControlProtocol.h"

#include <gtest/gtest.h>

#include <csignal>
#include <fstream>
#include <sys/stat.h>

namespace {

using namespace fwtest;
using uctest::digestOf;

const std::string kProbe = kBin + "fwdaemon_pending_probe";

void writeFile(const std::string& path, const std::string& text, mode_t mode)
{
    std::ofstream(path, std::ios::binary) << text;
    ::chmod(path.c_str(), mode);
}

class PendingHost : public ::testing::Test {
protected:
    void SetUp() override
    {
        signal(SIGPIPE, SIG_IGN);
        if (geteuid() != 0)
            GTEST_SKIP() << "the daemon's client type needs root";
        host = std::make_unique<Host>("pending", std::vector<std::string>{});
        ASSERT_TRUE(host->running()) << "kernelhost did not start";
        const std::string root = host->root();
        ASSERT_EQ(uctest::makeTestSigningIdentity(root), "");
        daemon = root + "/Applications/Ferrowall Daemon";
        uctest::writeFileBytes(daemon, uctest::fileBytes(kProbe), 0755);
        ASSERT_EQ(uctest::signWithTestIdentity(root, daemon), "");
        writeFile(root + "/Library/Ferrowall/KernelExtension.settings",
                  "DaemonDigest " + digestOf(uctest::fileBytes(daemon)) + "\n", 0644);
        std::string out;
        ASSERT_EQ(run({kBin + "kextload", kBundle}, &out), 0) << out;
    }
    void TearDown() override
    {
        if (host) {
            EXPECT_TRUE(host->alive());
            EXPECT_EQ(host->log().find("internal error"), std::string::npos) << host->log();
        }
        host.reset();
    }

    std::unique_ptr<Host> host;
    std::string daemon;
};

TEST_F(PendingHost, InSilentModeAHeldConnectIsDecidedByTheNewRuleAndCompletes)
{
    Child probe = spawn({daemon});
    std::string line;
    for (int i = 0; i < 10 && line != "ready" ; ++i) {
        line = readLine(probe);
        ASSERT_FALSE(line.empty()) << host->log();
    }
    ASSERT_EQ(line, "ready");

    int status = -1;
    std::string text;
    ASSERT_TRUE(KernelHost::controlRequest(KernelHost::kControlSimulateConnect,
                                           std::to_string(getpid()) + " 203.0.113.5 443", &status, &text))
        << text;
    ASSERT_EQ(status, 0) << text;
    const std::string number = text.substr(text.find(' ') + 1);

    const std::string answer = readLine(probe);
    EXPECT_EQ(answer.rfind("answer ", 0), 0u) << answer;
    EXPECT_NE(answer.find(" 3 0x0"), std::string::npos) << answer;
    EXPECT_TRUE(host->logEventuallyHas("simulated connect " + number + ": 0")) << host->log();

    ::kill(probe.pid, SIGTERM);
    std::string rest;
    finish(probe, &rest);
}

} // namespace
