#include "appkit/SliderCell.h"

#include "appkit/Color.h"
#include "appkit/Control.h"
#include "appkit/GraphicsContext.h"
#include "foundation/Number.h"

#include <algorithm>
#include <cmath>

namespace NS {

NS_DEFINE_CLASS_NAMED(SliderCell, "NSSliderCell", 0)

namespace {
constexpr double KnobSize = 16;
} // namespace

SliderCell::SliderCell()
{
    setContinuous(true);
    ActionCell::setObjectValue(0.0);
}

double SliderCell::clampValue(double v) const
{
    if (!std::isfinite(v))
        v = m_min;
    v = std::clamp(v, std::min(m_min, m_max), std::max(m_min, m_max));
    return m_ticksOnly && m_ticks > 0 ? closestTickMarkValueToValue(v) : v;
}

void SliderCell::setMinValue(double v)
{
    m_min = v;
    setObjectValue(doubleValue());
}

void SliderCell::setMaxValue(double v)
{
    m_max = v;
    setObjectValue(doubleValue());
}

void SliderCell::setObjectValue(const QVariant& value) { ActionCell::setObjectValue(clampValue(NS::doubleValue(value))); }

void SliderCell::setNumberOfTickMarks(long n)
{
    m_ticks = std::max(0L, n);
    setObjectValue(doubleValue());
}

void SliderCell::setAllowsTickMarkValuesOnly(bool on)
{
    m_ticksOnly = on;
    setObjectValue(doubleValue());
}

double SliderCell::tickMarkValueAtIndex(long index) const
{
    if (m_ticks <= 0)
        return m_min;
    if (m_ticks == 1)
        return (m_min + m_max) / 2;
    return m_min + (m_max - m_min) * double(std::clamp(index, 0L, m_ticks - 1)) / double(m_ticks - 1);
}

double SliderCell::closestTickMarkValueToValue(double value) const
{
    if (m_ticks <= 1)
        return m_ticks == 1 ? tickMarkValueAtIndex(0) : value;
    const double step = (m_max - m_min) / double(m_ticks - 1);
    if (step == 0)
        return m_min;
    return tickMarkValueAtIndex(long(std::lround((value - m_min) / step)));
}

long SliderCell::indexOfTickMarkAtPoint(const Point& point, const Rect& frame) const
{
    if (m_ticks <= 0)
        return -1;
    const double v = valueForPoint(point, frame);
    for (long i = 0; i < m_ticks; ++i)
        if (std::abs(tickMarkValueAtIndex(i) - v) <= std::abs(m_max - m_min) / double(std::max(1L, m_ticks - 1)) / 4)
            return i;
    return -1;
}

Rect SliderCell::knobRectInFrame(const Rect& frame) const
{
    const double span = m_max - m_min;
    const double f = span == 0 ? 0 : (doubleValue() - m_min) / span;
    if (isVerticalInFrame(frame)) {
        // Flipped controls: the maximum is at the top.
        const double y = frame.origin.y + (1 - f) * (frame.size.height - KnobSize);
        return Rect{{NSMidX(frame) - KnobSize / 2, y}, {KnobSize, KnobSize}};
    }
    const double x = frame.origin.x + f * (frame.size.width - KnobSize);
    return Rect{{x, NSMidY(frame) - KnobSize / 2}, {KnobSize, KnobSize}};
}

double SliderCell::valueForPoint(const Point& point, const Rect& frame) const
{
    double f = 0;
    if (isVerticalInFrame(frame))
        f = 1 - (point.y - frame.origin.y - KnobSize / 2) / std::max(1.0, frame.size.height - KnobSize);
    else
        f = (point.x - frame.origin.x - KnobSize / 2) / std::max(1.0, frame.size.width - KnobSize);
    return m_min + std::clamp(f, 0.0, 1.0) * (m_max - m_min);
}

bool SliderCell::startTrackingAt(const Point& startPoint, View* controlView)
{
    m_trackFrame = controlView ? controlView->bounds() : Rect{};
    setObjectValue(valueForPoint(startPoint, m_trackFrame));
    if (auto control = dynamic_cast<Control*>(controlView)) {
        control->setNeedsDisplay(true);
        if (isContinuous()) {
            control->userChangedValue();
            control->sendAction(action(), target());
        }
    }
    return true;
}

bool SliderCell::continueTracking(const Point& lastPoint, const Point& currentPoint, View* controlView)
{
    (void)lastPoint;
    const double before = doubleValue();
    setObjectValue(valueForPoint(currentPoint, m_trackFrame));
    if (auto control = dynamic_cast<Control*>(controlView); control && doubleValue() != before) {
        control->setNeedsDisplay(true);
        if (isContinuous()) {
            control->userChangedValue();
            control->sendAction(action(), target());
        }
    }
    return true;
}

void SliderCell::stopTracking(const Point&, const Point& stopPoint, View*, bool mouseIsUp)
{
    if (mouseIsUp)
        setObjectValue(valueForPoint(stopPoint, m_trackFrame));
}

void SliderCell::drawWithFrame(const Rect& cellFrame, View* controlView)
{
    (void)controlView;
    const bool vertical = isVerticalInFrame(cellFrame);
    Color::controlShadowColor()->setFill();
    NSRectFill(vertical ? Rect{{NSMidX(cellFrame) - 2, cellFrame.origin.y + KnobSize / 2}, {4, cellFrame.size.height - KnobSize}}
                        : Rect{{cellFrame.origin.x + KnobSize / 2, NSMidY(cellFrame) - 2}, {cellFrame.size.width - KnobSize, 4}});
    for (long i = 0; i < m_ticks; ++i) {
        const double span = m_max - m_min;
        const double f = span == 0 ? 0 : (tickMarkValueAtIndex(i) - m_min) / span;
        Color::gridColor()->setFill();
        if (vertical)
            NSRectFill(Rect{{NSMaxX(cellFrame) - 4, cellFrame.origin.y + KnobSize / 2 + (1 - f) * (cellFrame.size.height - KnobSize)}, {4, 1}});
        else
            NSRectFill(Rect{{cellFrame.origin.x + KnobSize / 2 + f * (cellFrame.size.width - KnobSize), NSMaxY(cellFrame) - 4}, {1, 4}});
    }
    (isEnabled() ? Color::alternateSelectedControlColor() : Color::disabledControlTextColor())->setFill();
    NSRectFill(NSInsetRect(knobRectInFrame(cellFrame), 2, 2));
}

} // namespace NS
