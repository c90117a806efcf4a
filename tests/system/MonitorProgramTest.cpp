// The monitor program against the real daemon and kernelhost with Ferrowall.kext, under a private root: it
// opens the kernel extension as the monitor (the extension verifies it as such), gets its daemon session,
// and ends when the daemon dies; without a session it ends at once.

#include "EndToEnd.h"

#include <pwd.h>

namespace {

using namespace fwtest::e2e;

const std::string kMonitorBundle = std::string(FW_BINARY_DIR) + "/bundles/Ferrowall Network Monitor.app";
const char* kProductName = "Ferrowall Network Monitor";

class MonitorProgram : public ::testing::Test {
protected:
    void SetUp() override
    {
        signal(SIGPIPE, SIG_IGN);
        if (geteuid() != 0)
            GTEST_SKIP() << "the daemon runs as root";
        setenv("QT_QPA_PLATFORM", "offscreen", 1);
        host = std::make_unique<Host>("monitor", std::vector<std::string>{});
        ASSERT_TRUE(host->running()) << "kernelhost did not start";
        root = host->root();
        ASSERT_NO_FATAL_FAILURE(installSignedDaemon(root, &daemon));
        // The monitor's bundle, its program under the product's name (the extension verifies only those).
        const std::string bundle = root + "/Applications/" + kProductName + ".app";
        ASSERT_EQ(run({"/bin/cp", "-a", kMonitorBundle, bundle}), 0);
        monitor = bundle + "/Contents/MacOS/" + kProductName;
        ::rename((bundle + "/Contents/MacOS/ferrowall-monitor").c_str(), monitor.c_str());
        ::unlink((bundle + "/Contents/MacOS/ferrowall-monitor.cms").c_str());
        ASSERT_EQ(uctest::signWithTestIdentity(root, monitor), "");
        const passwd* user = ::getpwuid(::geteuid());
        ASSERT_NE(user, nullptr);
        logFile = root + "/home/" + user->pw_name + "/Library/Logs/" + kProductName + ".log";
    }
    // Loads the extension with the digests it knows: the daemon's, and the monitor's when `monitorKnown`.
    void loadExtension(bool monitorKnown)
    {
        std::string settings = "DaemonDigest " + uctest::digestOf(bytesOf(daemon)) + "\n";
        if (monitorKnown)
            settings += "MonitorDigest " + uctest::digestOf(bytesOf(monitor)) + "\n";
        uctest::writeFileBytes(root + "/Library/Ferrowall/KernelExtension.settings",
                               std::vector<uint8_t>(settings.begin(), settings.end()), 0644);
        std::string out;
        ASSERT_EQ(run({kBin + "kextload", kBundle}, &out), 0) << out;
    }
    void TearDown() override { endHost(host); }

    std::unique_ptr<Program> startDaemon()
    {
        auto fwd = std::make_unique<Program>(std::vector<std::string>{daemon});
        EXPECT_TRUE(fwd->eventuallyLogs("Ferrowall Daemon started")) << fwd->output() << host->log();
        return fwd;
    }
    std::string monitorLog() const
    {
        const auto bytes = bytesOf(logFile);
        return std::string(bytes.begin(), bytes.end());
    }

    std::unique_ptr<Host> host;
    std::string root, daemon, monitor, logFile;
};

// No daemon, or an extension that does not take this program as the monitor: the program ends at once.
TEST_F(MonitorProgram, WithoutADaemonSessionTheMonitorEndsAtOnce)
{
    loadExtension(true);
    {
        Program alone({monitor});
        int status = 0;
        ASSERT_TRUE(alone.eventuallyExits(&status));
        EXPECT_NE(status, 0);
        EXPECT_NE(alone.output().find("*** Could not connect to daemon!"), std::string::npos) << alone.output();
    }
}

TEST_F(MonitorProgram, AnUnverifiedMonitorGetsNoSession)
{
    loadExtension(false);
    auto fwd = startDaemon();
    Program unverified({monitor});
    int status = 0;
    ASSERT_TRUE(unverified.eventuallyExits(&status));
    EXPECT_NE(status, 0);
    EXPECT_NE(unverified.output().find("*** Could not connect to daemon!"), std::string::npos) << unverified.output();
}

// The verified monitor runs with its session; when the daemon dies, it says so and ends.
TEST_F(MonitorProgram, TheMonitorEndsWhenTheDaemonDies)
{
    loadExtension(true);
    auto fwd = startDaemon();
    Program program({monitor});
    ASSERT_TRUE(patiently([&] { return monitorLog().find("Monitor launched with a session of the daemon.") != std::string::npos; }))
        << program.output() << monitorLog() << host->log();
    EXPECT_NE(monitorLog().find("Ferrowall Network Monitor version"), std::string::npos) << monitorLog();
    ::kill(fwd->pid(), SIGKILL);
    int status = -1;
    ASSERT_TRUE(program.eventuallyExits(&status)) << monitorLog();
    EXPECT_NE(monitorLog().find("fwd died"), std::string::npos) << monitorLog();
}

} // namespace
