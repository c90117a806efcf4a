#include "FWCNetworkListButtonCell.h"

#include "appkit/GraphicsContext.h"
#include "appkit/Image.h"

#include <algorithm>

NS_DEFINE_CLASS(FWCNetworkListButtonCell, 0)

void FWCDrawHorizontalThreePartImage(const NS::Rect& frame, const NS::Ref<NS::Image>& start, const NS::Ref<NS::Image>& fill,
                                     const NS::Ref<NS::Image>& end, NS::CompositingOperation operation, double alpha,
                                     bool flipped)
{
    if (frame.size.width <= 0 || frame.size.height <= 0)
        return;
    double startWidth = start ? std::max(0.0, start->size().width) : 0;
    double endWidth = end ? std::max(0.0, end->size().width) : 0;
    if (startWidth + endWidth > frame.size.width) {
        const double scale = frame.size.width / (startWidth + endWidth);
        startWidth *= scale;
        endWidth *= scale;
    }
    const double x = frame.origin.x, y = frame.origin.y, h = frame.size.height;
    const double fillWidth = frame.size.width - startWidth - endWidth;
    if (start && startWidth > 0)
        start->drawInRect(NS::Rect{{x, y}, {startWidth, h}}, NS::Rect{}, operation, alpha, flipped);
    if (fill && fillWidth > 0)
        fill->drawInRect(NS::Rect{{x + startWidth, y}, {fillWidth, h}}, NS::Rect{}, operation, alpha, flipped);
    if (end && endWidth > 0)
        end->drawInRect(NS::Rect{{x + frame.size.width - endWidth, y}, {endWidth, h}}, NS::Rect{}, operation, alpha, flipped);
}

void FWCNetworkListButtonCell::drawWithFrame(const NS::Rect& cellFrame, NS::View* controlView)
{
    const QString suffix = isHighlighted() ? QStringLiteral("H") : QString();
    FWCDrawHorizontalThreePartImage(cellFrame, NS::Image::imageNamed(QStringLiteral("MapButtonLeft") + suffix),
                                    NS::Image::imageNamed(QStringLiteral("MapButtonMiddle") + suffix),
                                    NS::Image::imageNamed(QStringLiteral("MapButtonRight") + suffix),
                                    NS::CompositingOperation::SourceOver, 1.0, true);
    drawInteriorWithFrame(cellFrame, controlView);
}
