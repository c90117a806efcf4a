#include "appkit/TabView.h"

#include "appkit/Color.h"
#include "appkit/ControlDrawing.h"
#include "appkit/Event.h"
#include "appkit/Font.h"
#include "appkit/GraphicsContext.h"
#include "appkit/Window.h"
#include "foundation/Values.h"

#include <QPainter>
#include <algorithm>

namespace NS {

NS_DEFINE_CLASS_NAMED(TabView, "NSTabView", 0)

namespace {
constexpr double TabHeight = 24;
constexpr double TabWidth = 90;
} // namespace

TabView::TabView() : TabView(Rect{{0, 0}, {300, 200}}) {}

TabView::TabView(const Rect& frame) : View(frame) {}

void TabView::setTabViewType(TabViewType t)
{
    m_type = t;
    if (auto s = selectedTabViewItem(); s && s->view())
        s->view()->setFrame(contentRect());
    setNeedsDisplay(true);
}

void TabView::insertTabViewItem(const Ref<TabViewItem>& item, long index)
{
    if (!item)
        return;
    item->m_tabView = this;
    m_items.insert(m_items.begin() + std::clamp(index, 0L, numberOfTabViewItems()), item);
    if (!selectedTabViewItem())
        selectTabViewItem(item);
    setNeedsDisplay(true);
    if (auto d = tabDelegate())
        d->tabViewDidChangeNumberOfTabViewItems(this);
}

void TabView::removeTabViewItem(const Ref<TabViewItem>& item)
{
    auto it = std::find(m_items.begin(), m_items.end(), item);
    if (it == m_items.end())
        return;
    const bool wasSelected = selectedTabViewItem() == item;
    if (wasSelected && item->view())
        item->view()->removeFromSuperview();
    item->m_tabView = nullptr;
    m_items.erase(it);
    if (wasSelected) {
        m_selected.reset();
        if (!m_items.empty())
            selectTabViewItem(m_items.front());
    }
    setNeedsDisplay(true);
    if (auto d = tabDelegate())
        d->tabViewDidChangeNumberOfTabViewItems(this);
}

long TabView::indexOfTabViewItem(const TabViewItem* item) const
{
    for (size_t i = 0; i < m_items.size(); ++i)
        if (m_items[i].get() == item)
            return long(i);
    return -1;
}

long TabView::indexOfTabViewItemWithIdentifier(const QVariant& identifier) const
{
    for (size_t i = 0; i < m_items.size(); ++i)
        if (isEqualValue(m_items[i]->identifier(), identifier))
            return long(i);
    return -1;
}

Ref<TabViewItem> TabView::tabViewItemAtIndex(long index) const
{
    return index >= 0 && index < numberOfTabViewItems() ? m_items[size_t(index)] : nullptr;
}

void TabView::selectTabViewItem(const Ref<TabViewItem>& item)
{
    if (!item || item->m_tabView != this || item == selectedTabViewItem())
        return;
    auto d = tabDelegate();
    if (d && !d->shouldSelectTabViewItem(this, item.get()).value_or(true))
        return;
    if (d)
        d->willSelectTabViewItem(this, item.get());
    if (auto old = selectedTabViewItem(); old && old->view())
        old->view()->removeFromSuperview();
    m_selected = item;
    if (item->view()) {
        item->view()->setFrame(contentRect());
        addSubview(item->view());
        if (auto first = item->initialFirstResponder.lock(); first && window())
            window()->makeFirstResponder(first);
    }
    setNeedsDisplay(true);
    if (d)
        d->didSelectTabViewItem(this, item.get());
}

void TabView::selectTabViewItemAtIndex(long index) { selectTabViewItem(tabViewItemAtIndex(index)); }

void TabView::selectTabViewItemWithIdentifier(const QVariant& identifier)
{
    selectTabViewItemAtIndex(indexOfTabViewItemWithIdentifier(identifier));
}

void TabView::selectFirstTabViewItem(const ObjectRef&) { selectTabViewItemAtIndex(0); }

void TabView::selectNextTabViewItem(const ObjectRef&)
{
    const long i = indexOfTabViewItem(selectedTabViewItem().get());
    if (i + 1 < numberOfTabViewItems())
        selectTabViewItemAtIndex(i + 1);
}

void TabView::selectPreviousTabViewItem(const ObjectRef&)
{
    const long i = indexOfTabViewItem(selectedTabViewItem().get());
    if (i > 0)
        selectTabViewItemAtIndex(i - 1);
}

Rect TabView::contentRect() const
{
    const Rect b = bounds();
    switch (m_type) {
    case TabViewType::TopTabsBezelBorder:
        return Rect{{b.origin.x + 1, b.origin.y + TabHeight}, {std::max(0.0, b.size.width - 2), std::max(0.0, b.size.height - TabHeight - 1)}};
    case TabViewType::NoTabsNoBorder:
        return b;
    default:
        return NSInsetRect(b, 1, 1);
    }
}

Rect TabView::rectOfTabAtIndex(long index) const
{
    if (!hasTabs() || index < 0 || index >= numberOfTabViewItems())
        return ZeroRect;
    const double total = TabWidth * double(m_items.size());
    const double x0 = std::max(0.0, (bounds().size.width - total) / 2);
    return Rect{{x0 + TabWidth * double(index), 0}, {TabWidth, TabHeight}};
}

Ref<TabViewItem> TabView::tabViewItemAtPoint(const Point& point) const
{
    for (long i = 0; i < numberOfTabViewItems(); ++i)
        if (NSPointInRect(point, rectOfTabAtIndex(i)))
            return m_items[size_t(i)];
    return nullptr;
}

void TabView::drawRect(const Rect& dirtyRect)
{
    (void)dirtyRect;
    if (m_type == TabViewType::NoTabsNoBorder)
        return;
    Color::gridColor()->setFill();
    NSFrameRect(hasTabs() ? Rect{{0, TabHeight / 2}, {bounds().size.width, bounds().size.height - TabHeight / 2}} : bounds());
    for (long i = 0; hasTabs() && i < numberOfTabViewItems(); ++i) {
        const Rect r = rectOfTabAtIndex(i);
        const bool selected = m_items[size_t(i)] == selectedTabViewItem();
        (selected ? Color::alternateSelectedControlColor() : Color::controlColor())->setFill();
        NSRectFill(NSInsetRect(r, 1, 2));
        const QString label = m_items[size_t(i)]->label();
        auto font = Font::systemFontOfSize(0);
        const QColor color = selected ? QColor(Qt::white) : QColor(Qt::black);
        detail::withUprightSpace(r, [&](QPainter& p, const QRectF& q) {
            detail::drawText(p, q, label, *font, color, TextAlignment::Center, LineBreakMode::TruncatingTail);
        });
    }
}

void TabView::mouseDown(const Ref<Event>& event)
{
    if (auto item = tabViewItemAtPoint(convertPointFromView(event->locationInWindow(), nullptr)))
        selectTabViewItem(item);
    else
        View::mouseDown(event);
}

void TabView::resizeSubviewsWithOldSize(const Size& oldSize)
{
    (void)oldSize;
    if (auto s = selectedTabViewItem(); s && s->view())
        s->view()->setFrame(contentRect());
}

ActionHandler TabView::actionHandler(const QString& action)
{
    if (action == u"selectFirstTabViewItem:")
        return bindAction(this, &TabView::selectFirstTabViewItem);
    if (action == u"selectNextTabViewItem:")
        return bindAction(this, &TabView::selectNextTabViewItem);
    if (action == u"selectPreviousTabViewItem:")
        return bindAction(this, &TabView::selectPreviousTabViewItem);
    return View::actionHandler(action);
}

} // namespace NS
