#include "appkit/StatusBar.h"

#include "appkit/StatusItem.h"

#include <QGuiApplication>
#include <QPalette>
#include <algorithm>

namespace NS {

NS_DEFINE_CLASS_NAMED(StatusBar, "NSStatusBar", 0)

Ref<StatusBar> StatusBar::systemStatusBar()
{
    static const Ref<StatusBar> bar = make<StatusBar>();
    return bar;
}

bool StatusBar::usesDarkAppearance()
{
    // Without a GUI application there is no desktop to ask: the light appearance.
    if (!qobject_cast<QGuiApplication*>(QCoreApplication::instance()))
        return false;
    return QGuiApplication::palette().color(QPalette::Window).lightness() < 128;
}

QColor StatusBar::panelTextColor() { return usesDarkAppearance() ? QColor(Qt::white) : QColor(Qt::black); }

Ref<StatusItem> StatusBar::statusItemWithLength(double length)
{
    auto item = make<StatusItem>(length);
    item->setStatusBar(this);
    m_items.push_back(item);
    item->update();
    return item;
}

void StatusBar::removeStatusItem(const Ref<StatusItem>& item)
{
    auto it = std::find(m_items.begin(), m_items.end(), item);
    if (it == m_items.end())
        return;
    item->setVisible(false);
    item->setStatusBar(nullptr);
    m_items.erase(it);
}

} // namespace NS
