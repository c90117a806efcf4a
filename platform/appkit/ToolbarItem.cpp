#include "appkit/ToolbarItem.h"

#include "appkit/Application.h"
#include "appkit/Toolbar.h"
#include "appkit/View.h"

namespace NS {

NS_DEFINE_CLASS_NAMED(ToolbarItem, "NSToolbarItem", 0)

ToolbarItem::ToolbarItem(const QString& identifier) : m_identifier(identifier)
{
    if (identifier == ToolbarSeparatorItemIdentifier || identifier == ToolbarSpaceItemIdentifier ||
        identifier == ToolbarFlexibleSpaceItemIdentifier)
        m_paletteLabel = identifier == ToolbarSeparatorItemIdentifier ? QStringLiteral("Separator")
                         : identifier == ToolbarSpaceItemIdentifier   ? QStringLiteral("Space")
                                                                      : QStringLiteral("Flexible Space");
}

bool ToolbarItem::isSpace() const
{
    return m_identifier == ToolbarSeparatorItemIdentifier || m_identifier == ToolbarSpaceItemIdentifier ||
           m_identifier == ToolbarFlexibleSpaceItemIdentifier;
}

void ToolbarItem::setLabel(const QString& s)
{
    if (s == m_label)
        return;
    m_label = s;
    changed();
}

void ToolbarItem::setImage(const Ref<Image>& image)
{
    if (image == m_image)
        return;
    m_image = image;
    changed();
}

void ToolbarItem::setEnabled(bool on)
{
    if (on == m_enabled)
        return;
    m_enabled = on;
    changed();
}

void ToolbarItem::setView(const Ref<View>& view)
{
    m_view = view;
    if (view && m_minSize == Size{0, 0})
        m_minSize = m_maxSize = view->frame().size;
    changed();
}

void ToolbarItem::validate()
{
    if (m_view || m_action.isEmpty() || isSpace())
        return;
    auto app = Application::sharedApplicationIfExists();
    const ObjectRef handler = app ? app->targetForAction(m_action, target(), nullptr) : nullptr;
    bool enabled = handler != nullptr;
    if (auto* t = dynamic_cast<ActionTarget*>(handler.get())) {
        if (auto answer = t->validateToolbarItem(this))
            enabled = *answer;
        else if (auto general = t->validateUserInterfaceItem(this))
            enabled = *general;
    }
    setEnabled(enabled);
}

void ToolbarItem::changed()
{
    if (m_toolbar)
        m_toolbar->itemsChanged();
}

ObjectRef ToolbarItem::copy() const
{
    auto c = make<ToolbarItem>(m_identifier);
    c->m_label = m_label;
    c->m_paletteLabel = m_paletteLabel;
    c->m_toolTip = m_toolTip;
    c->m_action = m_action;
    c->m_tag = m_tag;
    c->m_image = m_image;
    c->m_view = m_view;
    c->m_target = m_target;
    c->m_enabled = m_enabled;
    c->m_minSize = m_minSize;
    c->m_maxSize = m_maxSize;
    c->m_priority = m_priority;
    return c;
}

} // namespace NS
