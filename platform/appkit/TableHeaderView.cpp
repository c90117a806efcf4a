#include "appkit/TableHeaderView.h"

#include "appkit/Color.h"
#include "appkit/Event.h"
#include "appkit/GraphicsContext.h"
#include "appkit/TableView.h"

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

void TableHeaderView::mouseDown(const Ref<Event>& event)
{
    const Point p = convertPointFromView(event->locationInWindow(), nullptr);
    m_clickedColumn = columnAtPoint(p);
    if (m_table && m_clickedColumn >= 0)
        m_table->clickedHeaderColumn(m_clickedColumn);
}

Ref<Menu> TableHeaderView::menuForEvent(const Ref<Event>& event)
{
    if (event)
        m_clickedColumn = columnAtPoint(convertPointFromView(event->locationInWindow(), nullptr));
    return menu();
}

} // namespace NS
