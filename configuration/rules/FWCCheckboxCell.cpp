#include "FWCCheckboxCell.h"

#include "appkit/Event.h"
#include "appkit/View.h"

NS_DEFINE_CLASS(FWCCheckboxCell, 0)

FWCCheckboxCell::FWCCheckboxCell()
{
    setButtonType(NS::ButtonType::Switch);
    setTitle(QString()); // it shows only its box: assistive software names it by its column
}

NS::Rect FWCCheckboxCell::imageRectForBounds(const NS::Rect& bounds) const
{
    return NS::makeRect(bounds.origin.x + 2, NS::NSMidY(bounds) - 7, 14, 14);
}

bool FWCCheckboxCell::isPointOnBox(const NS::Point& point, const NS::Rect& cellFrame) const
{
    return NS::NSPointInRect(point, imageRectForBounds(cellFrame));
}

bool FWCCheckboxCell::trackMouse(const NS::Ref<NS::Event>& event, const NS::Rect& cellFrame, NS::View* controlView, bool untilMouseUp)
{
    if (!event)
        return false;
    const NS::Point point = controlView ? controlView->convertPointFromView(event->locationInWindow(), nullptr) : event->locationInWindow();
    if (!isPointOnBox(point, cellFrame))
        return false;
    return NS::ButtonCell::trackMouse(event, cellFrame, controlView, untilMouseUp);
}
