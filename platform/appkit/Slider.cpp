#include "appkit/Slider.h"

#include "appkit/Event.h"
#include "appkit/KeyCodes.h"

namespace NS {

NS_DEFINE_CLASS_NAMED(Slider, "NSSlider", 0)

Slider::Slider() : Slider(Rect{{0, 0}, {100, 21}}) {}

Slider::Slider(const Rect& frame) : Control(frame) {}

Ref<Cell> Slider::makeCell() const { return make<SliderCell>(); }

void Slider::mouseDown(const Ref<Event>& event)
{
    if (!isEnabled())
        return;
    auto keep = self();
    auto c = sliderCell();
    const double before = c->doubleValue();
    c->trackMouse(event, bounds(), this, true);
    setNeedsDisplay(true);
    // The action goes out at the end (a continuous slider has sent it while moving already).
    if (!c->isContinuous() || c->doubleValue() != before) {
        userChangedValue();
        sendAction(action(), target());
    }
}

void Slider::keyDown(const Ref<Event>& event)
{
    auto c = sliderCell();
    const long code = event->keyCode();
    const bool up = code == KeyCode::RightArrow || code == KeyCode::UpArrow;
    const bool down = code == KeyCode::LeftArrow || code == KeyCode::DownArrow;
    if (!up && !down) {
        Control::keyDown(event);
        return;
    }
    takeValueFromUser(c->doubleValue() + (up ? keyStep() : -keyStep()));
}

double Slider::keyStep() const
{
    auto c = sliderCell();
    return c->numberOfTickMarks() > 1 ? (c->maxValue() - c->minValue()) / double(c->numberOfTickMarks() - 1)
                                      : (c->maxValue() - c->minValue()) / 20;
}

void Slider::takeValueFromUser(double value)
{
    if (!isEnabled())
        return;
    sliderCell()->setDoubleValue(value);
    setNeedsDisplay(true);
    userChangedValue();
    sendAction(action(), target());
}

} // namespace NS
