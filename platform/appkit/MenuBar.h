#pragma once
// The menu bar of a program's titled windows (private to the AppKit layer): the application's main menu as
// a QMenuBar, a child of the window's Qt widget under the title bar (Qt's native global menu bar where the
// desktop offers one). Each menu is built from the same Menu objects that serve the key equivalents when it
// opens, validated then (Menu::update: enabled items and the titles and states that validation sets), and a
// chosen item is performed as a key equivalent is. Key equivalents are shown as Linux menus show them
// ("Ctrl+Q") and are never Qt shortcuts: keys reach the application first, through its input protection,
// which judges the keys and clicks in an open menu as well (QtApplication.h).

#include "appkit/Menu.h"

#include <QHash>
#include <QMenuBar>

namespace NS {
class Event;
class Window;
}

namespace NS::detail {

class MenuBar final : public QMenuBar {
public:
    MenuBar(Window* window, QWidget* parent);
    ~MenuBar() override;
    // Shows the menus of `mainMenu`'s items (those with a submenu); rebuilt only when their titles changed.
    void setMainMenu(const Ref<Menu>& mainMenu);
    // The height the bar takes in the window (0 when the desktop shows the menus elsewhere).
    int heightInWindow() const;
    // F10 opens the first menu, Alt with a menu's mnemonic (the first letter of its title) that menu, as in
    // Qt and GNOME programs; answers whether the key opened one.
    bool openMenuForKey(const Event& event);
    // A closed menu of a menu bar read by assistive software: built when it never was, and validated, so
    // its items, their enabled states and check marks are current without opening it.
    static void prepareForReading(QMenu* qmenu);

private:
    void fill(const Ref<Menu>& menu, QMenu* qmenu);
    void build(const Ref<Menu>& menu, QMenu* qmenu);
    void perform(QAction* action);

    Window* m_window;
    Weak<Menu> m_mainMenu;
    QStringList m_titles;
    QHash<QMenu*, Weak<Menu>> m_menus; // the Menu of each QMenu it made
};

} // namespace NS::detail
