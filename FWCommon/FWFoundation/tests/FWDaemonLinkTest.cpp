// The daemon link between separate processes: a small test daemon and two client programs (built beside
// this test) talk over the real link, each reporting what it sees as lines on its output. The clients get
// sessions under the user ids their sockets carry, see each other's preference changes and relayed
// notifications as the daemon routes them, have messages signed with another secret refused, and see the
// daemon's death and its return. When the test runs as root, the second client runs as another user.

#include "FWDaemonProxy.h"

#include "testsupport/ChildProcess.h"
#include "testsupport/SharedScratch.h"

#include <QByteArray>
#include <QString>
#include <chrono>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

const std::string kBin = std::string(FW_BINARY_DIR) + "/bin/";
constexpr quint32 kSeed = 0x2468ACE1u;
const char* const kSecretHex = "00112233445566778899aabbccddeeff";
constexpr int kTimeoutMs = 30000; // a guard only: every wait ends on the awaited line

// A program with its standard input and output on pipes, read line by line.
class Program {
public:
    Program(const std::string& path, const std::vector<std::string>& args, uid_t asUser = 0)
    {
        int in[2], out[2], failed[2];
        if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0 || ::pipe2(failed, O_CLOEXEC) != 0)
            return;
        m_pid = ::fork();
        if (m_pid == 0) {
            ::dup2(in[0], 0);
            ::dup2(out[1], 1);
            // What kept the program from starting goes to `failed`; a successful exec closes it unwritten.
            int error = 0;
            if (asUser != 0 && (::setgid(asUser) != 0 || ::setuid(asUser) != 0))
                error = errno;
            std::vector<char*> argv{const_cast<char*>(path.c_str())};
            for (const auto& a : args)
                argv.push_back(const_cast<char*>(a.c_str()));
            argv.push_back(nullptr);
            if (error == 0) {
                ::execv(path.c_str(), argv.data());
                error = errno;
            }
            [[maybe_unused]] ssize_t n = ::write(failed[1], &error, sizeof error);
            ::_exit(127);
        }
        ::close(in[0]);
        ::close(out[1]);
        ::close(failed[1]);
        m_in = in[1];
        m_out = out[0];
        int error = 0;
        if (fwtest::readWithin(failed[0], &error, sizeof error) == ssize_t(sizeof error))
            m_startError = path + ": " + std::strerror(error);
        ::close(failed[0]);
    }
    ~Program()
    {
        kill();
        if (m_in >= 0)
            ::close(m_in);
        if (m_out >= 0)
            ::close(m_out);
    }
    pid_t pid() const { return m_pid; }
    // Why the program did not start (as its user), or "" when it runs.
    const std::string& startError() const { return m_startError; }

    void send(const std::string& line)
    {
        const std::string text = line + "\n";
        ASSERT_EQ(::write(m_in, text.data(), text.size()), ssize_t(text.size()));
    }
    // Reads lines until one starts with `prefix`; answers it (empty on end of output or time-out).
    std::string expect(const std::string& prefix)
    {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kTimeoutMs);
        for (;;) {
            for (; m_next < m_lines.size(); ++m_next)
                if (m_lines[m_next].rfind(prefix, 0) == 0)
                    return m_lines[m_next++];
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0 || !readMore(int(left.count())))
                return {};
        }
    }
    // Every line read so far.
    const std::vector<std::string>& lines() const { return m_lines; }
    size_t count(const std::string& prefix) const
    {
        size_t n = 0;
        for (const auto& l : m_lines)
            n += l.rfind(prefix, 0) == 0;
        return n;
    }
    void kill()
    {
        if (m_pid > 0) {
            fwtest::waitForExit(m_pid, 0);
            m_pid = -1;
        }
    }

private:
    bool readMore(int timeoutMs)
    {
        pollfd p{m_out, POLLIN, 0};
        if (::poll(&p, 1, timeoutMs) <= 0)
            return false;
        char buffer[4096];
        const ssize_t n = ::read(m_out, buffer, sizeof buffer);
        if (n <= 0)
            return false;
        m_pending.append(buffer, size_t(n));
        size_t end;
        while ((end = m_pending.find('\n')) != std::string::npos) {
            m_lines.push_back(m_pending.substr(0, end));
            m_pending.erase(0, end + 1);
        }
        return true;
    }

    pid_t m_pid = -1;
    std::string m_startError;
    int m_in = -1;
    int m_out = -1;
    std::string m_pending;
    std::vector<std::string> m_lines;
    size_t m_next = 0;
};

std::string str(qint64 n) { return std::to_string(n); }

class DaemonLinkTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // A client that died (or never started) fails the test where it is written to, not the whole program.
        ::signal(SIGPIPE, SIG_IGN);
        otherUser = ::getuid() == 0 ? uid_t(65534) : ::getuid();
        // The other user reaches the daemon's socket and the client program only in the shared scratch folder.
        fwtest::useSharedRoot();
        startDaemon();
        const std::string client = kBin + "fwmodel_test_daemon_client";
        a = std::make_unique<Program>(client, args());
        if (otherUser == ::getuid())
            b = std::make_unique<Program>(client, args());
        else
            b = std::make_unique<Program>(fwtest::programForOtherUsers(client), args(), otherUser);
        ASSERT_EQ(a->startError(), "");
        ASSERT_EQ(b->startError(), "") << "as user " << otherUser;
    }
    void startDaemon()
    {
        daemon = std::make_unique<Program>(kBin + "fwmodel_test_daemon", args());
        ASSERT_EQ(daemon->expect("ready"), "ready") << "the test daemon did not start";
    }
    static std::vector<std::string> args() { return {std::to_string(kSeed), kSecretHex}; }

    void openBoth()
    {
        a->send("open");
        ASSERT_EQ(a->expect("open"), "open ok");
        b->send("open");
        ASSERT_EQ(b->expect("open"), "open ok");
    }

    uid_t otherUser = 0;
    std::unique_ptr<Program> daemon;
    std::unique_ptr<Program> a;
    std::unique_ptr<Program> b;
};

TEST_F(DaemonLinkTest, SessionsCarryTheUserOfTheSocketAndClaimsAreRefused)
{
    openBoth();
    EXPECT_EQ(daemon->expect("session uid=" + str(::getuid()) + " pid=" + str(a->pid())),
              "session uid=" + str(::getuid()) + " pid=" + str(a->pid()) + " type=1");
    EXPECT_EQ(daemon->expect("session uid=" + str(otherUser) + " pid=" + str(b->pid())),
              "session uid=" + str(otherUser) + " pid=" + str(b->pid()) + " type=1");

    // A client that claims to be another user gets no session.
    const std::string claimed = str(qint64(otherUser) + 4242);
    b->send("claim " + claimed);
    EXPECT_EQ(b->expect("claim"), "claim nil");
    EXPECT_EQ(daemon->expect("refused"), "refused claimed-uid=" + claimed + " uid=" + str(otherUser) + " pid=" + str(b->pid()));
    EXPECT_EQ(daemon->count("session uid=" + claimed), 0u);
}

TEST_F(DaemonLinkTest, PreferenceChangesReachTheOtherClient)
{
    openBoth();
    b->send("watch SilentModeEnabled");
    EXPECT_EQ(b->expect("watching"), "watching SilentModeEnabled 0");
    b->send("watch RuleDetailLevel");
    EXPECT_EQ(b->expect("watching"), "watching RuleDetailLevel 1");

    // A user key changes only that user's preferences; a global key everybody's.
    a->send("set RuleDetailLevel 3");
    ASSERT_EQ(daemon->expect("update pid=" + str(a->pid())), "update pid=" + str(a->pid()) + " RuleDetailLevel=3");
    a->send("set SilentModeEnabled 1");
    ASSERT_EQ(daemon->expect("update pid=" + str(a->pid())), "update pid=" + str(a->pid()) + " SilentModeEnabled=1");
    EXPECT_EQ(b->expect("changed SilentModeEnabled"), "changed SilentModeEnabled 1");
    const bool sameUser = otherUser == ::getuid();
    EXPECT_EQ(b->count("changed RuleDetailLevel"), sameUser ? 1u : 0u)
        << "a user key reaches the sessions of that user only";
}

TEST_F(DaemonLinkTest, RelayedNotificationsReachOnlyTheirObservers)
{
    openBoth();
    a->send("observe Ping");
    EXPECT_EQ(daemon->expect("observe pid=" + str(a->pid())), "observe pid=" + str(a->pid()) + " Ping");
    b->send("observe Pong");
    EXPECT_EQ(daemon->expect("observe pid=" + str(b->pid())), "observe pid=" + str(b->pid()) + " Pong");

    b->send("post Ping 1 first");
    EXPECT_EQ(a->expect("received Ping"), "received Ping first");
    b->send("post Ping 1 second");
    b->send("post Pong 1 last"); // b observes this one: its arrival shows that Ping was routed already
    EXPECT_EQ(b->expect("received Pong"), "received Pong last");
    EXPECT_EQ(a->expect("received Ping"), "received Ping second");
    EXPECT_EQ(b->count("received Ping"), 0u) << "b did not ask for Ping";
    EXPECT_EQ(a->count("received Pong"), 0u) << "a did not ask for Pong";

    // Without toAllUsers only the poster's user hears it.
    b->send("post Ping 0 private");
    b->send("post Pong 0 sync");
    EXPECT_EQ(b->expect("received Pong"), "received Pong sync");
    if (otherUser != ::getuid()) {
        a->send("post Ping 0 own");
        EXPECT_EQ(a->expect("received Ping"), "received Ping own");
        EXPECT_EQ(a->count("received Ping private"), 0u);
    }
}

TEST_F(DaemonLinkTest, MessagesWithAWrongDigestAreRefused)
{
    openBoth();
    a->send("badsecret");
    EXPECT_EQ(a->expect("badsecret"), "badsecret NSFailedAuthenticationException");
    a->send("heartbeat");
    EXPECT_EQ(daemon->expect("heartbeat pid=" + str(a->pid())), "heartbeat pid=" + str(a->pid()));
    EXPECT_EQ(daemon->count("heartbeat pid=" + str(a->pid())), 1u) << "the one-way heartbeat with a wrong digest was dropped";
    a->send("open");
    EXPECT_EQ(a->expect("open"), "open ok") << "the link survives a refused message";
}

TEST_F(DaemonLinkTest, DaemonDeathIsReportedAndTheLinkComesBack)
{
    openBoth();
    a->send("observe Ping");
    ASSERT_EQ(a->expect("observing"), "observing Ping");

    daemon->kill();
    EXPECT_EQ(a->expect("died"), "died error 9");
    EXPECT_EQ(a->expect("kernel-closed"), "kernel-closed");
    EXPECT_EQ(b->expect("died"), "died error 9");
    a->send("open");
    EXPECT_EQ(a->expect("open"), "open error 9") << "a dead link stays dead until asked to reconnect";
    a->send("reconnect");
    EXPECT_EQ(a->expect("reconnect"), "reconnect error 9") << "no daemon yet";

    startDaemon();
    a->send("reconnect");
    EXPECT_EQ(a->expect("reconnect"), "reconnect ok");
    b->send("reconnect");
    EXPECT_EQ(b->expect("reconnect"), "reconnect ok");
    EXPECT_EQ(daemon->expect("session uid=" + str(::getuid()) + " pid=" + str(a->pid())),
              "session uid=" + str(::getuid()) + " pid=" + str(a->pid()) + " type=1");
    // The names observed before are asked for again.
    b->send("post Ping 1 again");
    EXPECT_EQ(a->expect("received Ping"), "received Ping again");
}

} // namespace
