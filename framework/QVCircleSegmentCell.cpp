#include "QVCircleSegmentCell.h"

#include "appkit/BezierPath.h"
#include "appkit/Color.h"
#include "appkit/Image.h"
#include "appkit/ImageCell.h"

#include <algorithm>
#include <cmath>

NS_DEFINE_CLASS(QVCircleSegmentCell, 0)

NS::ImageCell& QVCircleSegmentCell::sharedImageCell()
{
    static const NS::Ref<NS::ImageCell> cell = NS::make<NS::ImageCell>();
    return *cell;
}

NS::Ref<NS::Image> QVCircleSegmentCell::imageWithColor(const NS::Ref<NS::Color>& color, double radius, double fraction)
{
    const double d = 2 * radius;
    const double line = d / 12 * 1.1;
    auto image = NS::make<NS::Image>(NS::Size{d, d});
    image->lockFocus();
    color->set();
    auto ring = NS::BezierPath::bezierPathWithOvalInRect(NS::makeRect(line / 2, line / 2, d - line, d - line));
    ring->setLineWidth(line);
    ring->stroke();
    const NS::Point centre = NS::makePoint(radius, radius);
    auto slice = NS::BezierPath::bezierPath();
    slice->moveToPoint(centre);
    slice->appendBezierPathWithArcWithCenter(centre, radius - line / 2, 90, 90 - 360 * fraction, true);
    slice->closePath();
    slice->fill();
    image->unlockFocus();
    return image;
}

void QVCircleSegmentCell::drawWithFrame(const NS::Rect& cellFrame, NS::View* controlView)
{
    const double value = doubleValue();
    const double fraction = std::isnan(value) ? 0.0 : std::clamp(value, 0.0, 1.0); // a value that is no number shows nothing
    const auto color = NS::Color::colorWithCalibratedWhite(backgroundStyle() == NS::BackgroundStyle::Dark ? 1.0 : 0.58, 1);
    const auto image = fraction == 0 ? nullptr : imageWithColor(color, cellFrame.size.height * 6 / 15, fraction);
    NS::ImageCell& drawer = sharedImageCell();
    drawer.setImage(image);
    drawer.drawWithFrame(NS::makeRect(cellFrame.origin.x, cellFrame.origin.y - 1, cellFrame.size.width, cellFrame.size.height),
                         controlView);
}
