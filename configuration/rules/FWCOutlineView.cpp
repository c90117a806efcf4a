#include "FWCOutlineView.h"

#include "QVSourceListCell.h"

#include "appkit/Event.h"
#include "appkit/Menu.h"
#include "appkit/Window.h"

#include <algorithm>

NS_DEFINE_CLASS(FWCOutlineView, 0)

FWCOutlineView::FWCOutlineView() { setRefusesFirstResponder(true); }

FWCOutlineView::FWCOutlineView(const NS::Rect& frame) : NS::OutlineView(frame) { setRefusesFirstResponder(true); }

FWCOutlineViewDelegate* FWCOutlineView::sidebarDelegate() const
{
    return dynamic_cast<FWCOutlineViewDelegate*>(outlineDelegate());
}

void FWCOutlineView::makeFirstResponderRegardless()
{
    setRefusesFirstResponder(false);
    if (const auto w = window())
        w->makeFirstResponder(this);
    setRefusesFirstResponder(true);
}

void FWCOutlineView::mouseDown(const NS::Ref<NS::Event>& event)
{
    if (event && event->clickCount() == 1)
        if (FWCOutlineViewDelegate* delegate = sidebarDelegate()) {
            const long row = rowAtPoint(convertPointFromView(event->locationInWindow(), nullptr));
            if (delegate->shouldBecomeFirstResponderOnClickInRow(this, row).value_or(false))
                makeFirstResponderRegardless();
        }
    NS::OutlineView::mouseDown(event);
}

bool FWCOutlineView::handleMouseDownInCell(long column, long row, const NS::Point& point, const NS::Ref<NS::Event>& event)
{
    if (NS::OutlineView::handleMouseDownInCell(column, row, point, event))
        return true;
    if (!event || event->clickCount() != 1)
        return false;
    const auto cell = std::dynamic_pointer_cast<QVTextAndButtonCell>(preparedCellAtColumn(column, row));
    if (!cell)
        return false;
    const NS::Rect frame = frameOfCellAtColumn(column, row);
    const auto buttons = cell->mouseTrackingRectsForCellFrame(frame);
    const bool onButton = std::any_of(buttons.begin(), buttons.end(), [&](const NS::Rect& r) { return mouseInRect(point, r); });
    if (!onButton || !(cell->hitTestForEvent(event, frame, this) & NS::CellHitTrackableArea))
        return false;
    cell->trackMouse(event, frame, this, true); // the button sends its action when released over it
    return true;
}

void FWCOutlineView::keyDown(const NS::Ref<NS::Event>& event)
{
    if (FWCOutlineViewDelegate* delegate = sidebarDelegate())
        if (delegate->consumesKeyDownEvent(this, event).value_or(false))
            return;
    NS::OutlineView::keyDown(event);
}

NS::Ref<NS::Menu> FWCOutlineView::menuForEvent(const NS::Ref<NS::Event>& event)
{
    if (!event)
        return nullptr;
    const long row = rowAtPoint(convertPointFromView(event->locationInWindow(), nullptr));
    if (row < 0)
        return nullptr;
    if (FWCOutlineViewDelegate* delegate = sidebarDelegate())
        return delegate->menuForItem(this, itemAtRow(row), row).value_or(nullptr);
    return nullptr;
}

void FWCOutlineView::textDidEndEditing(const NS::Notification& note)
{
    NS::OutlineView::textDidEndEditing(note);
    makeFirstResponderRegardless();
}

bool FWCOutlineView::setDataSourceValue(const QVariant& value, NS::TableColumn* column, long row)
{
    QVariant checked = value;
    if (FWCOutlineViewDelegate* delegate = sidebarDelegate())
        if (!delegate->shouldCommitEditedValue(this, &checked, itemAtRow(row)).value_or(true))
            return false;
    return NS::OutlineView::setDataSourceValue(checked, column, row);
}
