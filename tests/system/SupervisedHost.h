#pragma once
// What the tests of the network drivers share: the probe and ferrowall-run, and a fixture base that starts
// kernelhost under a private root and, when asked, loads Ferrowall.kext with a signed stand-in for the daemon
// that answers its requests.

#include "KernelHostProcess.h"
#include "PipedProgram.h"
#include "SignedPrograms.h"
#include "TestSigningIdentity.h"
#include "testsupport/SharedScratch.h"

#include "FWKSettings.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>
#include <sys/stat.h>
#include <vector>

namespace fwtest {

inline const std::string kProbe = kBin + "supervised_probe";
inline const std::string kRun = kBin + "ferrowall-run";

class SupervisedHostTest : public ::testing::Test {
protected:
    // kernelhost under the private root `name`, started with `arguments` (and `rights`).
    void startKernelHost(const std::string& name, const std::vector<std::string>& arguments = {},
                         HostRights rights = HostRights::All)
    {
        signal(SIGPIPE, SIG_IGN);
        useSharedRoot(); // programs of other users reach the host's sockets wherever the checkout lies
        host = std::make_unique<Host>(name, arguments, rights);
        ASSERT_TRUE(host->running()) << "kernelhost did not start";
    }

    // Why programs cannot be run under ferrowall-run here; "" where they can.
    static std::string whyUnsupervised()
    {
        std::string out;
        if (run({kRun, "/bin/true"}, &out) == 70)
            return "no seccomp user notification here: " + out;
        return "";
    }

    // Signs the daemon's stand-in under the host's root, names its digest in the extension's settings, loads the
    // extension and starts the stand-in.
    void loadExtension()
    {
        const std::string root = host->root();
        ASSERT_EQ(uctest::makeTestSigningIdentity(root), "");
        daemonPath = root + "/Applications/Ferrowall Daemon";
        uctest::writeFileBytes(daemonPath, uctest::fileBytes(kBin + "supervised_test_daemon"), 0755);
        ASSERT_EQ(uctest::signWithTestIdentity(root, daemonPath), "");
        const std::string library = "/Library/Ferrowall/";
        const std::string settingsPath = root + library + std::string(kFWKSettingsPath).substr(library.size());
        std::ofstream(settingsPath) << "DaemonDigest " + uctest::digestOf(uctest::fileBytes(daemonPath)) + "\n";
        ::chmod(settingsPath.c_str(), 0644);
        std::string out;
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

    // The next request the daemon's stand-in is asked.
    Request nextRequest() { return parseRequest(daemon->ask("next")); }

    // The host's process id, as its log tells it.
    pid_t hostPid() const
    {
        const std::string log = host->log();
        const std::string tag = "kernelhost: started (pid ";
        const size_t at = log.find(tag);
        return at == std::string::npos ? -1 : pid_t(std::atoi(log.c_str() + at + tag.size()));
    }

    std::unique_ptr<Host> host;
    std::unique_ptr<PipedProgram> daemon;
    std::string daemonPath;
};

} // namespace fwtest
