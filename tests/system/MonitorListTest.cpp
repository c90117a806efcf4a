// The network monitor's connection list on a real X display (Xvfb) with live traffic: kernelhost with
// Ferrowall.kext, the real daemon and the monitor run as separate programs under a private root; a program
// run under ferrowall-run holds a connection to this test. The monitor (the shipped start-up with a driver
// that works the list as a user does, monitor_list_probe) shows the program's line connected while the
// connection is open, with a traffic meter that fades out after the last packet; selecting the line makes
// the traffic graph show it; copy puts the line's text on the display's clipboard, read by another X client;
// the line's "Create Rule…" opens the configuration app (a recording stand-in installed for its bundle
// identifier) with a command URL. Once the program closes its connection, the line shows it closed, its
// connected state fading out. A connection held for the agent's answer (a scripted agent that takes its
// time, longer than the host's sweeps of sockets apart) is listed connected once the answer has let it through.

#include "EndToEnd.h"
#include "Listener.h"
#include "PipedProgram.h"

#include "testsupport/XServer.h"

#include <arpa/inet.h>
#include <cstdlib>
#include <fstream>
#include <poll.h>
#include <sys/stat.h>

namespace {

using namespace fwtest::e2e;

const std::string kListProbe = kBin + "monitor_list_probe";
const std::string kClipboardReader = kBin + "clipboard_reader";
const std::string kRun = kBin + "ferrowall-run";
const std::string kProbe = kBin + "supervised_probe";

void writeText(const std::string& path, const std::string& text, mode_t mode)
{
    uctest::writeFileBytes(path, std::vector<uint8_t>(text.begin(), text.end()), mode);
}

std::string readText(const std::string& path)
{
    std::ifstream in(path);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// A listening socket on an address of this machine that keeps what it accepts.
struct HeldListener {
    int fd = -1, accepted = -1;
    uint16_t port = 0;
    explicit HeldListener(const std::string& address)
    {
        fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        inet_pton(AF_INET, address.c_str(), &a.sin_addr);
        socklen_t length = sizeof a;
        EXPECT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
        EXPECT_EQ(listen(fd, 4), 0);
        getsockname(fd, reinterpret_cast<sockaddr*>(&a), &length);
        port = ntohs(a.sin_port);
    }
    ~HeldListener()
    {
        if (accepted >= 0)
            close(accepted);
        close(fd);
    }
    // Waits up to 30 s for the connection.
    void accept()
    {
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, 30000) == 1)
            accepted = accept4(fd, nullptr, nullptr, SOCK_CLOEXEC);
    }
};

class MonitorList : public ::testing::Test {
protected:
    void SetUp() override
    {
        signal(SIGPIPE, SIG_IGN);
        if (geteuid() != 0)
            GTEST_SKIP() << "the daemon runs as root";
        const std::string xvfb = fwtest::xvfbPath();
        if (xvfb.empty())
            GTEST_SKIP() << "Xvfb is not installed (scripts/setup installs the xvfb package); this test needs it";
        ASSERT_TRUE(display.start(xvfb, "1024x768x24")) << "Xvfb did not start";
        setenv("DISPLAY", display.display.c_str(), 1);
        setenv("QT_QPA_PLATFORM", "xcb", 1);
        host = std::make_unique<Host>("monitor", std::vector<std::string>{});
        ASSERT_TRUE(host->running()) << "kernelhost did not start";
        root = host->root();
        ASSERT_NO_FATAL_FAILURE(installMonitorSet(root, kListProbe, &daemon, &monitor, &agent));
        // The configuration app: a stand-in that writes the URLs it was opened with.
        const std::string app = root + "/Applications/Ferrowall Configuration.app/Contents";
        ASSERT_EQ(run({"/bin/mkdir", "-p", app + "/MacOS"}), 0);
        writeText(app + "/Info.plist",
                  "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>"
                  "<key>CFBundleIdentifier</key><string>io.quorv.FerrowallConfiguration</string>"
                  "<key>CFBundleExecutable</key><string>record</string>"
                  "<key>CFBundlePackageType</key><string>APPL</string></dict></plist>\n",
                  0644);
        received = root + "/received-urls";
        writeText(app + "/MacOS/record", "#!/bin/sh\nprintf '%s\\n' \"$@\" > '" + received + ".part' && mv '"
                                             + received + ".part' '" + received + "'\n",
                  0755);
        std::string out;
        ASSERT_EQ(run({kBin + "kextload", kBundle}, &out), 0) << out;
    }
    void TearDown() override
    {
        if (host)
            endHost(host);
    }

    fwtest::XServer display;
    std::unique_ptr<Host> host;
    std::string root, daemon, monitor, agent, received;
};

// The monitor's last report that begins with `prefix`, or "".
std::string lastReport(const std::string& output, const std::string& prefix)
{
    const size_t at = output.rfind("\n" + prefix);
    if (at == std::string::npos)
        return {};
    return output.substr(at + 1, output.find('\n', at + 1) - at - 1);
}

TEST_F(MonitorList, ALiveConnectionIsListedItsMeterFadesAndItsLineCopiesAndProposesARule)
{
    if (const std::string why = whyProgramsCannotBeSupervised(kRun); !why.empty())
        GTEST_SKIP() << why;
    auto fwd = std::make_unique<Program>(std::vector<std::string>{daemon});
    ASSERT_TRUE(fwd->eventuallyLogs("Ferrowall Daemon started")) << fwd->output() << host->log();
    // Loopback connections go through without asking the user (no agent runs here).
    const std::string address = "127.0.0.1";
    Program monitorProgram({monitor, "supervised_probe"});
    ASSERT_TRUE(monitorProgram.eventuallyLogs("ready")) << monitorProgram.output() << host->log();

    HeldListener listener(address);
    fwtest::PipedProgram holder({kRun, "--", kProbe, "hold", address, std::to_string(listener.port)});
    listener.accept();
    ASSERT_GE(listener.accepted, 0) << holder.line(1000) << host->log();
    ASSERT_EQ(holder.line(), "connect OK") << host->log();

    // Open: the line shows connected; the driver then selects, copies and proposes a rule.
    ASSERT_TRUE(patiently([&] { return lastReport(monitorProgram.output(), "line ").rfind("line 1 0", 0) == 0; }))
        << monitorProgram.output() << host->log();
    ASSERT_TRUE(monitorProgram.eventuallyLogs("create rule ")) << monitorProgram.output();
    const std::string output = monitorProgram.output();
    EXPECT_NE(output.find("graph follows 1"), std::string::npos) << output;
    // A program outside any application bundle: the command icon.
    EXPECT_EQ(lastReport(output, "icon "), "icon command") << output;
    EXPECT_NE(output.find("create rule sent"), std::string::npos) << output;

    // The clipboard of the display, as another X client reads it: the line's text.
    std::string clipboard;
    ASSERT_EQ(run({kClipboardReader}, &clipboard), 0) << clipboard;
    // The application, its program, its total, then each connection (4096 bytes were sent).
    const std::string text = "supervised_probe\nsupervised_probe\nTotal: 4.10 kB sent, 0 B received\n\tOutgoing to "
                             + address + ", Port " + std::to_string(listener.port) + ", Protocol TCP (6)";
    EXPECT_NE(clipboard.find(text), std::string::npos) << clipboard;

    // The configuration app was opened with the authenticated "create rule" command.
    ASSERT_TRUE(patiently([&] { return !readText(received).empty(); })) << monitorProgram.output();
    EXPECT_EQ(readText(received).rfind("x-ferrowall-configuration:rpc?arg=", 0), 0u) << readText(received);

    // Traffic shows as a meter on the line that fades out within three seconds of the last packet, while the
    // line stays connected. The program sends until the meter shows (a busy machine may report the bytes sent
    // at the start too late for their meter), then stops.
    EXPECT_TRUE(patiently([&] {
        if (lastReport(monitorProgram.output(), "meter ").rfind("meter 1", 0) == 0)
            return true;
        holder.say("send");
        return holder.line() != "sent";
    })) << monitorProgram.output();
    const size_t meterShown = monitorProgram.output().rfind("\nmeter "); // the report that showed it
    EXPECT_TRUE(patiently([&] { return monitorProgram.output().find("meter 1 1", meterShown) != std::string::npos; }))
        << monitorProgram.output().substr(meterShown);
    EXPECT_TRUE(patiently([&] { return lastReport(monitorProgram.output(), "meter ") == "meter 0 0"; }))
        << monitorProgram.output();
    EXPECT_EQ(lastReport(monitorProgram.output(), "line ").rfind("line 1 0", 0), 0u) << monitorProgram.output();

    // Closed: as soon as the model says so, the line's connected state fades out over ten seconds, after which
    // the line shows the connection closed.
    holder.say("close");
    EXPECT_EQ(holder.line(), "closed");
    const size_t closedAt = monitorProgram.output().size();
    auto reportsSinceClose = [&] { return monitorProgram.output().substr(closedAt); };
    const std::string fading = "line 0 1 (model closed) fade ";
    ASSERT_TRUE(patiently([&] { return reportsSinceClose().find(fading) != std::string::npos; }))
        << reportsSinceClose() << host->log();
    const std::string since = reportsSinceClose();
    EXPECT_EQ(since.find("line 1 0 (model closed)"), std::string::npos)
        << "a closed connection was shown connected:\n" << since;
    // The whole fade when it starts with the model's close (it runs for what is left of ten seconds).
    const double fade = std::atof(since.c_str() + since.find(fading) + fading.size());
    EXPECT_GT(fade, 7.0) << since; // a busy machine reports a moment late
    EXPECT_LE(fade, 10.0) << since;
    EXPECT_TRUE(patiently([&] { return lastReport(monitorProgram.output(), "line ") == "line 0 0 (model closed)"; }))
        << reportsSinceClose();
}

TEST_F(MonitorList, AConnectionHeldForTheAgentsAnswerIsListedOnceAllowed)
{
    if (const std::string why = whyProgramsCannotBeSupervised(kRun); !why.empty())
        GTEST_SKIP() << why;
    // The factory rules let loopback through: a connect to a local address of another interface is asked.
    const std::string address = fwtest::localAddress();
    if (address.empty())
        GTEST_SKIP() << "this machine has no local address besides loopback";
    auto fwd = std::make_unique<Program>(std::vector<std::string>{daemon});
    ASSERT_TRUE(fwd->eventuallyLogs("Ferrowall Daemon started")) << fwd->output() << host->log();
    // The agent answers each attempt six seconds after it arrived.
    Program agentProgram({agent, "--hold", "6", "allow-until-quit-host"});
    ASSERT_TRUE(agentProgram.eventuallyLogs("ready\n")) << agentProgram.output() << host->log();
    Program monitorProgram({monitor, "supervised_probe"});
    ASSERT_TRUE(monitorProgram.eventuallyLogs("ready")) << monitorProgram.output() << host->log();

    HeldListener listener(address);
    fwtest::PipedProgram holder({kRun, "--", kProbe, "hold", address, std::to_string(listener.port)});
    listener.accept();
    ASSERT_GE(listener.accepted, 0) << agentProgram.output() << host->log();
    ASSERT_EQ(holder.line(), "connect OK") << agentProgram.output() << host->log();
    EXPECT_TRUE(agentProgram.eventuallyLogs("attempt ")) << agentProgram.output();

    // Let through after the hold, the connection is in the monitor's list, connected.
    EXPECT_TRUE(patiently([&] { return lastReport(monitorProgram.output(), "line ").rfind("line 1 0", 0) == 0; }))
        << monitorProgram.output() << agentProgram.output() << host->log();

    holder.say("close");
    EXPECT_EQ(holder.line(), "closed");
}

} // namespace
