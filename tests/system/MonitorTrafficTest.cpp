// What the network monitor shows of a real HTTP exchange of a supervised program, with kernelhost and
// Ferrowall.kext, the real daemon and the monitor's test build (monitor_probe) under a private root. The
// program (supervised_probe's "fetch", run under ferrowall-run) connects as browsers and curl do: a
// non-blocking connect that completes after its call, then send and recv, none of which passes through the
// supervisor. The server is in this test, on loopback.
//  - A download of several MB shows its bytes in both directions in the monitor's model (the inspector's
//    totals) and in the traffic graph's history, and the connection shows connected, with one successful
//    connect, while it is open.
//  - A capture of the program's traffic (the connection list's capture command) holds the packets whole:
//    the request line reads back from the pcap file with libpcap.
//  - Where kernelhost runs without the right to capture packets (CAP_NET_RAW), the filter sees only the
//    length of the program's data: the capture says so and writes no file, and the programs work on.

#include "EndToEnd.h"
#include "PcapReading.h"

#include <arpa/inet.h>
#include <atomic>
#include <condition_variable>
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

// An HTTP server on 127.0.0.1 that answers every request with a body of `bodySize` bytes. While held, it
// keeps each connection open after the body until released; the request lines it got are kept.
class HTTPServer {
public:
    HTTPServer(size_t bodySize, bool held) : m_bodySize(bodySize), m_held(held)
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

private:
    void serve()
    {
        while (!m_stop.load()) {
            pollfd p{m_fd, POLLIN, 0};
            if (::poll(&p, 1, 100) != 1)
                continue;
            const int c = ::accept4(m_fd, nullptr, nullptr, SOCK_CLOEXEC);
            if (c < 0)
                continue;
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
        std::string data = "HTTP/1.1 200 OK\r\nContent-Type: application/octet-stream\r\nContent-Length: " +
                           std::to_string(m_bodySize) + "\r\nConnection: close\r\n\r\n";
        data.append(m_bodySize, 'x');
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
    int m_fd = -1;
    uint16_t m_port = 0;
    std::atomic<bool> m_stop{false};
    std::mutex m_lock;
    std::condition_variable m_changed;
    bool m_held;
    std::vector<std::string> m_requestLines;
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

    // The monitor's driver, capturing into `capture` the program whose connection to `port` (under
    // ferrowall-run) has put it into the monitor's list. Use with ASSERT_NO_FATAL_FAILURE.
    void startCaptureOfAProgram(const std::string& port, const std::string& capture,
                                std::unique_ptr<Program>* monitorProgram)
    {
        *monitorProgram = std::make_unique<Program>(std::vector<std::string>{monitor, "supervised_probe", port, "-", capture});
        ASSERT_TRUE((*monitorProgram)->eventuallyLogs("live window 1")) << (*monitorProgram)->output() << host->log();
        // A first connection puts the program into the list, whose capture command the driver then uses.
        Program first({kRun, "--", kProbe, "connect", "127.0.0.1", port});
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
