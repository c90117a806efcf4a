#include "appkit/SegmentedControl.h"

#include "appkit/Event.h"
#include "appkit/Menu.h"

namespace NS {

NS_DEFINE_CLASS_NAMED(SegmentedControl, "NSSegmentedControl", 0)

SegmentedControl::SegmentedControl() : SegmentedControl(Rect{{0, 0}, {100, 24}}) {}

SegmentedControl::SegmentedControl(const Rect& frame) : Control(frame) {}

Ref<Cell> SegmentedControl::makeCell() const { return make<SegmentedCell>(); }

void SegmentedControl::mouseDown(const Ref<Event>& event)
{
    auto keep = self();
    auto c = segmentedCell();
    const Point p = convertPointFromView(event->locationInWindow(), nullptr);
    const long segment = c->segmentAtPoint(p, bounds());
    if (segment < 0 || !isEnabled() || !c->isEnabledForSegment(segment))
        return;
    if (c->menuForSegment(segment)) {
        popUpMenuOfSegment(segment);
        return;
    }
    // The click counts when the mouse goes up inside the segment.
    if (!c->trackMouse(event, c->rectForSegment(segment, bounds()), this, true))
        return;
    clickedSegment(segment);
}

bool SegmentedControl::canClickSegment(long segment) const
{
    return segment >= 0 && segment < segmentCount() && isEnabled() && isEnabledForSegment(segment);
}

void SegmentedControl::popUpMenuOfSegment(long segment)
{
    auto c = segmentedCell();
    auto menu = canClickSegment(segment) ? c->menuForSegment(segment) : nullptr;
    if (!menu)
        return;
    auto keep = self();
    const Rect r = c->rectForSegment(segment, bounds());
    menu->popUpMenuPositioningItem(nullptr, Point{r.origin.x, NSMaxY(r) + 2}, this);
}

void SegmentedControl::clickedSegment(long segment)
{
    auto c = segmentedCell();
    if (!canClickSegment(segment) || !c->clickSegment(segment))
        return;
    auto keep = self();
    setNeedsDisplay(true);
    userChangedValue();
    sendAction(action(), target());
    if (c->trackingMode() == SegmentSwitchTracking::Momentary || c->trackingMode() == SegmentSwitchTracking::MomentaryAccelerator) {
        c->setSelected(false, segment);
        setNeedsDisplay(true);
    }
}

} // namespace NS
