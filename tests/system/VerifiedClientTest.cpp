// Verified programs keep other code out, end to end: the daemon, the agent and their signed stand-ins refuse
// to start with a loader variable in their environment, and Ferrowall.kext in kernelhost refuses a signed,
// installed client whose process other processes of its user could change: one that made itself dumpable
// again, one being traced, one that loaded a library from a folder its user owns.

#include "KernelHostProcess.h"
#include "testsupport/SharedScratch.h"
#include "SignedPrograms.h"
#include "TestClientOutput.h"
#include "TestSigningIdentity.h"

#include "FWKernelInterface.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fcntl.h>
#include <sys/ptrace.h>
#include <sys/stat.h>

namespace {

using namespace fwtest;

constexpr uid_t kUser = 65534;
constexpr int kRefusedEnvironmentStatus = 78;

// A program started with its output (errors included) on a pipe and its input on another, as `user` (root
// when 0) and with `variable` (NAME=value, if any) added to the environment.
class Started {
public:
    Started(const std::vector<std::string>& argv, uid_t user, const std::string& variable = {})
    {
        int out[2], in[2];
        EXPECT_EQ(pipe2(out, O_CLOEXEC), 0);
        EXPECT_EQ(pipe2(in, O_CLOEXEC), 0);
        pid = fork();
        if (pid == 0) {
            dup2(in[0], 0);
            dup2(out[1], 1);
            dup2(out[1], 2);
            if (!variable.empty())
                putenv(const_cast<char*>(variable.c_str()));
            if (user != 0 && setuid(user) != 0) // root's groups stay, as the other tests' clients have them
                _exit(126);
            execProgram(argv);
        }
        ::close(out[1]);
        ::close(in[0]);
        m_out = out[0];
        m_in = in[1];
    }
    ~Started()
    {
        if (pid > 0) {
            ::kill(pid, SIGKILL);
            finish();
        }
        ::close(m_out);
        if (m_in >= 0)
            ::close(m_in);
    }
    std::string line()
    {
        std::string text;
        char c;
        while (::read(m_out, &c, 1) == 1 && c != '\n')
            text += c;
        return text;
    }
    void proceed()
    {
        [[maybe_unused]] ssize_t n = ::write(m_in, "\n", 1);
        ::close(m_in);
        m_in = -1;
    }
    // Reads the rest of the output and waits for the end: the exit status (128 + signal).
    int finish(std::string* output = nullptr)
    {
        std::string text;
        char buffer[512];
        ssize_t n;
        while ((n = ::read(m_out, buffer, sizeof buffer)) > 0)
            text.append(buffer, size_t(n));
        if (output)
            *output += text;
        int status = 0;
        ::waitpid(pid, &status, __WALL);
        pid = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }

    pid_t pid = -1;

private:
    int m_out = -1;
    int m_in = -1;
};

class VerifiedClients : public ::testing::Test {
protected:
    void SetUp() override
    {
        signal(SIGPIPE, SIG_IGN);
        if (geteuid() != 0)
            GTEST_SKIP() << "runs clients as another user and traces them";
        fwtest::useSharedRoot(); // the other user's clients reach the root wherever the checkout lies
        host = std::make_unique<Host>("verified", std::vector<std::string>{});
        ASSERT_TRUE(host->running()) << "kernelhost did not start";
        const std::string root = host->root();
        ASSERT_EQ(uctest::makeTestSigningIdentity(root), "");
        daemon = install("Ferrowall Daemon", uctest::fileBytes(kBin + "fwkext_test_client"));
        std::vector<uint8_t> agentBytes = uctest::fileBytes(kBin + "fwkext_test_client");
        agentBytes.push_back(0x5a); // a program of its own, with its own digest
        agent = install("Ferrowall Agent", agentBytes);
        const std::string settings = "DaemonDigest " + uctest::digestOf(uctest::fileBytes(daemon)) + "\nAgentDigest " +
                                     uctest::digestOf(uctest::fileBytes(agent)) + "\n";
        uctest::writeFileBytes(root + "/Library/Ferrowall/KernelExtension.settings",
                               std::vector<uint8_t>(settings.begin(), settings.end()), 0644);
        std::string out;
        ASSERT_EQ(run({kBin + "kextload", kBundle}, &out), 0) << out;
    }

    void TearDown() override
    {
        if (host) {
            EXPECT_TRUE(host->alive()) << host->ending();
            if (HasFailure())
                std::cerr << "kernel log:\n" << host->log();
            EXPECT_EQ(host->log().find("internal error"), std::string::npos) << host->log();
        }
        host.reset();
    }

    std::string install(const std::string& name, const std::vector<uint8_t>& bytes)
    {
        const std::string path = host->root() + "/Applications/" + name;
        uctest::writeFileBytes(path, bytes, 0755);
        EXPECT_EQ(uctest::signWithTestIdentity(host->root(), path), "");
        return path;
    }

    // A copy of the plug-in in a folder that `user` owns.
    std::string pluginOf(uid_t user)
    {
        const std::string folder = host->root() + "/home";
        EXPECT_EQ(run({"/bin/mkdir", "-p", folder}), 0);
        EXPECT_EQ(chown(folder.c_str(), user, user), 0);
        const std::string path = folder + "/libplugin.so";
        EXPECT_EQ(run({"/bin/cp", FW_TEST_PLUGIN, path}), 0);
        EXPECT_EQ(chmod(path.c_str(), 0644), 0);
        return path;
    }

    std::unique_ptr<Host> host;
    std::string daemon, agent;
};

TEST_F(VerifiedClients, ProgramsRefuseToStartWithALoaderVariable)
{
    const std::string plugin = pluginOf(0);
    const std::string bundles = std::string(FW_BINARY_DIR) + "/bundles/";
    const std::string shippedAgent = bundles + "Ferrowall Agent.app/Contents/MacOS/ferrowall-agent";
    const std::vector<std::string> programs{kBin + "fwd",
                                            shippedAgent,
                                            bundles + "Ferrowall Configuration.app/Contents/MacOS/ferrowall-configuration",
                                            bundles + "Ferrowall Network Monitor.app/Contents/MacOS/ferrowall-monitor",
                                            kBin + "daemon_test_agent",
                                            kBin + "scripted_agent",
                                            kBin + "supervised_test_daemon",
                                            agent};
    const std::string folder = host->root() + "/home";
    const std::vector<std::string> variables{"LD_PRELOAD=" + plugin, "LD_AUDIT=" + plugin, "LD_LIBRARY_PATH=" + folder,
                                             "GLIBC_TUNABLES=glibc.malloc.check=3", "QT_PLUGIN_PATH=" + folder};
    for (const std::string& program : programs) {
        for (const std::string& variable : variables) {
            SCOPED_TRACE(program + " with " + variable);
            Started started(program == agent ? std::vector<std::string>{agent, std::to_string(kFWKClientTypeAgent)}
                                             : std::vector<std::string>{program},
                            0, variable);
            std::string output;
            EXPECT_EQ(started.finish(&output), kRefusedEnvironmentStatus) << output;
            const std::string name = variable.substr(0, variable.find('='));
            EXPECT_NE(output.find("refusing to start: " + name + " is set"), std::string::npos) << output;
            EXPECT_EQ(output.find("open 0x"), std::string::npos) << output;
        }
    }
    EXPECT_EQ(host->log().find("refused as a client"), std::string::npos) << "nothing reached the extension";
}

TEST_F(VerifiedClients, TheExtensionRefusesAClientOthersCouldChange)
{
    const std::string plugin = pluginOf(kUser);
    struct Case {
        const char* name;
        std::string program;
        uint32_t type;
        uid_t user;
        std::vector<std::string> options;
        bool traced;
        const char* logged; // null: the client opens and authenticates
    } cases[] = {
        {"protected agent", agent, kFWKClientTypeAgent, kUser, {}, false, nullptr},
        {"protected daemon", daemon, kFWKClientTypeDaemon, 0, {}, false, nullptr},
        {"agent made dumpable again", agent, kFWKClientTypeAgent, kUser, {"--dumpable"}, false,
         "traceable by its user"},
        {"agent traced", agent, kFWKClientTypeAgent, kUser, {"--pause"}, true, "traced"},
        {"daemon traced", daemon, kFWKClientTypeDaemon, 0, {"--pause"}, true, "traced"},
        {"agent with a library of its user", agent, kFWKClientTypeAgent, kUser, {"--load", plugin}, false,
         "runs code its user may change"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> argv{c.program};
        argv.insert(argv.end(), c.options.begin(), c.options.end());
        argv.insert(argv.end(), {std::to_string(c.type), "handshake", "secret"});
        Started client(argv, c.user);
        const pid_t pid = client.pid;
        if (c.traced) {
            ASSERT_EQ(client.line(), "paused");
            ASSERT_EQ(ptrace(PTRACE_SEIZE, client.pid, nullptr, nullptr), 0) << strerror(errno);
            client.proceed();
        }
        std::string output;
        const int status = client.finish(&output);
        if (!c.logged) {
            EXPECT_EQ(status, 0) << output;
            EXPECT_EQ(resultOf(output, "open"), "0x0") << output;
            EXPECT_EQ(resultOf(output, "handshake"), "0x0") << output;
            continue;
        }
        EXPECT_EQ(status, 2) << output;
        EXPECT_EQ(resultOf(output, "open"), code(kIOReturnNotPermitted)) << output;
        // The extension names the process and why.
        EXPECT_TRUE(host->logEventuallyHas("pid " + std::to_string(pid) + " refused as a client:")) << host->log();
        const std::string log = host->log();
        const size_t line = log.find("pid " + std::to_string(pid) + " refused as a client:");
        EXPECT_NE(log.substr(line, log.find('\n', line) - line).find(c.logged), std::string::npos) << log;
    }
}

} // namespace
