#pragma once
// Slider cells: a value between minValue and maxValue shown as a knob on a bar (horizontal unless the
// frame is taller than wide), optionally with tick marks; with allowsTickMarkValuesOnly the value snaps to
// the nearest mark. Tracking the knob sets the value from the mouse position; a continuous slider sends its
// action while it moves (and the run loop is in the event-tracking mode meanwhile).

#include "appkit/ActionCell.h"

namespace NS {

enum class TickMarkPosition { Below = 0, Above = 1, Leading = Above, Trailing = Below };

class SliderCell : public ActionCell {
    NS_OBJECT(SliderCell, ActionCell)
public:
    SliderCell();

    double minValue() const { return m_min; }
    void setMinValue(double v);
    double maxValue() const { return m_max; }
    void setMaxValue(double v);
    // The value is clamped to the range (and snapped when only tick values are allowed).
    void setObjectValue(const QVariant& value) override;
    long numberOfTickMarks() const { return m_ticks; }
    void setNumberOfTickMarks(long n);
    bool allowsTickMarkValuesOnly() const { return m_ticksOnly; }
    void setAllowsTickMarkValuesOnly(bool on);
    TickMarkPosition tickMarkPosition() const { return m_tickPosition; }
    void setTickMarkPosition(TickMarkPosition p) { m_tickPosition = p; changed(); }
    double tickMarkValueAtIndex(long index) const;
    double closestTickMarkValueToValue(double value) const;
    long indexOfTickMarkAtPoint(const Point& point, const Rect& frame) const;
    double altIncrementValue() const { return m_altIncrement; }
    void setAltIncrementValue(double v) { m_altIncrement = v; }
    bool isVerticalInFrame(const Rect& frame) const { return frame.size.height > frame.size.width; }

    // The knob's rect in a frame, and the value a point along the bar stands for.
    Rect knobRectInFrame(const Rect& frame) const;
    double valueForPoint(const Point& point, const Rect& frame) const;

    bool startTrackingAt(const Point& startPoint, View* controlView) override;
    bool continueTracking(const Point& lastPoint, const Point& currentPoint, View* controlView) override;
    void stopTracking(const Point& lastPoint, const Point& stopPoint, View* controlView, bool mouseIsUp) override;
    void drawWithFrame(const Rect& cellFrame, View* controlView) override;
    Size cellSize() const override { return Size{100, 21}; }
    ObjectRef copy() const override { return make<SliderCell>(*this); }

private:
    double clampValue(double v) const;
    double m_min = 0, m_max = 1, m_altIncrement = 0;
    long m_ticks = 0;
    bool m_ticksOnly = false;
    TickMarkPosition m_tickPosition = TickMarkPosition::Below;
    Rect m_trackFrame;
};

} // namespace NS
