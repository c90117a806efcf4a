// Ferrowall.kext in a kernel host that runs as its own process, driven by the extension tools: it loads, is
// listed with its identifier and build, registers its service for clients, logs, unloads, and loads again.
// On a system it does not support the bundle still loads but offers no service.

#include "iokit/user/IOKitLib.h"
#include "iokit/user/WireProtocol.h"

#include "KernelHostProcess.h"
#include "testsupport/ChildProcess.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

using namespace fwtest;

constexpr const char* kIdentifier = "io.quorv.nke.Ferrowall";
constexpr const char* kServiceName = "io_quorv_FWNKE";

size_t occurrences(const std::string& text, const std::string& part)
{
    size_t count = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
        ++count;
    return count;
}

// The build number kextstat shows for the bundle, found the way the programs look for it; empty when the
// bundle is not listed.
std::string listedBuild()
{
    std::string out;
    if (run({kBin + "kextstat", "-l", "-b", kIdentifier}, &out) != 0)
        return "kextstat failed: " + out;
    std::smatch match;
    if (!std::regex_search(out, match, std::regex(std::string(kIdentifier) + R"(.\((\d*))", std::regex::icase)))
        return {};
    return match[1];
}

bool serviceFound()
{
    io_service_t s = IOServiceGetMatchingService(kIOMasterPortDefault, IOServiceNameMatching(kServiceName));
    if (s == IO_OBJECT_NULL)
        return false;
    IOObjectRelease(s);
    return true;
}

TEST(KextLoad, LoadsListsServesUnloadsAndLoadsAgain)
{
    signal(SIGPIPE, SIG_IGN);
    Host host("a", {"--boot-args", "-v"});
    ASSERT_TRUE(host.running()) << "kernelhost did not start";

    for (int round = 1; round <= 2; ++round) { // the second load must not trip over state of the first
        SCOPED_TRACE("load " + std::to_string(round));
        std::string out;
        ASSERT_EQ(run({kBin + "kextload", kBundle}, &out), 0) << out;
        EXPECT_EQ(listedBuild(), "4722");
        EXPECT_TRUE(serviceFound()) << "no service " << kServiceName << " after the load";
        EXPECT_TRUE(host.logEventuallyHas("kernelhost: loaded io.quorv.nke.Ferrowall (4722)"));
        {
            const std::string log = host.log();
            EXPECT_EQ(occurrences(log, "FW(4722) Ferrowall: start\n"), size_t(round)) << log;
            // Start registered a filter on every combination the host's socket layer offers, and set up all.
            EXPECT_EQ(log.find("registration failed"), std::string::npos) << log;
            EXPECT_EQ(log.find("cannot "), std::string::npos) << log;
        }
        // The service is there; this test process is none of the product's programs, so it may not open.
        io_service_t s = IOServiceGetMatchingService(kIOMasterPortDefault, IOServiceNameMatching(kServiceName));
        io_connect_t connection = IO_OBJECT_NULL;
        EXPECT_EQ(IOServiceOpen(s, mach_task_self(), 37002, &connection), kIOReturnNotPermitted);
        IOObjectRelease(s);

        out.clear();
        // By path the first time, by identifier the second.
        const std::vector<std::string> unload = round == 1
                                                    ? std::vector<std::string>{kBin + "kextunload", kBundle}
                                                    : std::vector<std::string>{kBin + "kextunload", "-b", kIdentifier};
        ASSERT_EQ(run(unload, &out), 0) << out;
        EXPECT_TRUE(host.logEventuallyHas("kernelhost: unloaded io.quorv.nke.Ferrowall"));
        EXPECT_EQ(occurrences(host.log(), "FW(4722) stopped\n"), size_t(round)) << host.log();
        EXPECT_EQ(listedBuild(), "");
        EXPECT_FALSE(serviceFound());
        EXPECT_TRUE(host.alive()) << "kernelhost ended with the unload";
    }
    EXPECT_EQ(host.log().find("internal error"), std::string::npos) << host.log();

    // A host that ends with the extension loaded unloads it on the way out.
    std::string out;
    ASSERT_EQ(run({kBin + "kextload", kBundle}, &out), 0) << out;
    EXPECT_EQ(host.terminate(), 0);
    const std::string log = host.log();
    EXPECT_EQ(occurrences(log, "FW(4722) stopped\n"), 3u) << log;
    const size_t hostStopped = log.find("kernelhost: stopped");
    EXPECT_TRUE(hostStopped != std::string::npos && hostStopped > log.rfind("FW(4722) stopped")) << log;
}

TEST(KextLoad, OnAnUnsupportedSystemTheBundleLoadsWithoutAService)
{
    Host host("b", {"--darwin-release", "17.0.0"});
    ASSERT_TRUE(host.running()) << "kernelhost did not start";
    std::string out;
    ASSERT_EQ(run({kBin + "kextload", kBundle}, &out), 0) << out;
    EXPECT_EQ(listedBuild(), "4722");
    EXPECT_FALSE(serviceFound());
    EXPECT_TRUE(host.logEventuallyHas("FW(4722) io.quorv.nke.Ferrowall (4722) loaded without its service"));
    out.clear();
    EXPECT_EQ(run({kBin + "kextunload", "-b", kIdentifier}, &out), 0) << out;
    EXPECT_EQ(listedBuild(), "");
    EXPECT_TRUE(host.alive());
}

} // namespace
