#pragma once
// Scrollers: the bar beside a scroll view's clip view. The value (0...1) is the scroll position, the knob
// proportion the visible fraction. Dragging the knob or clicking the track changes the value and sends
// the action (to the scroll view).

#include "appkit/Control.h"

namespace NS {

enum class ScrollerStyle { Legacy = 0, Overlay = 1 };
enum class ScrollerPart { NoPart = 0, DecrementPage = 1, Knob = 2, IncrementPage = 3, DecrementLine = 4, IncrementLine = 5, KnobSlot = 6 };
enum class ScrollerKnobStyle { Default = 0, Dark = 1, Light = 2 };

class Scroller : public Control {
    NS_OBJECT(Scroller, Control)
public:
    // Left out for accessibility clients: they reach what is scrolled through its own elements.
    AccessibleView* makeAccessibleElement() override { return nullptr; }
    Scroller();
    explicit Scroller(const Rect& frame);
    static double scrollerWidthForControlSize(ControlSize size, ScrollerStyle style);
    static ScrollerStyle preferredScrollerStyle() { return ScrollerStyle::Legacy; }

    bool isVertical() const { return bounds().size.height >= bounds().size.width; }
    double knobProportion() const { return m_proportion; }
    void setKnobProportion(double p);
    // The value is the cell's double value, kept in [0, 1].
    void setDoubleValue(double v);
    ScrollerStyle scrollerStyle() const { return m_style; }
    void setScrollerStyle(ScrollerStyle s) { m_style = s; setNeedsDisplay(true); }
    ScrollerKnobStyle knobStyle() const { return m_knobStyle; }
    void setKnobStyle(ScrollerKnobStyle s) { m_knobStyle = s; setNeedsDisplay(true); }
    ScrollerPart hitPart() const { return m_hitPart; }
    Rect rectForPart(ScrollerPart part) const;
    ScrollerPart testPart(const Point& p) const; // own coordinates

    bool isFlipped() const override { return true; }
    bool acceptsFirstResponder() override { return false; }
    void drawRect(const Rect& dirtyRect) override;
    virtual void drawKnobSlotInRect(const Rect& slotRect, bool highlight);
    virtual void drawKnob();
    void mouseDown(const Ref<Event>& event) override;
    void mouseDragged(const Ref<Event>& event) override;
    void mouseUp(const Ref<Event>& event) override;

private:
    double m_proportion = 1;
    ScrollerStyle m_style = ScrollerStyle::Legacy;
    ScrollerKnobStyle m_knobStyle = ScrollerKnobStyle::Default;
    ScrollerPart m_hitPart = ScrollerPart::NoPart;
    double m_dragOffset = 0;
};

} // namespace NS
