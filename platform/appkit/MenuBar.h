#pragma once
// The menu bar of a program's titled windows (private to the AppKit layer): the application's main menu as
// a QMenuBar, a child of the window's Qt widget under the title bar (Qt's native global menu bar where the
// desktop offers one). Each menu is built from the same Menu objects that serve the key equivalents when it
// opens, validated then (Menu::update: enabled items and the titles and states that validation sets), and a
// chosen item is performed as a key equivalent is. Key equivalents are shown as Linux menus show them
// ("Ctrl+Q") and are never Qt shortcuts: keys reach the application first, through its input protection;
// keys in an open menu pass the same gate as in pop-up menus.

#include "appkit/Menu.h"

#include <QMenuBar>

namespace NS {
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

private:
    void fill(const Ref<Menu>& menu, QMenu* qmenu);
    void perform(QAction* action);

    Window* m_window;
    Weak<Menu> m_mainMenu;
    QStringList m_titles;
    std::unique_ptr<QObject> m_keyGate;
};

} // namespace NS::detail
