#pragma once
// The workflows of the configuration app: the app started once for the group from its desktop entry, its
// rules window, rules table and rule sheet as the accessibility bus shows them, and the way back to the
// plain rules window after each workflow (an open sheet cancelled, an alert answered, a menu closed).

#include "Person.h"
#include "ShippedSession.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace fwshipped {

// What a person fills in the rule sheet; unset fields stay as the sheet offers them.
struct RuleSheetEntry {
    std::string action;          // "Allow" or "Deny"
    std::string direction;       // "Outgoing" or "Incoming"
    std::string destinationType; // a title of the "Connections to:" pop-up
    std::string destination;     // the text of the destination field, for types that take one
    std::string port;
    std::string protocol;
};

// How a person asks for a new rule: the toolbar's button pressed through the accessibility bus, or Ctrl+N typed.
enum class NewRuleRoute { ToolbarPress, Key };

class ConfigurationWorkflow : public ShippedTest {
protected:
    void SetUp() override
    {
        ShippedTest::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        std::string why;
        m_app = session().configurationApp(&why);
        ASSERT_TRUE(m_app) << why;
        m_rules = Person::window(m_app, "frame", kConfigurationApp, 30);
        ASSERT_TRUE(m_rules) << "no rules window:\n" << m_app.describe(200);
        // The welcome page of the first start is read and closed, as a person does before working with rules.
        // At the app's first start it comes a moment after the rules window.
        const double wait = session().configurationStarts() == 1 && !m_welcomeSeen ? 20 : 0;
        if (const Element welcome = Person::window(m_app, "frame", "Welcome to Ferrowall", wait); welcome && welcome.has("showing")) {
            m_welcomeSeen = true;
            m_person.clickCloseButton(welcome);
            ASSERT_TRUE(AtspiClient::waitUntil([&] { return !welcome.has("showing"); }, 10))
                << "the close button left the welcome page open";
        }
    }

    void TearDown() override
    {
        ShippedTest::TearDown();
        if (m_app && session().configurationRuns())
            backToTheRulesWindow();
    }

    const Element& app() const { return m_app; }
    const Element& rulesWindow() const { return m_rules; }
    Person& person() { return m_person; }

    // The rules table of the rules window (found once: the window keeps it).
    Element rulesTable() const
    {
        if (!m_table)
            m_table = AtspiClient::waitFor([&] {
                for (const Element& t : m_rules.findAll("table"))
                    if (t.has("showing") && t.columnCount() >= 3)
                        return t;
                return Element();
            });
        return m_table;
    }

    // The rows of the rules table whose rule (its last column, a sentence) contains `text`.
    std::vector<int> rowsWith(const std::string& text) const
    {
        std::vector<int> rows;
        const Element table = rulesTable();
        const int n = table.rowCount();
        const int rule = table.columnCount() - 1;
        for (int r = 0; r < n; ++r)
            if (table.cell(r, rule).name().find(text) != std::string::npos)
                rows.push_back(r);
        return rows;
    }
    // The cell of the Rule column in the first row whose rule contains `text`, once there is one.
    Element ruleCell(const std::string& text, double seconds = 20) const
    {
        return AtspiClient::waitFor(
            [&] {
                const Element table = rulesTable();
                const std::vector<int> rows = rowsWith(text);
                return rows.empty() ? Element() : table.cell(rows.front(), table.columnCount() - 1);
            },
            seconds);
    }
    // Every row's texts, for messages.
    std::string tableText() const
    {
        std::string out;
        const Element table = rulesTable();
        for (int r = 0; r < table.rowCount(); ++r) {
            for (int c = 0; c < table.columnCount(); ++c)
                out += table.cell(r, c).name() + " | ";
            out += "\n";
        }
        return out;
    }

    // The rule sheet once it shows: the dialog of the app with an OK button and a Port field.
    Element ruleSheet(double seconds = 20) const
    {
        return AtspiClient::waitFor(
            [&] {
                for (const Element& w : Person::windows(m_app))
                    if (w.find("text", "Port:") && w.find("push button", "OK"))
                        return w;
                return Element();
            },
            seconds);
    }

    // Fills the sheet as a screen reader's user does: the choices pressed, the texts set.
    void fillRuleSheet(const Element& sheet, const RuleSheetEntry& entry)
    {
        if (!entry.action.empty()) {
            const Element choice = Person::control(sheet, "radio button", entry.action);
            ASSERT_TRUE(choice) << sheet.describe();
            if (!choice.has("checked"))
                ASSERT_TRUE(choice.toggle() || choice.press()) << choice.describe();
        }
        if (!entry.direction.empty()) {
            const Element choice = Person::control(sheet, "radio button", entry.direction);
            ASSERT_TRUE(choice) << sheet.describe();
            if (!choice.has("checked"))
                ASSERT_TRUE(choice.toggle() || choice.press()) << choice.describe();
        }
        if (!entry.destinationType.empty()) {
            const Element popUp = Person::control(sheet, "combo box", "Connections to:");
            ASSERT_TRUE(popUp) << sheet.describe();
            ASSERT_TRUE(popUp.showMenu() || popUp.press()) << popUp.describe();
            std::string why;
            ASSERT_TRUE(Person::chooseFromOpenMenu(m_app, entry.destinationType, &why)) << why;
        }
        if (!entry.destination.empty()) {
            const Element field = AtspiClient::waitFor([&] {
                return sheet.findIf([](const Element& e) {
                    return e.role() == "text" && e.name() == "Connections to:" && e.isEditableText() && e.has("showing");
                });
            });
            ASSERT_TRUE(field) << "no destination field for " << entry.destinationType << ":\n" << sheet.describe();
            ASSERT_TRUE(field.setText(entry.destination));
        }
        if (!entry.port.empty()) {
            const Element field = Person::control(sheet, "text", "Port:");
            ASSERT_TRUE(field && field.setText(entry.port)) << sheet.describe();
        }
        if (!entry.protocol.empty()) {
            const Element field = Person::control(sheet, "text", "Protocol:");
            ASSERT_TRUE(field && field.setText(entry.protocol)) << sheet.describe();
        }
    }

    // Presses OK and waits for the sheet to go; a refusal (an alert) fails with its text.
    void confirmRuleSheet(const Element& sheet)
    {
        const Element ok = Person::control(sheet, "push button", "OK");
        ASSERT_TRUE(ok && ok.press()) << sheet.describe();
        const bool closed = AtspiClient::waitUntil([&] { return !ruleSheet(0) || !sheet.has("showing"); }, 10);
        std::string alerts;
        for (const Element& w : Person::windows(m_app))
            if (w.role() == "alert" || (w.role() == "dialog" && !w.find("text", "Port:")))
                alerts += Person::alertText(w) + "\n";
        ASSERT_TRUE(closed && alerts.empty()) << "the sheet stayed; the app shows: " << alerts;
    }

    // Makes a rule through New Rule (Ctrl+N, or the toolbar's button) and the sheet.
    void makeRule(const RuleSheetEntry& entry, NewRuleRoute route = NewRuleRoute::Key)
    {
        ASSERT_NO_FATAL_FAILURE(focusRulesWindow());
        if (route == NewRuleRoute::Key) {
            desktop().key("ctrl+n");
        } else {
            const Element newRule = Person::control(m_rules, "push button", "New Rule");
            ASSERT_TRUE(newRule) << m_rules.describe(120);
            ASSERT_TRUE(AtspiClient::waitUntil([&] { return newRule.has("enabled"); }, 10)) << newRule.describe(2);
            ASSERT_TRUE(newRule.press());
        }
        const Element sheet = ruleSheet();
        ASSERT_TRUE(sheet) << "New Rule opened no sheet:\n" << m_app.describe(100);
        ASSERT_NO_FATAL_FAILURE(fillRuleSheet(sheet, entry));
        ASSERT_NO_FATAL_FAILURE(confirmRuleSheet(sheet));
    }

    // A rule of any process denying the address's port, made in the sheet and stored; answers the port.
    int makeDenyRule()
    {
        const int port = product().listen();
        makeRule({"Deny", "", "IP Addresses", product().address(), std::to_string(port), ""});
        EXPECT_TRUE(product().eventuallyStored([&](const auto& rules) { return hasRule(rules, port, "deny"); }))
            << storedText();
        return port;
    }

    static bool hasRule(const std::vector<StoredRule>& rules, int port, const std::string& action, int count = 1)
    {
        int n = 0;
        for (const StoredRule& r : rules)
            n += r.firstPort == port && r.portCount == 1 && r.action == action && !r.deleted ? 1 : 0;
        return n == count;
    }
    static int rulesFor(const std::vector<StoredRule>& rules, int port)
    {
        int n = 0;
        for (const StoredRule& r : rules)
            n += r.firstPort == port && r.portCount == 1 && !r.deleted ? 1 : 0;
        return n;
    }
    std::string storedText() const
    {
        std::string out;
        for (const StoredRule& r : product().storedRules())
            out += r.text() + "\n";
        return out;
    }

    // Selects the row of the rule as a click on its Rule cell does (through the bus).
    void selectRule(const Element& cell)
    {
        ASSERT_TRUE(cell) << tableText();
        ASSERT_TRUE(cell.press() || cell.act("Select") || cell.act("Click")) << cell.describe(3);
        ASSERT_TRUE(AtspiClient::waitUntil([&] { return cell.has("selected"); }, 10)) << cell.describe(3);
    }

    // Makes the rules window key as a person does (a click on its title bar), so that keys reach it.
    void focusRulesWindow()
    {
        m_person.clickTitleBar(m_rules);
        ASSERT_TRUE(AtspiClient::waitUntil([&] { return desktop().activeWindowTitle() == kConfigurationApp; }, 10))
            << "the rules window did not become active; active: " << desktop().activeWindowTitle();
    }

    // Closes what a workflow left open: alerts (their default or cancel button), sheets (Cancel), menus (Escape),
    // and every window but the rules window.
    void backToTheRulesWindow()
    {
        // An open menu first: it holds the keyboard and the pointer.
        for (int i = 0; i < 3 && !Person::openMenuItems(m_app).empty(); ++i) {
            desktop().key("Escape");
            AtspiClient::waitUntil([&] { return Person::openMenuItems(m_app).empty(); }, 2);
        }
        for (int round = 0; round < 5; ++round) {
            const size_t before = Person::windows(m_app).size();
            bool closedSomething = false;
            for (const Element& w : Person::windows(m_app)) {
                if (w == m_rules)
                    continue;
                for (const char* button : {"Cancel", "OK", "Don’t Delete", "Close"})
                    if (Element b = w.find("push button", button); b && b.has("showing") && b.press()) {
                        closedSomething = true;
                        break;
                    }
            }
            if (!closedSomething)
                break;
            AtspiClient::waitUntil([&] { return Person::windows(m_app).size() < before; }, 5);
        }
    }

    static inline bool m_welcomeSeen = false;
    mutable Element m_table;
    Element m_app;
    Element m_rules;
    Person m_person{ShippedSession::shared().desktop()};
};

} // namespace fwshipped
