// The daemon program end to end: kernelhost with Ferrowall.kext, the real fwd (signed as the product's
// daemon) and a signed configuration client, all separate processes under a private root. A fresh
// installation starts from the factory rules and uploads them, a client's rule reaches the configuration
// file after the save delay, SIGTERM saves, a restarted daemon has the same rules, a second daemon and a
// daemon run by another user refuse to run, and the daemon ends when the extension is unloaded.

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
#include <sys/stat.h>
#include <thread>

namespace {

using namespace fwtest;

const std::string kFwd = kBin + "fwd";
const std::string kClient = kBin + "daemon_test_client";
const std::string kFactory = std::string(FW_BINARY_DIR) + "/bundles/fwd.bundle/Contents/Resources/factory.xpl";
const std::string kTestProcess = "/usr/bin/e2e-daemon-test";

constexpr auto& bytesOf = uctest::fileBytes;

// A running program whose output (errors included) is collected by a reader thread.
class Daemon {
public:
    explicit Daemon(const std::string& path, uid_t asUser = 0)
    {
        m_child = spawn({path}, true, asUser);
        m_reader = std::thread([this] {
            char buffer[1024];
            ssize_t n;
            while ((n = ::read(m_child.out, buffer, sizeof buffer)) > 0) {
                std::lock_guard lock(m_mutex);
                m_output.append(buffer, size_t(n));
            }
        });
    }
    ~Daemon()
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
        return eventually([&] { return output().find(text) != std::string::npos; });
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
        const bool ended = eventually([&] { return ::waitpid(m_child.pid, &raw, WNOHANG) == m_child.pid; });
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
        uctest::writeFileBytes(daemon, bytesOf(kFwd), 0755);
        uctest::writeFileBytes(client, bytesOf(kClient), 0755);
        ASSERT_EQ(uctest::signWithTestIdentity(root, daemon), "");
        ASSERT_EQ(uctest::signWithTestIdentity(root, client), "");
        const std::string settings = "DaemonDigest " + uctest::digestOf(bytesOf(daemon)) + "\nConfigurationDigest " +
                                     uctest::digestOf(bytesOf(client)) + "\n";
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
    QString configurationFile;
};

TEST_F(DaemonEndToEnd, RulesLiveThroughSavesRestartsAndTheExtensionsEnd)
{
    auto fwd = std::make_unique<Daemon>(daemon);
    ASSERT_TRUE(fwd->eventuallyLogs("Ferrowall Daemon started")) << fwd->output() << host->log();

    // A fresh installation starts from the factory rules, which are in the kernel: loopback is allowed
    // without asking the daemon.
    EXPECT_NE(clientSays({"rules"}), "rules 0\n");
    int status = -1;
    std::string text;
    ASSERT_TRUE(KernelHost::controlRequest(KernelHost::kControlSimulateConnect,
                                           std::to_string(getpid()) + " 127.0.0.1 9", &status, &text))
        << text;
    ASSERT_EQ(status, 0) << text;
    const std::string number = text.substr(text.find(' ') + 1);
    EXPECT_TRUE(host->logEventuallyHas("simulated connect " + number + ": 0")) << host->log();

    // A client's rule reaches the file after the save delay.
    EXPECT_NE(clientSays({"insert", "198.51.100.7", kTestProcess}).find("inserted "), std::string::npos);
    EXPECT_TRUE(eventually([&] { return rulesInFile(kTestProcess) == 1; })) << fwd->output();

    // SIGTERM: written once more, then the process ends by the signal.
    ::unlink(configurationFile.toLocal8Bit().constData());
    ::kill(fwd->pid(), SIGTERM);
    EXPECT_EQ(fwd->wait(), 128 + SIGTERM);
    EXPECT_EQ(fwd->count("saving the configuration"), 1u) << fwd->output();
    EXPECT_EQ(rulesInFile(kTestProcess), 1) << fwd->output();

    // A restarted daemon has the same rules.
    fwd = std::make_unique<Daemon>(daemon);
    ASSERT_TRUE(fwd->eventuallyLogs("Ferrowall Daemon started")) << fwd->output();
    const std::string counted = clientSays({"count", kTestProcess});
    EXPECT_EQ(counted.substr(0, counted.find('\n')), "count 1") << counted;

    // A second copy refuses to run.
    {
        Daemon second(daemon);
        int secondStatus = -1;
        ASSERT_TRUE(second.eventuallyExits(&secondStatus)) << second.output();
        EXPECT_EQ(secondStatus, 1);
        EXPECT_NE(second.output().find("an other copy (instance) of this daemon already running?"), std::string::npos)
            << second.output();
    }

    // Unloading the extension ends the daemon with status 0.
    std::string out;
    ASSERT_EQ(run({kBin + "kextunload", kBundle}, &out), 0) << out;
    ASSERT_TRUE(fwd->eventuallyExits(&status)) << fwd->output();
    EXPECT_EQ(status, 0) << fwd->output();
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
    Daemon fwd(copy, 65534);
    const int status = fwd.wait();
    run({"/bin/rm", "-rf", folder});
    if (status == 126 || status == 127)
        GTEST_SKIP() << "the program cannot be started as another user here: " << fwd.output();
    EXPECT_EQ(status, 1);
    EXPECT_NE(fwd.output().find("Ferrowall Daemon needs to run as root."), std::string::npos) << fwd.output();
}

} // namespace
