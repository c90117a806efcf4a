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
#include <optional>
#include <regex>
#include <sstream>

namespace fwtest::e2e {
namespace {

const std::string kEditingClient = kBin + "configuration_editing_client";

// A description without the addresses of the objects it shows.
std::string withoutObjectAddresses(const std::string& description)
{
    static const std::regex address("0x[0-9a-f]+");
    return std::regex_replace(description, address, "@");
}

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
        for (const FWRuleRef& rule : stored->storedRules())
            out.push_back(withoutObjectAddresses(rule->description().toStdString()));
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
    // n rules inserted for <prefix>0 ... (disabled if asked), once the daemon has stored them all.
    void insertStored(PipedProgram& app, int n, const std::string& prefix, bool disabled = false)
    {
        const auto already = storedRules(prefix);
        const size_t before = already == std::vector<std::string>{"(unreadable)"} ? 0 : already.size(); // no file yet
        tell(app, "insert " + std::to_string(n) + " " + prefix + (disabled ? " disabled" : ""));
        ASSERT_TRUE(storedEventually([&] { return storedRules(prefix).size() == before + n; })) << storedRules(prefix).size();
    }
    // The result of a command (the last word of its "done" line).
    std::string resultOf(PipedProgram& app, const std::string& command)
    {
        const auto lines = tell(app, command);
        EXPECT_FALSE(contains(lines, "alert")) << command << ": " << ::testing::PrintToString(lines);
        EXPECT_FALSE(contains(lines, "sheet ")) << command << ": " << ::testing::PrintToString(lines);
        const std::string result = outcome(lines).second;
        EXPECT_FALSE(result.empty()) << command << ": " << ::testing::PrintToString(lines);
        return result;
    }
    // The stored rules of the programs whose paths start with `key`, or whose remote addresses include it:
    // path, action, direction, addresses, port range, on or off; sorted.
    std::vector<std::string> storedWithValues(const std::string& key)
    {
        QVariantMap information;
        NS::Ref<FWDConfiguration> stored = FWDReadSettingsArchive(configurationFile, false, &information);
        if (!stored)
            return {"(unreadable)"};
        std::vector<std::string> out;
        for (const FWRuleRef& rule : stored->storedRules()) {
            const std::string path = rule->processPath().toStdString();
            const std::string to = rule->remoteEndpoint() ? rule->remoteEndpoint()->description().toStdString() : std::string();
            const std::string::size_type at = to.find("addresses=");
            const std::string set = at == std::string::npos ? std::string() : to.substr(at + 10);
            const std::string addresses = set.empty() || set == "(null)" ? "any" : set;
            if (path.rfind(key, 0) != 0 && addresses.find(key) == std::string::npos)
                continue;
            out.push_back(path + " action " + std::to_string(int(rule->action())) + " direction " + std::to_string(rule->direction()) +
                          " to " + addresses + " port " + std::to_string(rule->portRange().location) + "+" +
                          std::to_string(rule->portRange().length) + (rule->isDisabled() ? " off" : " on"));
        }
        std::sort(out.begin(), out.end());
        return out;
    }
    // A preference of the app's user as the daemon's file holds it; nullopt while it holds none.
    std::optional<bool> storedPreference(const QString& key)
    {
        QVariantMap information;
        NS::Ref<FWDConfiguration> stored = FWDReadSettingsArchive(configurationFile, false, &information);
        if (!stored)
            return std::nullopt;
        const QVariantMap mine = stored->multiUserDefaults().value(quint32(::getuid()));
        return mine.contains(key) ? std::optional<bool>(mine.value(key).toBool()) : std::nullopt;
    }
    // What the app asked polkit's check program.
    std::string askedOfPolkit()
    {
        const auto asked = bytesOf(pkcheckLog);
        return std::string(asked.begin(), asked.end());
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

// A rule made in the sheet as a person makes it (opened from the toolbar's New Rule, or by a program dropped
// on the table; Deny and Incoming clicked, the port typed, OK) is stored by the daemon with those values, and
// the window of the app started again lists it. (The window counts deny and incoming as 1, the daemon's file
// deny as 2 and incoming as 0.)
TEST_F(RulesWindowAgainstTheDaemon, ARuleMadeInTheSheetIsStoredAndListedAfterTheAppStartsAgain)
{
    auto fwd = startDaemon();
    const std::string tool = host->root() + "/e2e-sheet-tool";
    const std::string elf = "\x7f" "ELF";
    uctest::writeFileBytes(tool, std::vector<uint8_t>(elf.begin(), elf.end()), 0755);
    const struct {
        const char* how;
        std::string opens; // the sheet, by the toolbar or a drop
        std::string port;  // typed into the sheet
        std::string path;  // of the rule made (a new rule from the toolbar is for any program)
    } routes[] = {
        {"the toolbar's New Rule", "toolbar", "8471", ""},
        {"a program dropped on the table", "drop:" + tool, "8472", tool},
    };
    for (const auto& route : routes) {
        SCOPED_TRACE(route.how);
        const auto madeRules = [&] {
            std::vector<std::string> made;
            for (const auto& rule : storedWithValues(route.path))
                if (rule.find(" port " + route.port + "+1 ") != std::string::npos)
                    made.push_back(rule);
            return made;
        };
        const std::vector<std::string> stored{route.path + " action 2 direction 0 to any port " + route.port + "+1 on"};
        {
            PipedProgram app({client});
            ASSERT_TRUE(ready(app));
            EXPECT_EQ(resultOf(app, "new-rule " + route.opens + " deny incoming port=" + route.port + " ok"), "closed");
            ASSERT_TRUE(storedEventually([&] { return madeRules() == stored; })) << ::testing::PrintToString(madeRules());
        } // the app ends
        PipedProgram again({client});
        ASSERT_TRUE(ready(again));
        const auto listed = tell(again, "list");
        EXPECT_TRUE(contains(listed, "rule " + route.path + " action 1 direction 1 to  port " + route.port)) << ::testing::PrintToString(listed);
    }
}

// Edits through the window, each checked in the daemon's file: the sheet from a double click and from the
// context menu (a new port, OK); Esc in the sheet changes nothing; Duplicate and Return store a copy; a
// click on the checkbox enables a rule.
TEST_F(RulesWindowAgainstTheDaemon, EditDuplicateCancelAndEnableThroughTheWindowReachTheDaemon)
{
    auto fwd = startDaemon();
    PipedProgram app({client});
    ASSERT_TRUE(ready(app));
    const std::string prefix = "/usr/bin/e2e-person-";
    insertStored(app, 6, prefix);
    insertStored(app, 1, prefix + "off-", true);
    ASSERT_FALSE(HasFatalFailure());
    const auto one = [&](const std::string& name, const std::string& values) { return prefix + name + " action 1 direction 1 to any " + values; };
    const struct {
        const char* what;
        std::string command, result, program;
        std::vector<std::string> stored; // the program's stored rules afterwards
    } cases[] = {
        {"double click, a port, OK", "edit " + prefix + "0 double-click port=8080 ok", "closed", "0", {one("0", "port 8080+1 on")}},
        {"context menu, a port, OK", "edit " + prefix + "1 context-menu port=443 ok", "closed", "1", {one("1", "port 443+1 on")}},
        {"a port typed, then Esc", "edit " + prefix + "2 double-click deny port=22 esc", "closed", "2", {one("2", "port 0+65536 on")}},
        {"Duplicate, Return", "duplicate " + prefix + "3 return", "closed", "3", {one("3", "port 0+65536 on"), one("3", "port 0+65536 on")}},
        {"the checkbox", "toggle " + prefix + "off-0", "on", "off-0", {one("off-0", "port 0+65536 on")}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(resultOf(app, c.command), c.result);
        EXPECT_TRUE(storedEventually([&] { return storedWithValues(prefix + c.program) == c.stored; }))
            << ::testing::PrintToString(storedWithValues(prefix + c.program));
    }
    for (const char* untouched : {"4", "5"})
        EXPECT_EQ(storedRules(prefix + untouched).size(), 1u) << "the rules nobody touched";
    EXPECT_TRUE(app.running());
}

// A rule deleted through the window, by each way a person has (the Delete and Backspace keys, Edit > Delete
// in the menu bar, Delete in the row's context menu), is gone from the table and from the daemon's file,
// without anything more asked of the app.
TEST_F(RulesWindowAgainstTheDaemon, ARuleDeletedThroughTheWindowIsDeletedInTheDaemon)
{
    auto fwd = startDaemon();
    PipedProgram app({client});
    ASSERT_TRUE(ready(app));
    const std::string prefix = "/usr/bin/e2e-delete-";
    insertStored(app, 5, prefix);
    ASSERT_FALSE(HasFatalFailure());
    const struct {
        const char* route;
        std::string program;
    } routes[] = {{"delete-key", "0"}, {"backspace", "1"}, {"edit-menu", "2"}, {"context-menu", "3"}};
    for (const auto& r : routes) {
        SCOPED_TRACE(r.route);
        EXPECT_EQ(resultOf(app, "delete " + prefix + r.program + " " + r.route), "0") << "no longer listed";
        EXPECT_TRUE(storedEventually([&] { return storedRules(prefix + r.program).empty(); }))
            << ::testing::PrintToString(storedRules(prefix));
    }
    EXPECT_EQ(storedRules(prefix + "4").size(), 1u) << "the rule nobody deleted";
    EXPECT_TRUE(app.running());
}

// The sheet's destination type chosen from its pop-up as a person chooses it, then an address typed: the
// rule is stored with that address.
TEST_F(RulesWindowAgainstTheDaemon, ADestinationTypeChosenFromThePopUpIsStored)
{
    auto fwd = startDaemon();
    PipedProgram app({client});
    ASSERT_TRUE(ready(app));
    const std::string prefix = "/usr/bin/e2e-type-";
    insertStored(app, 1, prefix);
    ASSERT_FALSE(HasFatalFailure());
    EXPECT_EQ(resultOf(app, "edit " + prefix + "0 double-click type=IP_Addresses ip=192.0.2.7 ok"), "closed");
    const auto stored = [&] {
        std::vector<std::string> rules = storedWithValues(prefix);
        for (auto& rule : rules)
            rule = withoutObjectAddresses(rule);
        return rules;
    };
    EXPECT_TRUE(storedEventually([&] {
        return stored() == std::vector<std::string>{prefix + "0 action 1 direction 1 to <FWIPAddressSet:@ ranges:192.0.2.7> port 0+65536 on"};
    })) << ::testing::PrintToString(stored());
    EXPECT_TRUE(app.running());
}

// A backup exported from the File menu (the save panel choosing the file) and imported again from it (the
// information alert confirmed, polkit granting the right, the open panel choosing the file) brings every
// rule back as it was, in the daemon's file and in the window.
TEST_F(RulesWindowAgainstTheDaemon, ABackupExportedAndImportedFromTheFileMenuBringsEveryRuleBack)
{
    auto fwd = startDaemon();
    PipedProgram app({client});
    ASSERT_TRUE(ready(app));
    const std::string prefix = "/usr/bin/e2e-backup-";
    insertStored(app, 3, prefix);
    ASSERT_FALSE(HasFatalFailure());
    const std::vector<std::string> before = everyStoredRule();
    const std::string backup = host->root() + "/window-backup.xpl";
    EXPECT_EQ(resultOf(app, "export " + backup), "chosen");
    ASSERT_TRUE(storedEventually([&] { return !bytesOf(backup).empty(); })) << fwd->output();

    // Changed afterwards: one rule deleted, one added.
    EXPECT_EQ(resultOf(app, "delete " + prefix + "0 delete-key"), "0");
    insertStored(app, 1, prefix + "later-");
    ASSERT_TRUE(storedEventually([&] { return storedRules(prefix + "0").empty(); }));

    answerPolkit(0);
    const auto lines = tell(app, "import " + backup);
    EXPECT_EQ(outcome(lines).second, "chosen") << ::testing::PrintToString(lines);
    EXPECT_TRUE(contains(lines, "alert _importFromBackupInfoAlertMessageText")) << ::testing::PrintToString(lines);
    EXPECT_FALSE(contains(lines, "alert _importFromBackupFailure")) << ::testing::PrintToString(lines);
    EXPECT_NE(askedOfPolkit().find("--action-id io.quorv.FerrowallConfiguration.importFromBackup"), std::string::npos)
        << askedOfPolkit();
    EXPECT_TRUE(storedEventually([&] { return everyStoredRule() == before; }))
        << ::testing::PrintToString(everyStoredRule()) << "\n" << ::testing::PrintToString(before);
    EXPECT_TRUE(patiently([&] {
        const auto rules = list(app);
        return contains(rules, "rule " + prefix + "0 ") && !contains(rules, "rule " + prefix + "later-");
    }));
}

// The lock, closed from the toolbar and opened from the Rule menu, each with polkit's grant: the daemon
// keeps the state; while it is closed the Delete key deletes nothing, and opening it needs the right again
// (refused, it stays closed).
TEST_F(RulesWindowAgainstTheDaemon, TheLockKeepsRulesFromChangeInTheDaemonAndOpensOnlyWithTheRight)
{
    auto fwd = startDaemon();
    PipedProgram app({client});
    ASSERT_TRUE(ready(app));
    const std::string prefix = "/usr/bin/e2e-lock-";
    insertStored(app, 2, prefix);
    ASSERT_FALSE(HasFatalFailure());
    const QString editing = QStringLiteral("AllowRuleAndProfileEditing");

    answerPolkit(0);
    EXPECT_EQ(resultOf(app, "lock toolbar"), "locked");
    EXPECT_TRUE(storedEventually([&] { return storedPreference(editing) == false; }));
    EXPECT_EQ(resultOf(app, "delete " + prefix + "0 delete-key"), "1") << "still listed";

    answerPolkit(1);
    EXPECT_EQ(resultOf(app, "lock menu"), "locked");
    answerPolkit(0);
    EXPECT_EQ(resultOf(app, "lock menu"), "open");
    EXPECT_TRUE(storedEventually([&] { return storedPreference(editing) == true; }));
    EXPECT_EQ(storedRules(prefix + "0").size(), 1u) << "nothing was deleted while the lock was closed";
    const std::string right = "--action-id io.quorv.FerrowallConfiguration.toggleRuleEditingEnabled";
    const std::string asked = askedOfPolkit();
    size_t times = 0;
    for (size_t at = asked.find(right); at != std::string::npos; at = asked.find(right, at + 1))
        ++times;
    EXPECT_EQ(times, 3u) << "asked to close, and twice to open: " << asked;

    // Open again, the Delete key deletes.
    EXPECT_EQ(resultOf(app, "delete " + prefix + "0 delete-key"), "0");
    EXPECT_TRUE(storedEventually([&] { return storedRules(prefix + "0").empty(); })) << ::testing::PrintToString(storedRules(prefix));
}

// The toolbar's search field, typed into, narrows the table to the rules that match.
TEST_F(RulesWindowAgainstTheDaemon, TheSearchFieldNarrowsTheTableToTheMatchingRule)
{
    auto fwd = startDaemon();
    PipedProgram app({client});
    ASSERT_TRUE(ready(app));
    const std::string prefix = "/usr/bin/e2e-search-";
    insertStored(app, 3, prefix);
    ASSERT_FALSE(HasFatalFailure());
    EXPECT_EQ(resultOf(app, "search e2e-search-1"), prefix + "1");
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
