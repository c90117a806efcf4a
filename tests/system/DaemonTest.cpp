// The daemon program end to end: kernelhost with Ferrowall.kext, the real fwd (signed as the product's
// daemon), a signed configuration client and signed scripted agents, all separate processes under a private
// root. A fresh installation starts from the factory rules and uploads them, a client's rule reaches the
// configuration file after the save delay, SIGTERM saves, a restarted daemon has the same rules, a second
// daemon and a daemon run by another user refuse to run, and the daemon ends when the extension is unloaded.
// A held connect reaches the agent of its user, whose answer becomes a rule that lets it through and ends
// with the process; silent mode decides without asking; another user's agent never sees the attempt.

#include "EndToEnd.h"

#include "FWSharedNotificationNames.h"
#include "distributedobjects/PortMessage.h"
#include "foundation/Paths.h"
#include "posix/UnixSocket.h"

#include <QDir>
#include <sys/prctl.h>

namespace {

using namespace fwtest::e2e;

TEST_F(DaemonEndToEnd, RulesLiveThroughSavesRestartsAndTheExtensionsEnd)
{
    auto fwd = std::make_unique<Program>(std::vector<std::string>{daemon});
    ASSERT_TRUE(fwd->eventuallyLogs("Ferrowall Daemon started")) << fwd->output() << host->log();

    // A fresh installation starts from the factory rules, which are in the kernel: loopback is allowed
    // without asking the daemon.
    EXPECT_NE(clientSays({"rules"}), "rules 0\n");
    const std::string number = simulateConnect(getpid(), "127.0.0.1", 9);
    ASSERT_FALSE(number.empty());
    EXPECT_EQ(connectOutcome(number), "0") << host->log();

    // A client's rule reaches the file after the save delay.
    EXPECT_NE(clientSays({"insert", "198.51.100.7", kTestProcess}).find("inserted "), std::string::npos);
    EXPECT_TRUE(patiently([&] { return rulesInFile(kTestProcess) == 1; })) << fwd->output();

    // SIGTERM: written once more, then the process ends by the signal.
    ::unlink(configurationFile.toLocal8Bit().constData());
    ::kill(fwd->pid(), SIGTERM);
    EXPECT_EQ(fwd->wait(), 128 + SIGTERM);
    EXPECT_EQ(fwd->count("saving the configuration"), 1u) << fwd->output();
    EXPECT_EQ(rulesInFile(kTestProcess), 1) << fwd->output();

    // A restarted daemon has the same rules.
    fwd = std::make_unique<Program>(std::vector<std::string>{daemon});
    ASSERT_TRUE(fwd->eventuallyLogs("Ferrowall Daemon started")) << fwd->output();
    const std::string counted = clientSays({"count", kTestProcess});
    EXPECT_EQ(counted.substr(0, counted.find('\n')), "count 1") << counted;

    // A second copy refuses to run.
    {
        Program second({daemon});
        int secondStatus = -1;
        ASSERT_TRUE(second.eventuallyExits(&secondStatus)) << second.output();
        EXPECT_EQ(secondStatus, 1);
        EXPECT_NE(second.output().find("an other copy (instance) of this daemon already running?"), std::string::npos)
            << second.output();
    }

    // Unloading the extension ends the daemon with status 0.
    std::string out;
    ASSERT_EQ(run({kBin + "kextunload", kBundle}, &out), 0) << out;
    int status = -1;
    ASSERT_TRUE(fwd->eventuallyExits(&status)) << fwd->output();
    EXPECT_EQ(status, 0) << fwd->output();
}

TEST_F(DaemonEndToEnd, TheAgentsAnswerBecomesARuleThatLetsTheConnectThroughAndEndsWithTheProcess)
{
    auto fwd = startDaemon();
    auto agentProgram = startAgent("allow-until-quit-host");

    Sleeper program;
    const std::string number = simulateConnect(program.pid(), "198.51.100.20", 8080);
    ASSERT_TRUE(agentProgram->eventuallyLogs("answered ")) << agentProgram->output() << fwd->output();
    const std::vector<std::string> attempt = attemptTo(agentProgram->output(), "198.51.100.20");
    ASSERT_EQ(attempt.size(), 6u) << agentProgram->output();
    EXPECT_EQ(attempt[1], "0");
    EXPECT_EQ(attempt[2], std::to_string(program.pid()));
    EXPECT_EQ(attempt[4], "8080");
    const std::string process = attempt[5];
    EXPECT_FALSE(process.empty());

    // The rule decides: the connect passes, and the rule (until quit, allow) lives as long as the process; it
    // ends with it (a suggestion without an action), a tool's as an application's.
    EXPECT_EQ(connectOutcome(number), "0") << host->log() << fwd->output();
    const auto lifetimes = [&] {
        const std::string said = clientSays({"lifetimes", process});
        return said.substr(0, said.find('\n'));
    };
    EXPECT_EQ(lifetimes(), "lifetimes 1:1") << fwd->output();
    program.end();
    EXPECT_TRUE(eventuallyAsked([&] { return lifetimes() == "lifetimes 0:0"; })) << lifetimes() << fwd->output();
}

TEST_F(DaemonEndToEnd, InSilentModeAConnectGetsAnAutomaticRuleAndNoAgentIsAsked)
{
    auto fwd = startDaemon();
    auto agentProgram = startAgent("none");
    EXPECT_EQ(clientSays({"silent", "on"}).rfind("silent on\n", 0), 0u);

    Sleeper program;
    const std::string process = "/usr/bin/sleep";
    const int before = storedRulesOf(process);
    const std::string number = simulateConnect(program.pid(), "198.51.100.21", 8081);
    EXPECT_NE(connectOutcome(number), "(still held)") << host->log() << fwd->output();
    EXPECT_TRUE(eventuallyAsked([&] { return storedRulesOf(process) > before; })) << fwd->output();
    EXPECT_EQ(agentProgram->output().find("attempt "), std::string::npos) << agentProgram->output();
}

TEST_F(DaemonEndToEnd, AnotherUsersAgentNeverSeesTheAttempt)
{
    // Login users, not system accounts: each has an agent of their own.
    const uid_t first = 4241;
    const uid_t second = 4242;
    auto fwd = startDaemon();
    auto firstAgent = startAgent("none", first);
    auto secondAgent = startAgent("deny-once", second);

    Sleeper program(second);
    const std::string number = simulateConnect(program.pid(), "198.51.100.22", 8082);
    ASSERT_TRUE(secondAgent->eventuallyLogs("answered ")) << secondAgent->output() << fwd->output();
    EXPECT_EQ(attemptTo(secondAgent->output(), "198.51.100.22").at(1), std::to_string(second));
    EXPECT_NE(connectOutcome(number), "0") << host->log();
    EXPECT_EQ(firstAgent->output().find("attempt "), std::string::npos) << firstAgent->output();

    // A session that claims a user other than its own is refused.
    EXPECT_EQ(clientSays({"claim", std::to_string(first)}).rfind("claim refused\n", 0), 0u);
}

TEST(DaemonProgram, RefusesToRunAsAnotherUser)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "dropping to another user needs root";
    // A copy every user may run.
    char folder[] = "/tmp/fwd-user-XXXXXX";
    ASSERT_TRUE(::mkdtemp(folder));
    ::chmod(folder, 0755);
    const std::string copy = std::string(folder) + "/fwd";
    uctest::writeFileBytes(copy, bytesOf(kFwd), 0755);
    Program fwd({copy}, 65534);
    const int status = fwd.wait();
    run({"/bin/rm", "-rf", folder});
    if (status == 126 || status == 127)
        GTEST_SKIP() << "the program cannot be started as another user here: " << fwd.output();
    EXPECT_EQ(status, 1);
    EXPECT_NE(fwd.output().find("Ferrowall Daemon needs to run as root."), std::string::npos) << fwd.output();
}

// The daemon's service socket, as a client finds it (the name depends on the boot's seed).
std::string daemonSocketPath()
{
    const QDir run(NS::Paths::runDirectory());
    const QStringList names = run.entryList({FWProductDomain + QStringLiteral("*.sock")}, QDir::System);
    return names.size() == 1 ? run.filePath(names.front()).toStdString() : std::string();
}

// Another local user sends request after request without the session secret and reads none of the answers,
// connecting again whenever the daemon closes on it, 400,000 frames in all. The daemon stays up, a signed
// client is served meanwhile, the change it made is saved on time, and the refusals fill no log.
// A backup damaged on the way (one byte set to 0, where the daemon's own start would skip a rule) is refused
// by the daemon with the reason, which reaches the client; the store stays as it was.
TEST_F(DaemonEndToEnd, ARestoreOfADamagedBackupIsRefusedWithItsReason)
{
    auto fwd = startDaemon();
    EXPECT_NE(clientSays({"insert-many", "60", "/opt/backup/app"}).find("inserted-many 60"), std::string::npos);
    const std::string backup = host->root() + "/backup.fwconfig";
    EXPECT_EQ(clientSays({"export", backup}).substr(0, 9), "exported\n");
    ASSERT_TRUE(patiently([&] { return ::access(backup.c_str(), R_OK) == 0; }));
    const std::string rulesBefore = clientSays({"rules"});
    const std::string before = rulesBefore.substr(0, rulesBefore.find('\n'));
    const std::vector<uint8_t> raw = bytesOf(backup);
    const QByteArray whole(reinterpret_cast<const char*>(raw.data()), qsizetype(raw.size()));
    const qsizetype rules = FWDDecodeSettingsArchive(whole.mid(16))->modelObjects().size();
    QByteArray damaged;
    for (qsizetype at = whole.size() / 2; damaged.isEmpty() && at < whole.size() - 40; ++at) {
        QByteArray bytes = whole;
        bytes[at] = 0;
        const NS::Ref<FWDConfiguration> lenient = FWDDecodeSettingsArchive(bytes.mid(16));
        if (lenient && lenient->modelObjects().size() == rules - 1)
            damaged = bytes;
    }
    ASSERT_FALSE(damaged.isEmpty()) << "no byte drops a rule";
    uctest::writeFileBytes(backup, std::vector<uint8_t>(damaged.begin(), damaged.end()), 0600);

    std::string out;
    EXPECT_EQ(run({client, "restore", backup}, &out), 3) << out;
    EXPECT_NE(out.find("exception FWDRestoreRefusedException"), std::string::npos) << out;
    EXPECT_NE(out.find("stored object"), std::string::npos) << out;
    const std::string after = clientSays({"rules"});
    EXPECT_EQ(after.substr(0, after.find('\n')), before) << fwd->output();
}

TEST_F(DaemonEndToEnd, AFloodOfUnauthenticatedFramesLeavesTheDaemonServingAndSaving)
{
    constexpr long kFrames = 400000;
    auto fwd = startDaemon();
    const auto lastLines = [&] {
        const std::string out = fwd->output();
        return out.substr(out.size() > 4000 ? out.size() - 4000 : 0);
    };
    const std::string path = daemonSocketPath();
    ASSERT_FALSE(path.empty()) << fwd->output();

    NS::PortMessage message;
    message.kind = NS::PortMessage::Kind::Request;
    message.selector = QStringLiteral("sessionForUserID:clientType:processID:");
    message.sequence = 7;
    message.authenticationData = QByteArray(32, 'g'); // a guess at the digest
    const QByteArray frame = message.frame();
    QByteArray batch;
    for (int i = 0; i < 1024; ++i)
        batch += frame;

    int results[2];
    ASSERT_EQ(::pipe2(results, O_CLOEXEC), 0);
    const pid_t flooder = ::fork();
    if (flooder == 0) {
        ::close(results[0]);
        long sent = 0;
        long connections = 0;
        // Dumpable again after the switch, so that a long socket path can still be reached through /proc/self.
        if (::setgid(65534) == 0 && ::setuid(65534) == 0 && ::prctl(PR_SET_DUMPABLE, 1) == 0) {
            while (sent < kFrames) {
                const int fd = Posix::connectedUnixSocket(path, SOCK_STREAM);
                if (fd < 0)
                    break;
                ++connections;
                while (sent < kFrames) {
                    const ssize_t n = ::send(fd, batch.constData(), size_t(batch.size()), MSG_NOSIGNAL);
                    if (n <= 0)
                        break;
                    sent += long(n / frame.size());
                }
                ::close(fd);
            }
        }
        const long report[2] = {sent, connections};
        [[maybe_unused]] ssize_t n = ::write(results[1], report, sizeof report);
        ::_exit(0);
    }
    ::close(results[1]);

    // Meanwhile a signed client changes the rules.
    EXPECT_NE(clientSays({"insert", "198.51.100.7", kTestProcess}).find("inserted "), std::string::npos) << lastLines();
    long report[2] = {0, 0};
    EXPECT_EQ(::read(results[0], report, sizeof report), ssize_t(sizeof report));
    ::close(results[0]);
    ::waitpid(flooder, nullptr, 0);
    EXPECT_GE(report[0], kFrames) << "the flood ended early: " << report[1] << " connections";

    EXPECT_EQ(::waitpid(fwd->pid(), nullptr, WNOHANG), 0) << "the daemon ended: " << lastLines();
    EXPECT_TRUE(patiently([&] { return rulesInFile(kTestProcess) == 1; })) << "the change was not saved";
    const std::string counted = clientSays({"count", kTestProcess});
    EXPECT_EQ(counted.substr(0, counted.find('\n')), "count 1") << counted;
    EXPECT_LE(fwd->count("failed authentication"), 60u) << "refusals logged one by one";
}

} // namespace
