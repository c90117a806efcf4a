#include "appkit/Scroller.h"

#include "appkit/Color.h"
#include "appkit/ControlDrawing.h"
#include "appkit/Event.h"
#include "appkit/GraphicsContext.h"
#include "foundation/NotificationCenter.h"

#include <QPainter>
#include <algorithm>

namespace NS {

NS_DEFINE_CLASS_NAMED(Scroller, "NSScroller", 0)

// --- Scroller -------------------------------------------------------------------------------------------

Scroller::Scroller() = default;
Scroller::Scroller(const Rect& frame) : Control(frame) {}

double Scroller::scrollerWidthForControlSize(ControlSize size, ScrollerStyle style)
{
    if (style == ScrollerStyle::Overlay)
        return 0;
    return size == ControlSize::Regular ? 15 : size == ControlSize::Small ? 11 : 9;
}

void Scroller::setKnobProportion(double p)
{
    m_proportion = std::clamp(p, 0.0, 1.0);
    setNeedsDisplay(true);
}

void Scroller::setDoubleValue(double v) { Control::setDoubleValue(std::clamp(v, 0.0, 1.0)); }

Rect Scroller::rectForPart(ScrollerPart part) const
{
    const Rect b = bounds();
    const bool vertical = isVertical();
    const double length = vertical ? b.size.height : b.size.width;
    const double knobLength = std::max(vertical ? b.size.width : b.size.height, length * m_proportion);
    const double travel = std::max(0.0, length - knobLength);
    const double start = travel * doubleValue();
    switch (part) {
    case ScrollerPart::KnobSlot:
        return b;
    case ScrollerPart::Knob:
        if (m_proportion >= 1 || !isEnabled())
            return ZeroRect;
        return vertical ? makeRect(0, start, b.size.width, knobLength) : makeRect(start, 0, knobLength, b.size.height);
    case ScrollerPart::DecrementPage:
        return vertical ? makeRect(0, 0, b.size.width, start) : makeRect(0, 0, start, b.size.height);
    case ScrollerPart::IncrementPage:
        return vertical ? makeRect(0, start + knobLength, b.size.width, length - start - knobLength)
                        : makeRect(start + knobLength, 0, length - start - knobLength, b.size.height);
    default:
        return ZeroRect;
    }
}

ScrollerPart Scroller::testPart(const Point& p) const
{
    for (ScrollerPart part : {ScrollerPart::Knob, ScrollerPart::DecrementPage, ScrollerPart::IncrementPage})
        if (NSPointInRect(p, rectForPart(part)))
            return part;
    return NSPointInRect(p, bounds()) ? ScrollerPart::KnobSlot : ScrollerPart::NoPart;
}

void Scroller::drawKnobSlotInRect(const Rect& slotRect, bool)
{
    if (m_style == ScrollerStyle::Overlay)
        return;
    Color::colorWithCalibratedWhite(0.98, 1)->setFill();
    NSRectFill(slotRect);
    Color::colorWithCalibratedWhite(0.9, 1)->setFill();
    NSRectFill(isVertical() ? makeRect(0, 0, 1, slotRect.size.height) : makeRect(0, 0, slotRect.size.width, 1));
}

void Scroller::drawKnob()
{
    const Rect knob = NSInsetRect(rectForPart(ScrollerPart::Knob), 3, 3);
    if (NSIsEmptyRect(knob))
        return;
    detail::withUprightSpace(knob, [&](QPainter& p, const QRectF& r) {
        p.setRenderHint(QPainter::Antialiasing, true);
        p.setPen(Qt::NoPen);
        p.setBrush(m_knobStyle == ScrollerKnobStyle::Light ? QColor(255, 255, 255, 160) : QColor(0, 0, 0, 110));
        const double radius = std::min(r.width(), r.height()) / 2;
        p.drawRoundedRect(r, radius, radius);
    });
}

void Scroller::drawRect(const Rect&)
{
    drawKnobSlotInRect(bounds(), false);
    drawKnob();
}

void Scroller::mouseDown(const Ref<Event>& event)
{
    if (!isEnabled() || !event)
        return;
    const Point p = convertPointFromView(event->locationInWindow(), nullptr);
    m_hitPart = testPart(p);
    const Rect knob = rectForPart(ScrollerPart::Knob);
    if (m_hitPart == ScrollerPart::Knob) {
        m_dragOffset = isVertical() ? p.y - NSMinY(knob) : p.x - NSMinX(knob);
        return;
    }
    if (m_hitPart == ScrollerPart::DecrementPage || m_hitPart == ScrollerPart::IncrementPage) {
        const double step = m_proportion / std::max(1e-9, 1 - m_proportion);
        setDoubleValue(doubleValue() + (m_hitPart == ScrollerPart::IncrementPage ? step : -step));
        sendAction(action(), target());
    }
}

void Scroller::mouseDragged(const Ref<Event>& event)
{
    if (m_hitPart != ScrollerPart::Knob || !event)
        return;
    const Point p = convertPointFromView(event->locationInWindow(), nullptr);
    const Rect b = bounds(), knob = rectForPart(ScrollerPart::Knob);
    const double length = isVertical() ? b.size.height : b.size.width;
    const double knobLength = isVertical() ? knob.size.height : knob.size.width;
    const double travel = length - knobLength;
    if (travel <= 0)
        return;
    const double pos = (isVertical() ? p.y : p.x) - m_dragOffset;
    setDoubleValue(pos / travel);
    sendAction(action(), target());
}

void Scroller::mouseUp(const Ref<Event>&) { m_hitPart = ScrollerPart::NoPart; }

} // namespace NS
