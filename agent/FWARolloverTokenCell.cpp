#include "FWARolloverTokenCell.h"

#include "QVRolloverToken.h"
#include "QVRolloverTokenSegmentData.h"

#include "appkit/BezierPath.h"
#include "appkit/Color.h"
#include "appkit/Gradient.h"
#include "appkit/GraphicsContext.h"
#include "appkit/Image.h"
#include "appkit/Shadow.h"
#include "appkit/StringDrawing.h"

NS_DEFINE_CLASS(FWARolloverTokenCell, 0)

namespace {

// A rounded rectangle whose ends are square (6 points) where the token continues on another line.
NS::Ref<NS::BezierPath> platePath(const NS::Rect& r, double radius, long truncation)
{
    auto path = NS::BezierPath::bezierPathWithRoundedRect(r, radius, radius);
    const double square = std::min(FWARolloverTokenCell::SquareEnd, r.size.width / 2);
    if (truncation & QVRolloverTokenContinuesFromPreviousLine)
        path->appendBezierPathWithRect(NS::Rect{r.origin, {square, r.size.height}});
    if (truncation & QVRolloverTokenContinuesOnNextLine)
        path->appendBezierPathWithRect(NS::Rect{{NS::NSMaxX(r) - square, r.origin.y}, {square, r.size.height}});
    return path;
}

} // namespace

NS::Rect FWARolloverTokenCell::viewRectForTextRect(const NS::Rect& textRect) const
{
    return NS::Rect{{textRect.origin.x - 12, textRect.origin.y - 6}, {textRect.size.width + 34, textRect.size.height + 13}};
}

std::optional<QVariantMap> FWARolloverTokenCell::textAttributes() const
{
    if (!m_stringAttributesCache) {
        auto shadow = NS::make<NS::Shadow>();
        shadow->setShadowColor(NS::Color::colorWithCalibratedWhite(1, 0.6));
        shadow->setShadowOffset(NS::Size{0, -1});
        shadow->setShadowBlurRadius(0);
        m_stringAttributesCache = QVariantMap{{NS::ForegroundColorAttributeName, NS::wrap(NS::Color::controlTextColor())},
                                              {NS::ShadowAttributeName, NS::wrap(shadow)}};
    }
    return m_stringAttributesCache;
}

NS::Ref<NS::Image> FWARolloverTokenCell::menuArrowImage()
{
    if (auto image = NS::Image::imageNamed(QStringLiteral("YQVSegmentedMenuIndicatorCellArrow")))
        return image;
    static const NS::Ref<NS::Image> drawn = [] {
        auto image = NS::make<NS::Image>(NS::Size{7, 4});
        image->lockFocusFlipped(true);
        auto path = NS::BezierPath::bezierPath();
        path->moveToPoint(NS::Point{0, 0});
        path->lineToPoint(NS::Point{7, 0});
        path->lineToPoint(NS::Point{3.5, 4});
        path->closePath();
        NS::Color::colorWithCalibratedWhite(0.25, 1)->setFill();
        path->fill();
        image->unlockFocus();
        return image;
    }();
    return drawn;
}

void FWARolloverTokenCell::drawBackground(const QVRolloverTokenSegmentData& segment, const QVRolloverToken& token) const
{
    (void)token;
    const long truncation = segment.truncation();
    const NS::Rect outer = NS::NSInsetRect(NS::NSIntegralRect(viewRectForTextRect(segment.textRect())), PlateInset, PlateInset);
    const NS::Rect fill = NS::NSInsetRect(outer, 1, 1);
    const NS::Rect glaze = NS::NSInsetRect(fill, 1, 1);

    NS::GraphicsContext::saveGraphicsState();
    auto shadow = NS::make<NS::Shadow>();
    shadow->setShadowColor(NS::Color::colorWithCalibratedWhite(0.5, 0.3));
    shadow->setShadowOffset(NS::Size{0, -1});
    shadow->setShadowBlurRadius(2);
    shadow->set();
    NS::Color::colorWithCalibratedWhite(0.7, 1)->setFill();
    platePath(outer, BorderRadius, truncation)->fill();
    NS::GraphicsContext::restoreGraphicsState();

    NS::Color::whiteColor()->setFill();
    platePath(fill, InnerRadius, truncation)->fill();
    if (auto gradient = NS::Gradient::gradientWithStartingColor(NS::Color::colorWithCalibratedWhite(1, 0.2),
                                                                NS::Color::colorWithCalibratedWhite(1, 0.2)))
        gradient->drawInBezierPath(*platePath(glaze, InnerRadius, truncation), 90);

    if (!(truncation & QVRolloverTokenContinuesOnNextLine)) {
        const auto arrow = menuArrowImage();
        const NS::Size size = arrow->size();
        const NS::Rect target{{NS::NSMaxX(fill) - size.width - ArrowRightMargin, fill.origin.y + ArrowTopMargin}, size};
        arrow->drawInRect(target, NS::ZeroRect, NS::CompositingOperation::SourceOver, 1, true);
    }
}
