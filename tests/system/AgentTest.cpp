// The whole cycle with real programs: kernelhost with Ferrowall.kext, the real fwd, the real agent (its
// start-up, daemon link and dispatch; its alert answered by a script, or its real alert window answered by
// synthetic keys and clicks: helper/ScriptedAgent.cpp) and a real program under ferrowall-run that connects
// to a listener of the test on a local, non-loopback address (the factory rules let loopback through). The
// connect waits for the agent's answer and follows it; the stored rule is the one the answer chose.

#include "EndToEnd.h"
#include "Listener.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>

namespace {

using namespace fwtest::e2e;

const std::string kRun = kBin + "ferrowall-run";
const std::string kProbe = kBin + "supervised_probe";

// The agent's "attempt" lines: uid, pid, address, port and process path each.
std::vector<std::vector<std::string>> attemptsIn(const std::string& output)
{
    std::vector<std::vector<std::string>> attempts;
    std::istringstream lines(output);
    for (std::string line; std::getline(lines, line);) {
        std::istringstream words(line);
        std::string word;
        words >> word;
        if (word != "attempt")
            continue;
        std::vector<std::string> fields;
        while (fields.size() < 4 && words >> word)
            fields.push_back(word);
        std::string path;
        std::getline(words >> std::ws, path);
        fields.push_back(path);
        attempts.push_back(fields);
    }
    return attempts;
}

class AgentEndToEnd : public DaemonEndToEnd {
protected:
    std::string agentExecutable() const override { return kBin + "scripted_agent"; }

    void SetUp() override
    {
        ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
        DaemonEndToEnd::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        std::string out;
        if (run({kRun, "/bin/true"}, &out) == 70)
            GTEST_SKIP() << "no seccomp user notification here: " << out;
        address = fwtest::localAddress();
        if (address.empty())
            GTEST_SKIP() << "this machine has no local address besides loopback";
        fwd = startDaemon();
    }
    void TearDown() override
    {
        agentProgram.reset();
        fwd.reset();
        DaemonEndToEnd::TearDown();
    }

    // Runs the probe (or a copy of it) under ferrowall-run to its end; answers its first line.
    std::string probe(const std::vector<std::string>& arguments, const std::string& executable = kProbe)
    {
        std::vector<std::string> argv{kRun, "--", executable};
        argv.insert(argv.end(), arguments.begin(), arguments.end());
        Program program(argv);
        int status = -1;
        EXPECT_TRUE(program.eventuallyExits(&status)) << program.output() << agentProgram->output() << fwd->output();
        const std::string out = program.output();
        return out.substr(0, out.find('\n'));
    }

    std::string address;
    std::unique_ptr<Program> fwd;
    std::unique_ptr<Program> agentProgram;
};

TEST_F(AgentEndToEnd, AllowUntilQuitForTheHostLetsTheConnectThroughAndIsNotAskedAgain)
{
    agentProgram = startAgent("allow-until-quit-host");
    Listener listener(address);

    // Two connects of one process: the first waits for the agent, whose rule lets both through.
    const std::string said = probe({"loop-pid", "2", address, listener.port()});
    EXPECT_EQ(said.substr(0, said.find(" pid ")), "loop 2") << agentProgram->output() << fwd->output() << host->log();
    const std::string pid = said.substr(said.find(" pid ") + 5);
    EXPECT_EQ(listener.accepted(), 2);
    patiently([&] { return !attemptsIn(agentProgram->output()).empty(); }); // the reader may lag behind
    const auto attempts = attemptsIn(agentProgram->output());
    ASSERT_EQ(attempts.size(), 1u) << agentProgram->output();
    EXPECT_EQ(attempts[0][0], "0");
    EXPECT_EQ(attempts[0][1], pid);
    EXPECT_EQ(attempts[0][2], address);
    EXPECT_EQ(attempts[0][3], listener.port());
    char resolved[PATH_MAX] = {};
    ASSERT_NE(::realpath(kProbe.c_str(), resolved), nullptr);
    EXPECT_EQ(attempts[0][4], resolved);
    // The agent reports its answer after handing it over: the connect may have completed before.
    EXPECT_TRUE(patiently([&] { return agentProgram->count("answered allow-until-quit-host") >= 1; }));
    EXPECT_EQ(agentProgram->count("answered allow-until-quit-host"), 1u);

    // The answer became a stored rule of the program, allow (1) until it quits; it has quit, so the rule has
    // ended: a suggestion without an action (lifetime 0, action 0).
    EXPECT_TRUE(eventuallyAsked([&] {
        const std::string rules = clientSays({"lifetimes", resolved});
        return rules.substr(0, rules.find('\n')) == "lifetimes 0:0";
    })) << fwd->output();
}

TEST_F(AgentEndToEnd, DenyOnceRefusesTheConnectAndAsksAgainNextTime)
{
    agentProgram = startAgent("deny-once");
    Listener listener(address);

    EXPECT_EQ(probe({"connect", address, listener.port()}), "connect ERR Host is down") << agentProgram->output();
    EXPECT_EQ(probe({"connect", address, listener.port()}), "connect ERR Host is down") << agentProgram->output();
    EXPECT_EQ(listener.accepted(), 0);
    patiently([&] { return attemptsIn(agentProgram->output()).size() >= 2; });
    EXPECT_EQ(attemptsIn(agentProgram->output()).size(), 2u) << agentProgram->output();
    EXPECT_TRUE(patiently([&] { return agentProgram->count("answered deny-once") >= 2; }));
    EXPECT_EQ(agentProgram->count("answered deny-once"), 2u);
    char resolved[PATH_MAX] = {};
    ASSERT_NE(::realpath(kProbe.c_str(), resolved), nullptr);
    const std::string said = clientSays({"lifetimes", resolved});
    EXPECT_EQ(said.substr(0, said.find('\n')), "lifetimes") << fwd->output();
}

// The real alert window: each choice made with keys and clicks becomes the rule the daemon stores. Each case
// runs its own copy of the probe, so that one case's rule does not decide the next.
TEST_F(AgentEndToEnd, KeysAndClicksInTheAlertWindowChooseTheRule)
{
    const struct {
        const char* program;
        const char* input;
        const char* outcome;  // the probe's line
        const char* lifetimes; // the stored rules of the program: lifetime:action
    } cases[] = {
        {"probe-once", "o click-deny", "connect ERR Host is down", "lifetimes"},
        {"probe-forever", "f a click-allow", "connect OK", "lifetimes 0:1"},
        {"probe-port", "s click-deny", "connect ERR Host is down", "lifetimes 0:0"},
        {"probe-logout", "l click-allow", "connect OK", "lifetimes 4:1"},
    };
    std::vector<std::string> arguments{"--window"};
    for (const auto& c : cases)
        arguments.push_back(c.input);
    agentProgram = startAgent(arguments);
    Listener listener(address);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.program);
        const std::string copy = host->root() + "/Applications/" + c.program;
        uctest::writeFileBytes(copy, bytesOf(kProbe), 0755);
        EXPECT_EQ(probe({"connect", address, listener.port()}, copy), c.outcome)
            << agentProgram->output() << fwd->output();
        // An until-quit rule of a program that has quit has ended (a suggestion: lifetime 0, no action).
        EXPECT_TRUE(eventuallyAsked([&] {
            const std::string rules = clientSays({"lifetimes", copy});
            return rules.substr(0, rules.find('\n')) == c.lifetimes;
        })) << clientSays({"lifetimes", copy}) << agentProgram->output();
    }
    patiently([&] { return attemptsIn(agentProgram->output()).size() >= std::size(cases); });
    EXPECT_EQ(attemptsIn(agentProgram->output()).size(), std::size(cases)) << agentProgram->output();
    EXPECT_EQ(listener.accepted(), 2);
}

// The real alert beside the open update reminder: its details show the address's reverse name once the
// look-up has found it (or that there is none), and a click answers it while the reminder stays open.
TEST_F(AgentEndToEnd, TheAlertShowsTheReverseNameAndAnswersBesideTheUpdateReminder)
{
    agentProgram = startAgent({"--window", "--reminder", "d wait-reverse click-allow"});
    EXPECT_EQ(agentProgram->count("reminder open"), 1u) << agentProgram->output();
    Listener listener(address);
    const std::string copy = host->root() + "/Applications/probe-reverse";
    uctest::writeFileBytes(copy, bytesOf(kProbe), 0755);
    EXPECT_EQ(probe({"connect", address, listener.port()}, copy), "connect OK") << agentProgram->output() << fwd->output();

    // What the system says about the address, as the header should show it.
    sockaddr_in in{};
    in.sin_family = AF_INET;
    ASSERT_EQ(inet_pton(AF_INET, address.c_str(), &in.sin_addr), 1);
    char name[NI_MAXHOST] = {};
    const bool named = getnameinfo(reinterpret_cast<sockaddr*>(&in), sizeof in, name, sizeof name, nullptr, 0, NI_NAMEREQD) == 0;
    const std::string expected = "reverse " + (named ? std::string(name) : std::string("No Reverse Name"));
    // The agent reports its answer after handing it over: the connect may have completed before.
    EXPECT_TRUE(patiently([&] { return agentProgram->count("answered d wait-reverse click-allow") >= 1; }))
        << agentProgram->output();
    EXPECT_EQ(agentProgram->count("answered with the reminder open"), 1u) << agentProgram->output();
    EXPECT_EQ(agentProgram->count(expected), 1u) << expected << "\n" << agentProgram->output();
    EXPECT_EQ(agentProgram->count("answered d wait-reverse click-allow"), 1u) << agentProgram->output();
    EXPECT_EQ(listener.accepted(), 1);
}

// fwd is killed while the agent asks about a connection: the agent drops its alert and stays. Without a
// daemon the kernel holds no new undecided connection (refused at once); the one it held is decided by the
// restarted daemon, which finds no agent yet. Once fwd is back the agent links again by itself, and the next
// undecided connect is asked about and answered.
TEST_F(AgentEndToEnd, WhenTheDaemonComesBackTheAgentLinksAgainAndTheNextConnectIsAskedAbout)
{
    agentProgram = startAgent(std::vector<std::string>{"wait", "allow-until-quit-host"});
    Listener listener(address);
    Program held({kRun, "--", kProbe, "connect", address, listener.port()});
    ASSERT_TRUE(patiently([&] { return !attemptsIn(agentProgram->output()).empty(); })) << agentProgram->output();
    fwd.reset(); // SIGKILL, in the middle of the question
    EXPECT_TRUE(agentProgram->eventuallyLogs("obsolete\n")) << agentProgram->output();
    EXPECT_TRUE(agentProgram->eventuallyLogs("waiting for the daemon to come back")) << agentProgram->output();
    const auto copyOfProbe = [&](const std::string& name) {
        const std::string copy = host->root() + "/Applications/" + name;
        uctest::writeFileBytes(copy, bytesOf(kProbe), 0755);
        return copy;
    };
    EXPECT_EQ(probe({"connect", address, listener.port()}, copyOfProbe("probe-meanwhile")), "connect ERR Host is down")
        << agentProgram->output();

    fwd = startDaemon();
    int status = -1;
    EXPECT_TRUE(held.eventuallyExits(&status)) << held.output() << fwd->output();
    EXPECT_TRUE(agentProgram->eventuallyLogs("linked to the daemon again")) << agentProgram->output();
    EXPECT_EQ(probe({"connect", address, listener.port()}, copyOfProbe("probe-next")), "connect OK")
        << agentProgram->output() << fwd->output();
    const auto attempts = attemptsIn(agentProgram->output());
    ASSERT_EQ(attempts.size(), 2u) << agentProgram->output();
    EXPECT_EQ(attempts[1][4], copyOfProbe("probe-next"));
    EXPECT_TRUE(patiently([&] { return agentProgram->count("answered allow-until-quit-host") == 1; }))
        << agentProgram->output();
    EXPECT_NE(::waitpid(agentProgram->pid(), &status, WNOHANG), agentProgram->pid()) << "the agent ended";
}

} // namespace
