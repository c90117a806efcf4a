#include "QVTableHeaderView.h"

#include "QVTableView.h"

#include "appkit/Color.h"
#include "appkit/Event.h"
#include "appkit/GraphicsContext.h"
#include "appkit/Menu.h"
#include "appkit/TableView.h"

NS_DEFINE_CLASS(QVTableHeaderView, 0)

NS::Ref<NS::Menu> QVTableHeaderView::menuForEvent(const NS::Ref<NS::Event>& event)
{
    NS::Ref<NS::Menu> menu = NS::TableHeaderView::menuForEvent(event);
    NS::TableView* table = tableView();
    auto* d = table ? dynamic_cast<QVTableViewDelegate*>(table->delegate().get()) : nullptr;
    if (!d || !event)
        return menu;
    const NS::Point p = convertPointFromView(event->locationInWindow(), nullptr);
    const long index = columnAtPoint(p);
    if (index < 0 || index >= table->numberOfColumns())
        return menu;
    const NS::Rect header = headerRectOfColumn(index);
    const NS::Point relative{p.x - header.origin.x, p.y - header.origin.y};
    if (auto answer = d->willReturnMenu(table, menu, relative, table->tableColumns()[size_t(index)].get()))
        return *answer;
    return menu;
}

void QVTableHeaderView::drawRect(const NS::Rect& dirtyRect)
{
    NS::TableHeaderView::drawRect(dirtyRect);
    NS::TableView* table = tableView();
    if (!table || table->isEnabled())
        return;
    const NS::Rect wash = NS::NSIntersectionRect(dirtyRect, NS::NSInsetRect(bounds(), 1, 1));
    if (wash.size.width <= 0 || wash.size.height <= 0)
        return;
    NS::GraphicsContext::saveGraphicsState();
    NS::Color::colorWithCalibratedWhite(1.0, 0.5)->set();
    NS::NSRectFillUsingOperation(wash, NS::CompositingOperation::SourceOver);
    NS::GraphicsContext::restoreGraphicsState();
}
