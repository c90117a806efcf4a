// The product's programs talking to Ferrowall.kext in a kernel host of its own, over the host's sockets: a
// signed copy of the test client runs as the daemon or the agent. Only the installed, signed executables
// open their client types, the daemon only as root; the handshake works across processes; a client that
// dies or an extension that unloads during a blocked call leaves the host serving.

#include "KernelHostProcess.h"

#include "SignedPrograms.h"
#include "TestClientOutput.h"
#include "TestSigningIdentity.h"

#include "testsupport/SharedScratch.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <iostream>
#include <iterator>
#include <sys/stat.h>

namespace {

using namespace fwtest;
using uctest::digestOf;

const std::string kClient = kBin + "fwkext_test_client";

constexpr auto& kextClientBytesOf = uctest::fileBytes;
constexpr auto& writeFile = uctest::writeFileBytes;

class KextClients : public ::testing::Test {
protected:
    void SetUp() override
    {
        signal(SIGPIPE, SIG_IGN);
        if (geteuid() != 0)
            GTEST_SKIP() << "the daemon's client type needs root";
        useSharedRoot(); // the installed programs run as another user too: below a root that user can enter
        host = std::make_unique<Host>("clients", std::vector<std::string>{});
        ASSERT_TRUE(host->running()) << "kernelhost did not start";
        const std::string root = host->root();
        const std::string library = root + "/Library/Ferrowall";
        ASSERT_EQ(uctest::makeTestSigningIdentity(root), "");
        std::string out;

        daemon = install("Ferrowall Daemon", kextClientBytesOf(kClient));
        std::vector<uint8_t> agentBytes = kextClientBytesOf(kClient);
        agentBytes.push_back(0xa5); // a program of its own, with its own digest
        agent = install("Ferrowall Agent", agentBytes);
        agentBytes.back() ^= 1; // one byte changed: still runs, still validly signed, another digest
        changedAgent = install("Ferrowall Agent Changed", agentBytes);
        const std::string settings = "DaemonDigest " + digestOf(kextClientBytesOf(daemon)) + "\nAgentDigest " +
                                     digestOf(kextClientBytesOf(agent)) + "\n";
        writeFile(library + "/" + std::string(kFWKSettingsPath).substr(std::string("/Library/Ferrowall/").size()),
                  std::vector<uint8_t>(settings.begin(), settings.end()), 0644);
        ASSERT_EQ(run({kBin + "kextload", kBundle}, &out), 0) << out;
    }

    void TearDown() override
    {
        if (host) {
            EXPECT_TRUE(host->alive()) << host->ending();
            if (HasFailure()) // what the extension said of the clients it refused
                std::cerr << "kernel log:\n" << host->log();
            EXPECT_EQ(host->log().find("internal error"), std::string::npos) << host->log();
        }
        host.reset();
    }

    void chmod(const std::string& path, mode_t mode) { ::chmod(path.c_str(), mode); }

    // Copies the client as `name` and signs the copy.
    std::string install(const std::string& name, const std::vector<uint8_t>& bytes)
    {
        const std::string path = host->root() + "/Applications/" + name;
        writeFile(path, bytes, 0755);
        EXPECT_EQ(uctest::signWithTestIdentity(host->root(), path), "");
        return path;
    }

    std::string runClient(const std::string& program, uint32_t type, std::vector<std::string> steps, uid_t as = 0)
    {
        std::vector<std::string> argv{program, std::to_string(type)};
        argv.insert(argv.end(), steps.begin(), steps.end());
        std::string out;
        run(argv, &out, as);
        return out;
    }

    std::unique_ptr<Host> host;
    std::string daemon, agent, changedAgent;
};

TEST_F(KextClients, TheSignedDaemonRunsTheHandshake)
{
    const std::string out = runClient(daemon, kFWKClientTypeDaemon, {"handshake", "secret", "call:16", "call:7"});
    EXPECT_EQ(resultOf(out, "open"), "0x0") << out << host->log();
    EXPECT_EQ(resultOf(out, "handshake"), "0x0") << out;
    EXPECT_EQ(resultOf(out, "secret"), "0x0") << out;
    EXPECT_EQ(resultOf(out, "call:16"), "0x0") << out;
    EXPECT_EQ(resultOf(out, "call:7"), "0x0") << out;
    // The agent receives the secret the daemon made.
    const std::string agentOut = runClient(agent, kFWKClientTypeAgent, {"handshake", "secret"});
    EXPECT_EQ(resultOf(agentOut, "secret"), "0x0") << agentOut;
}

TEST_F(KextClients, OnlyTheInstalledProgramsOpenAndTheDaemonOnlyAsRoot)
{
    EXPECT_EQ(resultOf(runClient(daemon, kFWKClientTypeDaemon, {}, 65534), "open"), code(kIOReturnNotPermitted));
    EXPECT_EQ(resultOf(runClient(agent, kFWKClientTypeAgent, {}, 65534), "open"), "0x0");
    EXPECT_EQ(resultOf(runClient(changedAgent, kFWKClientTypeAgent, {}), "open"), code(kIOReturnNotPermitted));
    EXPECT_EQ(resultOf(runClient(kClient, kFWKClientTypeAgent, {}), "open"), code(kIOReturnNotPermitted)); // unsigned
    EXPECT_EQ(resultOf(runClient(agent, kFWKClientTypeDaemon, {}), "open"), code(kIOReturnNotPermitted));
    // A signature that no longer matches the file.
    std::vector<uint8_t> bytes = kextClientBytesOf(agent);
    const std::string resigned = host->root() + "/Applications/Ferrowall Agent Copy";
    writeFile(resigned, bytes, 0755);
    writeFile(resigned + ".cms", kextClientBytesOf(changedAgent + ".cms"), 0644);
    EXPECT_EQ(resultOf(runClient(resigned, kFWKClientTypeAgent, {}), "open"), code(kIOReturnNotPermitted));
    EXPECT_TRUE(host->logEventuallyHas("csflags: 0x0"));
}

TEST_F(KextClients, AnUnauthenticatedClientsPrivilegedCallsAreRefused)
{
    const std::string out = runClient(agent, kFWKClientTypeAgent, {"call:15", "secret", "call:5", "call:14"});
    EXPECT_EQ(resultOf(out, "call:15"), code(kIOReturnNotPermitted)) << out;
    EXPECT_EQ(resultOf(out, "secret"), code(kIOReturnNotPermitted)) << out;
    EXPECT_EQ(resultOf(out, "call:5"), "0x0") << out;
    EXPECT_EQ(resultOf(out, "call:14"), "0x0") << out;
    const std::string daemonOut = runClient(daemon, kFWKClientTypeDaemon, {"call:7", "call:16", "call:19"});
    EXPECT_EQ(resultOf(daemonOut, "call:7"), code(kIOReturnNotPermitted)) << daemonOut;
    EXPECT_EQ(resultOf(daemonOut, "call:16"), code(kIOReturnNotPermitted)) << daemonOut;
    EXPECT_EQ(resultOf(daemonOut, "call:19"), code(kIOReturnNotPermitted)) << daemonOut;
}

TEST_F(KextClients, AClientThatDiesOrAnUnloadDuringABlockedCallLeavesTheHostServing)
{
    Child blocked = spawn({daemon, std::to_string(kFWKClientTypeDaemon), "handshake", "wait"});
    EXPECT_EQ(readLine(blocked), "open 0x0");
    EXPECT_EQ(readLine(blocked), "handshake 0x0");
    EXPECT_EQ(readLine(blocked), "waiting");
    kill(blocked.pid, SIGKILL);
    finish(blocked, nullptr);
    EXPECT_EQ(resultOf(runClient(daemon, kFWKClientTypeDaemon, {"handshake"}), "handshake"), "0x0");

    Child waiting = spawn({agent, std::to_string(kFWKClientTypeAgent), "handshake", "wait"});
    EXPECT_EQ(readLine(waiting), "open 0x0");
    EXPECT_EQ(readLine(waiting), "handshake 0x0");
    EXPECT_EQ(readLine(waiting), "waiting");
    std::string out;
    ASSERT_EQ(run({kBin + "kextunload", kBundle}, &out), 0) << out;
    const std::string waitLine = readLine(waiting);
    EXPECT_TRUE(waitLine == "wait " + code(kIOReturnAborted) || waitLine == "wait " + code(MACH_SEND_INVALID_DEST))
        << waitLine;
    EXPECT_EQ(finish(waiting, nullptr), 0);
    ASSERT_EQ(run({kBin + "kextload", kBundle}, &out), 0) << out;
    EXPECT_EQ(resultOf(runClient(agent, kFWKClientTypeAgent, {"handshake"}), "handshake"), "0x0");
}

} // namespace

namespace {

TEST_F(KextClients, CertificatesOthersCanChangeAreNotTrusted)
{
    const std::string trusted = host->root() + "/Library/Ferrowall/TrustedCertificates";
    ::chmod(trusted.c_str(), 0777);
    EXPECT_EQ(resultOf(runClient(agent, kFWKClientTypeAgent, {}), "open"), code(kIOReturnNotPermitted));
    ::chmod(trusted.c_str(), 0755);
    ::chmod((trusted + "/dev.pem").c_str(), 0666);
    EXPECT_EQ(resultOf(runClient(agent, kFWKClientTypeAgent, {}), "open"), code(kIOReturnNotPermitted));
    ::chmod((trusted + "/dev.pem").c_str(), 0644);
    EXPECT_EQ(resultOf(runClient(agent, kFWKClientTypeAgent, {}), "open"), "0x0");
}

} // namespace
