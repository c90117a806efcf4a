// The kernel client in a program of its own against Ferrowall.kext in a kernel host of its own: a signed copy
// of the daemon probe runs the daemon's start-up through the client, and the connections the host holds for
// this test's process reach the probe's main thread through the notification thread and are answered.

#include "KernelHostProcess.h"
#include "SignedPrograms.h"
#include "TestSigningIdentity.h"

#include "FWKSettings.h"

#include "kernelhost/ControlProtocol.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <sys/stat.h>

namespace {

using namespace fwtest;
using uctest::digestOf;

const std::string kProbe = kBin + "fwmodel_kext_daemon_probe";

constexpr auto& bytesOf = uctest::fileBytes;

void writeFile(const std::string& path, const std::string& text, mode_t mode)
{
    std::ofstream(path, std::ios::binary) << text;
    ::chmod(path.c_str(), mode);
}

// Reads lines of the probe up to `last`, answering them all.
std::vector<std::string> linesUpTo(const Child& child, const std::string& last)
{
    std::vector<std::string> lines;
    for (int i = 0; i < 50; ++i) {
        lines.push_back(readLine(child));
        if (lines.back() == last || lines.back().empty())
            break;
    }
    return lines;
}

bool contains(const std::vector<std::string>& lines, const std::string& line)
{
    return std::find(lines.begin(), lines.end(), line) != lines.end();
}

class KextClientHost : public ::testing::Test {
protected:
    void SetUp() override
    {
        signal(SIGPIPE, SIG_IGN);
        if (geteuid() != 0)
            GTEST_SKIP() << "the daemon's client type needs root";
        host = std::make_unique<Host>("kextclient", std::vector<std::string>{});
        ASSERT_TRUE(host->running()) << "kernelhost did not start";
        const std::string root = host->root();
        const std::string library = root + "/Library/Ferrowall";
        ASSERT_EQ(uctest::makeTestSigningIdentity(root), "");
        std::string out;
        ASSERT_EQ(run({"/bin/mkdir", "-p", root + "/usr/sbin"}), 0);
        // The tool that lists the loaded extensions, where the client looks for it.
        ASSERT_EQ(symlink((kBin + "kextstat").c_str(), (root + "/usr/sbin/kextstat").c_str()), 0);

        daemon = root + "/Applications/Ferrowall Daemon";
        uctest::writeFileBytes(daemon, bytesOf(kProbe), 0755);
        ASSERT_EQ(uctest::signWithTestIdentity(root, daemon), "");
        // A handshake constant of this installation's own, which both sides read from the settings file.
        writeFile(library + "/KernelExtension.settings",
                  "ChallengeConstant 0123456789abcdeffedcba9876543210\nDaemonDigest " + digestOf(bytesOf(daemon)) +
                      "\n",
                  0644);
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

    // Has the host connect this test's process to `address` port `port`; answers the connect's number.
    std::string connectFromHere(const std::string& address, int port)
    {
        int status = -1;
        std::string text;
        EXPECT_TRUE(KernelHost::controlRequest(KernelHost::kControlSimulateConnect,
                                               std::to_string(getpid()) + " " + address + " " + std::to_string(port),
                                               &status, &text))
            << text;
        EXPECT_EQ(status, 0) << text;
        return text.substr(text.find(' ') + 1);
    }

    std::unique_ptr<Host> host;
    std::string daemon;
};

TEST_F(KextClientHost, TheDaemonsClientAnswersHeldConnectionsThroughTheNotificationThread)
{
    Child probe = spawn({daemon, std::to_string(kFWKVerdictAllow), std::to_string(kFWKVerdictDeny)});
    const std::vector<std::string> startUp = linesUpTo(probe, "ready");
    for (const char* line : {"loaded-version 1", "open 0", "ping 1", "version 1", "seed 0x0", "secret 16", "filter 1",
                             "thread 1", "ready"})
        EXPECT_TRUE(contains(startUp, line)) << line << "\n" << host->log();
    ASSERT_EQ(startUp.back(), "ready");

    const struct {
        const char* address;
        int port;
        int result; // what the connecting process sees
    } connects[] = {
        {"203.0.113.5", 443, 0},
        {"2001:db8::7", 8443, KPI::kEHOSTDOWN},
    };
    for (const auto& c : connects) {
        const std::string number = connectFromHere(c.address, c.port);
        EXPECT_EQ(readLine(probe), "request " + std::to_string(getpid()) + " " + std::to_string(c.port));
        EXPECT_EQ(readLine(probe), "answer 0x0");
        EXPECT_TRUE(host->logEventuallyHas("simulated connect " + number + ": " + std::to_string(c.result)))
            << host->log();
    }
    std::string rest;
    EXPECT_EQ(finish(probe, &rest), 0) << rest;
    EXPECT_NE(rest.find("done"), std::string::npos) << rest;
}

TEST_F(KextClientHost, AProgramTheExtensionRefusesGetsErrorSeven)
{
    std::string out;
    // The probe as built: not signed, so not the product's daemon.
    EXPECT_EQ(run({kProbe, "1"}, &out), 2) << out;
    EXPECT_NE(out.find("open 7"), std::string::npos) << out;
    // The extension the host lists is this build.
    EXPECT_NE(out.find("loaded-version 1"), std::string::npos) << out;
}

} // namespace
