#include "appkit/SegmentedControl.h"

#include "appkit/AccessibleView.h"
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

bool SegmentedControl::acceptsFirstResponder()
{
    for (long s = 0; s < segmentCount(); ++s)
        if (canClickSegment(s))
            return true;
    return false;
}

long SegmentedControl::keySegment() const
{
    if (canClickSegment(m_keySegment))
        return m_keySegment;
    if (canClickSegment(selectedSegment()))
        return selectedSegment();
    for (long s = 0; s < segmentCount(); ++s)
        if (canClickSegment(s))
            return s;
    return -1;
}

Rect SegmentedControl::focusRingMaskBounds() const
{
    const long s = keySegment();
    return s < 0 ? ZeroRect : segmentedCell()->rectForSegment(s, bounds());
}

void SegmentedControl::keyDown(const Ref<Event>& event)
{
    const long from = keySegment();
    const QString command = event ? Responder::commandForKeyEvent(*event) : QString();
    const long step = command == u"moveRight:" ? 1 : command == u"moveLeft:" ? -1 : 0;
    if (from < 0) {
        Control::keyDown(event);
        return;
    }
    if (step != 0) {
        for (long s = from + step; s >= 0 && s < segmentCount(); s += step)
            if (canClickSegment(s)) {
                m_keySegment = s;
                setNeedsDisplay(true);
                detail::accessibleFocusDidChange(window());
                break;
            }
        return;
    }
    if (event->charactersIgnoringModifiers() != u" ") {
        Control::keyDown(event);
        return;
    }
    if (menuForSegment(from))
        popUpMenuOfSegment(from);
    else
        clickedSegment(from);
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
