// The daemon program end to end: kernelhost with Ferrowall.kext, the real fwd (signed as the product's
// daemon), a signed configuration client and signed scripted agents, all separate processes under a private
// root. A fresh installation starts from the factory rules and uploads them, a client's rule reaches the
// configuration file after the save delay, SIGTERM saves, a restarted daemon has the same rules, a second
// daemon and a daemon run by another user refuse to run, and the daemon ends when the extension is unloaded.
// A held connect reaches the agent of its user, whose answer becomes a rule that lets it through and ends
// with the process; silent mode decides without asking; another user's agent never sees the attempt.

#include "KernelHostProcess.h"
#include "SignedPrograms.h"
#include "TestSigningIdentity.h"

#include "FWDConfigurationArchive.h"
#include "FWDConfigurationEnvironment.h"
#include "FWRule.h"

#include "kernelhost/ControlProtocol.h"

#include <gtest/gtest.h>

#include <QString>
#include <atomic>
#include <mutex>
#include <sstream>
#include <sys/stat.h>
#include <thread>

namespace {

using namespace fwtest;

const std::string kFwd = kBin + "fwd";
const std::string kClient = kBin + "daemon_test_client";
const std::string kAgent = kBin + "daemon_test_agent";
const std::string kFactory = std::string(FW_BINARY_DIR) + "/bundles/fwd.bundle/Contents/Resources/factory.xpl";
const std::string kTestProcess = "/usr/bin/e2e-daemon-test";

constexpr auto& bytesOf = uctest::fileBytes;

// Polls what another process makes true, every 5 ms for about 30 s: the daemon, the agents and kernelhost
// share the machine with other tests, so their start and their answers can take a while.
template <class F> bool patiently(F condition)
{
    for (int i = 0; i < 6000; ++i) {
        if (condition())
            return true;
        ::usleep(5000);
    }
    return condition();
}

// A running program whose output (errors included) is collected by a reader thread.
class Program {
public:
    explicit Program(const std::vector<std::string>& argv, uid_t asUser = 0)
    {
        m_child = spawn(argv, true, asUser);
        m_reader = std::thread([this] {
            char buffer[1024];
            ssize_t n;
            while ((n = ::read(m_child.out, buffer, sizeof buffer)) > 0) {
                std::lock_guard lock(m_mutex);
                m_output.append(buffer, size_t(n));
            }
        });
    }
    ~Program()
    {
        if (m_child.pid > 0) {
            ::kill(m_child.pid, SIGKILL);
            wait();
        }
    }
    std::string output()
    {
        std::lock_guard lock(m_mutex);
        return m_output;
    }
    bool eventuallyLogs(const std::string& text)
    {
        return patiently([&] { return output().find(text) != std::string::npos; });
    }
    size_t count(const std::string& text)
    {
        const std::string out = output();
        size_t n = 0;
        for (size_t at = out.find(text); at != std::string::npos; at = out.find(text, at + 1))
            ++n;
        return n;
    }
    pid_t pid() const { return m_child.pid; }
    // Waits for the end; answers the exit status (128 + signal for a signal).
    int wait()
    {
        int status = 0;
        ::waitpid(m_child.pid, &status, 0);
        m_child.pid = -1;
        if (m_reader.joinable())
            m_reader.join();
        ::close(m_child.out);
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }
    // Whether it ended within the polling bound; the status then.
    bool eventuallyExits(int* status)
    {
        int raw = 0;
        const bool ended = patiently([&] { return ::waitpid(m_child.pid, &raw, WNOHANG) == m_child.pid; });
        if (!ended)
            return false;
        m_child.pid = -1;
        if (m_reader.joinable())
            m_reader.join();
        ::close(m_child.out);
        *status = WIFEXITED(raw) ? WEXITSTATUS(raw) : 128 + WTERMSIG(raw);
        return true;
    }

private:
    Child m_child;
    std::thread m_reader;
    std::mutex m_mutex;
    std::string m_output;
};

class DaemonEndToEnd : public ::testing::Test {
protected:
    void SetUp() override
    {
        signal(SIGPIPE, SIG_IGN);
        if (geteuid() != 0)
            GTEST_SKIP() << "the daemon runs as root";
        host = std::make_unique<Host>("daemon", std::vector<std::string>{});
        ASSERT_TRUE(host->running()) << "kernelhost did not start";
        const std::string root = host->root();
        const std::string library = root + "/Library/Ferrowall";
        ASSERT_EQ(uctest::makeTestSigningIdentity(root), "");
        ASSERT_EQ(run({"/bin/mkdir", "-p", root + "/usr/sbin", library + "/fwd.bundle/Contents/Resources",
                       library + "/fwd.bundle/Contents/MacOS", root + "/Applications"}),
                  0);
        ASSERT_EQ(symlink((kBin + "kextstat").c_str(), (root + "/usr/sbin/kextstat").c_str()), 0);
        uctest::writeFileBytes(library + "/fwd.bundle/Contents/Resources/factory.xpl", bytesOf(kFactory), 0644);
        // The extension digests only executables named like the product's programs.
        daemon = library + "/fwd.bundle/Contents/MacOS/Ferrowall Daemon";
        client = root + "/Applications/Ferrowall Configuration";
        agent = root + "/Applications/Ferrowall Agent";
        uctest::writeFileBytes(daemon, bytesOf(kFwd), 0755);
        uctest::writeFileBytes(client, bytesOf(kClient), 0755);
        uctest::writeFileBytes(agent, bytesOf(kAgent), 0755);
        ASSERT_EQ(uctest::signWithTestIdentity(root, daemon), "");
        ASSERT_EQ(uctest::signWithTestIdentity(root, client), "");
        ASSERT_EQ(uctest::signWithTestIdentity(root, agent), "");
        const std::string settings = "DaemonDigest " + uctest::digestOf(bytesOf(daemon)) + "\nConfigurationDigest " +
                                     uctest::digestOf(bytesOf(client)) + "\nAgentDigest " +
                                     uctest::digestOf(bytesOf(agent)) + "\n";
        uctest::writeFileBytes(library + "/KernelExtension.settings", std::vector<uint8_t>(settings.begin(), settings.end()),
                               0644);
        std::string out;
        ASSERT_EQ(run({kBin + "kextload", kBundle}, &out), 0) << out;
        configurationFile = FWDConfigurationEnvironment::makeDefault().configurationFilePath;
    }

    void TearDown() override
    {
        if (host)
            EXPECT_EQ(host->log().find("internal error"), std::string::npos) << host->log();
        host.reset();
    }

    std::string clientSays(const std::vector<std::string>& arguments)
    {
        std::vector<std::string> argv{client};
        argv.insert(argv.end(), arguments.begin(), arguments.end());
        std::string out;
        const int status = run(argv, &out);
        EXPECT_EQ(status, 0) << out;
        return out;
    }

    std::unique_ptr<Program> startDaemon()
    {
        auto fwd = std::make_unique<Program>(std::vector<std::string>{daemon});
        EXPECT_TRUE(fwd->eventuallyLogs("Ferrowall Daemon started")) << fwd->output() << host->log();
        return fwd;
    }

    // A scripted agent (see helper/DaemonTestAgent.cpp) of the given user, once it is its user's active agent.
    std::unique_ptr<Program> startAgent(const std::string& answer, uid_t asUser = 0)
    {
        auto program = std::make_unique<Program>(std::vector<std::string>{agent, answer}, asUser);
        EXPECT_TRUE(program->eventuallyLogs("ready\n")) << program->output() << host->log();
        return program;
    }

    // A simulated outgoing connect of the process; answers the host's number for it ("" on failure).
    std::string simulateConnect(pid_t pid, const std::string& address, int port)
    {
        int status = -1;
        std::string text;
        EXPECT_TRUE(KernelHost::controlRequest(KernelHost::kControlSimulateConnect,
                                               std::to_string(pid) + " " + address + " " + std::to_string(port),
                                               &status, &text))
            << text;
        EXPECT_EQ(status, 0) << text;
        return status == 0 ? text.substr(text.find(' ') + 1) : std::string();
    }

    // The outcome of a simulated connect once it ended: "0" when it passed, else an error number.
    std::string connectOutcome(const std::string& number)
    {
        const std::string prefix = "simulated connect " + number + ": ";
        if (!patiently([&] { return host->log().find(prefix) != std::string::npos; }))
            return "(still held)";
        const std::string log = host->log();
        const size_t at = log.find(prefix) + prefix.size();
        return log.substr(at, log.find('\n', at) - at);
    }

    // The stored rules of a process (all users), as the configuration client counts them.
    int storedRulesOf(const std::string& process)
    {
        const std::string counted = clientSays({"count", process});
        return counted.rfind("count ", 0) == 0 ? std::stoi(counted.substr(6)) : -1;
    }

    // The rules of the given process in the configuration file, -1 while the file does not load.
    int rulesInFile(const std::string& process)
    {
        QVariantMap information;
        NS::Ref<FWDConfiguration> stored =
            FWDReadSettingsArchive(configurationFile, false, &information);
        if (!stored)
            return -1;
        int n = 0;
        for (const FWRuleRef& rule : stored->storedRules())
            n += rule->processPath() == QString::fromStdString(process) ? 1 : 0;
        return n;
    }

    std::unique_ptr<Host> host;
    std::string daemon;
    std::string client;
    std::string agent;
    QString configurationFile;
};

// Polls a condition that runs a program each time it is asked: every 0.2 s, about 20 s in all.
template <class F> bool eventuallyAsked(F condition)
{
    for (int i = 0; i < 100; ++i) {
        if (condition())
            return true;
        ::usleep(200000);
    }
    return false;
}

// A process that does nothing until it is ended: the owner of simulated connects.
class Sleeper {
public:
    // Returns once the child runs the program (it has changed user then), so that its connects are the
    // program's and not those of the test's own copy before the exec.
    explicit Sleeper(uid_t asUser = 0) : m_child(spawn({"/bin/sleep", "600"}, true, asUser))
    {
        const std::string exe = "/proc/" + std::to_string(m_child.pid) + "/exe";
        EXPECT_TRUE(eventually([&] {
            char target[256] = {};
            const ssize_t n = ::readlink(exe.c_str(), target, sizeof target - 1);
            return n > 0 && std::string(target, size_t(n)).find("sleep") != std::string::npos;
        }));
    }
    ~Sleeper() { end(); }
    pid_t pid() const { return m_child.pid; }
    void end()
    {
        if (m_child.pid <= 0)
            return;
        ::kill(m_child.pid, SIGKILL);
        finish(m_child, nullptr);
        m_child.pid = -1;
    }

private:
    Child m_child;
};

// The fields of the agent's first "attempt" line for the address: identifier, uid, pid, address, port, path.
std::vector<std::string> attemptTo(const std::string& output, const std::string& address)
{
    std::istringstream lines(output);
    for (std::string line; std::getline(lines, line);) {
        std::istringstream words(line);
        std::vector<std::string> fields;
        std::string word;
        words >> word;
        if (word != "attempt")
            continue;
        while (fields.size() < 5 && words >> word)
            fields.push_back(word);
        std::string path;
        std::getline(words >> std::ws, path);
        fields.push_back(path);
        if (fields.size() == 6 && fields[3] == address)
            return fields;
    }
    return {};
}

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

    // The rule decides: the connect passes, and the rule (until quit, allow) lives as long as the process. A
    // tool's rule then gets an expiry date a minute away (an application's would end at once).
    EXPECT_EQ(connectOutcome(number), "0") << host->log() << fwd->output();
    const auto lifetimes = [&] {
        const std::string said = clientSays({"lifetimes", process});
        return said.substr(0, said.find('\n'));
    };
    EXPECT_EQ(lifetimes(), "lifetimes 1:1") << fwd->output();
    program.end();
    EXPECT_TRUE(eventuallyAsked([&] { return lifetimes() == "lifetimes 2:1"; })) << lifetimes() << fwd->output();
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

} // namespace
