#pragma once
// Menus: an ordered list of items with validation through the responder chain, key equivalents, and
// pop-up display through QMenu. When the scripted responder is installed (tests), a pop-up is recorded and
// the test's answer picks the item instead of a person.
//
// Validation (update): with autoenablesItems (the default) an item with an action is enabled when a target
// answers the action (its own target, else the responder chain through Application::targetForAction) and that
// target's validateMenuItem, or else validateUserInterfaceItem, does not refuse it; an item without an action
// is enabled only when it has a submenu. Without autoenablesItems the items keep their own enabled flag.

#include "appkit/Geometry.h"
#include "appkit/MenuItem.h"

#include <QKeySequence>
#include <QString>
#include <functional>
#include <optional>
#include <vector>

class QMenu;

namespace NS {

class Event;
class Font;
class View;

class MenuDelegate {
public:
    virtual ~MenuDelegate() = default;
    virtual void menuNeedsUpdate(Menu* menu) { (void)menu; }
    virtual void menuWillOpen(Menu* menu) { (void)menu; }
    virtual void menuDidClose(Menu* menu) { (void)menu; }
};

class Menu : public Object {
    NS_OBJECT(Menu, Object)
public:
    Menu();
    explicit Menu(const QString& title);

    QString title() const { return m_title; }
    void setTitle(const QString& title) { m_title = title; }
    Menu* supermenu() const { return m_supermenu; }
    Ref<Font> font() const { return m_font; }
    void setFont(const Ref<Font>& font) { m_font = font; }
    double minimumWidth() const { return m_minimumWidth; }
    void setMinimumWidth(double w) { m_minimumWidth = w; }
    bool autoenablesItems() const { return m_autoenables; }
    void setAutoenablesItems(bool on) { m_autoenables = on; }
    // A pop-up button's menu: items without an action count as enabled (the button handles the choice).
    bool isOwnedByPopUpButton() const { return m_popUpOwned; }
    void setOwnedByPopUpButton(bool on) { m_popUpOwned = on; }
    Ref<MenuDelegate> delegate() const { return m_delegate.lock(); }
    void setDelegate(const Ref<MenuDelegate>& d) { m_delegate = d; }

    // --- items ---
    const std::vector<Ref<MenuItem>>& itemArray() const { return m_items; }
    long numberOfItems() const { return long(m_items.size()); }
    void addItem(const Ref<MenuItem>& item);
    void insertItem(const Ref<MenuItem>& item, long index); // index clamped to [0, count]
    Ref<MenuItem> addItemWithTitle(const QString& title, const QString& action, const QString& keyEquivalent);
    Ref<MenuItem> insertItemWithTitle(const QString& title, const QString& action, const QString& keyEquivalent, long index);
    void removeItem(const Ref<MenuItem>& item);
    void removeItemAtIndex(long index); // out of range: ignored
    void removeAllItems();
    Ref<MenuItem> itemAtIndex(long index) const; // nil out of range
    Ref<MenuItem> itemWithTitle(const QString& title) const;
    Ref<MenuItem> itemWithTag(long tag) const;
    long indexOfItem(const MenuItem* item) const; // -1 when absent
    long indexOfItemWithTitle(const QString& title) const;
    long indexOfItemWithTag(long tag) const;
    long indexOfItemWithRepresentedObject(const QVariant& object) const;
    long indexOfItemWithSubmenu(const Menu* submenu) const;
    void setSubmenu(const Ref<Menu>& submenu, const Ref<MenuItem>& item) { if (item) item->setSubmenu(submenu); }

    // --- validation and actions ---
    void update();
    // Whether the item would be enabled now (the validation rules above, without changing the item).
    bool validateItem(MenuItem* item) const;
    // Finds an enabled item (also in submenus) whose key equivalent and modifiers match a key-down and
    // performs it. Answers whether one did.
    bool performKeyEquivalent(const Ref<Event>& event);
    // Sends the item's action (validating first); answers whether it was sent.
    bool performActionForItemAtIndex(long index);
    // Whether a key-down matches an item's key equivalent and mask.
    static bool keyEquivalentMatches(const MenuItem& item, const Event& event);

    // --- display ---
    // Pops the menu up with `item` (nil: the top-left corner of the menu) at `location` in `view`'s coordinates
    // (screen coordinates when view is nil), waits for the choice and sends the chosen item's action. Answers
    // whether an item was chosen.
    bool popUpMenuPositioningItem(const Ref<MenuItem>& item, const Point& location, View* view);
    static void popUpContextMenu(const Ref<Menu>& menu, const Ref<Event>& event, View* view);
    // What the pop-up chose (kept after it closes): the chosen item or nil.
    Ref<MenuItem> highlightedItem() const { return m_highlighted.lock(); }
    // An item's key equivalent as the keys typed here (Command is Ctrl, Control is Super/Meta, Option is Alt;
    // an upper-case letter adds Shift): empty when it has none or no key types it.
    static QKeySequence keyEquivalentSequence(const MenuItem& item);
    // The same as a menu shows it ("Ctrl+Shift+N", "Ctrl+Backspace").
    static QString keyEquivalentHint(const MenuItem& item);
    // A QMenu mirroring the menu (titles, states, enabled, key equivalents, submenus, separators).
    QMenu* makeQMenu(QWidget* parent) const;
    // Shows the menu (scripted, or a QMenu at `screenPoint`) and answers the chosen item without performing
    // it; nil when nothing was chosen. Pop-up buttons use this to handle the choice themselves.
    Ref<MenuItem> chooseItemByPopUp(const Point& screenPoint, const Ref<MenuItem>& positioned, View* view)
    {
        return runPopUp(screenPoint, positioned, view);
    }

    QString description() const override;

private:
    friend class MenuItem;
    // Runs the pop-up: scripted, or a QMenu at a screen point. Nil when nothing was chosen.
    Ref<MenuItem> runPopUp(const Point& screenPoint, const Ref<MenuItem>& positioned, View* view);
    QString m_title;
    std::vector<Ref<MenuItem>> m_items;
    Menu* m_supermenu = nullptr;
    Ref<Font> m_font;
    double m_minimumWidth = 0;
    bool m_autoenables = true;
    bool m_popUpOwned = false;
    Weak<MenuDelegate> m_delegate;
    Weak<MenuItem> m_highlighted;
};

} // namespace NS
