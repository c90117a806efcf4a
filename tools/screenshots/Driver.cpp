// scripts/screenshots' driver: kernelhost with Ferrowall.kext and the real fwd under a private root (the
// end-to-end tests' harness, with the daemon's factory rules as the rule set), then each program's
// picture-taker run in a copy of that program's bundle, under the program's name and signed where the
// extension must know it, so that it finds the program's resources and gets the program's session. The
// pictures go to the folder given as the only argument. Fails when a picture-taker failed: a window that
// could not be drawn, or an image or string key that a program did not find.

#include "EndToEnd.h"

#include <gtest/gtest.h>

#include <cstdio>

namespace {

using namespace fwtest::e2e;

std::string pictures;

struct Taker {
    std::string program;    // the picture-taker (fw_screenshots_<program>)
    std::string bundle;     // the program's bundle in the build
    std::string executable; // the program's executable name in its bundle
    const char* digestKey;  // the extension's settings key that names it (nullptr: it needs no session)
};

const std::vector<Taker> kTakers = {
    {"configuration", "Ferrowall Configuration.app", "Ferrowall Configuration", "ConfigurationDigest"},
    {"agent", "Ferrowall Agent.app", "Ferrowall Agent", "AgentDigest"},
    {"monitor", "Ferrowall Network Monitor.app", "Ferrowall Network Monitor", "MonitorDigest"},
    {"installer", "Ferrowall Installer.app", "Ferrowall Installer", nullptr},
    {"installer", "Ferrowall Uninstaller.app", "Ferrowall Uninstaller", nullptr},
    {"softwareupdate", "FerrowallSoftwareUpdate.app", "FerrowallSoftwareUpdate", nullptr},
};

// The taker in a copy of the program's bundle under `root`, in the place of the program; answers its path.
std::string installTaker(const std::string& root, const Taker& taker)
{
    const std::string bundle = root + "/Applications/" + taker.bundle;
    EXPECT_EQ(run({"/bin/cp", "-a", std::string(FW_BINARY_DIR) + "/bundles/" + taker.bundle, bundle}), 0);
    const std::string macos = bundle + "/Contents/MacOS";
    run({"/bin/rm", "-rf", macos});
    EXPECT_EQ(run({"/bin/mkdir", "-p", macos}), 0);
    const std::string executable = macos + "/" + taker.executable;
    uctest::writeFileBytes(executable, bytesOf(kBin + "fw_screenshots_" + taker.program), 0755);
    if (taker.digestKey)
        EXPECT_EQ(uctest::signWithTestIdentity(root, executable), "");
    return executable;
}

TEST(Screenshots, EveryProgramsWindows)
{
    signal(SIGPIPE, SIG_IGN);
    ASSERT_EQ(geteuid(), 0u) << "the daemon runs as root";
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    auto host = std::make_unique<Host>("screenshots", std::vector<std::string>{});
    ASSERT_TRUE(host->running()) << "kernelhost did not start";
    const std::string root = host->root();
    std::string daemon;
    ASSERT_NO_FATAL_FAILURE(installSignedDaemon(root, &daemon));
    std::string settings = "DaemonDigest " + uctest::digestOf(bytesOf(daemon)) + "\n";
    std::vector<std::string> executables;
    for (const Taker& taker : kTakers) {
        executables.push_back(installTaker(root, taker));
        if (taker.digestKey)
            settings += std::string(taker.digestKey) + " " + uctest::digestOf(bytesOf(executables.back())) + "\n";
    }
    uctest::writeFileBytes(root + "/Library/Ferrowall/KernelExtension.settings",
                           std::vector<uint8_t>(settings.begin(), settings.end()), 0644);
    std::string out;
    ASSERT_EQ(run({kBin + "kextload", kBundle}, &out), 0) << out;
    Program fwd({daemon});
    ASSERT_TRUE(fwd.eventuallyLogs("Ferrowall Daemon started")) << fwd.output() << host->log();

    for (size_t i = 0; i < kTakers.size(); ++i) {
        SCOPED_TRACE(kTakers[i].bundle);
        Program taker({executables[i], pictures});
        // The agent's alert comes up for a real attempt: a program's connect that the extension holds and
        // the daemon asks the agent about; the program ends while it is asked about.
        std::unique_ptr<Sleeper> program;
        if (kTakers[i].program == "agent" && taker.eventuallyLogs("waiting for a connection attempt")) {
            program = std::make_unique<Sleeper>();
            int answer = -1;
            std::string text;
            EXPECT_TRUE(KernelHost::controlRequest(KernelHost::kControlSimulateConnect,
                                                   std::to_string(program->pid()) + " 192.0.2.7 443", &answer, &text))
                << text;
            EXPECT_EQ(answer, 0) << text;
            // Then the program ends while the alert asks about it.
            if (taker.eventuallyLogs("waiting for the program to end"))
                program->end();
        }
        int status = -1;
        // A window that waits for a person ends the taker after a few minutes at most.
        bool ended = false;
        for (int round = 0; round < 6 && !ended; ++round)
            ended = taker.eventuallyExits(&status);
        std::fputs(taker.output().c_str(), stdout);
        std::fflush(stdout);
        EXPECT_TRUE(ended) << kTakers[i].bundle << " did not end: a window waits for a person";
        EXPECT_EQ(status, 0) << kTakers[i].bundle << ": pictures not made or resources missing (listed above)";
    }
    endHost(host);
}

} // namespace

int main(int argc, char** argv)
{
    ::testing::InitGoogleTest(&argc, argv);
    if (argc != 2) {
        std::fprintf(stderr, "usage: fw_screenshots FOLDER\n");
        return 2;
    }
    pictures = argv[1];
    return RUN_ALL_TESTS();
}
