#include "FWCNetworkTriggerMapView.h"

#include "appkit/Color.h"
#include "appkit/GraphicsContext.h"
#include "appkit/Window.h"

NS_DEFINE_CLASS(FWCNetworkTriggerMapView, 0)

namespace {
constexpr double BorderRadius = 5.0;
}

FWCNetworkTriggerMapView::FWCNetworkTriggerMapView() : m_oldFrame(frame()) {}

FWCNetworkTriggerMapView::FWCNetworkTriggerMapView(const NS::Rect& frame) : NS::ImageView(frame), m_oldFrame(frame) {}

void FWCNetworkTriggerMapView::setShowsBorder(bool on)
{
    m_showsBorder = on;
    setNeedsDisplay(true);
}

void FWCNetworkTriggerMapView::setBottomRoundedCornerRadius(double radius)
{
    m_radius = radius;
    m_clippingPath.reset();
    setNeedsDisplay(true);
}

NS::Ref<NS::BezierPath> FWCNetworkTriggerMapView::bottomRoundedPath(const NS::Rect& rect, double r)
{
    const double minX = rect.origin.x, minY = rect.origin.y;
    const double maxX = minX + rect.size.width, maxY = minY + rect.size.height;
    auto path = NS::BezierPath::bezierPath();
    path->moveToPoint({minX, maxY});
    path->lineToPoint({maxX, maxY});
    path->lineToPoint({maxX, minY + r});
    path->appendBezierPathWithArcWithCenter({maxX - r, minY + r}, r, 0, -90, true);
    path->lineToPoint({minX + r, minY});
    path->appendBezierPathWithArcWithCenter({minX + r, minY + r}, r, -90, -180, true);
    path->lineToPoint({minX, maxY});
    path->closePath();
    return path;
}

void FWCNetworkTriggerMapView::drawRect(const NS::Rect& dirtyRect)
{
    if (imageFrameStyle() != NS::ImageFrameStyle::None)
        setImageFrameStyle(NS::ImageFrameStyle::None);
    NS::GraphicsContext::saveGraphicsState();
    if (!m_clippingPath && m_radius != 0)
        m_clippingPath = bottomRoundedPath(bounds(), m_radius);
    if (m_clippingPath)
        m_clippingPath->addClip();
    NS::ImageView::drawRect(dirtyRect);
    NS::GraphicsContext::restoreGraphicsState();
    if (m_showsBorder) {
        if (auto border = borderImage())
            border->drawInRect(bounds(), NS::ZeroRect, NS::CompositingOperation::SourceOver, 1.0);
    }
}

NS::Ref<NS::Image> FWCNetworkTriggerMapView::borderImage()
{
    if (m_cachedBorderImage)
        return m_cachedBorderImage;
    const NS::Rect b{NS::ZeroPoint, bounds().size};
    const double w = window() && window()->backingScaleFactor() > 1.0 ? 0.5 : 1.0;
    const NS::Ref<NS::Color> background = window() && window()->backgroundColor() ? window()->backgroundColor()
                                                                                  : NS::Color::windowBackgroundColor();
    const NS::Ref<NS::Color> rings[] = {
        NS::Color::colorWithCalibratedWhite(0.98, 1.0),
        NS::Color::colorWithCalibratedWhite(0.485, 1.0),
        NS::Color::colorWithCalibratedWhite(0.6, 0.6),
        NS::Color::colorWithCalibratedWhite(0.8, 0.3),
    };
    auto fillBetween = [](const NS::Ref<NS::BezierPath>& outer, const NS::Ref<NS::BezierPath>& inner,
                          const NS::Ref<NS::Color>& color) {
        outer->appendBezierPath(*inner);
        outer->setWindingRule(NS::WindingRule::EvenOdd);
        color->setFill();
        outer->fill();
    };
    m_cachedBorderImage = NS::Image::imageWithSize(b.size, false, [=](const NS::Rect&) {
        // The corners outside the rounded rectangle take the window's colour, so that the picture's
        // square corners do not show.
        fillBetween(NS::BezierPath::bezierPathWithRect(b), NS::BezierPath::bezierPathWithRoundedRect(b, BorderRadius, BorderRadius),
                    background);
        for (int i = 0; i < 4; ++i) {
            const double outerInset = i * w, innerInset = (i + 1) * w;
            fillBetween(NS::BezierPath::bezierPathWithRoundedRect(NSInsetRect(b, outerInset, outerInset),
                                                                  BorderRadius - outerInset, BorderRadius - outerInset),
                        NS::BezierPath::bezierPathWithRoundedRect(NSInsetRect(b, innerInset, innerInset),
                                                                  BorderRadius - innerInset, BorderRadius - innerInset),
                        rings[i]);
        }
        return true;
    });
    return m_cachedBorderImage;
}

void FWCNetworkTriggerMapView::sizeWillChange(const NS::Size& newSize)
{
    if (newSize.width == m_oldFrame.size.width && newSize.height == m_oldFrame.size.height)
        return;
    m_cachedBorderImage.reset();
    // The corners stay at the bottom of the new bounds: the clip is built again for them.
    if (m_clippingPath)
        m_clippingPath = bottomRoundedPath(NS::Rect{bounds().origin, newSize}, m_radius);
}

void FWCNetworkTriggerMapView::setFrame(const NS::Rect& frame)
{
    sizeWillChange(frame.size);
    NS::ImageView::setFrame(frame);
    m_oldFrame = frame;
}

void FWCNetworkTriggerMapView::setFrameSize(const NS::Size& size)
{
    sizeWillChange(size);
    NS::ImageView::setFrameSize(size);
    m_oldFrame = this->frame();
}

void FWCNetworkTriggerMapView::viewDidChangeBackingProperties()
{
    NS::ImageView::viewDidChangeBackingProperties();
    m_cachedBorderImage.reset();
    setNeedsDisplay(true);
}
