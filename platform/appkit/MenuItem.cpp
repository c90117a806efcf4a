#include "appkit/MenuItem.h"

#include "appkit/Image.h"
#include "appkit/Menu.h"

#include <algorithm>

namespace NS {

NS_DEFINE_CLASS_NAMED(MenuItem, "NSMenuItem", 0)

MenuItem::MenuItem() = default;

MenuItem::MenuItem(const QString& title, const QString& action, const QString& keyEquivalent)
    : m_title(title), m_action(action), m_keyEquivalent(keyEquivalent)
{
}

Ref<MenuItem> MenuItem::separatorItem()
{
    auto item = make<MenuItem>();
    item->m_separator = true;
    item->m_enabled = false;
    return item;
}

bool MenuItem::isHiddenOrHasHiddenAncestor() const
{
    if (m_hidden)
        return true;
    for (Menu* m = m_menu; m; m = m->supermenu()) {
        Menu* parent = m->supermenu();
        if (!parent)
            break;
        const long i = parent->indexOfItemWithSubmenu(m);
        if (i >= 0 && parent->itemAtIndex(i)->isHidden())
            return true;
    }
    return false;
}

void MenuItem::setIndentationLevel(long level) { m_indentation = std::clamp(level, 0L, 15L); }

void MenuItem::setSubmenu(const Ref<Menu>& submenu)
{
    if (m_submenu)
        m_submenu->m_supermenu = nullptr;
    m_submenu = submenu;
    if (m_submenu)
        m_submenu->m_supermenu = m_menu;
}


Ref<Menu> MenuItem::menuRef() const
{
    return m_menu ? std::static_pointer_cast<Menu>(m_menu->weak_from_this().lock()) : nullptr;
}

QString MenuItem::description() const
{
    if (m_separator)
        return QStringLiteral("<NSMenuItem: %1 separator>").arg(quintptr(this), 0, 16);
    return QStringLiteral("<NSMenuItem: 0x%1 %2, ke='%3'>").arg(quintptr(this), 0, 16).arg(m_title, m_keyEquivalent);
}

} // namespace NS
