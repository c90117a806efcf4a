// The kernel host as a separate process with the example extension loaded, driven by the extension tools and
// by client processes (iokit_test_client), as programs use it.

#include "examplekext/ExampleKextInterface.h"
#include "iokit/user/IOKitLib.h"
#include "iokit/user/WireProtocol.h"
#include "kernelhost/ControlProtocol.h"
#include "posix/UnixSocket.h"

#include "testsupport/ChildProcess.h"
#include "testsupport/SharedScratch.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <future>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

using namespace ExampleKext;
using namespace fwtest;

namespace {

const std::string kBin = std::string(FW_BINARY_DIR) + "/bin/";
const std::string kBundle = std::string(FW_BINARY_DIR) + "/bundles/ExampleKext.kext";

std::map<std::string, long long> parse(const std::string& text)
{
    std::map<std::string, long long> values;
    std::istringstream lines(text);
    std::string line;
    while (std::getline(lines, line))
        if (auto eq = line.find('='); eq != std::string::npos)
            values[line.substr(0, eq)] = std::strtoll(line.c_str() + eq + 1, nullptr, 10);
    return values;
}

std::map<std::string, long long> client(const std::vector<std::string>& args)
{
    std::vector<std::string> argv{kBin + "iokit_test_client"};
    argv.insert(argv.end(), args.begin(), args.end());
    std::string out;
    EXPECT_EQ(run(argv, &out), 0) << out;
    return parse(out);
}

// The test's root, in the shared scratch folder: another user must reach the host's sockets, wherever the
// checkout lies.
std::string root()
{
    [[maybe_unused]] static const std::string shared = useSharedRoot();
    return std::getenv("FERROWALL_ROOT"); // the death test moves it below, for a host of its own
}

// Starts a kernel host for the current FERROWALL_ROOT and waits until both its sockets answer.

pid_t startHost()
{
    const std::string root = ::root();
    run({"/bin/mkdir", "-p", root});
    Child host = spawn({kBin + "kernelhost"});
    close(host.out);
    for (int i = 0; i < 5000; ++i) { // bounded: at most about ten seconds
        if (connectable(IOKitWire::controlSocketPath()) && connectable(IOKitWire::ioKitSocketPath()))
            return host.pid;
        if (waitpid(host.pid, nullptr, WNOHANG) == host.pid)
            return -1;
        usleep(2000);
    }
    return -1;
}

void stopHost(pid_t pid, int signal = SIGTERM)
{
    if (pid > 0) {
        kill(pid, signal);
        waitpid(pid, nullptr, 0);
    }
}

io_connect_t openExample()
{
    io_service_t s = IOServiceGetMatchingService(kIOMasterPortDefault, IOServiceNameMatching(kServiceName));
    io_connect_t c = IO_OBJECT_NULL;
    EXPECT_EQ(IOServiceOpen(s, mach_task_self(), kTypeNormal, &c), kIOReturnSuccess);
    IOObjectRelease(s);
    return c;
}

uint64_t scalarOut(io_connect_t c, uint32_t selector, uint32_t count = 1, int index = 0)
{
    uint64_t out[2] = {};
    EXPECT_EQ(IOConnectCallScalarMethod(c, selector, nullptr, 0, out, &count), kIOReturnSuccess);
    return out[index];
}

class KernelHostTest : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        signal(SIGPIPE, SIG_IGN);
        s_host = startHost();
        ASSERT_GT(s_host, 0) << "kernelhost did not start";
        std::string out;
        ASSERT_EQ(run({kBin + "kextload", kBundle}, &out), 0) << out;
    }
    static void TearDownTestSuite() { stopHost(s_host); }
    void SetUp() override { ASSERT_GT(s_host, 0); }

    static pid_t s_host;
};
pid_t KernelHostTest::s_host = -1;

TEST_F(KernelHostTest, OpenFailsWithTheCodeTheExtensionAnswers)
{
    EXPECT_EQ(client({"refused"})["open"], kIOReturnNotPermitted);
}

TEST_F(KernelHostTest, ScalarAndStructureMethodsAreCheckedBeforeTheyRun)
{
    auto r = client({"methods"});
    EXPECT_EQ(r["add"], kIOReturnSuccess);
    EXPECT_EQ(r["sum"], 42);
    EXPECT_EQ(r["add_one_input"], kIOReturnBadArgument);
    EXPECT_EQ(r["echo"], kIOReturnSuccess);
    EXPECT_EQ(r["echo_size"], 16);
    EXPECT_EQ(r["echo_first"], 15);
    EXPECT_EQ(r["echo_last"], 0);
    EXPECT_EQ(r["echo_short"], kIOReturnBadArgument);
    EXPECT_EQ(r["echo_long"], kIOReturnBadArgument);
    EXPECT_EQ(r["echo_small_output"], kIOReturnBadArgument);
    EXPECT_EQ(r["runs_after"] - r["runs_before"], 1); // only the call with the right sizes ran
    EXPECT_EQ(r["unknown"], kIOReturnUnsupported);
    EXPECT_EQ(r["close"], kIOReturnSuccess);
    EXPECT_EQ(r["after_close"], MACH_SEND_INVALID_DEST);
}

TEST_F(KernelHostTest, OldStyleMethodsAreFoundByIndex)
{
    auto r = client({"oldstyle"});
    EXPECT_EQ(r["answer"], kIOReturnSuccess);
    EXPECT_EQ(r["value"], 42);
    EXPECT_EQ(r["reverse"], kIOReturnSuccess);
    EXPECT_EQ(r["reverse_first"], 8);
    EXPECT_EQ(r["reverse_short"], kIOReturnBadArgument);
    EXPECT_EQ(r["beyond"], kIOReturnUnsupported);
}

TEST_F(KernelHostTest, ABlockedCallReturnsWhenAnotherClientWakesIt)
{
    io_connect_t own = openExample();
    Child waiter = spawn({kBin + "iokit_test_client", "wait"});
    EXPECT_EQ(readLine(waiter), "open=0");
    EXPECT_TRUE(eventually([&] { return scalarOut(own, kMethodSleepers) == 1; })) << "the waiter never blocked";
    EXPECT_EQ(client({"wake", "77"})["wake"], kIOReturnSuccess);
    std::string out;
    EXPECT_EQ(finish(waiter, &out), 0);
    auto r = parse(out);
    EXPECT_EQ(r["wait"], kIOReturnSuccess);
    EXPECT_EQ(r["value"], 77);
    IOServiceClose(own);
}

TEST_F(KernelHostTest, AMessageReachesTheNotificationPort)
{
    auto r = client({"notify", "0x101001", "4242"});
    EXPECT_EQ(r["port"], kIOReturnSuccess);
    EXPECT_EQ(r["send"], kIOReturnSuccess);
    EXPECT_EQ(r["receive"], MACH_MSG_SUCCESS);
    EXPECT_EQ(r["size"], 28);
    EXPECT_EQ(r["id"], 0x101001);
    EXPECT_EQ(r["value"], 4242);
}

TEST_F(KernelHostTest, TheDataQueueIsMappedAndDequeued)
{
    auto r = client({"queue"});
    EXPECT_EQ(r["map"], kIOReturnSuccess);
    EXPECT_EQ(r["map_size"], 12 + 40 * (4096 + 4));
    EXPECT_EQ(r["available_before"], 0);
    EXPECT_EQ(r["enqueue"], kIOReturnSuccess);
    EXPECT_EQ(r["wait"], kIOReturnSuccess);
    EXPECT_EQ(r["dequeue"], kIOReturnSuccess);
    EXPECT_EQ(r["length"], 7);
    EXPECT_EQ(r["matches"], 1);
    EXPECT_EQ(r["available_after"], 0);
    EXPECT_EQ(r["unmap"], kIOReturnSuccess);
    EXPECT_EQ(r["accepted_full_entries"], 40);
}

TEST_F(KernelHostTest, TheExtensionSeesTheCallingProcessNotTheOpener)
{
    auto r = client({"whoami"});
    EXPECT_EQ(r["result"], kIOReturnSuccess);
    EXPECT_EQ(r["pid"], r["self"]);
    EXPECT_EQ(r["opener"], r["self"]);
    EXPECT_EQ(r["uid"], getuid());
    EXPECT_EQ(r["child_status"], 0);
    EXPECT_EQ(r["child_result"], kIOReturnSuccess);
    EXPECT_EQ(r["child_pid"], r["child_self"]);
    EXPECT_NE(r["child_pid"], r["pid"]);
    EXPECT_EQ(r["child_opener"], r["self"]);
    if (getuid() == 0)
        EXPECT_EQ(r["child_uid"], 65534); // the child switched user before calling
    else
        EXPECT_EQ(r["child_uid"], r["uid"]);
}

TEST_F(KernelHostTest, KillingAClientClosesItsUserClient)
{
    io_connect_t own = openExample();
    Child holder = spawn({kBin + "iokit_test_client", "hold"});
    EXPECT_EQ(readLine(holder), "open=0");
    const uint64_t closedBefore = scalarOut(own, kMethodClientCounts, 2, 1);
    kill(holder.pid, SIGKILL);
    finish(holder, nullptr);
    EXPECT_TRUE(eventually([&] { return scalarOut(own, kMethodClientCounts, 2, 1) == closedBefore + 1; }));
    IOServiceClose(own);
    std::ifstream log(root() + "/var/log/kernel.log");
    std::stringstream text;
    text << log.rdbuf();
    EXPECT_NE(text.str().find("ExampleKext: client of pid " + std::to_string(holder.pid) + " died"), std::string::npos);
}

TEST_F(KernelHostTest, KextstatListsTheExtensionInThePlatformLayout)
{
    std::string out;
    ASSERT_EQ(run({kBin + "kextstat"}, &out), 0);
    std::istringstream lines(out);
    std::string header, line;
    std::getline(lines, header);
    EXPECT_EQ(header, "Index Refs Address            Size       Wired      Name (Version) <Linked Against>");
    std::getline(lines, line);
    EXPECT_TRUE(std::regex_match(line, std::regex(R"(\s*\d+\s+\d+ 0x[0-9a-f]{16} 0x[0-9a-f]+\s+0x[0-9a-f]+\s+)"
                                                  R"(io\.quorv\.iokit\.example \(2\.5\))")))
        << line;
    // What the programs search for: the identifier, one character, "(" and the version's digits.
    out.clear();
    ASSERT_EQ(run({kBin + "kextstat", "-l", "-b", kBundleIdentifier}, &out), 0);
    std::smatch match;
    ASSERT_TRUE(std::regex_search(out, match, std::regex(std::string(kBundleIdentifier) + R"(.\((\d*))", std::regex::icase)));
    EXPECT_EQ(match[1].str(), "2");
    out.clear();
    ASSERT_EQ(run({kBin + "kextstat", "-l", "-b", "io.quorv.not.loaded"}, &out), 0);
    EXPECT_EQ(out, "");
}

TEST_F(KernelHostTest, UnloadIsRefusedWhileTheExtensionRefusesToStop)
{
    EXPECT_EQ(client({"refuse-unload", "1"})["refuse"], kIOReturnSuccess);
    std::string out;
    EXPECT_EQ(run({kBin + "kextunload", "-b", kBundleIdentifier}, &out), 1);
    EXPECT_NE(out.find("refused to stop"), std::string::npos) << out;
    EXPECT_EQ(client({"refuse-unload", "0"})["refuse"], kIOReturnSuccess);

    Child holder = spawn({kBin + "iokit_test_client", "hold"});
    EXPECT_EQ(readLine(holder), "open=0");
    out.clear();
    EXPECT_EQ(run({kBin + "kextunload", kBundle}, &out), 0) << out;
    out.clear();
    run({kBin + "kextstat", "-l"}, &out);
    EXPECT_EQ(out, "");
    std::string refused;
    run({kBin + "iokit_test_client", "refused"}, &refused);
    EXPECT_EQ(parse(refused)["open"], kIOReturnNotFound); // no service any more
    kill(holder.pid, SIGKILL);
    finish(holder, nullptr);

    out.clear();
    EXPECT_EQ(run({kBin + "kextload", kBundle}, &out), 0) << out;
    EXPECT_EQ(client({"methods"})["sum"], 42);
}

TEST_F(KernelHostTest, UnloadingWakesABlockedCallerAndEndsItsConnection)
{
    io_connect_t own = openExample();
    std::promise<void> died;
    IOConnectSetDeathHandler(own, [&] { died.set_value(); });
    Child waiter = spawn({kBin + "iokit_test_client", "wait"});
    EXPECT_EQ(readLine(waiter), "open=0");
    EXPECT_TRUE(eventually([&] { return scalarOut(own, kMethodSleepers) == 1; })) << "the waiter never blocked";
    std::string out;
    EXPECT_EQ(run({kBin + "kextunload", "-b", kBundleIdentifier}, &out), 0) << out;
    EXPECT_EQ(died.get_future().wait_for(std::chrono::seconds(30)), std::future_status::ready);
    std::string waited;
    EXPECT_EQ(finish(waiter, &waited), 0);
    EXPECT_EQ(parse(waited)["wait"], kIOReturnAborted);
    IOServiceClose(own);
    out.clear();
    EXPECT_EQ(run({kBin + "kextload", kBundle}, &out), 0) << out;
}

// Clients open, call and close user clients of the extension while it is unloaded and loaded again: every
// open either fails or gives a connection that the unload ends, and no release runs unloaded code.
TEST_F(KernelHostTest, UnloadingWhileClientsOpenAndCallKeepsTheHostRunning)
{
    std::atomic<bool> stop{false};
    std::atomic<int> opened{0};
    std::vector<std::thread> clients;
    for (int i = 0; i < 6; ++i)
        clients.emplace_back([&] {
            while (!stop.load()) {
                io_service_t s = IOServiceGetMatchingService(kIOMasterPortDefault, IOServiceNameMatching(kServiceName));
                io_connect_t c = IO_OBJECT_NULL;
                if (IOServiceOpen(s, mach_task_self(), kTypeNormal, &c) == kIOReturnSuccess) {
                    ++opened;
                    const uint64_t in[2] = {20, 22};
                    uint64_t sum = 0;
                    uint32_t count = 1;
                    IOConnectCallScalarMethod(c, kMethodAdd, in, 2, &sum, &count);
                    IOServiceClose(c);
                }
                IOObjectRelease(s);
            }
        });
    int status = 0;
    std::string text;
    for (int round = 0; round < 40; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        const bool unloaded = KernelHost::controlRequest(KernelHost::kControlUnloadIdentifier, kBundleIdentifier,
                                                         &status, &text) && status == 0;
        EXPECT_TRUE(unloaded) << text;
        const bool loaded = KernelHost::controlRequest(KernelHost::kControlLoad, kBundle, &status, &text) && status == 0;
        EXPECT_TRUE(loaded) << text;
        if (!unloaded || !loaded)
            break;
    }
    stop = true;
    for (std::thread& t : clients)
        t.join();
    EXPECT_GT(opened.load(), 0);
    EXPECT_EQ(waitpid(s_host, nullptr, WNOHANG), 0) << "kernelhost ended";
    EXPECT_EQ(client({"methods"})["sum"], 42);
}

TEST_F(KernelHostTest, OnlyRootOrTheHostsUserMayLoadAndBadBundlesAreRefused)
{
    const std::string bad = root() + "/NoIdentifier.kext";
    run({"/bin/mkdir", "-p", bad + "/Contents/MacOS"});
    std::ofstream(bad + "/Contents/Info.plist") << "<?xml version=\"1.0\"?><plist version=\"1.0\"><dict>"
                                                   "<key>CFBundleVersion</key><string>1</string></dict></plist>";
    std::string out;
    EXPECT_EQ(run({kBin + "kextload", bad}, &out), 1);
    EXPECT_NE(out.find("CFBundleIdentifier"), std::string::npos) << out;
    out.clear();
    EXPECT_EQ(run({kBin + "kextload", "/nonexistent/X.kext"}, &out), 1);
    // Code that others could have changed is not loaded.
    const std::string writable = root() + "/Writable.kext";
    run({"/bin/rm", "-rf", writable});
    run({"/bin/cp", "-r", kBundle, writable});
    chmod((writable + "/Contents/MacOS/examplekext").c_str(), 0666);
    out.clear();
    EXPECT_EQ(run({kBin + "kextload", writable}, &out), 1);
    EXPECT_NE(out.find("incorrect permissions"), std::string::npos) << out;
    if (getuid() != 0)
        GTEST_SKIP() << "switching to another user needs root";
    out.clear();
    EXPECT_EQ(run({programForOtherUsers(kBin + "kextunload"), "-b", kBundleIdentifier}, &out, 65534), 1);
    EXPECT_NE(out.find("only root"), std::string::npos) << out;
    out.clear();
    EXPECT_EQ(run({programForOtherUsers(kBin + "kextstat"), "-l"}, &out, 65534), 0) << out; // listing is for everyone
    EXPECT_NE(out.find(kBundleIdentifier), std::string::npos) << out;
    EXPECT_NE(out.find(" 0x0000000000000000 "), std::string::npos) << "the load address is root's: " << out;
    out.clear();
    EXPECT_EQ(run({kBin + "kextstat", "-l"}, &out), 0) << out;
    EXPECT_EQ(out.find(" 0x0000000000000000 "), std::string::npos) << out;
}

// An unprivileged user holds as many silent connections to the control socket as it may: its next one is
// refused at once, and root is answered meanwhile.
TEST_F(KernelHostTest, SilentControlConnectionsOfOneUserHoldUpNobody)
{
    if (getuid() != 0)
        GTEST_SKIP() << "needs root, to act as another user";
    constexpr int kShare = 8; // a user's control connections at once
    const std::string path = IOKitWire::controlSocketPath();
    int results[2], proceed[2];
    ASSERT_EQ(pipe2(results, O_CLOEXEC), 0);
    ASSERT_EQ(pipe2(proceed, O_CLOEXEC), 0);
    const pid_t child = fork();
    if (child == 0) {
        close(results[0]);
        close(proceed[1]);
        char verdict = 'x';
        // Dumpable again after the switch, so that a long socket path can still be reached through /proc/self.
        if (setgid(65534) == 0 && setuid(65534) == 0 && prctl(PR_SET_DUMPABLE, 1) == 0) {
            verdict = 'o';
            for (int i = 0; i < kShare; ++i)
                if (Posix::connectedUnixSocket(path, SOCK_SEQPACKET) < 0)
                    verdict = 'c';
            const int extra = Posix::connectedUnixSocket(path, SOCK_SEQPACKET);
            pollfd p{extra, POLLIN, 0};
            char byte;
            if (verdict == 'o' && (extra < 0 || poll(&p, 1, 30000) != 1 || recv(extra, &byte, 1, 0) != 0))
                verdict = 'e'; // the connection beyond the user's share was not refused
        }
        [[maybe_unused]] ssize_t n = write(results[1], &verdict, 1);
        n = read(proceed[0], &verdict, 1); // hold the connections until the parent has asked
        _exit(0);
    }
    close(results[1]);
    close(proceed[0]);
    char verdict = 0;
    EXPECT_EQ(readWithin(results[0], &verdict, 1), 1);
    EXPECT_EQ(verdict, 'o');
    int status = -1;
    std::string text;
    EXPECT_TRUE(KernelHost::controlRequest(KernelHost::kControlStat, {}, &status, &text)) << text;
    EXPECT_EQ(status, 0);
    EXPECT_NE(text.find(kBundleIdentifier), std::string::npos) << text;
    close(proceed[1]);
    close(results[0]);
    EXPECT_NE(waitForExit(child), -1) << "the other user's process did not end";
}

TEST_F(KernelHostTest, GarbageOnTheSocketsIsRefusedAndTheHostCarriesOn)
{
    for (const bool control : {false, true}) {
        const std::string path = control ? IOKitWire::controlSocketPath() : IOKitWire::ioKitSocketPath();
        const int fd = Posix::connectedUnixSocket(path, SOCK_SEQPACKET);
        ASSERT_GE(fd, 0) << path;
        const char garbage[] = "\x01\x02garbage that is no frame at all";
        ASSERT_TRUE(IOKitWire::sendPacket(fd, garbage, sizeof(garbage)));
        int32_t reply[64] = {};
        EXPECT_GE(IOKitWire::receivePacket(fd, reply, sizeof(reply)), 8) << path;
        if (control)
            EXPECT_EQ(reply[1], EINVAL); // the status of the control reply
        else
            EXPECT_EQ(reply[2], kIOReturnBadArgument); // the result of the reply frame
        close(fd);
    }
    EXPECT_EQ(client({"methods"})["sum"], 42);
}

// A host that dies: its clients see the death of their connection.
TEST(KernelHostDeathTest, ClientsSeeTheDeathOfTheHost)
{
    signal(SIGPIPE, SIG_IGN);
    const std::string previous = root();
    struct RestoreRoot { // also when an assertion ends the test early: the other tests use the test's root
        std::string root;
        ~RestoreRoot() { setenv("FERROWALL_ROOT", root.c_str(), 1); }
    } restore{previous};
    setenv("FERROWALL_ROOT", (previous + "/death").c_str(), 1);
    const pid_t host = startHost();
    ASSERT_GT(host, 0);
    std::string out;
    ASSERT_EQ(run({kBin + "kextload", kBundle}, &out), 0) << out;
    io_connect_t c = openExample();
    mach_port_t port;
    IOCreateReceivePort(0, &port);
    EXPECT_EQ(IOConnectSetNotificationPort(c, kPortMessages, port, 0), kIOReturnSuccess);
    std::promise<void> died;
    IOConnectSetDeathHandler(c, [&] { died.set_value(); });
    stopHost(host, SIGKILL);
    ASSERT_EQ(died.get_future().wait_for(std::chrono::seconds(30)), std::future_status::ready);
    EXPECT_FALSE(IOConnectIsAlive(c));
    const uint64_t in[2] = {1, 2};
    uint64_t sum = 0;
    uint32_t count = 1;
    EXPECT_EQ(IOConnectCallScalarMethod(c, kMethodAdd, in, 2, &sum, &count), MACH_SEND_INVALID_DEST);
    char buffer[64];
    uint32_t received;
    EXPECT_EQ(IOReceivePortReceive(port, buffer, sizeof(buffer), &received, -1), MACH_RCV_PORT_DIED);
    IOServiceClose(c);
    mach_port_destroy(mach_task_self(), port);
    EXPECT_EQ(IOServiceGetMatchingService(kIOMasterPortDefault, IOServiceNameMatching(kServiceName)), IO_OBJECT_NULL);
}

} // namespace
