#include "appkit/TableHeaderView.h"

#include "appkit/Application.h"
#include "appkit/Color.h"
#include "appkit/Event.h"
#include "appkit/GraphicsContext.h"
#include "appkit/TableView.h"
#include "foundation/Clock.h"
#include "foundation/Date.h"
#include "foundation/RunLoop.h"

#include <cmath>

namespace NS {

NS_DEFINE_CLASS_NAMED(TableHeaderView, "NSTableHeaderView", 0)

TableHeaderView::TableHeaderView() : TableHeaderView(Rect{{0, 0}, {100, 23}}) {}

TableHeaderView::TableHeaderView(const Rect& frame) : View(frame) {}

Rect TableHeaderView::headerRectOfColumn(long column) const
{
    if (!m_table)
        return ZeroRect;
    const Rect c = m_table->rectOfColumn(column);
    return Rect{{c.origin.x, 0}, {c.size.width, bounds().size.height}};
}

long TableHeaderView::columnAtPoint(const Point& point) const
{
    return m_table ? m_table->columnAtPoint(Point{point.x, 0}) : -1;
}

void TableHeaderView::drawRect(const Rect& dirtyRect)
{
    Color::headerColor()->setFill();
    NSRectFill(dirtyRect);
    if (!m_table)
        return;
    const auto& columns = m_table->tableColumns();
    const auto sorts = m_table->sortDescriptors();
    for (long i = 0; i < long(columns.size()); ++i) {
        const auto& col = columns[size_t(i)];
        const Rect r = headerRectOfColumn(i);
        if (col->isHidden() || r.size.width <= 0 || !NSIntersectsRect(r, dirtyRect) || !col->headerCell())
            continue;
        col->headerCell()->setControlView(this);
        col->headerCell()->drawWithFrame(r, this);
        auto header = std::dynamic_pointer_cast<TableHeaderCell>(col->headerCell());
        if (header && !sorts.empty() && col->sortDescriptorPrototype() && sorts.front()->key() == col->sortDescriptorPrototype()->key())
            header->drawSortIndicatorWithFrame(r, this, sorts.front()->ascending(), 0);
    }
    Color::gridColor()->setFill();
    NSRectFill(Rect{{dirtyRect.origin.x, bounds().size.height - 1}, {dirtyRect.size.width, 1}});
}

long TableHeaderView::resizableColumnAtPoint(const Point& point) const
{
    if (!m_table)
        return -1;
    for (long i = 0; i < m_table->numberOfColumns(); ++i) {
        const auto& c = m_table->tableColumns()[size_t(i)];
        const Rect r = headerRectOfColumn(i);
        if (!c->isHidden() && (c->resizingMask() & TableColumnUserResizingMask) && std::abs(point.x - NSMaxX(r)) <= 3)
            return i;
    }
    return -1;
}

void TableHeaderView::mouseDown(const Ref<Event>& event)
{
    auto keep = self();
    const Point p = convertPointFromView(event->locationInWindow(), nullptr);
    if (const long resizing = resizableColumnAtPoint(p); resizing >= 0) {
        // Dragging a header's right edge resizes its column (within its minimum and maximum width).
        auto column = m_table->tableColumns()[size_t(resizing)];
        const double startWidth = column->width();
        auto app = Application::sharedApplication();
        const EventMask mask = EventMaskBits::LeftMouseUp | EventMaskBits::LeftMouseDragged;
        for (;;) {
            const Date until = Clock::isVirtual() ? Date::distantPast() : Date::distantFuture();
            Ref<Event> e = app->nextEventMatchingMask(mask, until, EventTrackingRunLoopMode, true);
            if (!e)
                break;
            const Point q = convertPointFromView(e->locationInWindow(), nullptr);
            column->setWidth(startWidth + (q.x - p.x));
            if (e->type() == EventType::LeftMouseUp)
                break;
        }
        return;
    }
    m_clickedColumn = columnAtPoint(p);
    if (!m_table || m_clickedColumn < 0)
        return;
    if (m_table->allowsColumnReordering() && dragColumn(m_clickedColumn, p))
        return;
    m_clickedColumn = columnAtPoint(p);
    if (m_clickedColumn >= 0)
        m_table->clickedHeaderColumn(m_clickedColumn);
}

bool TableHeaderView::dragColumn(long column, const Point& start)
{
    // Until the pointer has moved 4 points sideways this is a click; then the column follows it, taking
    // a neighbour's place once the pointer passes the middle of that neighbour.
    auto app = Application::sharedApplication();
    const EventMask mask = EventMaskBits::LeftMouseUp | EventMaskBits::LeftMouseDragged;
    bool dragging = false;
    for (;;) {
        const Date until = Clock::isVirtual() ? Date::distantPast() : Date::distantFuture();
        Ref<Event> e = app->nextEventMatchingMask(mask, until, EventTrackingRunLoopMode, true);
        if (!e)
            break;
        const Point q = convertPointFromView(e->locationInWindow(), nullptr);
        dragging = dragging || std::abs(q.x - start.x) >= 4;
        if (dragging) {
            for (;;) {
                long next = -1;
                for (long i = column + 1; i < m_table->numberOfColumns() && next < 0; ++i)
                    if (!m_table->tableColumns()[size_t(i)]->isHidden())
                        next = i;
                long previous = -1;
                for (long i = column - 1; i >= 0 && previous < 0; --i)
                    if (!m_table->tableColumns()[size_t(i)]->isHidden())
                        previous = i;
                if (next >= 0 && q.x > NSMidX(headerRectOfColumn(next))) {
                    m_table->moveColumn(column, next);
                    column = next;
                } else if (previous >= 0 && q.x < NSMidX(headerRectOfColumn(previous))) {
                    m_table->moveColumn(column, previous);
                    column = previous;
                } else {
                    break;
                }
            }
            m_clickedColumn = column;
        }
        if (e->type() == EventType::LeftMouseUp)
            break;
    }
    return dragging;
}

void TableHeaderView::viewDidMoveToSuperview()
{
    if (m_table && m_table->headerView().get() == this)
        m_table->tileEnclosingScrollView();
}

NS_DEFINE_CLASS_NAMED(TableCornerView, "_NSCornerView", 0)

TableCornerView::TableCornerView() : TableCornerView(Rect{{0, 0}, {15, 23}}) {}

TableCornerView::TableCornerView(const Rect& frame) : View(frame) {}

void TableCornerView::drawRect(const Rect& dirtyRect)
{
    Color::headerColor()->setFill();
    NSRectFill(dirtyRect);
    Color::gridColor()->setFill();
    NSRectFill(Rect{{dirtyRect.origin.x, bounds().size.height - 1}, {dirtyRect.size.width, 1}});
}

Ref<Menu> TableHeaderView::menuForEvent(const Ref<Event>& event)
{
    if (event)
        m_clickedColumn = columnAtPoint(convertPointFromView(event->locationInWindow(), nullptr));
    return menu();
}

} // namespace NS
