#include "QVGradientBackgroundView.h"

#include "appkit/Color.h"
#include "appkit/Event.h"
#include "appkit/Gradient.h"
#include "appkit/GraphicsContext.h"
#include "appkit/Shadow.h"
#include "appkit/Window.h"

#include <algorithm>

NS_DEFINE_CLASS(QVGradientBackgroundView, 0)

void QVGradientBackgroundView::setGradient(const NS::Ref<NS::Gradient>& gradient)
{
    if (gradient == m_gradient)
        return;
    m_gradient = gradient;
    setNeedsDisplay(true);
}

void QVGradientBackgroundView::setGradientAngle(double degrees)
{
    if (degrees == m_gradientAngle)
        return;
    m_gradientAngle = std::clamp(degrees, 0.0, 359.0);
    setNeedsDisplay(true);
}

void QVGradientBackgroundView::setBorderColor(const NS::Ref<NS::Color>& color)
{
    if (color == m_borderColor)
        return;
    m_borderColor = color;
    setNeedsDisplay(true);
}

void QVGradientBackgroundView::setBorderShadowColor(const NS::Ref<NS::Color>& color)
{
    if (color == m_borderShadowColor)
        return;
    m_borderShadowColor = color;
    setNeedsDisplay(true);
}

void QVGradientBackgroundView::setTopBorderWidth(double width)
{
    if (width == m_topBorderWidth)
        return;
    m_topBorderWidth = width;
    setNeedsDisplay(true);
}

void QVGradientBackgroundView::setBottomBorderWidth(double width)
{
    if (width == m_bottomBorderWidth)
        return;
    m_bottomBorderWidth = width;
    setNeedsDisplay(true);
}

void QVGradientBackgroundView::drawRect(const NS::Rect&)
{
    const NS::Rect b = bounds();
    if (m_gradient)
        m_gradient->drawInRect(b, m_gradientAngle);
    NS::GraphicsContext::saveGraphicsState();
    if (m_borderColor)
        m_borderColor->setFill();
    if (m_borderShadowColor) {
        NS::Shadow shadow;
        shadow.setShadowColor(m_borderShadowColor);
        shadow.setShadowOffset(NS::Size{0, -1});
        shadow.setShadowBlurRadius(0);
        shadow.set();
    }
    const bool flipped = isFlipped();
    if (m_topBorderWidth > 0) {
        const double y = flipped ? b.origin.y : NS::NSMaxY(b) - m_topBorderWidth;
        NS::NSRectFill(NS::makeRect(b.origin.x, y, b.size.width, m_topBorderWidth));
    }
    if (m_bottomBorderWidth > 0) {
        const double y = flipped ? NS::NSMaxY(b) - m_bottomBorderWidth : b.origin.y;
        NS::NSRectFill(NS::makeRect(b.origin.x, y, b.size.width, m_bottomBorderWidth));
    }
    NS::GraphicsContext::restoreGraphicsState();
}

void QVGradientBackgroundView::mouseDown(const NS::Ref<NS::Event>& event)
{
    NS::Window* w = window();
    if (!m_mouseCanMoveWindow || !w || !event) {
        NS::View::mouseDown(event);
        return;
    }
    m_mouseDownLocation = w->convertPointToScreen(event->locationInWindow());
    m_mouseDownWindowLocation = w->frame().origin;
}

void QVGradientBackgroundView::mouseDragged(const NS::Ref<NS::Event>& event)
{
    NS::Window* w = window();
    if (!m_mouseCanMoveWindow || !w || !event) {
        NS::View::mouseDragged(event);
        return;
    }
    const NS::Point screen = w->convertPointToScreen(event->locationInWindow());
    m_mouseDownWindowLocation.x += screen.x - m_mouseDownLocation.x;
    m_mouseDownWindowLocation.y += screen.y - m_mouseDownLocation.y;
    w->setFrameOrigin(m_mouseDownWindowLocation);
    m_mouseDownLocation = screen;
}
