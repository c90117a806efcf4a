#pragma once
// What the end-to-end tests of the daemon and the agent share: programs run with their output collected,
// patient polling of other processes, a sleeping owner of simulated connects, and a fixture that installs and
// signs the daemon, a configuration client and an agent under a private root, with kernelhost and the
// extension loaded.

#include "KernelHostProcess.h"
#include "testsupport/SharedScratch.h"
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

namespace fwtest::e2e {

using namespace fwtest;


using namespace fwtest;

inline const std::string kFwd = kBin + "fwd";
inline const std::string kClient = kBin + "daemon_test_client";
inline const std::string kAgent = kBin + "daemon_test_agent";
inline const std::string kFactory = std::string(FW_BINARY_DIR) + "/bundles/fwd.bundle/Contents/Resources/factory.xpl";
inline const std::string kTestProcess = "/usr/bin/e2e-daemon-test";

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
    size_t count(const std::string& text) { return countIn(output(), text); }
    static size_t countIn(const std::string& out, const std::string& text)
    {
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

// The rules in a configuration file whose process path begins with the prefix; -1 while it does not load.
inline int rulesInFileWithPrefix(const QString& file, const QString& prefix)
{
    QVariantMap information;
    NS::Ref<FWDConfiguration> stored = FWDReadSettingsArchive(file, false, &information);
    if (!stored || !information.isEmpty())
        return -1;
    int n = 0;
    for (const FWRuleRef& rule : stored->storedRules())
        n += rule->processPath().startsWith(prefix) ? 1 : 0;
    return n;
}

// Ends the test's kernelhost; nothing the extension reported as an internal error may be in its log.
inline void endHost(std::unique_ptr<Host>& host)
{
    if (host) {
        EXPECT_EQ(host->log().find("internal error"), std::string::npos) << host->log();
    }
    host.reset();
}

// Lays out a private root for the real daemon: the folders the programs expect, kextstat where the daemon
// looks for it, the factory rules, and `fwd` installed under the product's name and signed with the root's test
// identity. `daemon` receives the installed program's path. Use with ASSERT_NO_FATAL_FAILURE.
inline void installSignedDaemon(const std::string& root, std::string* daemon)
{
    const std::string library = root + "/Library/Ferrowall";
    ASSERT_EQ(uctest::makeTestSigningIdentity(root), "");
    ASSERT_EQ(run({"/bin/mkdir", "-p", root + "/usr/sbin", library + "/fwd.bundle/Contents/Resources",
                   library + "/fwd.bundle/Contents/MacOS", root + "/Applications"}),
              0);
    ASSERT_EQ(symlink((kBin + "kextstat").c_str(), (root + "/usr/sbin/kextstat").c_str()), 0);
    uctest::writeFileBytes(library + "/fwd.bundle/Contents/Resources/factory.xpl", bytesOf(kFactory), 0644);
    // The extension digests only executables named like the product's programs.
    *daemon = library + "/fwd.bundle/Contents/MacOS/Ferrowall Daemon";
    uctest::writeFileBytes(*daemon, bytesOf(kFwd), 0755);
    ASSERT_EQ(uctest::signWithTestIdentity(root, *daemon), "");
}

// Why programs run under `supervisor` (ferrowall-run) cannot be supervised on this machine: it exits with 70
// when the kernel offers it no way to supervise. Empty when they can.
inline std::string whyProgramsCannotBeSupervised(const std::string& supervisor)
{
    std::string out;
    return run({supervisor, "/bin/true"}, &out) == 70 ? "programs cannot be supervised here: " + out : std::string();
}

// Waits until kernelhost has said whether it captures name-server packets (false when it never said); sets
// `whyNot` to the reason when it does not.
inline bool hostSaidWhetherItCaptures(Host& host, std::string* whyNot)
{
    const bool said = patiently([&] {
        const std::string log = host.log();
        return log.find("capturing ") != std::string::npos || log.find("no packet capture") != std::string::npos;
    });
    whyNot->clear();
    if (host.log().find("no packet capture") != std::string::npos)
        *whyNot = "packet capture is not permitted here: " + host.log();
    return said;
}

// The network monitor's bundle of the build copied into the private root under the product's name, with
// `probe` (a program that drives the monitor's library) as its signed executable in place of the monitor's.
inline void installDrivenMonitor(const std::string& root, const std::string& probe, std::string* executable)
{
    const std::string product = "Ferrowall Network Monitor";
    const std::string bundle = root + "/Applications/" + product + ".app";
    ASSERT_EQ(run({"/bin/cp", "-a", std::string(FW_BINARY_DIR) + "/bundles/" + product + ".app", bundle}), 0);
    *executable = bundle + "/Contents/MacOS/" + product;
    ::unlink((bundle + "/Contents/MacOS/ferrowall-monitor").c_str());
    ::unlink((bundle + "/Contents/MacOS/ferrowall-monitor.cms").c_str());
    ASSERT_EQ(run({"/bin/cp", probe, *executable}), 0);
    ASSERT_EQ(uctest::signWithTestIdentity(root, *executable), "");
}

// The monitor's end-to-end set under `root`: the signed daemon, the monitor driven by `probe` and the scripted
// agent as this user's agent (started by the tests that ask), with the extension's settings naming the three.
inline void installMonitorSet(const std::string& root, const std::string& probe, std::string* daemon,
                              std::string* monitor, std::string* agent)
{
    ASSERT_NO_FATAL_FAILURE(installSignedDaemon(root, daemon));
    ASSERT_NO_FATAL_FAILURE(installDrivenMonitor(root, probe, monitor));
    *agent = root + "/Applications/Ferrowall Agent";
    ASSERT_EQ(run({"/bin/cp", kBin + "scripted_agent", *agent}), 0);
    ASSERT_EQ(uctest::signWithTestIdentity(root, *agent), "");
    const std::string settings = "DaemonDigest " + uctest::digestOf(bytesOf(*daemon)) + "\nMonitorDigest "
                                 + uctest::digestOf(bytesOf(*monitor)) + "\nAgentDigest "
                                 + uctest::digestOf(bytesOf(*agent)) + "\n";
    uctest::writeFileBytes(root + "/Library/Ferrowall/KernelExtension.settings",
                           std::vector<uint8_t>(settings.begin(), settings.end()), 0644);
}

class DaemonEndToEnd : public ::testing::Test {
protected:
    // The programs installed and signed as the configuration app and as the agent.
    virtual std::string clientExecutable() const { return kClient; }
    virtual std::string agentExecutable() const { return kAgent; }

    void SetUp() override
    {
        signal(SIGPIPE, SIG_IGN);
        if (geteuid() != 0)
            GTEST_SKIP() << "the daemon runs as root";
        // Agents of other users run from the root: it must be enterable wherever the checkout lies.
        fwtest::useSharedRoot();
        host = std::make_unique<Host>("daemon", std::vector<std::string>{});
        ASSERT_TRUE(host->running()) << "kernelhost did not start";
        const std::string root = host->root();
        const std::string library = root + "/Library/Ferrowall";
        ASSERT_NO_FATAL_FAILURE(installSignedDaemon(root, &daemon));
        client = root + "/Applications/Ferrowall Configuration";
        agent = root + "/Applications/Ferrowall Agent";
        uctest::writeFileBytes(client, bytesOf(clientExecutable()), 0755);
        uctest::writeFileBytes(agent, bytesOf(agentExecutable()), 0755);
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

    void TearDown() override { endHost(host); }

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
        return startAgent(std::vector<std::string>{answer}, asUser);
    }
    std::unique_ptr<Program> startAgent(const std::vector<std::string>& arguments, uid_t asUser = 0)
    {
        std::vector<std::string> argv{agent};
        argv.insert(argv.end(), arguments.begin(), arguments.end());
        auto program = std::make_unique<Program>(argv, asUser);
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
inline std::vector<std::string> attemptTo(const std::string& output, const std::string& address)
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

} // namespace fwtest::e2e
