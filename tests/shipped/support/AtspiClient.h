#pragma once
// The suite reads and drives the programs as assistive software does: over the accessibility bus of the
// desktop's session (AT-SPI, through libatspi), from outside the programs' processes. An element is a
// reference to one accessible object of a program; reads and actions are D-Bus calls answered by the
// program's accessibility bridge, never a call into the program. Nothing is cached on this side: every read
// asks the program again, so a wait that polls sees what the program tells now.
//
// No GLib or Qt type shows here: the test sources include Qt, whose keywords clash with GLib's headers.

#include <functional>
#include <string>
#include <vector>

struct _AtspiAccessible;

namespace fwshipped {

struct Extents {
    int x = 0, y = 0, width = 0, height = 0;
    bool empty() const { return width <= 0 || height <= 0; }
};

class Element {
public:
    Element() = default;
    // Takes over one reference of `object` (nil: no element).
    explicit Element(_AtspiAccessible* object);
    Element(const Element& other);
    Element& operator=(const Element& other);
    ~Element();

    explicit operator bool() const { return m_object != nullptr; }
    bool operator==(const Element& other) const;

    // Empty (or "invalid") once the program has let the element go.
    std::string name() const;
    // AT-SPI's name of the role: "push button", "check box", "menu item", "dialog", "table cell", ...
    std::string role() const;
    std::string description() const;
    // Whether the element's state set holds the state, by AT-SPI's name ("focused", "checked", "enabled",
    // "showing", "active", "selected", "sensitive", "editable", "expanded", "default", ...).
    bool has(const std::string& state) const;
    std::vector<std::string> states() const;

    std::vector<Element> children() const;
    Element parent() const;
    // The application element the element belongs to.
    Element application() const;
    int processId() const;

    // --- actions ---
    std::vector<std::string> actions() const;
    // Does the action of that name (case does not matter); false when the element offers none such or the
    // program refused.
    bool act(const std::string& action) const;
    bool press() const { return act("Press"); }
    bool toggle() const { return act("Toggle"); }
    bool showMenu() const { return act("ShowMenu"); }
    // The component's focus request (as a screen reader moves the focus).
    bool grabFocus() const;

    // --- text and values ---
    // The Text interface's whole text; "" without one.
    std::string text() const;
    bool isEditableText() const;
    // Replaces the text of an editable text, as a client sets it.
    bool setText(const std::string& text) const;
    double value() const;
    // The element's place on the screen (the nested display's coordinates).
    Extents extents() const;

    // --- tables ---
    int rowCount() const;
    int columnCount() const;
    Element cell(int row, int column) const;
    std::string columnHeader(int column) const;
    std::vector<int> selectedRows() const;

    // --- finding ---
    // Every element below this one, depth first (this one not included). `limit` bounds the walk.
    std::vector<Element> descendants(size_t limit = 4000) const;
    // The first element below this one of that role whose name is `name` ("" matches any name).
    Element find(const std::string& role, const std::string& name = {}) const;
    std::vector<Element> findAll(const std::string& role, const std::string& name = {}) const;
    Element findIf(const std::function<bool(const Element&)>& match) const;

    // One line per element ("  role 'name' [states] {actions} desc='...'"), indented by depth, for failure
    // messages.
    std::string describe(size_t limit = 600) const;
    // "role 'name'" for messages.
    std::string label() const;

    _AtspiAccessible* object() const { return m_object; }

private:
    _AtspiAccessible* m_object = nullptr;
};

// The client of the session's accessibility bus. One per test process; made once the session's bus and
// display are in the environment (DBUS_SESSION_BUS_ADDRESS, DISPLAY).
class AtspiClient {
public:
    static void initialize();

    // The applications registered on the bus now.
    static std::vector<Element> applications();
    // The application of that name (as the programs name themselves from their bundles) once it is there;
    // an empty element after `seconds`.
    static Element application(const std::string& name, double seconds = 30);
    // The application of that process once it is there.
    static Element applicationOfProcess(int pid, double seconds = 30);

    // Runs the client's event loop and asks `done` again until it answers true or `seconds` passed; answers
    // its last answer. Events the client listens for are taken in between.
    static bool waitUntil(const std::function<bool()>& done, double seconds = 20);

    // An element that `find` answers once it is there (`seconds` bound); empty otherwise.
    static Element waitFor(const std::function<Element()>& find, double seconds = 20);

    // The pop-up windows (menus, lists) that told the client they show and still show.
    static std::vector<Element> shownPopups();

    // The elements that had a focus event since the last call, as "role 'name'" (AT-SPI's
    // object:state-changed:focused with a true detail).
    static std::vector<std::string> takeFocusEvents();
    // The same, as the elements themselves.
    static std::vector<Element> takeFocusedElements();
    // Runs the client's event loop until a focus event came (answers its element) or `seconds` passed (an
    // empty element).
    static Element nextFocus(double seconds);
};

} // namespace fwshipped
