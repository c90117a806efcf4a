// The network monitor against the real daemon and kernelhost with Ferrowall.kext, under a private root: a
// program run under ferrowall-run connects, the monitor's live model holds that connection within one
// update of the model, the live window lists connections in a connections view, and a snapshot of the live
// window saved through the save panel and opened again equals the duplicate it was written from. The
// monitor is the shipped program's start-up with a test driver around it (monitor_probe), installed and
// signed in the monitor's place.

#include "EndToEnd.h"
#include "Listener.h"

#include <regex>

namespace {

using namespace fwtest::e2e;

const std::string kMonitorBundle = std::string(FW_BINARY_DIR) + "/bundles/Ferrowall Network Monitor.app";
const std::string kMonitorProbe = kBin + "monitor_probe";
const std::string kRun = kBin + "ferrowall-run";
const std::string kProbe = kBin + "supervised_probe";
const char* kProductName = "Ferrowall Network Monitor";

class MonitorSnapshot : public ::testing::Test {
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
        // The monitor's bundle with the driven monitor as its program, under the product's name.
        const std::string bundle = root + "/Applications/" + kProductName + ".app";
        ASSERT_EQ(run({"/bin/cp", "-a", kMonitorBundle, bundle}), 0);
        monitor = bundle + "/Contents/MacOS/" + kProductName;
        ::unlink((bundle + "/Contents/MacOS/ferrowall-monitor").c_str());
        ::unlink((bundle + "/Contents/MacOS/ferrowall-monitor.cms").c_str());
        ASSERT_EQ(run({"/bin/cp", kMonitorProbe, monitor}), 0);
        ASSERT_EQ(uctest::signWithTestIdentity(root, monitor), "");
        const std::string settings = "DaemonDigest " + uctest::digestOf(bytesOf(daemon)) + "\nMonitorDigest "
                                     + uctest::digestOf(bytesOf(monitor)) + "\n";
        uctest::writeFileBytes(root + "/Library/Ferrowall/KernelExtension.settings",
                               std::vector<uint8_t>(settings.begin(), settings.end()), 0644);
        std::string out;
        ASSERT_EQ(run({kBin + "kextload", kBundle}, &out), 0) << out;
    }
    void TearDown() override { endHost(host); }

    std::unique_ptr<Host> host;
    std::string root, daemon, monitor;
};

// The highest "cycle <n> ..." line the monitor has printed.
int lastCycle(const std::string& output)
{
    static const std::regex line(R"(cycle (\d+) )");
    int last = 0;
    for (auto it = std::sregex_iterator(output.begin(), output.end(), line); it != std::sregex_iterator(); ++it)
        last = std::stoi((*it)[1]);
    return last;
}

int firstSeenCycle(const std::string& output)
{
    static const std::regex line(R"(cycle (\d+) 1)");
    std::smatch m;
    return std::regex_search(output, m, line) ? std::stoi(m[1]) : -1;
}

TEST_F(MonitorSnapshot, ASupervisedConnectionIsInTheModelWithinOneUpdateAndItsSnapshotReopensEqual)
{
    {
        std::string out;
        if (run({kRun, "/bin/true"}, &out) == 70)
            GTEST_SKIP() << "programs cannot be supervised here: " << out;
    }
    auto fwd = std::make_unique<Program>(std::vector<std::string>{daemon});
    ASSERT_TRUE(fwd->eventuallyLogs("Ferrowall Daemon started")) << fwd->output() << host->log();
    fwtest::Listener listener;
    const std::string snapshot = root + "/tmp/monitor-snapshot.nms";
    ASSERT_EQ(run({"/bin/mkdir", "-p", root + "/tmp"}), 0);
    Program monitorProgram({monitor, "supervised_probe", listener.port(), snapshot});
    // The program has its live window (the monitor switched on), and the model's clock runs.
    ASSERT_TRUE(monitorProgram.eventuallyLogs("live window 1")) << monitorProgram.output() << host->log();
    ASSERT_TRUE(patiently([&] { return lastCycle(monitorProgram.output()) >= 2; })) << monitorProgram.output() << host->log();

    Program probe({kRun, "--", kProbe, "connect", "127.0.0.1", listener.port()});
    int status = -1;
    ASSERT_TRUE(probe.eventuallyExits(&status)) << probe.output();
    ASSERT_NE(probe.output().find("connect OK"), std::string::npos) << probe.output() << host->log();
    const int cycleAtConnect = lastCycle(monitorProgram.output());

    ASSERT_TRUE(monitorProgram.eventuallyLogs("seen ")) << monitorProgram.output() << host->log();
    // The update under way when the connection was made, or the next one, holds it.
    EXPECT_LE(firstSeenCycle(monitorProgram.output()), cycleAtConnect + 2) << monitorProgram.output();
    EXPECT_NE(monitorProgram.output().find("supervised_probe 127.0.0.1:" + listener.port()), std::string::npos)
        << monitorProgram.output();

    // The program's live window lists its connections in a connections view.
    EXPECT_TRUE(monitorProgram.eventuallyLogs("window list connections view")) << monitorProgram.output();

    ASSERT_TRUE(monitorProgram.eventuallyLogs("snapshot ")) << monitorProgram.output();
    EXPECT_TRUE(monitorProgram.eventuallyLogs("snapshot equal")) << monitorProgram.output();
    const auto bytes = bytesOf(snapshot);
    ASSERT_GE(bytes.size(), 8u);
    EXPECT_EQ(std::string(bytes.begin(), bytes.begin() + 8), "bplist00");
}

} // namespace
