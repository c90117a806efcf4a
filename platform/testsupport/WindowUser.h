#pragma once
// Window tests that act as a person: find a control in a window's view tree by its role and title, click,
// drag and type through the route of window-system input, open the menu bar's menus and choose their items,
// and read back what the views drew.
//
// Input goes in as the window system's: Qt input events handed to the Qt window (QWindowSystemInterface, as
// a platform plugin delivers them), so they pass the window host, the menus' key gate and the programs'
// input protection like a person's. Keys and clicks come from a keyboard and a pointer of the test's own
// (KeyboardDeviceScope and PointerDeviceScope name them, as the X server names real ones), so they count as
// a person's. After each action the main run loop runs
// one pass, which hands the queued events to the application.
//
// Clicks in one spot within the double-click interval of the process clock count up as a person's do: a
// test that means two separate clicks on one control advances the virtual clock between them.

#include "appkit/DrawingRecord.h"
#include "appkit/ToolbarItem.h"
#include "appkit/View.h"
#include "appkit/Window.h"

#include <QImage>
#include <QKeySequence>
#include <QString>
#include <QStringList>
#include <functional>
#include <vector>

class QAction;
class QMenu;
class QMenuBar;
class QWidget;

namespace fwtest {

// What a control is, as a person tells it.
enum class Role {
    Button,           // a push or image button (titled, else named by its tool tip or image; image-only ones
                      // by tool tip or image)
    CheckBox,
    RadioButton,
    PopUpButton,      // titled by its selected item
    TextField,        // editable; titled by its placeholder, else its text
    Label,            // a text field that is not editable; titled by its text
    SearchField,      // titled by its placeholder, else its text
    SegmentedControl, // titled by any of its segments' labels
    Table,            // a table or outline view (any title matches)
    Slider,
};

QString roleName(Role role);

// The title a view shows for `role`, or nullopt when the view is not of that role.
std::optional<QString> titleForRole(const NS::View& view, Role role);

// The keyboard the tests type on, as the window system names it.
inline const QString kTestKeyboardName = QStringLiteral("Ferrowall test keyboard");
inline const QString kTestPointerName = QStringLiteral("Ferrowall test pointer");

class WindowUser {
public:
    explicit WindowUser(NS::Ref<NS::Window> window);

    const NS::Ref<NS::Window>& window() const { return m_window; }

    // --- finding ---
    // The shown views of `role` with `title` (an empty title matches every one), in the view tree's order.
    std::vector<NS::Ref<NS::View>> findAll(Role role, const QString& title = {}) const;
    // The one such view; nil (and a test failure naming what is there) when there is none.
    NS::Ref<NS::View> find(Role role, const QString& title = {}) const;
    // Titles of the shown views of `role`, for messages.
    QStringList titles(Role role) const;

    // --- mouse ---
    // A click in the middle of the view's visible part (`count` clicks in a row: a double click is 2).
    void click(const NS::Ref<NS::View>& view, int count = 1, Qt::KeyboardModifiers modifiers = {});
    void rightClick(const NS::Ref<NS::View>& view);
    // A click at a point of the window's base space (y up from the bottom of the frame).
    void clickAt(NS::Point base, int count = 1, Qt::KeyboardModifiers modifiers = {}, Qt::MouseButton button = Qt::LeftButton);
    // Moves the pointer to a point (base space) with no button down, as a person's hand over the window.
    void hover(NS::Point base);
    // Presses at `from`, moves to `to` in a few steps and releases there (base space).
    void drag(NS::Point from, NS::Point to, Qt::KeyboardModifiers modifiers = {});
    // The same with the button held still for `seconds` of the virtual clock before the move (a press that
    // arms a drag, as a proxy icon's does).
    void dragAfterHolding(NS::Point from, NS::Point to, double seconds);
    // Touchpad gestures at a point (base space), as the window system hands them over: a pinch of two
    // fingers (its begin, one step of `magnification`, its end) and a smart zoom (a double tap).
    void pinch(NS::Point base, double magnification);
    void smartMagnify(NS::Point base);
    // Finds and clicks a control.
    void click(Role role, const QString& title) { click(find(role, title)); }
    // The middle of a row of a table or outline view (base space), to click or right-click.
    NS::Point middleOfRow(const NS::Ref<NS::View>& table, long row) const;
    // Right-clicks at a point and chooses the item of that title from the context menu that opens, as a
    // person does; answers whether a menu opened with an enabled item of that title (the menu is closed
    // either way).
    bool chooseFromContextMenu(NS::Point base, const QString& itemTitle);
    // Clicks a control that pops up a menu (a menu button) and chooses the item of that title from it, the
    // same way.
    bool chooseFromMenuOf(const NS::Ref<NS::View>& view, const QString& itemTitle);
    // The same through submenus: {"Edit", "Select All"} opens Edit in the menu and chooses Select All in it.
    bool chooseFromMenuOf(const NS::Ref<NS::View>& view, const QStringList& path);
    // Clicks at a point (base space) where a part of a control pops up a menu (a search field's magnifier),
    // and chooses from it the same way.
    bool chooseFromMenuAt(NS::Point base, const QString& itemTitle);

    // --- keyboard ---
    // Types the text, one key (press and release) per character.
    void type(const QString& text);
    // Presses a key with modifiers, e.g. press(Qt::Key_A, Qt::ControlModifier) or press(QKeySequence("Ctrl+W")).
    void press(Qt::Key key, Qt::KeyboardModifiers modifiers = {});
    void press(const QKeySequence& keys);
    // Holds exactly these modifier keys down from now on: presses the ones newly held and releases the
    // others (holdModifiers({}) lets all go).
    void holdModifiers(Qt::KeyboardModifiers modifiers);

    // --- the menu bar ---
    // The window's menu bar (nil when it shows none).
    QMenuBar* menuBar() const;
    // Clicks the menu bar's title; answers the menu that opened (nil, with a failure, when none did).
    QMenu* openMenu(const QString& title);
    // Clicks an item of an open menu by its text (the text before a key hint); answers whether the menu
    // had an enabled item of that title.
    bool chooseMenuItem(QMenu* menu, const QString& title);
    // Opens the submenus of `path` but its last title one by one from `menu`, and chooses the last.
    bool chooseMenuPath(QMenu* menu, const QStringList& path);
    // Closes the open menus with Esc, as a person does, until the window has the keyboard again.
    void closeMenus();
    // openMenu and chooseMenuItem in one (the menus closed after).
    bool chooseMenuItem(const QString& menuTitle, const QString& itemTitle);
    // The items of a menu as shown: "Title\tKey hint" (hint only when there is one), "-" for a separator.
    static QStringList menuItemTexts(const QMenu* menu);

    // --- the toolbar ---
    // The items the window's toolbar shows (spaces and separators left out), in their order.
    std::vector<NS::Ref<NS::ToolbarItem>> toolbarItems() const;
    // What a person tells each shown item by: its label, else its tool tip.
    QStringList toolbarItemTitles() const;
    // The shown item of that title; nil (and a test failure naming what is there) when there is none.
    NS::Ref<NS::ToolbarItem> toolbarItem(const QString& title) const;
    // Clicks a shown item: its view when it has one, else the middle of its image and label.
    void click(const NS::Ref<NS::ToolbarItem>& item, Qt::KeyboardModifiers modifiers = {});
    // Rests the pointer at a point (base space) and answers the tool tip that shows (empty: none).
    QString toolTipAt(NS::Point base) const;
    // The middle of a shown toolbar item (base space).
    NS::Point middleOf(const NS::Ref<NS::ToolbarItem>& item) const;

    // --- what was drawn ---
    // Draws the whole window again and answers what each view drew into it.
    std::vector<NS::DrawnItem> drawn() const;
    // The strings drawn by `view` and the views inside it (nil: the whole window), in drawing order.
    QStringList drawnStrings(const NS::Ref<NS::View>& view = nullptr) const;
    // The names of the images drawn by `view` and the views inside it (nil: the whole window).
    QStringList drawnImages(const NS::Ref<NS::View>& view = nullptr) const;
    // The window as it shows on screen (its menu bar included).
    QImage image() const;
    bool writePNG(const QString& path) const;

    // Runs one pass of the main run loop (performs, queued events), without waiting.
    static void settle();

private:
    QWidget* host() const;
    QPointF widgetPoint(NS::Point base) const;
    bool chooseFromMenuOpenedBy(const std::function<void()>& open, const QStringList& path, const char* what);
    void gesture(NS::Point base, int type, double value);
    // Moves to an item of an open menu and clicks it.
    void clickMenuItem(QMenu* menu, QAction* action);
    NS::Point middleOf(const NS::Ref<NS::View>& view) const;
    void mouse(QWidget* target, QPointF local, Qt::MouseButtons state, Qt::MouseButton button, int type,
               Qt::KeyboardModifiers modifiers);
    void key(int type, int qtKey, Qt::KeyboardModifiers modifiers, const QString& text);
    void keyClick(int qtKey, Qt::KeyboardModifiers modifiers, const QString& text);

    NS::Ref<NS::Window> m_window;
    bool m_multipleClick = false; // the presses after the first of a multiple click
    Qt::KeyboardModifiers m_heldModifiers;
};

} // namespace fwtest
