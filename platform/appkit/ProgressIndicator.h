#pragma once
// Progress indicators: a bar (determinate between minValue and maxValue, or indeterminate with moving
// stripes) or a spinner. The animation runs on the run loop at display rate while started; its phase is
// taken from the process clock, so tests on the virtual clock see it move with Clock::advance.

#include "appkit/Font.h"
#include "appkit/View.h"

namespace NS {

class Timer;

enum class ProgressIndicatorStyle { Bar = 0, Spinning = 1 };

class ProgressIndicator : public View {
    NS_OBJECT(ProgressIndicator, View)
public:
    AccessibleView* makeAccessibleElement() override; // its element: AccessibleControls.h
    ProgressIndicator();
    explicit ProgressIndicator(const Rect& frame);
    ~ProgressIndicator() override;

    ProgressIndicatorStyle style() const { return m_style; }
    void setStyle(ProgressIndicatorStyle s) { m_style = s; setNeedsDisplay(true); }
    bool isIndeterminate() const { return m_indeterminate; }
    void setIndeterminate(bool on) { m_indeterminate = on; setNeedsDisplay(true); }
    double minValue() const { return m_min; }
    void setMinValue(double v) { m_min = v; setNeedsDisplay(true); }
    double maxValue() const { return m_max; }
    void setMaxValue(double v) { m_max = v; setNeedsDisplay(true); }
    double doubleValue() const { return m_value; }
    void setDoubleValue(double v); // clamped to [min, max]
    void incrementBy(double delta) { setDoubleValue(m_value + delta); }
    // The filled fraction of a determinate bar.
    double fraction() const;
    ControlSize controlSize() const { return m_size; }
    void setControlSize(ControlSize s) { m_size = s; setNeedsDisplay(true); }
    bool isDisplayedWhenStopped() const { return m_displayedWhenStopped; }
    void setDisplayedWhenStopped(bool on) { m_displayedWhenStopped = on; setNeedsDisplay(true); }
    bool usesThreadedAnimation() const { return m_threaded; }
    void setUsesThreadedAnimation(bool on) { m_threaded = on; } // animation runs on the main loop regardless
    bool isBezeled() const { return m_bezeled; }
    void setBezeled(bool on) { m_bezeled = on; setNeedsDisplay(true); }

    void startAnimation(const ObjectRef& sender);
    void stopAnimation(const ObjectRef& sender);
    bool isAnimating() const { return bool(m_timer); }
    // 0...1, the position of the indeterminate animation (one cycle per second).
    double animationPhase() const;
    void sizeToFit();

    bool isFlipped() const override { return true; }
    void drawRect(const Rect& dirtyRect) override;
    void viewDidMoveToWindow() override;

private:
    ProgressIndicatorStyle m_style = ProgressIndicatorStyle::Bar;
    bool m_indeterminate = true, m_displayedWhenStopped = true, m_threaded = true, m_bezeled = true;
    double m_min = 0, m_max = 100, m_value = 0;
    ControlSize m_size = ControlSize::Regular;
    Ref<Timer> m_timer;
    double m_startedAt = 0;
};

} // namespace NS
