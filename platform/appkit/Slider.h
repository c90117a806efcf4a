#pragma once
// A slider control (SliderCell does the work); a click on the bar moves the knob there and tracks it.

#include "appkit/Control.h"
#include "appkit/SliderCell.h"

namespace NS {

class Slider : public Control {
    NS_OBJECT(Slider, Control)
public:
    AccessibleView* makeAccessibleElement() override; // its element: AccessibleControls.h
    Slider();
    explicit Slider(const Rect& frame);
    Ref<Cell> makeCell() const override;
    Ref<SliderCell> sliderCell() const { return std::static_pointer_cast<SliderCell>(cell()); }

    double minValue() const { return sliderCell()->minValue(); }
    void setMinValue(double v) { sliderCell()->setMinValue(v); setNeedsDisplay(true); }
    double maxValue() const { return sliderCell()->maxValue(); }
    void setMaxValue(double v) { sliderCell()->setMaxValue(v); setNeedsDisplay(true); }
    long numberOfTickMarks() const { return sliderCell()->numberOfTickMarks(); }
    void setNumberOfTickMarks(long n) { sliderCell()->setNumberOfTickMarks(n); setNeedsDisplay(true); }
    bool allowsTickMarkValuesOnly() const { return sliderCell()->allowsTickMarkValuesOnly(); }
    void setAllowsTickMarkValuesOnly(bool on) { sliderCell()->setAllowsTickMarkValuesOnly(on); }
    double closestTickMarkValueToValue(double v) const { return sliderCell()->closestTickMarkValueToValue(v); }
    double tickMarkValueAtIndex(long i) const { return sliderCell()->tickMarkValueAtIndex(i); }
    bool isVertical() const { return frame().size.height > frame().size.width; }

    void mouseDown(const Ref<Event>& event) override;
    bool acceptsFirstResponder() override { return isEnabled(); }
    void keyDown(const Ref<Event>& event) override;
    // The value a person chose (the arrow keys, an accessibility client): kept in the range (on a tick mark
    // when only those are allowed), written back by bindings, then the action. Nothing while disabled.
    void takeValueFromUser(double value);
    // How far an arrow key moves the knob: one tick mark, or a twentieth of the range without them.
    double keyStep() const;
};

} // namespace NS
