#include "FWCTransparentScroller.h"

#include "appkit/BezierPath.h"
#include "appkit/Color.h"

#include <algorithm>

NS_DEFINE_CLASS(FWCTransparentScroller, 0)

bool FWCTransparentScroller::isCompatibleWithOverlayScrollers(const NS::ClassInfo& cls) { return &cls == &classInfo(); }

NS::Rect FWCTransparentScroller::knobRect() const
{
    NS::Rect knob = rectForPart(NS::ScrollerPart::Knob);
    knob.origin.y += 2;
    knob.size.height = std::max(0.0, knob.size.height - 4);
    return knob;
}

void FWCTransparentScroller::drawKnobSlotInRect(const NS::Rect& slotRect, bool highlight)
{
    // The slot stays transparent: only the knob is drawn.
    (void)slotRect, (void)highlight;
    drawKnob();
}

void FWCTransparentScroller::drawKnob()
{
    const NS::Rect knob = NS::NSInsetRect(knobRect(), 3, 0);
    if (NS::NSIsEmptyRect(knob))
        return;
    NS::Color::colorWithCalibratedWhite(0.0, 0.43)->setFill();
    const double radius = std::min(knob.size.width, knob.size.height) / 2;
    NS::BezierPath::bezierPathWithRoundedRect(knob, radius, radius)->fill();
}

void FWCTransparentScroller::drawRect(const NS::Rect& dirtyRect)
{
    (void)dirtyRect;
    drawKnobSlotInRect(bounds(), false);
}
