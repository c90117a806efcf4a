#include "Person.h"

namespace fwshipped {

namespace {

bool isTopLevel(const std::string& role)
{
    return role == "frame" || role == "dialog" || role == "window" || role == "alert" || role == "file chooser";
}

bool isMenuItem(const std::string& role)
{
    return role == "menu item" || role == "check menu item" || role == "radio menu item" || role == "menu";
}

} // namespace

std::vector<Element> Person::windows(const Element& app)
{
    std::vector<Element> out;
    for (const Element& w : app.children())
        if (isTopLevel(w.role()) && w.has("showing"))
            out.push_back(w);
    return out;
}

Element Person::window(const Element& app, const std::string& role, const std::string& name, double seconds)
{
    return AtspiClient::waitFor(
        [&] {
            for (const Element& w : windows(app))
                if (w.role() == role && (name.empty() || w.name() == name))
                    return w;
            // A window under a sheet does not show to the bus; it is still the person's window.
            for (const Element& w : app.children())
                if (w.role() == role && !name.empty() && w.name() == name && w.has("visible"))
                    return w;
            return Element();
        },
        seconds);
}

Element Person::windowWith(const Element& app, const std::string& role, const std::string& name, double seconds)
{
    return AtspiClient::waitFor(
        [&] {
            for (const Element& w : windows(app))
                if (Element c = w.findIf([&](const Element& e) {
                        return e.role() == role && e.name() == name && e.has("showing");
                    }))
                    return w;
            return Element();
        },
        seconds);
}

Element Person::control(const Element& from, const std::string& role, const std::string& name, double seconds)
{
    return AtspiClient::waitFor(
        [&] {
            return from.findIf([&](const Element& e) {
                return e.role() == role && (name.empty() || e.name() == name) && e.has("showing");
            });
        },
        seconds);
}

std::vector<std::string> Person::menuBarTitles(const Element& window)
{
    std::vector<std::string> out;
    const Element bar = window.find("menu bar");
    if (!bar)
        return out;
    for (const Element& menu : bar.children())
        out.push_back(menu.name());
    return out;
}

bool Person::chooseFromMenuBar(const Element& window, const std::vector<std::string>& path, std::string* why)
{
    const Element bar = window.find("menu bar");
    if (!bar) {
        *why = "the window '" + window.name() + "' has no menu bar on the accessibility bus:\n" + window.describe(60);
        return false;
    }
    Element level = bar;
    for (size_t i = 0; i < path.size(); ++i) {
        const std::string& title = path[i];
        Element item = AtspiClient::waitFor(
            [&] {
                return level.findIf([&](const Element& e) { return isMenuItem(e.role()) && e.name() == title; });
            },
            10);
        if (!item) {
            *why = "no menu item '" + title + "' in:\n" + level.describe(80);
            return false;
        }
        if (i + 1 < path.size()) {
            // A menu opens with its title's press; its items are then below it.
            if (!item.press() && !item.showMenu() && !item.act("Open")) {
                *why = "the menu '" + title + "' does not open: " + item.describe(5);
                return false;
            }
            level = item;
            continue;
        }
        if (!item.has("enabled")) {
            *why = "the menu item '" + title + "' is disabled";
            return false;
        }
        if (!item.press() && !item.act("Click") && !item.act("Activate")) {
            *why = "the menu item '" + title + "' cannot be pressed: " + item.describe(3);
            return false;
        }
    }
    return true;
}

namespace {

// The application's showing windows and the pop-ups of its process that told they show.
std::vector<Element> menuHolders(const Element& app)
{
    std::vector<Element> out;
    for (const Element& w : app.children())
        if (w.has("showing"))
            out.push_back(w);
    const int pid = app.processId();
    for (const Element& p : AtspiClient::shownPopups())
        if (p.processId() == pid)
            out.push_back(p);
    return out;
}

} // namespace

std::vector<std::string> Person::openMenuItems(const Element& app)
{
    std::vector<std::string> out;
    for (const Element& w : menuHolders(app)) {
        if (isMenuItem(w.role()) && w.role() != "menu" && !w.name().empty())
            out.push_back(w.name());
        for (const Element& e : w.descendants(400))
            if (isMenuItem(e.role()) && e.has("showing") && !e.name().empty())
                out.push_back(e.name());
    }
    return out;
}

bool Person::chooseFromOpenMenu(const Element& app, const std::string& item, std::string* why)
{
    const Element found = AtspiClient::waitFor(
        [&] {
            for (const Element& w : menuHolders(app))
                if (Element e = w.findIf([&](const Element& c) {
                        return (isMenuItem(c.role()) || c.role() == "list item") && c.name() == item && c.has("showing");
                    }))
                    return e;
            return Element();
        },
        10);
    if (!found) {
        std::string items;
        for (const std::string& name : openMenuItems(app))
            items += "'" + name + "' ";
        *why = "no open menu holds '" + item + "'; the open menus hold: " + items;
        return false;
    }
    if (!found.has("enabled")) {
        *why = "the menu item '" + item + "' is disabled";
        return false;
    }
    if (!found.press() && !found.act("Click")) {
        *why = "the menu item '" + item + "' cannot be pressed: " + found.describe(3);
        return false;
    }
    return true;
}

bool Person::chooseFromContextMenu(const Element& target, const std::string& item, std::string* why)
{
    click(target, 3);
    return chooseFromOpenMenu(target.application(), item, why);
}

void Person::click(const Element& element, int button)
{
    const Extents e = element.extents();
    m_desktop.click(e.x + e.width / 2, e.y + e.height / 2, button);
}

void Person::hover(const Element& element)
{
    const Extents e = element.extents();
    m_desktop.movePointer(e.x + e.width / 2, e.y + e.height / 2);
}

void Person::doubleClick(const Element& element)
{
    const Extents e = element.extents();
    m_desktop.doubleClick(e.x + e.width / 2, e.y + e.height / 2);
}

void Person::clickCloseButton(const Element& window)
{
    const Extents e = window.extents();
    // The close button is the first of the title bar's buttons, at its left end.
    m_desktop.click(e.x + 13, e.y + 8);
}

void Person::clickTitleBar(const Element& window)
{
    const Extents e = window.extents();
    // The programs draw their windows' title bars themselves, at the top of the window.
    m_desktop.click(e.x + e.width / 2, e.y + 8);
}

Element Person::focused(const Element& app)
{
    for (const Element& w : windows(app))
        if (Element f = w.findIf([](const Element& e) { return e.has("focused"); }))
            return f;
    return {};
}

std::string Person::alertText(const Element& alert)
{
    std::string out = alert.name() + " | " + alert.description();
    for (const Element& e : alert.descendants(200)) {
        const std::string role = e.role();
        if (role == "label" || role == "text" || role == "static") {
            const std::string t = e.text().empty() ? e.name() : e.text();
            if (!t.empty())
                out += " | " + t;
        }
    }
    return out;
}

} // namespace fwshipped
