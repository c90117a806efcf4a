#pragma once
// Menu items: a title, an action sent through the responder chain (or to a target), a key equivalent with
// its modifier mask, a tag, a state mark, a represented object, a submenu, and the enabled / hidden /
// separator / indentation flags. Items are validated by their menu (Menu::update) when it opens or looks for
// a key equivalent.
//
// An item with a view is shown as that view in place of its title, image, state and key equivalent: the view
// draws the item (at its frame's height; a width-sizable view takes the menu's width, else its own width
// widens the menu) and gets the mouse-downs, drags and mouse-ups that fall on it while the item is enabled.
// Choosing such an item is up to its view: a click on it does not close the menu.

#include "appkit/Responder.h"
#include "foundation/Object.h"

#include <QString>
#include <QVariant>
#include <cstdint>

namespace NS {

class Image;
class Menu;
class View;

// Control and menu-item states.
using ControlStateValue = long;
inline constexpr ControlStateValue ControlStateValueMixed = -1;
inline constexpr ControlStateValue ControlStateValueOff = 0;
inline constexpr ControlStateValue ControlStateValueOn = 1;

class MenuItem : public Object, public ValidatedUserInterfaceItem {
    NS_OBJECT(MenuItem, Object)
public:
    MenuItem();
    MenuItem(const QString& title, const QString& action, const QString& keyEquivalent);
    static Ref<MenuItem> separatorItem();

    QString title() const { return m_title; }
    void setTitle(const QString& title) { m_title = title; }
    QString action() const override { return m_action; }
    void setAction(const QString& action) { m_action = action; }
    ObjectRef target() const { return m_target.lock(); } // not retained; nil: the responder chain
    void setTarget(const ObjectRef& target) { m_target = target; }
    long tag() const override { return m_tag; }
    void setTag(long tag) { m_tag = tag; }
    ControlStateValue state() const { return m_state; }
    void setState(ControlStateValue state) { m_state = state; }
    bool isEnabled() const { return m_enabled; }
    void setEnabled(bool on) { m_enabled = on; }
    bool isHidden() const { return m_hidden; }
    void setHidden(bool on) { m_hidden = on; }
    bool isHiddenOrHasHiddenAncestor() const;
    bool isSeparatorItem() const { return m_separator; }
    // 0...15.
    long indentationLevel() const { return m_indentation; }
    void setIndentationLevel(long level);
    QString keyEquivalent() const { return m_keyEquivalent; }
    void setKeyEquivalent(const QString& key) { m_keyEquivalent = key; }
    // Modifier bits of Event (default Command). An upper-case key equivalent also asks for Shift.
    std::uint64_t keyEquivalentModifierMask() const { return m_keyMask; }
    void setKeyEquivalentModifierMask(std::uint64_t mask) { m_keyMask = mask; }
    QVariant representedObject() const { return m_represented; }
    void setRepresentedObject(const QVariant& object) { m_represented = object; }
    Ref<Image> image() const { return m_image; }
    void setImage(const Ref<Image>& image) { m_image = image; }
    QString toolTip() const { return m_toolTip; }
    void setToolTip(const QString& tip) { m_toolTip = tip; }
    Ref<View> view() const { return m_view; }
    void setView(const Ref<View>& view) { m_view = view; }
    Ref<Menu> submenu() const { return m_submenu; }
    void setSubmenu(const Ref<Menu>& submenu);
    bool hasSubmenu() const { return bool(m_submenu); }
    Menu* menu() const { return m_menu; }
    Ref<Menu> menuRef() const;
    Menu* parentItemMenu() const { return m_menu; }

    QString description() const override;

private:
    friend class Menu;
    QString m_title, m_action, m_keyEquivalent, m_toolTip;
    Weak<Object> m_target;
    long m_tag = 0;
    ControlStateValue m_state = ControlStateValueOff;
    bool m_enabled = true, m_hidden = false, m_separator = false;
    long m_indentation = 0;
    std::uint64_t m_keyMask = 1u << 20; // Command
    QVariant m_represented;
    Ref<Image> m_image;
    Ref<View> m_view;
    Ref<Menu> m_submenu;
    Menu* m_menu = nullptr;
};

} // namespace NS
