// The rules window and its sheet of the configuration app without a mouse, as a keyboard-only person and a
// screen reader's user work: Tab reaches every control, the sheet is filled with the keyboard, the menu bar is
// read and used through the accessibility bus and opened from the keyboard, a focus request makes the window
// key.

#include "ConfigurationWorkflow.h"

#include <algorithm>
#include <set>

namespace fwshipped {
namespace {

class ConfigurationKeyboard : public ConfigurationWorkflow {};

// Tab alone, from the window's first control, reaches every part of the window, then comes back; in the
// toolbar's row (one stop), the arrows reach each of its buttons.
TEST_F(ConfigurationKeyboard, TabReachesEveryControlOfTheRulesWindow)
{
    ASSERT_NO_FATAL_FAILURE(focusRulesWindow());
    // Round once: until the focus comes back to where the walk's first key put it. Elements, not labels,
    // are compared: several texts read alike.
    std::vector<std::string> reached;
    std::set<std::string> seen;
    Element first;
    Element last;
    Element toolbarItem;
    std::vector<bool> searchFields;
    for (int i = 0; i < 30; ++i) {
        person().key("Tab");
        Element now;
        AtspiClient::waitUntil([&] {
            now = Person::focused(app());
            return now && !(now == last);
        }, 2);
        if (!now)
            continue;
        if (first && now == first)
            break;
        if (!first)
            first = now;
        last = now;
        reached.push_back(now.label());
        seen.insert(now.label());
        searchFields.push_back(now.role() == "text" && now.isEditableText() && now.name() == "Search");
        if (now.role() == "push button" && now.parent().role() == "tool bar")
            toolbarItem = now;
    }
    std::string order;
    for (const std::string& r : reached)
        order += r + " → ";
    ASSERT_TRUE(toolbarItem) << "the toolbar was never reached: " << order;
    // Within the row: the arrows, from its first item to its last.
    person().key("Tab");
    for (int i = 0; i < 30 && !(Person::focused(app()) == toolbarItem); ++i) {
        person().key("Tab");
        AtspiClient::waitUntil([&] { return Person::focused(app()) == toolbarItem; }, 1);
    }
    ASSERT_TRUE(Person::focused(app()) == toolbarItem) << order;
    // An arrow that moves nothing ends a way: the row's end.
    const auto arrow = [&](const std::string& key) {
        const Element before = Person::focused(app());
        person().key(key);
        return AtspiClient::waitUntil([&] { return !(Person::focused(app()) == before); }, 1);
    };
    for (int i = 0; i < 8 && arrow("Left"); ++i) {
    }
    std::string row;
    for (int i = 0; i < 8; ++i) {
        if (const Element f = Person::focused(app())) {
            seen.insert(f.label());
            row += f.label() + " → ";
        }
        if (!arrow("Right"))
            break;
    }
    for (const char* expected : {"push button 'New Rule'", "push button 'Prevent Changes'", "push button 'Hide Disabled'"})
        EXPECT_TRUE(seen.count(expected)) << expected << " never had the focus; Tab went: " << order << "; the arrows: " << row;
    EXPECT_TRUE(std::any_of(seen.begin(), seen.end(), [](const std::string& s) { return s.rfind("tree", 0) == 0 || s.rfind("table cell", 0) == 0; }))
        << "the sidebar was never reached: " << order;
    EXPECT_TRUE(std::any_of(seen.begin(), seen.end(), [](const std::string& s) { return s.rfind("table", 0) == 0; }))
        << "the rules table was never reached: " << order;
    // The toolbar's search field, named by its placeholder.
    EXPECT_TRUE(std::any_of(searchFields.begin(), searchFields.end(), [](bool b) { return b; }))
        << "the search field was never reached, or reads without its name: " << order << "; the arrows: " << row;
}

// In the rule sheet, Tab and Shift+Tab reach the process, the action, the direction, the destination, the port,
// the protocol, Cancel and OK; Space chooses, arrows move within the radio groups; Return confirms.
TEST_F(ConfigurationKeyboard, TheRuleSheetIsFilledWithTheKeyboardOnly)
{
    const int port = product().listen();
    ASSERT_NO_FATAL_FAILURE(focusRulesWindow());
    person().key("ctrl+n");
    const Element sheet = ruleSheet();
    ASSERT_TRUE(sheet) << "Ctrl+N opened no sheet";
    std::set<std::string> seen;
    std::string order;
    for (int i = 0; i < 14; ++i) {
        person().key("Tab");
        std::string now;
        AtspiClient::waitUntil([&] {
            const Element f = Person::focused(app());
            now = f ? f.label() : "";
            return !now.empty();
        }, 2);
        order += now + " → ";
        seen.insert(now);
    }
    for (const char* expected : {"push button 'Process'", "radio button 'Allow'", "radio button 'Outgoing'",
                                 "combo box 'Connections to:'", "text 'Port:'", "text 'Protocol:'", "push button 'Cancel'",
                                 "push button 'OK'"}) {
        const bool reached = seen.count(expected) || (std::string(expected) == "radio button 'Allow'" && seen.count("radio button 'Deny'")) ||
                             (std::string(expected) == "radio button 'Outgoing'" && seen.count("radio button 'Incoming'"));
        EXPECT_TRUE(reached) << expected << " never had the focus; Tab went: " << order;
    }
    // The port typed where Tab leads to it, then Return: the sheet's default button.
    const Element portField = Person::control(sheet, "text", "Port:");
    for (int i = 0; i < 14 && !portField.has("focused"); ++i) {
        person().key("Tab");
        AtspiClient::waitUntil([&] { return portField.has("focused"); }, 1);
    }
    ASSERT_TRUE(portField.has("focused"));
    person().key("ctrl+a");
    person().type(std::to_string(port));
    person().key("Return");
    EXPECT_TRUE(product().eventuallyStored([&](const auto& rules) {
        return std::any_of(rules.begin(), rules.end(), [&](const StoredRule& r) { return r.firstPort == port; });
    })) << storedText();
}

// The menu bar on the accessibility bus: menus of items with their key hints; an item pressed does its command.
TEST_F(ConfigurationKeyboard, TheMenuBarIsReadAndUsedThroughTheAccessibilityBus)
{
    const std::vector<std::string> titles = Person::menuBarTitles(rulesWindow());
    const std::vector<std::string> expected{"Ferrowall Configuration", "File", "Edit", "Rule", "View", "Window", "Help"};
    EXPECT_EQ(titles, expected) << rulesWindow().describe(40);
    std::string why;
    ASSERT_TRUE(Person::chooseFromMenuBar(rulesWindow(), {"Window", "Networks"}, &why)) << why;
    const Element networks = Person::window(app(), "frame", "Networks", 10);
    EXPECT_TRUE(networks) << "Window > Networks showed no networks window";
    if (networks)
        person().key("ctrl+w");
}

// F10 and Alt with a menu's mnemonic open the menu bar from the keyboard.
TEST_F(ConfigurationKeyboard, TheKeyboardOpensTheMenuBar)
{
    ASSERT_NO_FATAL_FAILURE(focusRulesWindow());
    for (const char* key : {"F10", "alt+f"}) {
        SCOPED_TRACE(key);
        person().key(key);
        EXPECT_TRUE(AtspiClient::waitUntil([&] { return !Person::openMenuItems(app()).empty(); }, 5))
            << key << " opened no menu";
        person().key("Escape");
        person().key("Escape");
        AtspiClient::waitUntil([&] { return Person::openMenuItems(app()).empty(); }, 5);
    }
}

// A focus request through the bus (as a screen reader moves to a window) makes the window key: its commands
// that need the key window are enabled.
TEST_F(ConfigurationKeyboard, AFocusRequestMakesTheRulesWindowKey)
{
    ASSERT_NO_FATAL_FAILURE(focusRulesWindow());
    person().key("ctrl+comma");
    // Which window is key, the window manager tells (it gives the keyboard to it).
    std::string other;
    ASSERT_TRUE(AtspiClient::waitUntil([&] {
        other = desktop().activeWindowTitle();
        return !other.empty() && other != kConfigurationApp;
    })) << "Ctrl+, made no other window key";
    const Element preferences = Person::window(app(), "frame", other, 5);
    ASSERT_TRUE(rulesWindow().grabFocus());
    EXPECT_TRUE(AtspiClient::waitUntil([&] { return desktop().activeWindowTitle() == kConfigurationApp; }, 10))
        << "the focus request left the rules window behind; active: " << desktop().activeWindowTitle();

    const Element newRule = Person::control(rulesWindow(), "push button", "New Rule");
    EXPECT_TRUE(AtspiClient::waitUntil([&] { return newRule.has("enabled"); }, 5)) << newRule.describe(2);
    if (preferences)
        m_person.clickCloseButton(preferences);
}

} // namespace
} // namespace fwshipped
