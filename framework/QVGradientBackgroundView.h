#pragma once
// A background view: a gradient at an angle, a top and a bottom border line (optionally with a one-point
// shadow below them) and, when asked, moving its window by dragging.
//
// Setting the gradient or a colour to another object, the angle or a border width to another value
// redisplays the view; the angle is kept in 0...359 degrees. A border width of 0 or less draws no line.

#include "appkit/View.h"

namespace NS {
class Color;
class Gradient;
} // namespace NS

class QVGradientBackgroundView : public NS::View {
    NS_OBJECT(QVGradientBackgroundView, NS::View)
public:
    QVGradientBackgroundView() = default;
    explicit QVGradientBackgroundView(const NS::Rect& frame) : NS::View(frame) {}

    bool mouseCanMoveWindow() const { return m_mouseCanMoveWindow; }
    void setMouseCanMoveWindow(bool on) { m_mouseCanMoveWindow = on; }
    NS::Ref<NS::Gradient> gradient() const { return m_gradient; }
    void setGradient(const NS::Ref<NS::Gradient>& gradient);
    double gradientAngle() const { return m_gradientAngle; }
    void setGradientAngle(double degrees);
    NS::Ref<NS::Color> borderColor() const { return m_borderColor; }
    void setBorderColor(const NS::Ref<NS::Color>& color);
    NS::Ref<NS::Color> borderShadowColor() const { return m_borderShadowColor; }
    void setBorderShadowColor(const NS::Ref<NS::Color>& color);
    double topBorderWidth() const { return m_topBorderWidth; }
    void setTopBorderWidth(double width);
    double bottomBorderWidth() const { return m_bottomBorderWidth; }
    void setBottomBorderWidth(double width);

    void drawRect(const NS::Rect& dirtyRect) override;
    void mouseDown(const NS::Ref<NS::Event>& event) override;
    void mouseDragged(const NS::Ref<NS::Event>& event) override;

private:
    NS::Point m_mouseDownLocation{0, 0};       // screen coordinates, at the last event of a window drag
    NS::Point m_mouseDownWindowLocation{0, 0}; // the window's origin during a window drag
    bool m_mouseCanMoveWindow = false;
    NS::Ref<NS::Gradient> m_gradient;
    double m_gradientAngle = 0;
    NS::Ref<NS::Color> m_borderColor;
    NS::Ref<NS::Color> m_borderShadowColor;
    double m_topBorderWidth = 0;
    double m_bottomBorderWidth = 0;
};
