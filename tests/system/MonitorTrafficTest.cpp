// What the network monitor shows of a real HTTP exchange of a supervised program, with kernelhost and
// Ferrowall.kext, the real daemon and the monitor's test build (monitor_probe) under a private root. The
// program (supervised_probe's "fetch", run under ferrowall-run) connects as browsers and curl do: a
// non-blocking connect that completes after its call, then send and recv, none of which passes through the
// supervisor. The server is in this test, on loopback.
//  - A download of several MB shows its bytes in both directions in the monitor's model (the inspector's
//    totals) and in the traffic graph's history, and the connection shows connected, with one successful
//    connect, while it is open.
//  - A capture of the program's traffic (the connection list's capture command) holds the packets whole:
//    the request line reads back from the pcap file with libpcap. A capture of a 16 MiB download holds every
//    byte the program received, in order, with both ends' addresses and ports as they are.
//  - Where kernelhost runs without the right to capture packets (CAP_NET_RAW), the filter sees only the
//    length of the program's data: the capture says so and writes no file, and the programs work on.

#include "EndToEnd.h"
#include "PcapReading.h"

#include <arpa/inet.h>
#include <atomic>
#include <condition_variable>
#include <fstream>
#include <mutex>
#include <netinet/in.h>
#include <poll.h>
#include <regex>
#include <thread>
#include <unistd.h>

namespace {

using namespace fwtest::e2e;

const std::string kMonitorProbe = kBin + "monitor_probe";
const std::string kRun = kBin + "ferrowall-run";
const std::string kProbe = kBin + "supervised_probe";

// An HTTP server on 127.0.0.1 that answers every request with a body of `bodySize` bytes of a fixed pattern. While held, it keeps each connection open after the body until
// released; the request lines it got and the address and port each connection came from are kept.
class HTTPServer {
public:
    // `bytesPerSecond`: the pace of its answers (0: as fast as loopback carries them).
    HTTPServer(size_t bodySize, bool held, uint32_t bytesPerSecond = 0)
        : m_bodySize(bodySize), m_held(held), m_pace(bytesPerSecond)
    {
        m_fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof a;
        ::bind(m_fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
        ::listen(m_fd, 8);
        ::getsockname(m_fd, reinterpret_cast<sockaddr*>(&a), &length);
        m_port = ntohs(a.sin_port);
        m_thread = std::thread([this] { serve(); });
    }
    ~HTTPServer()
    {
        m_stop = true;
        release();
        m_thread.join();
        ::close(m_fd);
    }
    std::string port() const { return std::to_string(m_port); }
    void release()
    {
        std::lock_guard g(m_lock);
        m_held = false;
        m_changed.notify_all();
    }
    std::vector<std::string> requestLines()
    {
        std::lock_guard g(m_lock);
        return m_requestLines;
    }
    std::vector<std::pair<std::string, uint16_t>> peers()
    {
        std::lock_guard g(m_lock);
        return m_peers;
    }
    // What the server sends for every request: the header and the body.
    std::string response() const
    {
        std::string data = "HTTP/1.1 200 OK\r\nContent-Type: application/octet-stream\r\nContent-Length: " +
                           std::to_string(m_bodySize) + "\r\nConnection: close\r\n\r\n";
        data.reserve(data.size() + m_bodySize);
        uint32_t x = 2463534242u; // a pattern that repeats nowhere near a packet's length
        for (size_t i = 0; i < m_bodySize; ++i) {
            x ^= x << 13, x ^= x >> 17, x ^= x << 5;
            data.push_back(char(x));
        }
        return data;
    }

private:
    void serve()
    {
        while (!m_stop.load()) {
            pollfd p{m_fd, POLLIN, 0};
            if (::poll(&p, 1, 100) != 1)
                continue;
            sockaddr_in peer{};
            socklen_t length = sizeof peer;
            const int c = ::accept4(m_fd, reinterpret_cast<sockaddr*>(&peer), &length, SOCK_CLOEXEC);
            if (c < 0)
                continue;
            // The kernel paces the answer as a network of that speed would carry it.
            if (m_pace)
                ::setsockopt(c, SOL_SOCKET, SO_MAX_PACING_RATE, &m_pace, sizeof m_pace);
            {
                char text[INET_ADDRSTRLEN] = {};
                inet_ntop(AF_INET, &peer.sin_addr, text, sizeof text);
                std::lock_guard g(m_lock);
                m_peers.emplace_back(text, ntohs(peer.sin_port));
            }
            answer(c);
            ::close(c);
        }
    }
    void answer(int c)
    {
        std::string request;
        char buffer[4096];
        while (request.find("\r\n\r\n") == std::string::npos) {
            pollfd p{c, POLLIN, 0};
            if (::poll(&p, 1, 10000) != 1)
                return;
            const ssize_t n = ::recv(c, buffer, sizeof buffer, 0);
            if (n <= 0)
                return; // a plain connect that closed without a request
            request.append(buffer, size_t(n));
        }
        {
            std::lock_guard g(m_lock);
            m_requestLines.push_back(request.substr(0, request.find("\r\n")));
        }
        const std::string data = response();
        for (size_t sent = 0; sent < data.size();) {
            const ssize_t n = ::send(c, data.data() + sent, data.size() - sent, MSG_NOSIGNAL);
            if (n <= 0)
                return;
            sent += size_t(n);
        }
        std::unique_lock lk(m_lock);
        m_changed.wait(lk, [this] { return !m_held; });
    }

    const size_t m_bodySize;
    const uint32_t m_pace;
    int m_fd = -1;
    uint16_t m_port = 0;
    std::atomic<bool> m_stop{false};
    std::mutex m_lock;
    std::condition_variable m_changed;
    bool m_held;
    std::vector<std::string> m_requestLines;
    std::vector<std::pair<std::string, uint16_t>> m_peers;
    std::thread m_thread;
};

// The monitor's last "traffic ..." report, parsed; false when there is none.
struct TrafficReport {
    uint64_t up = 0, down = 0;
    int connected = 0, connects = 0;
    uint64_t graphUp = 0, graphDown = 0;
};
bool lastTrafficReport(const std::string& output, TrafficReport* report)
{
    static const std::regex line(R"(traffic (\d+) (\d+) connected (\d) connects (\d+) graph (\d+) (\d+))");
    bool found = false;
    for (auto it = std::sregex_iterator(output.begin(), output.end(), line); it != std::sregex_iterator(); ++it) {
        report->up = std::stoull((*it)[1]);
        report->down = std::stoull((*it)[2]);
        report->connected = std::stoi((*it)[3]);
        report->connects = std::stoi((*it)[4]);
        report->graphUp = std::stoull((*it)[5]);
        report->graphDown = std::stoull((*it)[6]);
        found = true;
    }
    return found;
}

class MonitorTraffic : public ::testing::Test {
protected:
    void SetUp() override
    {
        signal(SIGPIPE, SIG_IGN);
        if (geteuid() != 0)
            GTEST_SKIP() << "the daemon runs as root";
        setenv("QT_QPA_PLATFORM", "offscreen", 1);
        host = std::make_unique<Host>("monitor", std::vector<std::string>{}, rights);
        ASSERT_TRUE(host->running()) << "kernelhost did not start";
        if (const std::string why = whyProgramsCannotBeSupervised(kRun); !why.empty())
            GTEST_SKIP() << why;
        root = host->root();
        ASSERT_NO_FATAL_FAILURE(installMonitorSet(root, kMonitorProbe, &daemon, &monitor, &agent));
        std::string out;
        ASSERT_EQ(run({kBin + "kextload", kBundle}, &out), 0) << out;
        ASSERT_EQ(run({"/bin/mkdir", "-p", root + "/tmp"}), 0);
        fwd = std::make_unique<Program>(std::vector<std::string>{daemon});
        ASSERT_TRUE(fwd->eventuallyLogs("Ferrowall Daemon started")) << fwd->output() << host->log();
    }
    void TearDown() override
    {
        fwd.reset();
        if (host)
            endHost(host);
    }

    // The monitor's driver, capturing into `capture` the program whose connection to `port` of `address`
    // (under ferrowall-run) has put it into the monitor's list; `untilStop`: the capture runs until told.
    // Use with ASSERT_NO_FATAL_FAILURE.
    void startCaptureOfAProgram(const std::string& port, const std::string& capture,
                                std::unique_ptr<Program>* monitorProgram, const std::string& address = "127.0.0.1",
                                bool untilStop = false)
    {
        std::vector<std::string> argv{monitor, "supervised_probe", port, "-", capture};
        if (untilStop)
            argv.push_back("until-stop");
        *monitorProgram = std::make_unique<Program>(argv);
        ASSERT_TRUE((*monitorProgram)->eventuallyLogs("live window 1")) << (*monitorProgram)->output() << host->log();
        // A first connection puts the program into the list, whose capture command the driver then uses.
        Program first({kRun, "--", kProbe, "connect", address, port});
        int status = -1;
        ASSERT_TRUE(first.eventuallyExits(&status)) << first.output();
    }

    fwtest::HostRights rights = fwtest::HostRights::All;
    std::unique_ptr<Host> host;
    std::unique_ptr<Program> fwd;
    std::string root, daemon, monitor, agent;
};

TEST_F(MonitorTraffic, ADownloadShowsItsBytesBothWaysAndIsConnectedWhileItRuns)
{
    constexpr uint64_t kBody = 8u << 20;
    HTTPServer server(kBody, true);
    Program monitorProgram({monitor, "supervised_probe", server.port(), "-"});
    ASSERT_TRUE(monitorProgram.eventuallyLogs("live window 1")) << monitorProgram.output() << host->log();

    Program fetch({kRun, "--", kProbe, "fetch", "127.0.0.1", server.port(), "/big.bin"});
    // The body has been sent and the server holds the connection open: the monitor shows what went through.
    TrafficReport report;
    const bool shown = patiently([&] {
        return lastTrafficReport(monitorProgram.output(), &report) && report.down >= kBody && report.up > 0 &&
               report.connected == 1 && report.connects == 1 && report.graphDown >= kBody && report.graphUp > 0;
    });
    EXPECT_TRUE(shown) << "last report: up " << report.up << " down " << report.down << " connected "
                       << report.connected << " connects " << report.connects << " graph up " << report.graphUp
                       << " down " << report.graphDown << "\n"
                       << fetch.output() << host->log();
    const std::vector<std::string> requests = server.requestLines();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0], "GET /big.bin HTTP/1.1");
    // Nothing counts twice: what was sent is the request, what was received the answer (headers and body).
    EXPECT_LT(report.up, 1000u);
    EXPECT_LT(report.down, kBody + 1000);

    server.release();
    int status = -1;
    ASSERT_TRUE(fetch.eventuallyExits(&status)) << fetch.output();
    EXPECT_EQ(status, 0) << fetch.output();
    EXPECT_NE(fetch.output().find("fetch "), std::string::npos) << fetch.output();
    // Once closed, it no longer shows connected; the connect still counts.
    EXPECT_TRUE(patiently([&] {
        return lastTrafficReport(monitorProgram.output(), &report) && report.connected == 0;
    })) << monitorProgram.output().substr(monitorProgram.output().size() > 2000 ? monitorProgram.output().size() - 2000 : 0);
    EXPECT_EQ(report.connects, 1);
}

// The payload of the TCP segments of a pcap file of Ethernet frames carrying IPv4.
std::vector<std::string> tcpPayloadsIn(const montest::PcapFile& file)
{
    std::vector<std::string> payloads;
    for (const montest::PcapRecord& r : file.records) {
        const QByteArray& b = r.bytes;
        if (b.size() < 14 + 20 + 20 || montest::be16(b, 12) != 0x0800 || uint8_t(b[14 + 9]) != IPPROTO_TCP)
            continue;
        const int ip = (uint8_t(b[14]) & 0x0f) * 4;
        const int tcp = 14 + ip;
        if (b.size() < tcp + 20)
            continue;
        const int data = tcp + (uint8_t(b[tcp + 12]) >> 4) * 4;
        if (b.size() > data)
            payloads.emplace_back(b.constData() + data, size_t(b.size() - data));
    }
    return payloads;
}

TEST_F(MonitorTraffic, ACaptureOfAProgramsHTTPFetchHoldsTheRequestLine)
{
    std::string noCapture;
    ASSERT_TRUE(hostSaidWhetherItCaptures(*host, &noCapture)) << host->log();
    if (!noCapture.empty())
        GTEST_SKIP() << noCapture;
    HTTPServer server(64 << 10, false);
    const std::string capture = root + "/tmp/fetch.pcap";
    std::unique_ptr<Program> monitorProgram;
    ASSERT_NO_FATAL_FAILURE(startCaptureOfAProgram(server.port(), capture, &monitorProgram));
    int status = -1;
    ASSERT_TRUE(monitorProgram->eventuallyLogs("capture started")) << monitorProgram->output() << host->log();

    // The program fetches a page until the monitor has written some of its traffic (the capture client may
    // come up a moment after the capture started).
    for (int attempt = 0; attempt < 10 && monitorProgram->output().find("capture bytes") == std::string::npos; ++attempt) {
        Program fetch({kRun, "--", kProbe, "fetch", "127.0.0.1", server.port(), "/page.html"});
        ASSERT_TRUE(fetch.eventuallyExits(&status)) << fetch.output();
        ASSERT_EQ(status, 0) << fetch.output() << host->log();
        for (int wait = 0; wait < 60 && monitorProgram->output().find("capture bytes") == std::string::npos; ++wait)
            ::usleep(50000);
    }
    ASSERT_TRUE(monitorProgram->eventuallyLogs("capture closed")) << monitorProgram->output() << host->log();

    const montest::PcapFile file = montest::readWithLibpcap(QString::fromStdString(capture));
    ASSERT_TRUE(file.opened) << file.error;
    EXPECT_EQ(file.linkType, DLT_EN10MB);
    const std::vector<std::string> payloads = tcpPayloadsIn(file);
    const bool requestLine = std::any_of(payloads.begin(), payloads.end(), [](const std::string& p) {
        return p.rfind("GET /page.html HTTP/1.1\r\n", 0) == 0;
    });
    EXPECT_TRUE(requestLine) << file.records.size() << " records, " << payloads.size() << " with payload\n"
                             << monitorProgram->output() << host->log();
}

// The TCP segments of one connection in a pcap file of Ethernet frames carrying IPv4, as a packet analyser
// sees them: each with its ends and payload, and whether the record holds the whole packet.
struct Segment {
    std::string source, destination;
    uint16_t sourcePort = 0, destinationPort = 0;
    std::string payload;
    bool whole = true;
};
std::vector<Segment> tcpSegmentsIn(const montest::PcapFile& file)
{
    std::vector<Segment> segments;
    for (const montest::PcapRecord& r : file.records) {
        const QByteArray& b = r.bytes;
        if (b.size() < 14 + 20 + 20 || montest::be16(b, 12) != 0x0800 || uint8_t(b[14 + 9]) != IPPROTO_TCP)
            continue;
        const int ip = (uint8_t(b[14]) & 0x0f) * 4;
        const int tcp = 14 + ip;
        const int data = tcp + (uint8_t(b[tcp + 12]) >> 4) * 4;
        Segment s;
        char text[INET_ADDRSTRLEN] = {};
        inet_ntop(AF_INET, b.constData() + 14 + 12, text, sizeof text);
        s.source = text;
        inet_ntop(AF_INET, b.constData() + 14 + 16, text, sizeof text);
        s.destination = text;
        s.sourcePort = montest::be16(b, tcp);
        s.destinationPort = montest::be16(b, tcp + 2);
        if (b.size() > data)
            s.payload.assign(b.constData() + data, size_t(b.size() - data));
        s.whole = r.capturedLength == r.wireLength;
        segments.push_back(std::move(s));
    }
    return segments;
}

// A download of 16 MiB from a server on loopback (the factory rules let programs reach 127.0.0.1 without
// asking), captured from before it starts until after it ended: every byte the program received is in the
// file, in order, in whole records, with both ends' addresses and ports as they are (the program's own port
// is the one the server saw), and the monitor says nothing is missing.
TEST_F(MonitorTraffic, ACaptureOfALargeDownloadHoldsEveryByteWithBothEndsAsTheyAre)
{
    std::string noCapture;
    ASSERT_TRUE(hostSaidWhetherItCaptures(*host, &noCapture)) << host->log();
    if (!noCapture.empty())
        GTEST_SKIP() << noCapture;
    // At the pace of a fast network (20 MB/s): a loopback burst outruns what a packet capture takes in (the
    // person is then told how much is missing).
    HTTPServer server(16u << 20, false, 20u << 20);
    const std::string capture = root + "/tmp/download.pcap";
    std::unique_ptr<Program> monitorProgram;
    ASSERT_NO_FATAL_FAILURE(startCaptureOfAProgram(server.port(), capture, &monitorProgram, "127.0.0.1", true));
    ASSERT_TRUE(monitorProgram->eventuallyLogs("capture started")) << monitorProgram->output() << host->log();

    Program fetch({kRun, "--", kProbe, "fetch", "127.0.0.1", server.port(), "/big.bin"});
    int status = -1;
    ASSERT_TRUE(fetch.eventuallyExits(&status)) << fetch.output();
    ASSERT_EQ(status, 0) << fetch.output() << host->log();
    const std::string response = server.response();
    ASSERT_NE(fetch.output().find("fetch " + std::to_string(response.size())), std::string::npos) << fetch.output();
    // The capture has what the program received once the monitor counts it (its queue is read as it comes).
    static const std::regex bytes(R"(capture bytes (\d+) (\d+))");
    const auto captured = [&] {
        const std::string out = monitorProgram->output();
        uint64_t received = 0;
        for (auto it = std::sregex_iterator(out.begin(), out.end(), bytes); it != std::sregex_iterator(); ++it)
            received = std::stoull((*it)[1]);
        return received;
    };
    EXPECT_TRUE(patiently([&] { return captured() >= response.size(); }))
        << captured() << " of " << response.size() << " bytes\n" << host->log();
    { std::ofstream stop(capture + ".stop"); }
    ASSERT_TRUE(monitorProgram->eventuallyLogs("capture closed")) << monitorProgram->output();
    EXPECT_NE(monitorProgram->output().find("capture closed missing 0 0 0"), std::string::npos) << monitorProgram->output();

    const std::vector<std::pair<std::string, uint16_t>> peers = server.peers();
    ASSERT_EQ(peers.size(), 2u) << "the first connect and the download";
    const auto [client, clientPort] = peers[1];
    EXPECT_EQ(client, "127.0.0.1");
    const montest::PcapFile file = montest::readWithLibpcap(QString::fromStdString(capture));
    ASSERT_TRUE(file.opened) << file.error;
    EXPECT_EQ(file.error, "");
    std::string down, up;
    size_t cut = 0, strangers = 0;
    const uint16_t serverPort = uint16_t(std::stoi(server.port()));
    for (const Segment& s : tcpSegmentsIn(file)) {
        cut += !s.whole;
        if (s.source == "127.0.0.1" && s.sourcePort == serverPort && s.destination == client && s.destinationPort == clientPort)
            down += s.payload;
        else if (s.source == client && s.sourcePort == clientPort && s.destination == "127.0.0.1" && s.destinationPort == serverPort)
            up += s.payload;
        else if (s.sourcePort != peers[0].second && s.destinationPort != peers[0].second)
            ++strangers;
    }
    EXPECT_EQ(cut, 0u);
    const std::vector<Segment> segments = tcpSegmentsIn(file);
    EXPECT_EQ(strangers, 0u) << "segments whose ends are neither connection's; the first: "
                             << (segments.empty() ? std::string("none")
                                                  : segments[0].source + ":" + std::to_string(segments[0].sourcePort) + " > " +
                                                        segments[0].destination + ":" +
                                                        std::to_string(segments[0].destinationPort))
                             << ", the server saw " << client << ":" << clientPort;
    EXPECT_EQ(down.size(), response.size());
    EXPECT_TRUE(down == response) << "the bytes differ";
    EXPECT_EQ(up.rfind("GET /big.bin HTTP/1.1\r\n", 0), 0u) << up.substr(0, 100);
}

class MonitorTrafficWithoutCaptureRights : public MonitorTraffic {
protected:
    void SetUp() override
    {
        rights = fwtest::HostRights::WithoutPacketCapture;
        MonitorTraffic::SetUp();
    }
};

TEST_F(MonitorTrafficWithoutCaptureRights, ACaptureSaysItsPacketsCarryNoDataAndWritesNoFile)
{
    std::string noCapture;
    ASSERT_TRUE(hostSaidWhetherItCaptures(*host, &noCapture)) << host->log();
    ASSERT_FALSE(noCapture.empty()) << "kernelhost captures packets without CAP_NET_RAW:\n" << host->log();
    HTTPServer server(64 << 10, false);
    const std::string capture = root + "/tmp/fetch.pcap";
    std::unique_ptr<Program> monitorProgram;
    ASSERT_NO_FATAL_FAILURE(startCaptureOfAProgram(server.port(), capture, &monitorProgram));
    int status = -1;
    ASSERT_TRUE(monitorProgram->eventuallyLogs("capture without data")) << monitorProgram->output() << host->log();
    EXPECT_EQ(monitorProgram->count("capture started"), 0u) << monitorProgram->output();
    EXPECT_NE(::access(capture.c_str(), F_OK), 0) << "a capture file was written";

    // The program, the host and the daemon (whose name-server sniffers are capture clients too) work on.
    Program fetch({kRun, "--", kProbe, "fetch", "127.0.0.1", server.port(), "/page.html"});
    ASSERT_TRUE(fetch.eventuallyExits(&status)) << fetch.output();
    EXPECT_EQ(status, 0) << fetch.output() << host->log();
    EXPECT_TRUE(host->alive()) << host->ending();
    EXPECT_EQ(::kill(fwd->pid(), 0), 0) << fwd->output();
}

} // namespace
