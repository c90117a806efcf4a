// The network monitor against the real daemon and kernelhost with Ferrowall.kext, under a private root: a
// program run under ferrowall-run connects, the monitor's live model holds that connection within one
// update of the model, the live window lists connections in a connections view, and a snapshot of the live
// window saved through the save panel and opened again equals the duplicate it was written from; a capture of
// that program's traffic is a pcap file that libpcap reads, holding the program's packets. The monitor is the
// shipped program's start-up with a test driver around it (monitor_probe), installed and signed in the
// monitor's place.

#include "EndToEnd.h"
#include "Listener.h"

#include <algorithm>
#include <arpa/inet.h>
#include <atomic>
#include <netinet/in.h>
#include <pcap/pcap.h>
#include <poll.h>
#include <regex>
#include <sstream>
#include <thread>
#include <unistd.h>

namespace {

using namespace fwtest::e2e;

const std::string kMonitorProbe = kBin + "monitor_probe";
const std::string kRun = kBin + "ferrowall-run";
const std::string kProbe = kBin + "supervised_probe";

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
        ASSERT_NO_FATAL_FAILURE(installMonitorSet(root, kMonitorProbe, &daemon, &monitor, &agent));
        std::string out;
        ASSERT_EQ(run({kBin + "kextload", kBundle}, &out), 0) << out;
    }
    void TearDown() override { endHost(host); }

    std::unique_ptr<Host> host;
    std::string root, daemon, monitor, agent;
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
    if (const std::string why = whyProgramsCannotBeSupervised(kRun); !why.empty())
        GTEST_SKIP() << why;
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

// Echoes every datagram to UDP port 53 of 127.0.0.1 (a name server's port: the host's capture sees it).
class NameServerPort {
public:
    NameServerPort()
    {
        m_fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(53);
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        m_bound = ::bind(m_fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
        m_thread = std::thread([this] {
            while (!m_stop.load()) {
                pollfd p{m_fd, POLLIN, 0};
                if (::poll(&p, 1, 100) <= 0)
                    continue;
                char data[512];
                sockaddr_in from{};
                socklen_t fromLength = sizeof from;
                const ssize_t n = ::recvfrom(m_fd, data, sizeof data, 0, reinterpret_cast<sockaddr*>(&from), &fromLength);
                if (n > 0)
                    ::sendto(m_fd, data, size_t(n), 0, reinterpret_cast<sockaddr*>(&from), fromLength);
            }
        });
    }
    ~NameServerPort()
    {
        m_stop = true;
        m_thread.join();
        ::close(m_fd);
    }
    bool bound() const { return m_bound; }

private:
    int m_fd = -1;
    bool m_bound = false;
    std::atomic<bool> m_stop{false};
    std::thread m_thread;
};

struct Datagram {
    int sourcePort = 0, destinationPort = 0;
    std::string payload;
};

// The UDP datagrams of a pcap file of Ethernet frames.
std::vector<Datagram> udpDatagramsIn(const std::string& path, std::string* error)
{
    char message[PCAP_ERRBUF_SIZE] = {};
    pcap_t* file = pcap_open_offline(path.c_str(), message);
    if (!file) {
        *error = message;
        return {};
    }
    std::vector<Datagram> datagrams;
    if (pcap_datalink(file) != DLT_EN10MB)
        *error = "not Ethernet frames: link type " + std::to_string(pcap_datalink(file));
    pcap_pkthdr* header = nullptr;
    const u_char* bytes = nullptr;
    while (pcap_next_ex(file, &header, &bytes) == 1) {
        const size_t length = header->caplen;
        // Ethernet, then IPv4 (type 0x0800) carrying UDP (17).
        if (length < 14 + 20 + 8 || bytes[12] != 0x08 || bytes[13] != 0x00 || bytes[14 + 9] != 17)
            continue;
        const size_t ip = size_t(bytes[14] & 0x0f) * 4;
        const size_t udp = 14 + ip;
        if (length < udp + 8)
            continue;
        Datagram d;
        d.sourcePort = (bytes[udp] << 8) | bytes[udp + 1];
        d.destinationPort = (bytes[udp + 2] << 8) | bytes[udp + 3];
        d.payload.assign(reinterpret_cast<const char*>(bytes) + udp + 8, length - udp - 8);
        datagrams.push_back(d);
    }
    pcap_close(file);
    return datagrams;
}

TEST_F(MonitorSnapshot, ACaptureOfASupervisedProgramIsAPcapFileHoldingItsPackets)
{
    std::string noCapture;
    ASSERT_TRUE(hostSaidWhetherItCaptures(*host, &noCapture)) << host->log();
    if (!noCapture.empty())
        GTEST_SKIP() << noCapture;
    if (const std::string why = whyProgramsCannotBeSupervised(kRun); !why.empty())
        GTEST_SKIP() << why;
    NameServerPort nameServer;
    ASSERT_TRUE(nameServer.bound()) << "UDP port 53 of 127.0.0.1 is taken";
    auto fwd = std::make_unique<Program>(std::vector<std::string>{daemon});
    ASSERT_TRUE(fwd->eventuallyLogs("Ferrowall Daemon started")) << fwd->output() << host->log();
    fwtest::Listener listener;
    ASSERT_EQ(run({"/bin/mkdir", "-p", root + "/tmp"}), 0);
    const std::string snapshot = root + "/tmp/monitor-snapshot.nms";
    const std::string capture = root + "/tmp/supervised_probe.pcap";
    Program monitorProgram({monitor, "supervised_probe", listener.port(), snapshot, capture});
    ASSERT_TRUE(monitorProgram.eventuallyLogs("live window 1")) << monitorProgram.output() << host->log();

    // The program's connection puts it into the monitor's list, whose capture command the driver then uses.
    Program probe({kRun, "--", kProbe, "connect", "127.0.0.1", listener.port()});
    int status = -1;
    ASSERT_TRUE(probe.eventuallyExits(&status)) << probe.output();
    ASSERT_TRUE(monitorProgram.eventuallyLogs("capture started")) << monitorProgram.output() << host->log();

    // The same program sends name-server datagrams (the traffic the host's capture sees) until the monitor has
    // written some: the capture client may come up a moment after the capture started.
    for (int attempt = 0; attempt < 10 && monitorProgram.output().find("capture bytes") == std::string::npos; ++attempt) {
        Program udp({kRun, "--", kProbe, "udp", "127.0.0.1", "53"});
        ASSERT_TRUE(udp.eventuallyExits(&status)) << udp.output();
        ASSERT_NE(udp.output().find("udp OK"), std::string::npos) << udp.output() << host->log();
        for (int wait = 0; wait < 60 && monitorProgram.output().find("capture bytes") == std::string::npos; ++wait)
            ::usleep(50000);
    }
    ASSERT_TRUE(monitorProgram.eventuallyLogs("capture closed")) << monitorProgram.output() << host->log();

    std::string error;
    const auto datagrams = udpDatagramsIn(capture, &error);
    EXPECT_EQ(error, "");
    // The program's datagram or the name server's echo of it, in the program's capture.
    const bool held = std::any_of(datagrams.begin(), datagrams.end(), [](const Datagram& d) {
        return (d.destinationPort == 53 || d.sourcePort == 53) && d.payload == "datagram";
    });
    EXPECT_TRUE(held) << datagrams.size() << " datagrams\n" << monitorProgram.output() << host->log();
}

// The meter lines of the agent's driver whose figures are not all zero.
std::vector<std::string> movingMeters(const std::string& output)
{
    std::vector<std::string> lines;
    std::istringstream in(output);
    for (std::string line; std::getline(in, line);)
        if (line.rfind("meter ", 0) == 0 && line != "meter 0 0 0 kB/s | 0 kB/s")
            lines.push_back(line);
    return lines;
}

TEST_F(MonitorSnapshot, TheAgentsMeterShowsTheTrafficTheMonitorSees)
{
    if (const std::string why = whyProgramsCannotBeSupervised(kRun); !why.empty())
        GTEST_SKIP() << why;
    NameServerPort nameServer;
    ASSERT_TRUE(nameServer.bound()) << "UDP port 53 of 127.0.0.1 is taken";
    auto fwd = std::make_unique<Program>(std::vector<std::string>{daemon});
    ASSERT_TRUE(fwd->eventuallyLogs("Ferrowall Daemon started")) << fwd->output() << host->log();
    Program agentProgram({agent, "--meter", "allow-forever-any"});
    ASSERT_TRUE(agentProgram.eventuallyLogs("ready\n")) << agentProgram.output() << host->log();
    fwtest::Listener listener;
    ASSERT_EQ(run({"/bin/mkdir", "-p", root + "/tmp"}), 0);
    Program monitorProgram({monitor, "supervised_probe", listener.port(), root + "/tmp/monitor-snapshot.nms"});
    ASSERT_TRUE(monitorProgram.eventuallyLogs("live window 1")) << monitorProgram.output() << host->log();
    ASSERT_TRUE(patiently([&] { return lastCycle(monitorProgram.output()) >= 2; })) << monitorProgram.output();
    EXPECT_TRUE(movingMeters(agentProgram.output()).empty()) << "no traffic yet\n" << agentProgram.output();

    // A supervised program's datagrams and their echoes: traffic the monitor counts, and shows on the agent's
    // meter within an update or two.
    for (int attempt = 0; attempt < 10 && movingMeters(agentProgram.output()).empty(); ++attempt) {
        Program udp({kRun, "--", kProbe, "udp", "127.0.0.1", "53"});
        int status = -1;
        ASSERT_TRUE(udp.eventuallyExits(&status)) << udp.output();
        ASSERT_NE(udp.output().find("udp OK"), std::string::npos) << udp.output() << host->log();
        for (int wait = 0; wait < 60 && movingMeters(agentProgram.output()).empty(); ++wait)
            ::usleep(50000);
    }
    EXPECT_FALSE(movingMeters(agentProgram.output()).empty())
        << agentProgram.output() << "\n" << monitorProgram.output() << host->log();
}

} // namespace
