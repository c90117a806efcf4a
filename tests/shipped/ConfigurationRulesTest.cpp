// The rules of the configuration app as a person makes and changes them: the rule sheet from the toolbar and
// the menu bar with each destination type, a port and a protocol by name; edit, duplicate, disable and delete
// by key, menu and context menu; cut, copy and paste; Refresh; the View toggles; the lock without a polkit
// agent. Each workflow checks what the daemon stored, what the next connection does and what the window
// shows.

#include "ConfigurationWorkflow.h"

#include <algorithm>

namespace fwshipped {
namespace {

class ConfigurationRules : public ConfigurationWorkflow {};

TEST_F(ConfigurationRules, ANewRuleFromTheToolbarIsStoredAndDecidesTheNextConnection)
{
    const int port = product().listen();
    ASSERT_NO_FATAL_FAILURE(makeRule({"Deny", "", "IP Addresses", product().address(), std::to_string(port), ""},
                                     NewRuleRoute::ToolbarPress));
    ASSERT_TRUE(product().eventuallyStored([&](const auto& rules) { return hasRule(rules, port, "deny"); })) << storedText();
    const std::vector<StoredRule> rules = product().storedRules();
    const auto found = std::find_if(rules.begin(), rules.end(), [&](const StoredRule& r) { return r.firstPort == port; });
    ASSERT_NE(found, rules.end());
    const StoredRule stored = *found;
    EXPECT_EQ(stored.process, "") << "a rule of any process";
    EXPECT_NE(stored.destination.find(product().address()), std::string::npos) << stored.text();
    // The next connection is refused at once, without an alert.
    EXPECT_NE(product().connect(port).find("connect ERR"), std::string::npos);
    EXPECT_EQ(product().accepted(port), 0);
    // The window lists the rule as a sentence.
    const Element cell = ruleCell("port " + std::to_string(port));
    ASSERT_TRUE(cell) << tableText();
    EXPECT_NE(cell.name().find("Deny outgoing connections to port " + std::to_string(port) + " of " + product().address()),
              std::string::npos)
        << cell.name();
}

TEST_F(ConfigurationRules, ANewRuleFromTheMenuBar)
{
    const int port = product().listen();
    std::string why;
    ASSERT_TRUE(Person::chooseFromMenuBar(rulesWindow(), {"File", "New Rule…"}, &why)) << why;
    const Element sheet = ruleSheet();
    ASSERT_TRUE(sheet) << "File > New Rule… opened no sheet";
    ASSERT_NO_FATAL_FAILURE(fillRuleSheet(sheet, {"Allow", "", "IP Addresses", product().address(), std::to_string(port), ""}));
    ASSERT_NO_FATAL_FAILURE(confirmRuleSheet(sheet));
    ASSERT_TRUE(product().eventuallyStored([&](const auto& rules) { return hasRule(rules, port, "allow"); })) << storedText();
    EXPECT_EQ(product().connect(port), "connect OK");
    EXPECT_EQ(product().accepted(port), 1);
}

// Each destination type of the sheet's pop-up, with a port: the daemon stores the type the person chose.
TEST_F(ConfigurationRules, EachDestinationTypeIsStoredAsChosen)
{
    const struct {
        const char* title;
        const char* text; // for the types that take one
        int storedType;
    } cases[] = {
        {"Any Destination", "", 0},           {"Domain Names", "example.org", 3}, {"Host Names", "www.example.org", 2},
        {"IP Addresses", "192.0.2.7", 1},     {"Local Network", "", 4},           {"Multicast", "", 7},
        {"Bonjour", "", 11},                  {"Broadcast", "", 10},              {"DNS Servers", "", 12},
    };
    int port = 41000;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.title);
        ++port;
        ASSERT_NO_FATAL_FAILURE(makeRule({"Deny", "", c.title, c.text, std::to_string(port), ""}));
        EXPECT_TRUE(product().eventuallyStored([&](const auto& rules) {
            return std::any_of(rules.begin(), rules.end(), [&](const StoredRule& r) {
                return r.firstPort == port && r.destinationType == c.storedType &&
                       (std::string(c.text).empty() || r.destination.find(c.text) != std::string::npos);
            });
        })) << storedText();
    }
}

// A protocol typed by its name, as /etc/protocols names it: typed into the field and OK clicked, as a person
// does. Where the app refuses the name, its alert is read and the app, which may no longer answer, is ended.
TEST_F(ConfigurationRules, AProtocolIsTakenByItsName)
{
    const int port = product().listen();
    ASSERT_NO_FATAL_FAILURE(focusRulesWindow());
    person().key("ctrl+n");
    const Element sheet = ruleSheet();
    ASSERT_TRUE(sheet);
    ASSERT_NO_FATAL_FAILURE(fillRuleSheet(sheet, {"Deny", "", "IP Addresses", product().address(), std::to_string(port), ""}));
    const Element protocol = Person::control(sheet, "text", "Protocol:");
    ASSERT_TRUE(protocol);
    person().click(protocol);
    ASSERT_TRUE(AtspiClient::waitUntil([&] { return protocol.has("focused"); }, 10));
    person().key("ctrl+a");
    person().type("tcp");
    // What follows is read from the window manager and the daemon: an app caught in its alerts answers no
    // accessibility client.
    const size_t windowsBefore = desktop().managedWindowTitles().size();
    person().click(Person::control(sheet, "push button", "OK"));
    bool stored = false;
    size_t windowsNow = windowsBefore;
    AtspiClient::waitUntil([&] {
        const auto rules = product().storedRules();
        stored = std::any_of(rules.begin(), rules.end(), [&](const StoredRule& r) { return r.firstPort == port; });
        windowsNow = desktop().managedWindowTitles().size();
        return stored || windowsNow > windowsBefore;
    }, 15);
    if (!stored) {
        keepPicture("refused");
        // Alerts that pass the focus to each other leave the app unable to answer: it is ended as a person ends
        // it, and the desktop goes on.
        session().endConfigurationApp();
        FAIL() << "the rule was not stored; " << (windowsNow - windowsBefore)
               << " window(s) opened over the sheet (the refusal's alerts, in the picture)";
    }
    ASSERT_TRUE(product().eventuallyStored([&](const auto& rules) {
        return std::any_of(rules.begin(), rules.end(), [&](const StoredRule& r) { return r.firstPort == port && r.protocol == 6; });
    })) << storedText();
    EXPECT_NE(product().connect(port).find("connect ERR"), std::string::npos);
    const Element cell = ruleCell("port " + std::to_string(port));
    ASSERT_TRUE(cell) << tableText();
    EXPECT_EQ(cell.name().find("<6>"), std::string::npos) << "the protocol reads by its number: " << cell.name();
    EXPECT_NE(cell.name().find("TCP"), std::string::npos) << cell.name();
}

// Editing: a double click opens the rule in the sheet; Allow instead of Deny lets the next connection through.
TEST_F(ConfigurationRules, EditingARuleByADoubleClickChangesWhatTheNextConnectionDoes)
{
    const int port = makeDenyRule();
    ASSERT_NE(product().connect(port).find("connect ERR"), std::string::npos);
    const Element cell = ruleCell("port " + std::to_string(port));
    ASSERT_TRUE(cell) << tableText();
    person().doubleClick(cell);
    const Element sheet = ruleSheet();
    ASSERT_TRUE(sheet) << "a double click opened no sheet";
    ASSERT_NO_FATAL_FAILURE(fillRuleSheet(sheet, {"Allow", "", "", "", "", ""}));
    ASSERT_NO_FATAL_FAILURE(confirmRuleSheet(sheet));
    ASSERT_TRUE(product().eventuallyStored([&](const auto& rules) { return hasRule(rules, port, "allow"); })) << storedText();
    EXPECT_EQ(product().connect(port), "connect OK");
}

TEST_F(ConfigurationRules, EditingARuleFromTheMenuBar)
{
    const int port = makeDenyRule();
    ASSERT_NO_FATAL_FAILURE(selectRule(ruleCell("port " + std::to_string(port))));
    std::string why;
    ASSERT_TRUE(Person::chooseFromMenuBar(rulesWindow(), {"Rule", "Edit Rule…"}, &why)) << why;
    const Element sheet = ruleSheet();
    ASSERT_TRUE(sheet);
    ASSERT_NO_FATAL_FAILURE(fillRuleSheet(sheet, {"Allow", "", "", "", "", ""}));
    ASSERT_NO_FATAL_FAILURE(confirmRuleSheet(sheet));
    ASSERT_TRUE(product().eventuallyStored([&](const auto& rules) { return hasRule(rules, port, "allow"); })) << storedText();
}

// Duplicate, from the menu bar and from the row's context menu: a second rule, stored.
TEST_F(ConfigurationRules, DuplicatingARuleStoresASecondOne)
{
    for (const bool fromMenuBar : {false, true}) {
        SCOPED_TRACE(fromMenuBar ? "menu bar" : "context menu");
        const int port = makeDenyRule();
        const Element cell = ruleCell("port " + std::to_string(port));
        ASSERT_NO_FATAL_FAILURE(selectRule(cell));
        std::string why;
        if (fromMenuBar)
            ASSERT_TRUE(Person::chooseFromMenuBar(rulesWindow(), {"Rule", "Duplicate"}, &why)) << why;
        else
            ASSERT_TRUE(person().chooseFromContextMenu(cell, "Duplicate", &why)) << why;
        // The copy opens in the sheet, to be changed before it is kept.
        const Element sheet = ruleSheet();
        ASSERT_TRUE(sheet) << "Duplicate opened no sheet";
        ASSERT_NO_FATAL_FAILURE(confirmRuleSheet(sheet));
        EXPECT_TRUE(product().eventuallyStored([&](const auto& rules) { return hasRule(rules, port, "deny", 2); }))
            << storedText();
        EXPECT_TRUE(AtspiClient::waitUntil([&] { return rowsWith("port " + std::to_string(port)).size() == 2; }))
            << tableText();
    }
}

// The Active check box: unticked, the rule is stored disabled and the next connection is asked about again.
TEST_F(ConfigurationRules, DisablingARuleByItsCheckBox)
{
    const int port = makeDenyRule();
    const Element table = rulesTable();
    const std::vector<int> rows = rowsWith("port " + std::to_string(port));
    ASSERT_EQ(rows.size(), 1u) << tableText();
    Element box;
    for (int c = 0; c < table.columnCount() && !box; ++c)
        if (table.cell(rows[0], c).role() == "check box")
            box = table.cell(rows[0], c);
    ASSERT_TRUE(box) << table.describe(40);
    EXPECT_NE(box.name(), "Button") << "the Active check box reads as what it does";
    ASSERT_TRUE(box.has("checked"));
    ASSERT_TRUE(box.toggle() || box.press());
    ASSERT_TRUE(product().eventuallyStored([&](const auto& rules) {
        return std::any_of(rules.begin(), rules.end(), [&](const StoredRule& r) { return r.firstPort == port && r.disabled; });
    })) << storedText();
    EXPECT_FALSE(box.has("checked"));
    // Nothing decides the connection now: it waits for the agent's alert.
    auto connection = product().startConnection(port);
    const Element alert = AtspiClient::waitFor([&] {
        const Element agent = session().agentApp(1);
        return agent ? Person::window(agent, "dialog", "", 1) : Element();
    });
    EXPECT_TRUE(alert) << "the disabled rule still decided: " << product().finished(connection, 1);
    if (alert)
        Person::control(alert, "push button", "Deny").press();
    EXPECT_NE(product().finished(connection).find("connect ERR"), std::string::npos);
}

// Delete by the Delete key, from the menu bar and from the context menu: the rule is gone from the store and
// the next connection is no longer refused by it.
TEST_F(ConfigurationRules, DeletingARule)
{
    for (const std::string route : {"key", "menu bar", "context menu"}) {
        SCOPED_TRACE(route);
        const int port = makeDenyRule();
        const Element cell = ruleCell("port " + std::to_string(port));
        ASSERT_NO_FATAL_FAILURE(selectRule(cell));
        std::string why;
        if (route == "key") {
            ASSERT_NO_FATAL_FAILURE(focusRulesWindow());
            ASSERT_NO_FATAL_FAILURE(selectRule(cell));
            person().key("Delete");
        } else if (route == "menu bar") {
            ASSERT_TRUE(Person::chooseFromMenuBar(rulesWindow(), {"Edit", "Delete"}, &why)) << why;
        } else {
            ASSERT_TRUE(person().chooseFromContextMenu(cell, "Delete", &why)) << why;
        }
        // A question may come first; the person confirms it.
        if (const Element ask = Person::windowWith(app(), "push button", "Delete", 2))
            Person::control(ask, "push button", "Delete").press();
        EXPECT_TRUE(product().eventuallyStored([&](const auto& rules) { return rulesFor(rules, port) == 0; })) << storedText();
        EXPECT_TRUE(AtspiClient::waitUntil([&] { return rowsWith("port " + std::to_string(port)).empty(); })) << tableText();
    }
}

// Cut, copy and paste with the keyboard: a copy pasted is a second stored rule; a cut rule is gone until pasted.
TEST_F(ConfigurationRules, CutCopyAndPasteOfRules)
{
    const int port = makeDenyRule();
    const std::string text = "port " + std::to_string(port);
    ASSERT_NO_FATAL_FAILURE(focusRulesWindow());
    ASSERT_NO_FATAL_FAILURE(selectRule(ruleCell(text)));
    person().key("ctrl+c");
    person().key("ctrl+v");
    EXPECT_TRUE(product().eventuallyStored([&](const auto& rules) { return hasRule(rules, port, "deny", 2); })) << storedText();
    ASSERT_TRUE(AtspiClient::waitUntil([&] { return rowsWith(text).size() == 2; })) << tableText();
    ASSERT_NO_FATAL_FAILURE(selectRule(ruleCell(text)));
    person().key("ctrl+x");
    EXPECT_TRUE(product().eventuallyStored([&](const auto& rules) { return hasRule(rules, port, "deny", 1); })) << storedText();
    person().key("ctrl+v");
    EXPECT_TRUE(product().eventuallyStored([&](const auto& rules) { return hasRule(rules, port, "deny", 2); })) << storedText();
    EXPECT_NE(product().connect(port).find("connect ERR"), std::string::npos);
}

// A program moved to another folder of the command search path: its rule is repaired from the row's context
// menu, and the daemon stores the new path.
TEST_F(ConfigurationRules, RepairPathFindsAMovedProgram)
{
    const std::string program = "repair-me";
    const int port = product().listen();
    auto connection = product().startConnection(port, program);
    const Element alert = AtspiClient::waitFor([&] {
        const Element agent = session().agentApp(0.2);
        return agent ? Person::window(agent, "dialog", program + " — Ferrowall", 0.2) : Element();
    }, 30);
    ASSERT_TRUE(alert) << "no alert for " << program;
    Person::control(alert, "radio button", "Any connection", 5).toggle();
    Person::control(alert, "radio button", "Forever", 5).toggle();
    ASSERT_TRUE(Person::control(alert, "push button", "Allow", 5).press());
    ASSERT_EQ(product().finished(connection), "connect OK");
    const std::string path = product().probe(program);
    ASSERT_TRUE(product().eventuallyStored([&](const auto& rules) {
        return std::any_of(rules.begin(), rules.end(), [&](const StoredRule& r) { return r.process == path; });
    })) << storedText();
    const std::string moved = product().root() + "/usr/local/bin/" + program;
    ASSERT_EQ(::rename(path.c_str(), moved.c_str()), 0);
    // The row of the program's rule: the rule cell beside its name.
    const Element ruleOfProgram = AtspiClient::waitFor([&] {
        const Element table = rulesTable();
        for (int r = 0; r < table.rowCount(); ++r)
            if (table.cell(r, 1).name() == program)
                return table.cell(r, table.columnCount() - 1);
        return Element();
    });
    ASSERT_TRUE(ruleOfProgram) << tableText();
    // Chosen alone with a click, as a person chooses the row before its context menu.
    person().click(ruleOfProgram);
    ASSERT_TRUE(AtspiClient::waitUntil([&] { return ruleOfProgram.has("selected"); }, 10));
    std::string why;
    ASSERT_TRUE(person().chooseFromContextMenu(ruleOfProgram, "Repair Path", &why)) << why;
    EXPECT_TRUE(product().eventuallyStored([&](const auto& rules) {
        return std::any_of(rules.begin(), rules.end(), [&](const StoredRule& r) { return r.process == moved; });
    })) << storedText();
    ::rename(moved.c_str(), path.c_str());
}

// View > Refresh reads the rules again: the table still lists what the daemon holds.
TEST_F(ConfigurationRules, RefreshListsTheStoredRules)
{
    const int port = makeDenyRule();
    std::string why;
    ASSERT_TRUE(Person::chooseFromMenuBar(rulesWindow(), {"View", "Refresh"}, &why)) << why;
    EXPECT_TRUE(AtspiClient::waitUntil([&] { return rowsWith("port " + std::to_string(port)).size() == 1; })) << tableText();
}

// The View menu's toggles hide and show the sidebar, the info pane and the toolbar.
TEST_F(ConfigurationRules, TheViewTogglesHideAndShowThePanes)
{
    const struct {
        const char* item;
        const char* role;    // what goes and comes back
        const char* name;
    } cases[] = {{"Hide Sidebar", "tree", ""}, {"Show or Hide Toolbar", "push button", "New Rule"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.item);
        const auto shows = [&] { return bool(rulesWindow().findIf([&](const Element& e) {
                                      return e.role() == c.role && (!*c.name || e.name() == c.name) && e.has("showing");
                                  })); };
        ASSERT_TRUE(shows()) << rulesWindow().describe(80);
        std::string why;
        ASSERT_TRUE(Person::chooseFromMenuBar(rulesWindow(), {"View", c.item}, &why)) << why;
        EXPECT_TRUE(AtspiClient::waitUntil([&] { return !shows(); }, 10));
        // The item's title now offers the way back.
        const std::string back = std::string(c.item) == "Hide Sidebar" ? "Show Sidebar" : c.item;
        ASSERT_TRUE(Person::chooseFromMenuBar(rulesWindow(), {"View", back}, &why)) << why;
        EXPECT_TRUE(AtspiClient::waitUntil(shows, 10));
    }
}

// Prevent Changes where no polkit agent runs: the person is told that nobody can be asked, and the lock stays.
TEST_F(ConfigurationRules, TheLockWithoutAPolkitAgentTellsThePerson)
{
    const Element lock = Person::control(rulesWindow(), "push button", "Prevent Changes");
    ASSERT_TRUE(lock) << rulesWindow().describe(80);
    const size_t before = Person::windows(app()).size();
    ASSERT_TRUE(lock.press());
    const bool told = AtspiClient::waitUntil([&] { return Person::windows(app()).size() > before; }, 10);
    std::string shown;
    for (const Element& w : Person::windows(app()))
        if (!(w == rulesWindow()))
            shown += Person::alertText(w) + "\n";
    EXPECT_TRUE(told) << "the lock was pressed and nothing was shown";
    EXPECT_NE(shown.find("polkit"), std::string::npos) << shown;
    // Rules can still be made: nothing was locked.
    EXPECT_TRUE(Person::control(rulesWindow(), "push button", "Prevent Changes", 5));
}

} // namespace
} // namespace fwshipped
