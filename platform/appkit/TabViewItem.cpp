#include "appkit/TabViewItem.h"

#include "appkit/TabView.h"

namespace NS {

NS_DEFINE_CLASS_NAMED(TabViewItem, "NSTabViewItem", 0)

void TabViewItem::setLabel(const QString& label)
{
    m_label = label;
    if (m_tabView)
        m_tabView->setNeedsDisplay(true);
}

void TabViewItem::setView(const Ref<View>& view)
{
    const bool shown = m_tabView && m_tabView->selectedTabViewItem().get() == this;
    if (shown && m_view)
        m_view->removeFromSuperview();
    m_view = view;
    if (shown && view) {
        view->setFrame(m_tabView->contentRect());
        m_tabView->addSubview(view);
    }
}

} // namespace NS
