#include "QVSegmentedMenuIndicatorCell.h"

#include "appkit/BezierPath.h"
#include "appkit/Color.h"
#include "appkit/Font.h"
#include "appkit/GraphicsContext.h"
#include "appkit/Image.h"
#include "appkit/StringDrawing.h"
#include "appkit/View.h"
#include "appkit/Window.h"

#include <cmath>

NS_DEFINE_CLASS(QVSegmentedMenuIndicatorCell, 0)

namespace {

// The arrow when the program's bundle has no artwork for it: a small downward triangle.
NS::Ref<NS::Image> arrowImage(const QString& name, const NS::Ref<NS::Color>& color)
{
    if (auto image = NS::Image::imageNamedIfPresent(name))
        return image;
    auto image = NS::make<NS::Image>(NS::Size{7, 4});
    image->lockFocusFlipped(true);
    auto path = NS::BezierPath::bezierPath();
    path->moveToPoint(NS::Point{0, 0});
    path->lineToPoint(NS::Point{7, 0});
    path->lineToPoint(NS::Point{3.5, 4});
    path->closePath();
    color->setFill();
    path->fill();
    image->unlockFocus();
    return image;
}

} // namespace

double QVSegmentedMenuIndicatorCell::widthForSegment(long segment) const
{
    const double label = NS::stringSizeWithAttributes(labelForSegment(segment), {{NS::FontAttributeName, NS::wrap(font())}}).width;
    return label + 44 + (menuForSegment(segment) ? indicatorWidth : 0);
}

NS::Rect QVSegmentedMenuIndicatorCell::frameForSegment(long segment) const
{
    double x = firstSegmentX;
    for (long i = 0; i < segment; ++i)
        x += widthForSegment(i) + segmentGap;
    return NS::Rect{{x, segmentY}, {widthForSegment(segment), segmentHeight}};
}

NS::Rect QVSegmentedMenuIndicatorCell::menuIndicatorRectForFrame(const NS::Rect& frame) const
{
    return NSIntegralRect(NS::Rect{{NSMaxX(frame) - indicatorWidth, frame.origin.y}, {indicatorWidth, frame.size.height}});
}

bool QVSegmentedMenuIndicatorCell::isSelectedAndKey(long segment, NS::View* controlView) const
{
    return isSelectedForSegment(segment) && controlView && controlView->window() && controlView->window()->isKeyWindow();
}

void QVSegmentedMenuIndicatorCell::drawWithFrame(const NS::Rect& cellFrame, NS::View* controlView)
{
    (void)cellFrame;
    for (long i = 0; i < segmentCount(); ++i) {
        const NS::Rect r = frameForSegment(i);
        (isSelectedForSegment(i) ? NS::Color::alternateSelectedControlColor() : NS::Color::controlColor())->setFill();
        NS::BezierPath::fillRect(r);
        drawSegment(i, r, controlView);
    }
}

void QVSegmentedMenuIndicatorCell::drawSegment(long segment, const NS::Rect& frame, NS::View* controlView)
{
    NS::Rect labelArea = frame;
    if (menuForSegment(segment)) {
        const NS::Rect indicator = menuIndicatorRectForFrame(frame);
        auto divider = NS::BezierPath::bezierPath();
        divider->moveToPoint(NS::Point{indicator.origin.x + 0.5, indicator.origin.y + 4});
        divider->lineToPoint(NS::Point{indicator.origin.x + 0.5, NSMaxY(indicator) - 4});
        divider->setLineWidth(0.5);
        NS::Color::colorWithDeviceWhite(isSelectedForSegment(segment) ? 1.0 : 0.0, 0.23)->setStroke();
        divider->stroke();
        drawMenuIndicatorInRect(indicator, segment, controlView);
        labelArea.size.width = frame.size.width - indicator.size.width;
    }
    const auto color = isSelectedAndKey(segment, controlView) ? NS::Color::selectedMenuItemTextColor()
                                                              : NS::Color::controlTextColor();
    const QVariantMap attrs{{NS::FontAttributeName, NS::wrap(font())}, {NS::ForegroundColorAttributeName, NS::wrap(color)}};
    const QString label = labelForSegment(segment);
    const double width = NS::stringSizeWithAttributes(label, attrs).width;
    const double height = font()->ascender() - font()->descender();
    const NS::Point at{frame.origin.x + std::floor((labelArea.size.width - width) / 2),
                       frame.origin.y + std::floor((labelArea.size.height - height) / 2)};
    NS::drawStringInRect(label, NS::Rect{at, {width + 1, height + 1}}, attrs);
}

void QVSegmentedMenuIndicatorCell::drawMenuIndicatorInRect(const NS::Rect& rect, long segment, NS::View* controlView)
{
    const bool highlighted = isSelectedAndKey(segment, controlView);
    const auto image = arrowImage(highlighted ? QStringLiteral("YQVSegmentedMenuIndicatorCellArrowH")
                                              : QStringLiteral("YQVSegmentedMenuIndicatorCellArrow"),
                                  highlighted ? NS::Color::selectedMenuItemTextColor() : NS::Color::controlTextColor());
    const NS::Size size = image->size();
    const NS::Rect at{{std::floor(rect.origin.x + (rect.size.width - size.width) / 2),
                       std::floor(rect.origin.y + (rect.size.height - size.height) / 2)},
                      size};
    image->drawInRect(at, NS::ZeroRect, NS::CompositingOperation::SourceOver, 1.0, true);
}

void QVSegmentedMenuIndicatorCell::setRepresentedObject(const NS::ObjectRef& object, long segment)
{
    if (object)
        m_cellRepresentationObjects.insert(segment, object);
    else
        m_cellRepresentationObjects.remove(segment);
}

NS::ObjectRef QVSegmentedMenuIndicatorCell::representedObjectForSegment(long segment) const
{
    return m_cellRepresentationObjects.value(segment);
}
