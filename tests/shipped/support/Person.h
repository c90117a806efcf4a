#pragma once
// What a person does with the programs, in the suite's words: finds a window, walks its menu bar, opens a
// context menu with the mouse, answers an alert, types with the keyboard. Menus and controls are found by
// role and title through the accessibility bus; the mouse and the keyboard are the desktop's devices. Each
// step answers whether it could be done and, when not, says why in `why` (what the program showed instead).

#include "AtspiClient.h"
#include "Desktop.h"

#include <string>
#include <vector>

namespace fwshipped {

class Person {
public:
    explicit Person(Desktop& desktop) : m_desktop(desktop) {}

    // A top-level window of the application whose role and name are given ("" any name), once it shows.
    static Element window(const Element& app, const std::string& role, const std::string& name, double seconds = 20);
    // The top-level windows of the application that show now.
    static std::vector<Element> windows(const Element& app);
    // The first showing top-level window of the application that holds a control of that role and name.
    static Element windowWith(const Element& app, const std::string& role, const std::string& name, double seconds = 20);
    // A showing element below `from` of that role and name, once it is there.
    static Element control(const Element& from, const std::string& role, const std::string& name, double seconds = 20);

    // Chooses an item of the window's menu bar: `path` names the menu, then the item (and the items of
    // submenus): {"File", "New Rule…"}. Through the accessibility bus, as a screen reader does.
    static bool chooseFromMenuBar(const Element& window, const std::vector<std::string>& path, std::string* why);
    // The menu bar's menus and their items as the bus reads them ("File: New Rule… (Ctrl+N), ..."), for checks
    // and messages; empty when the window has no menu bar on the bus.
    static std::vector<std::string> menuBarTitles(const Element& window);

    // Opens the element's context menu with a right click on it and chooses the item named `item`.
    bool chooseFromContextMenu(const Element& target, const std::string& item, std::string* why);
    // The items of the menu that shows now in the application (a pop-up or context menu), by name.
    static std::vector<std::string> openMenuItems(const Element& app);
    // Presses the item of the menu that shows now in the application.
    static bool chooseFromOpenMenu(const Element& app, const std::string& item, std::string* why);

    // A click with the mouse in the middle of the element (the window's own place when the element is a window).
    void click(const Element& element, int button = 1);
    void doubleClick(const Element& element);
    // Rests the mouse over the middle of the element (what shows only under the pointer then shows).
    void hover(const Element& element);
    // Makes the window key as a person does: a click on its title bar.
    void clickTitleBar(const Element& window);
    // Closes the window with its title bar's close button (which the bus does not show).
    void clickCloseButton(const Element& window);

    // Keys typed on the person's keyboard (see Desktop::key).
    void key(const std::string& combination) { m_desktop.key(combination); }
    void type(const std::string& text) { m_desktop.type(text); }

    // The element that has the keyboard focus in the application now (empty when none says so).
    static Element focused(const Element& app);

    // The text of an alert window: its labels and texts joined, for checks and messages.
    static std::string alertText(const Element& alert);

private:
    Desktop& m_desktop;
};

} // namespace fwshipped
