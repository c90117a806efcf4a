// DNS names from a supervised program's look-up, end to end: kernelhost captures the program's DNS traffic
// on loopback and hands it to Ferrowall.kext as the program's socket data; the real fwd's capture client
// reads it and its DNS cache then names the answered address. The name server is the test's own, on UDP
// port 53 of 127.0.0.1, answering a chain of two aliases to one address.
//
// A second user's capture client sees nothing of root's look-up: the extension's test client, installed and
// verified as the network monitor, runs as another user (nobody) and captures DNS; root's look-up and then
// that user's own pass by, and only the user's own reaches its queue.

#include "EndToEnd.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>

namespace {

using namespace fwtest::e2e;

const std::string kRun = kBin + "ferrowall-run";
const std::string kCaptureProbe = kBin + "capture_probe";

// Answers every address query with `name` CNAME `alias1` CNAME `alias2` A `address`.
class NameServer {
public:
    NameServer(const std::string& address)
    {
        m_fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        m_answer = address;
        // Loopback, which the factory rules let programs reach without asking anyone.
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(53);
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        m_bound = ::bind(m_fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
        m_address = "127.0.0.1";
        m_thread = std::thread([this] { serve(); });
    }
    ~NameServer()
    {
        m_stop = true;
        m_thread.join();
        ::close(m_fd);
    }
    bool bound() const { return m_bound; }
    const std::string& address() const { return m_address; }
    int answered() const { return m_answered.load(); }

private:
    static void putName(std::vector<uint8_t>& out, const std::string& name)
    {
        size_t start = 0;
        while (start < name.size()) {
            size_t dot = name.find('.', start);
            if (dot == std::string::npos)
                dot = name.size();
            out.push_back(uint8_t(dot - start));
            out.insert(out.end(), name.begin() + long(start), name.begin() + long(dot));
            start = dot + 1;
        }
        out.push_back(0);
    }
    static void putRecord(std::vector<uint8_t>& out, const std::string& owner, uint16_t type,
                          const std::vector<uint8_t>& data)
    {
        putName(out, owner);
        const uint8_t fixed[] = {uint8_t(type >> 8), uint8_t(type), 0, 1, 0, 0, 0x0e, 0x10,
                                 uint8_t(data.size() >> 8), uint8_t(data.size())};
        out.insert(out.end(), fixed, fixed + sizeof fixed);
        out.insert(out.end(), data.begin(), data.end());
    }

    void serve()
    {
        while (!m_stop.load()) {
            pollfd p{m_fd, POLLIN, 0};
            if (::poll(&p, 1, 100) <= 0)
                continue;
            uint8_t query[512];
            sockaddr_in from{};
            socklen_t fromLength = sizeof from;
            const ssize_t n = ::recvfrom(m_fd, query, sizeof query, 0, reinterpret_cast<sockaddr*>(&from), &fromLength);
            if (n < 17)
                continue;
            // The question as it came: the name up to its terminator, type and class.
            size_t at = 12;
            std::string name;
            while (at < size_t(n) && query[at] != 0 && at + query[at] < size_t(n)) {
                if (!name.empty())
                    name += '.';
                name.append(reinterpret_cast<const char*>(query + at + 1), query[at]);
                at += query[at] + 1;
            }
            if (at + 5 > size_t(n))
                continue;
            const size_t questionEnd = at + 5;
            const bool addressQuery = query[at + 1] == 0 && query[at + 2] == 1;
            std::vector<uint8_t> answer(query, query + questionEnd);
            answer[2] = 0x81; // a response, recursion desired and available, no error
            answer[3] = 0x80;
            answer[4] = 0, answer[5] = 1;
            answer[6] = 0, answer[7] = addressQuery ? 3 : 0;
            std::fill(answer.begin() + 8, answer.begin() + 12, 0);
            if (addressQuery) {
                const std::string alias1 = "edge." + name;
                const std::string alias2 = "cache.edge." + name;
                std::vector<uint8_t> target;
                putName(target, alias1);
                putRecord(answer, name, 5, target);
                target.clear();
                putName(target, alias2);
                putRecord(answer, alias1, 5, target);
                in_addr a{};
                inet_pton(AF_INET, m_answer.c_str(), &a);
                const auto* bytes = reinterpret_cast<const uint8_t*>(&a);
                putRecord(answer, alias2, 1, std::vector<uint8_t>(bytes, bytes + 4));
            }
            ::sendto(m_fd, answer.data(), answer.size(), 0, reinterpret_cast<sockaddr*>(&from), fromLength);
            ++m_answered;
        }
    }

    int m_fd = -1;
    bool m_bound = false;
    std::string m_address;
    std::string m_answer;
    std::atomic<bool> m_stop{false};
    std::atomic<int> m_answered{0};
    std::thread m_thread;
};

// Why a supervised program's look-up cannot be captured here (kernelhost captures no packets, or programs
// cannot be supervised); empty when it can. Fails the test when kernelhost never said whether it captures.
std::string whyLookUpsAreNotCaptured(Host& host)
{
    std::string noCapture;
    EXPECT_TRUE(hostSaidWhetherItCaptures(host, &noCapture)) << host.log();
    if (!noCapture.empty())
        return noCapture;
    return whyProgramsCannotBeSupervised(kRun);
}

TEST_F(DaemonEndToEnd, ASupervisedProgramsLookUpGivesTheDaemonItsNamesForTheAddress)
{
    if (const std::string why = whyLookUpsAreNotCaptured(*host); !why.empty())
        GTEST_SKIP() << why;
    const std::string address = "198.51.100.77";
    const std::string name = "www.capture-test.example";
    NameServer server(address);
    if (!server.bound())
        GTEST_SKIP() << "port 53 of 127.0.0.1 is taken here (a local resolver?)";
    auto fwd = startDaemon();
    const auto namesOf = [&](const std::string& a) {
        const std::string said = clientSays({"names", a});
        return said.substr(0, said.find('\n'));
    };
    EXPECT_EQ(namesOf(address), "names") << "nothing is known before the look-up";

    // The daemon's capture clients come up after it has said it started: until they are there nothing is
    // captured, so the program looks the name up again until the daemon knows it (a few times at most).
    std::string names;
    std::string lookups;
    bool known = false;
    for (int attempt = 0; attempt < 10 && !known; ++attempt) {
        Program lookup({kRun, "--", kCaptureProbe, "lookup", server.address(), name});
        int status = -1;
        ASSERT_TRUE(lookup.eventuallyExits(&status)) << lookup.output();
        ASSERT_EQ(status, 0) << lookup.output();
        lookups += lookup.output();
        // The answer is in the cache as soon as the daemon has read the capture queue: about 3 s at most.
        for (int poll = 0; poll < 30 && !known; ++poll) {
            names = namesOf(address);
            known = names.find(" " + name) != std::string::npos;
            if (!known)
                ::usleep(100000);
        }
    }
    EXPECT_TRUE(known) << names << lookups << fwd->output() << host->log();
    EXPECT_GE(server.answered(), 1);
    EXPECT_NE(names.find("cache.edge." + name), std::string::npos) << names;
}

// The capture client of a standard user, next to the daemon's (root's) own.
class CaptureOfAnotherUser : public DaemonEndToEnd {
protected:
    static constexpr uid_t kOtherUser = 65534;
    // The extension's test client as the monitor, which may capture; the daemon stays as it is.
    void SetUp() override
    {
        DaemonEndToEnd::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        const std::string root = host->root();
        monitor = root + "/Applications/Ferrowall Network Monitor";
        uctest::writeFileBytes(monitor, bytesOf(kBin + "fwkext_test_client"), 0755);
        ASSERT_EQ(uctest::signWithTestIdentity(root, monitor), "");
        const std::string settingsPath = root + "/Library/Ferrowall/KernelExtension.settings";
        std::vector<uint8_t> settings = bytesOf(settingsPath);
        const std::string line = "MonitorDigest " + uctest::digestOf(bytesOf(monitor)) + "\n";
        settings.insert(settings.end(), line.begin(), line.end());
        uctest::writeFileBytes(settingsPath, settings, 0644);
        // The extension reads its settings when it loads.
        std::string out;
        ASSERT_EQ(run({kBin + "kextunload", kBundle}, &out), 0) << out;
        ASSERT_EQ(run({kBin + "kextload", kBundle}, &out), 0) << out;
    }
    std::string monitor;
};

TEST_F(CaptureOfAnotherUser, ASecondUsersCaptureClientSeesNothingOfRootsLookUp)
{
    if (const std::string why = whyLookUpsAreNotCaptured(*host); !why.empty())
        GTEST_SKIP() << why;
    NameServer server("198.51.100.78");
    if (!server.bound())
        GTEST_SKIP() << "port 53 of 127.0.0.1 is taken here (a local resolver?)";

    // Verified as the monitor by its open, then capturing every DNS packet it may see until its own look-up.
    Program capturer({monitor, std::to_string(kFWKClientTypeMonitor), "handshake", "capture:53", "until:users-own"},
                     kOtherUser);
    ASSERT_TRUE(capturer.eventuallyLogs("capture:53 0x0")) << capturer.output() << host->log();
    std::string out;
    ASSERT_EQ(run({kRun, "--", kCaptureProbe, "lookup", server.address(), "roots-secret.example"}, &out), 0) << out;
    ASSERT_EQ(run({kRun, "--", kCaptureProbe, "lookup", server.address(), "users-own.example"}, &out, kOtherUser), 0)
        << out;
    int status = -1;
    ASSERT_TRUE(capturer.eventuallyExits(&status)) << capturer.output();
    EXPECT_NE(capturer.output().find("until:users-own 0x0"), std::string::npos) << capturer.output() << host->log();
    EXPECT_EQ(capturer.output().find("roots-secret"), std::string::npos) << capturer.output();
    EXPECT_EQ(server.answered(), 2);
}

} // namespace
