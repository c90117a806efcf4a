// Editing in the configuration app against the real daemon: kernelhost with Ferrowall.kext, the signed fwd
// and the app's editing (document, rule commands, inspector, backups; helper/ConfigurationEditingClient.cpp)
// installed and signed as the configuration app, under a private root. Every edit is what the daemon stores
// (its configuration file) and undo brings the stored state back; an inspector edit decides a connect in
// the extension; a backup written and restored brings back every rule exactly; the factory reset happens
// only when polkit grants the right (a stand-in for its check program).

#include "EndToEnd.h"
#include "PipedProgram.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <regex>
#include <sstream>

namespace fwtest::e2e {
namespace {

const std::string kEditingClient = kBin + "configuration_editing_client";

class ConfigurationEditing : public DaemonEndToEnd {
protected:
    std::string clientExecutable() const override { return kEditingClient; }

    void SetUp() override
    {
        DaemonEndToEnd::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        // polkit's check program, answering what the test writes into its answer file.
        const std::string root = host->root();
        pkcheck = root + "/pkcheck";
        answerFile = root + "/pkcheck.answer";
        pkcheckLog = root + "/pkcheck.log";
        const std::string script = "#!/bin/sh\necho \"$@\" >> '" + pkcheckLog + "'\nexit $(cat '" + answerFile + "')\n";
        uctest::writeFileBytes(pkcheck, std::vector<uint8_t>(script.begin(), script.end()), 0755);
        answerPolkit(1);
        setenv("FERROWALL_TEST_PKCHECK", pkcheck.c_str(), 1);
        setenv("QT_QPA_PLATFORM", "offscreen", 1);
    }
    void TearDown() override
    {
        unsetenv("FERROWALL_TEST_PKCHECK");
        DaemonEndToEnd::TearDown();
    }
    void answerPolkit(int status)
    {
        std::ofstream(answerFile, std::ios::trunc) << status << "\n";
    }

    // Reads the app's lines (its error output is mixed in) until it says it is ready.
    static bool ready(PipedProgram& app)
    {
        for (std::string line = app.line(); !line.empty(); line = app.line())
            if (line == "ready")
                return true;
        return false;
    }
    // Sends a command to the app and collects its lines up to its "done" line.
    std::vector<std::string> tell(PipedProgram& app, const std::string& command)
    {
        app.say(command);
        std::vector<std::string> lines;
        const std::string word = command.substr(0, command.find(' '));
        for (;;) {
            const std::string line = app.line();
            if (line.empty()) {
                ADD_FAILURE() << "no answer to " << command;
                return lines;
            }
            if (line.rfind("done " + word + " ", 0) == 0) {
                lines.push_back(line);
                return lines;
            }
            lines.push_back(line);
        }
    }
    std::vector<std::string> list(PipedProgram& app)
    {
        auto lines = tell(app, "list");
        lines.pop_back();
        return lines;
    }
    static bool contains(const std::vector<std::string>& lines, const std::string& text)
    {
        return std::any_of(lines.begin(), lines.end(), [&](const std::string& l) { return l.find(text) != std::string::npos; });
    }

    // The stored rules of the process paths starting with the prefix, as the daemon's file has them: path,
    // action, disabled, approved, port range; sorted.
    std::vector<std::string> storedRules(const std::string& prefix)
    {
        QVariantMap information;
        NS::Ref<FWDConfiguration> stored = FWDReadSettingsArchive(configurationFile, false, &information);
        std::vector<std::string> out;
        if (!stored)
            return {"(unreadable)"};
        for (const FWRuleRef& rule : stored->storedRules()) {
            const std::string path = rule->processPath().toStdString();
            if (path.rfind(prefix, 0) != 0)
                continue;
            out.push_back(path + " " + std::to_string(int(rule->action())) + (rule->isDisabled() ? " off" : " on") +
                          (rule->isApproved() ? "" : " unapproved") + " " + std::to_string(rule->portRange().location) +
                          "+" + std::to_string(rule->portRange().length));
        }
        std::sort(out.begin(), out.end());
        return out;
    }
    // Every stored rule, whole (identifiers and all values), sorted.
    std::vector<std::string> everyStoredRule()
    {
        QVariantMap information;
        NS::Ref<FWDConfiguration> stored = FWDReadSettingsArchive(configurationFile, false, &information);
        std::vector<std::string> out;
        if (!stored)
            return {"(unreadable)"};
        // Without the objects' addresses, which the description shows.
        static const std::regex address("0x[0-9a-f]+");
        for (const FWRuleRef& rule : stored->storedRules())
            out.push_back(std::regex_replace(rule->description().toStdString(), address, "@"));
        std::sort(out.begin(), out.end());
        return out;
    }
    template <class F> bool storedEventually(F condition) { return eventuallyAsked(condition); }

    std::string pkcheck, answerFile, pkcheckLog;
};

const std::string kPrefix = "/usr/bin/e2e-edit-";

TEST_F(ConfigurationEditing, EveryEditReachesTheDaemonAndUndoBringsTheStoredStateBack)
{
    auto fwd = startDaemon();
    PipedProgram app({client});
    ASSERT_TRUE(ready(app));

    // Three rules made in the inspector (insert sessions), stored by the daemon.
    for (const char* name : {"a", "b", "c"}) {
        tell(app, "new " + kPrefix + name);
        tell(app, "inspector-commit");
    }
    const std::vector<std::string> made{kPrefix + "a 1 on 0+65536", kPrefix + "b 1 on 0+65536", kPrefix + "c 1 on 0+65536"};
    ASSERT_TRUE(storedEventually([&] { return storedRules(kPrefix) == made; })) << ::testing::PrintToString(storedRules(kPrefix));

    // Duplicate: the copy goes through the inspector and is stored beside the original.
    tell(app, "select " + kPrefix + "a");
    tell(app, "duplicate");
    tell(app, "inspector-commit");
    EXPECT_TRUE(storedEventually([&] { return storedRules(kPrefix + "a").size() == 2; })) << ::testing::PrintToString(storedRules(kPrefix));
    tell(app, "undo");
    EXPECT_TRUE(storedEventually([&] { return storedRules(kPrefix) == made; })) << ::testing::PrintToString(storedRules(kPrefix));

    // Paste two rules onto three selected applications: six new rules, two per application.
    tell(app, "select " + kPrefix + "a," + kPrefix + "b");
    tell(app, "copy");
    tell(app, "select " + kPrefix + "a," + kPrefix + "b," + kPrefix + "c");
    tell(app, "paste-to-selection");
    EXPECT_TRUE(storedEventually([&] { return storedRules(kPrefix).size() == 9; })) << ::testing::PrintToString(storedRules(kPrefix));
    for (const char* name : {"a", "b", "c"})
        EXPECT_EQ(storedRules(kPrefix + name).size(), 3u) << name;
    tell(app, "undo");
    EXPECT_TRUE(storedEventually([&] { return storedRules(kPrefix) == made; })) << ::testing::PrintToString(storedRules(kPrefix));

    // Delete, then undo.
    tell(app, "select " + kPrefix + "b");
    tell(app, "delete");
    EXPECT_TRUE(storedEventually([&] { return storedRules(kPrefix + "b").empty(); })) << ::testing::PrintToString(storedRules(kPrefix));
    tell(app, "undo");
    EXPECT_TRUE(storedEventually([&] { return storedRules(kPrefix) == made; })) << ::testing::PrintToString(storedRules(kPrefix));

    // Disable and enable.
    tell(app, "select " + kPrefix + "c");
    tell(app, "disable");
    EXPECT_TRUE(storedEventually([&] { return storedRules(kPrefix + "c") == std::vector<std::string>{kPrefix + "c 1 off 0+65536"}; }))
        << ::testing::PrintToString(storedRules(kPrefix));
    tell(app, "enable");
    EXPECT_TRUE(storedEventually([&] { return storedRules(kPrefix) == made; })) << ::testing::PrintToString(storedRules(kPrefix));

    // An unapproved rule (made so in the inspector) is approved.
    tell(app, "new " + kPrefix + "d");
    tell(app, "inspector-set approved 0");
    tell(app, "inspector-commit");
    EXPECT_TRUE(storedEventually([&] { return storedRules(kPrefix + "d") == std::vector<std::string>{kPrefix + "d 1 on unapproved 0+65536"}; }))
        << ::testing::PrintToString(storedRules(kPrefix));
    tell(app, "select " + kPrefix + "d");
    tell(app, "approve");
    EXPECT_TRUE(storedEventually([&] { return storedRules(kPrefix + "d") == std::vector<std::string>{kPrefix + "d 1 on 0+65536"}; }))
        << ::testing::PrintToString(storedRules(kPrefix));

    // An inspector edit of an existing rule: the typed port is normalised and stored; undo brings "any" back.
    tell(app, "select " + kPrefix + "c");
    tell(app, "edit");
    const auto refused = tell(app, "inspector-type port 70000");
    EXPECT_TRUE(contains(refused, "refused 70000")) << ::testing::PrintToString(refused);
    tell(app, "inspector-type port 8080");
    tell(app, "inspector-commit");
    EXPECT_TRUE(storedEventually([&] { return storedRules(kPrefix + "c") == std::vector<std::string>{kPrefix + "c 1 on 8080+1"}; }))
        << ::testing::PrintToString(storedRules(kPrefix));
    tell(app, "undo");
    EXPECT_TRUE(storedEventually([&] { return storedRules(kPrefix + "c") == std::vector<std::string>{kPrefix + "c 1 on 0+65536"}; }))
        << ::testing::PrintToString(storedRules(kPrefix));
}

TEST_F(ConfigurationEditing, ARuleEditedInTheInspectorDecidesTheConnectInTheExtension)
{
    auto fwd = startDaemon();
    auto agentProgram = startAgent("none");
    PipedProgram app({client});
    ASSERT_TRUE(ready(app));

    // A deny rule for the sleeper's program, first for another port, then edited to the port it connects to.
    const std::string process = "/usr/bin/sleep";
    tell(app, "new " + process);
    tell(app, "inspector-set action 1");
    tell(app, "inspector-type port 9");
    tell(app, "inspector-commit");
    ASSERT_TRUE(storedEventually([&] { return storedRules(process) == std::vector<std::string>{process + " 2 on 9+1"}; }))
        << ::testing::PrintToString(storedRules(process));
    tell(app, "select " + process);
    tell(app, "edit");
    tell(app, "inspector-type port 8086");
    tell(app, "inspector-commit");
    ASSERT_TRUE(storedEventually([&] { return storedRules(process) == std::vector<std::string>{process + " 2 on 8086+1"}; }))
        << ::testing::PrintToString(storedRules(process));

    Sleeper program;
    const std::string number = simulateConnect(program.pid(), "198.51.100.26", 8086);
    const std::string outcome = connectOutcome(number);
    EXPECT_NE(outcome, "0") << host->log() << fwd->output();
    EXPECT_NE(outcome, "(still held)") << "the rule decided, nobody was asked" << host->log();
    EXPECT_EQ(agentProgram->output().find("attempt "), std::string::npos) << agentProgram->output();
}

TEST_F(ConfigurationEditing, ABackupRoundTripsEveryRuleAndTheFactoryResetNeedsTheRight)
{
    auto fwd = startDaemon();
    PipedProgram app({client});
    ASSERT_TRUE(ready(app));
    for (const char* name : {"x", "y"}) {
        tell(app, "new " + kPrefix + name);
        tell(app, "inspector-type port 443");
        tell(app, "inspector-commit");
    }
    ASSERT_TRUE(storedEventually([&] { return storedRules(kPrefix).size() == 2; }));
    const std::vector<std::string> before = everyStoredRule();

    // The backup: the daemon writes the file the save panel chose.
    const std::string backup = host->root() + "/backup.xpl";
    tell(app, "export " + backup);
    ASSERT_TRUE(storedEventually([&] { return !bytesOf(backup).empty(); })) << fwd->output();

    // Changed afterwards: one rule deleted, one added.
    tell(app, "select " + kPrefix + "x");
    tell(app, "delete");
    tell(app, "new " + kPrefix + "z");
    tell(app, "inspector-commit");
    ASSERT_TRUE(storedEventually([&] { return storedRules(kPrefix).size() == 2 && storedRules(kPrefix + "x").empty(); }));

    // The import needs the right: refused, nothing changes.
    answerPolkit(1);
    tell(app, "import " + backup);
    const auto asked = bytesOf(pkcheckLog);
    EXPECT_NE(std::string(asked.begin(), asked.end()).find("--action-id io.quorv.FerrowallConfiguration.importFromBackup"),
              std::string::npos);
    // A later edit is saved with everything else: had the import happened, it would show by then.
    tell(app, "select " + kPrefix + "z");
    tell(app, "disable");
    EXPECT_TRUE(storedEventually([&] { return storedRules(kPrefix + "z") == std::vector<std::string>{kPrefix + "z 1 off 0+65536"}; }))
        << ::testing::PrintToString(storedRules(kPrefix));
    EXPECT_TRUE(storedRules(kPrefix + "x").empty()) << "refused: nothing imported";
    // Granted: every rule comes back exactly as it was, and the app's document follows.
    answerPolkit(0);
    tell(app, "import " + backup);
    EXPECT_TRUE(storedEventually([&] { return everyStoredRule() == before; }))
        << ::testing::PrintToString(everyStoredRule()) << "\n" << ::testing::PrintToString(before);
    EXPECT_TRUE(patiently([&] {
        const auto rules = list(app);
        return contains(rules, "rule " + kPrefix + "x ") && !contains(rules, "rule " + kPrefix + "z ");
    }));

    // The factory reset of every user's rules: refused without the right, done with it.
    answerPolkit(1);
    const auto refused = tell(app, "restore-defaults");
    EXPECT_TRUE(contains(refused, "alert _restoreFactoryRulesAlertMessageText")) << ::testing::PrintToString(refused);
    const auto askedAgain = bytesOf(pkcheckLog);
    EXPECT_NE(std::string(askedAgain.begin(), askedAgain.end()).find("--action-id io.quorv.FerrowallConfiguration.restoreFactoryDefaults"),
              std::string::npos)
        << std::string(askedAgain.begin(), askedAgain.end()) << ::testing::PrintToString(refused);
    tell(app, "select " + kPrefix + "y");
    tell(app, "disable");
    EXPECT_TRUE(storedEventually([&] { return storedRules(kPrefix + "y") == std::vector<std::string>{kPrefix + "y 1 off 443+1"}; }))
        << ::testing::PrintToString(storedRules(kPrefix));
    EXPECT_EQ(storedRules(kPrefix).size(), 2u) << "refused: nothing reset";
    answerPolkit(0);
    tell(app, "restore-defaults");
    EXPECT_TRUE(storedEventually([&] { return storedRules(kPrefix).empty(); })) << ::testing::PrintToString(storedRules(kPrefix));
    EXPECT_TRUE(patiently([&] { return !contains(list(app), "rule " + kPrefix); }));
}

// The real rules window (helper/RulesWindowClient.cpp), installed and signed the same way, repainted while
// each call it makes waits for the daemon: inserts through the document and clicks on a rule's checkbox end,
// and the daemon stores what they did. Each test starts the app afresh: nothing it drew before the first
// repaint in a call.
class RulesWindowAgainstTheDaemon : public ConfigurationEditing {
protected:
    std::string clientExecutable() const override { return kBin + "configuration_rules_window_client"; }

    // "done <command> repaints <n> <result>": the repaints during calls and the result.
    static std::pair<int, std::string> outcome(const std::vector<std::string>& lines)
    {
        std::istringstream done(lines.empty() ? std::string() : lines.back());
        std::string word, command, repaints, result;
        int count = -1;
        done >> word >> command >> repaints >> count >> result;
        return {count, result};
    }
};

TEST_F(RulesWindowAgainstTheDaemon, InsertsEndAlthoughTheWindowRepaintsDuringTheirCalls)
{
    auto fwd = startDaemon();
    PipedProgram app({client});
    ASSERT_TRUE(ready(app));
    const std::string prefix = "/usr/bin/e2e-window-";
    // Each insert ends (a hung wait answers nothing) and every rule is stored.
    int total = 0;
    for (int n : {10, 200}) {
        SCOPED_TRACE(n);
        const std::string batch = prefix + std::to_string(n) + "-";
        const auto lines = tell(app, "insert " + std::to_string(n) + " " + batch);
        const auto [repaints, listed] = outcome(lines);
        EXPECT_GE(repaints, 1) << "the window repainted while the insert waited: " << ::testing::PrintToString(lines);
        EXPECT_EQ(listed, std::to_string(n)) << ::testing::PrintToString(lines);
        EXPECT_FALSE(contains(lines, "alert")) << ::testing::PrintToString(lines);
        total += n;
        EXPECT_TRUE(storedEventually([&] { return int(storedRules(prefix).size()) == total; }))
            << storedRules(prefix).size();
    }
    EXPECT_TRUE(app.running());
}

TEST_F(RulesWindowAgainstTheDaemon, CheckboxClicksEndAlthoughTheWindowRepaintsDuringTheirCalls)
{
    auto fwd = startDaemon();
    PipedProgram app({client});
    ASSERT_TRUE(ready(app));
    const std::string prefix = "/usr/bin/e2e-checkbox-";
    tell(app, "insert 3 " + prefix + " disabled");
    ASSERT_TRUE(storedEventually([&] { return storedRules(prefix).size() == 3; })) << storedRules(prefix).size();
    // The checkbox of one of them clicked on and off again: each click ends and is stored.
    const std::string path = prefix + "1";
    for (const char* state : {"on", "off"}) {
        SCOPED_TRACE(state);
        const auto lines = tell(app, "toggle " + path);
        const auto [repaints, result] = outcome(lines);
        EXPECT_GE(repaints, 1) << "the window repainted while the click's save waited: " << ::testing::PrintToString(lines);
        EXPECT_EQ(result, state) << ::testing::PrintToString(lines);
        EXPECT_TRUE(storedEventually([&] { return contains(storedRules(path), std::string(" ") + state + " "); }))
            << ::testing::PrintToString(storedRules(path));
    }
    EXPECT_TRUE(app.running());
}

// A paste of 100,000 rules completes whole: the app reads every answer and notification it asked for, the
// daemon keeps its connection, and every pasted rule is in the document and in the daemon's file.
TEST_F(ConfigurationEditing, APasteOfAHundredThousandRulesCompletesWhole)
{
    auto fwd = startDaemon();
    PipedProgram app({client});
    ASSERT_TRUE(ready(app));
    const std::string prefix = "/opt/pasted/tool-";
    const auto lines = tell(app, "paste-many 100000 " + prefix);
    EXPECT_TRUE(contains(lines, "count 100000")) << ::testing::PrintToString(lines) << fwd->output();
    EXPECT_TRUE(app.running());
    EXPECT_EQ(fwd->output().find("does not read"), std::string::npos) << fwd->output();
    EXPECT_TRUE(storedEventually([&] { return storedRules(prefix).size() == 100000; })) << storedRules(prefix).size();
}

} // namespace
} // namespace fwtest::e2e
