#include "QVBezierPathExtensions.h"

#include "appkit/Color.h"
#include "appkit/GraphicsContext.h"
#include "appkit/Image.h"
#include "appkit/Shadow.h"

#include <cmath>

NS::Ref<NS::BezierPath> QVBezierPathWithRoundedCorners(unsigned corners, const NS::Rect& rect, double radius)
{
    const double minX = NSMinX(rect), maxX = NSMaxX(rect), minY = NSMinY(rect), maxY = NSMaxY(rect);
    auto path = NS::BezierPath::bezierPath();
    path->moveToPoint(NS::makePoint(minX + radius, minY));
    // Bottom right, top right, top left, bottom left: each either a quarter circle or a sharp corner.
    if (corners & QVRectCornerBottomRight)
        path->appendBezierPathWithArcWithCenter(NS::makePoint(maxX - radius, minY + radius), radius, 270, 360);
    else
        path->lineToPoint(NS::makePoint(maxX, minY));
    if (corners & QVRectCornerTopRight)
        path->appendBezierPathWithArcWithCenter(NS::makePoint(maxX - radius, maxY - radius), radius, 0, 90);
    else
        path->lineToPoint(NS::makePoint(maxX, maxY));
    if (corners & QVRectCornerTopLeft)
        path->appendBezierPathWithArcWithCenter(NS::makePoint(minX + radius, maxY - radius), radius, 90, 180);
    else
        path->lineToPoint(NS::makePoint(minX, maxY));
    if (corners & QVRectCornerBottomLeft)
        path->appendBezierPathWithArcWithCenter(NS::makePoint(minX + radius, minY + radius), radius, 180, 270);
    else
        path->lineToPoint(NS::makePoint(minX, minY));
    path->closePath();
    return path;
}

NS::Ref<NS::BezierPath> QVBezierPathWithRoundedRect(const NS::Rect& rect, double radius)
{
    return QVBezierPathWithRoundedCorners(QVRectCornerAll, rect, radius);
}

void QVDrawInnerShadow(const NS::BezierPath& path, const NS::Shadow& shadow, int repeat)
{
    const NS::Rect bounds = path.bounds();
    const double blur = shadow.shadowBlurRadius();
    const NS::Size offset = shadow.shadowOffset();
    NS::Rect r = NSInsetRect(bounds, -blur, -blur);
    r = NSOffsetRect(r, -offset.width, -offset.height);
    r = NSInsetRect(NSUnionRect(r, bounds), -1, -1);

    // Everything around the path, inside R.
    auto outer = NS::BezierPath::bezierPathWithRect(r);
    outer->appendBezierPath(path);
    outer->setWindingRule(NS::WindingRule::EvenOdd);

    NS::GraphicsContext::saveGraphicsState();
    // The shape is moved a whole R to the left and its shadow thrown back by the same distance, so that only
    // the shadow falls inside the path. The extra tenth keeps a zero offset from being dropped.
    const double shift = std::round(r.size.width);
    const auto away = [](double v) { return v + (v < 0 ? -0.1 : 0.1); };
    auto thrown = std::dynamic_pointer_cast<NS::Shadow>(shadow.copy());
    thrown->setShadowOffset(NS::Size{away(offset.width + shift), away(offset.height)});
    thrown->set();
    (shadow.shadowColor() ? shadow.shadowColor() : NS::Color::blackColor())->setFill();
    path.addClip();
    NS::AffineTransform left;
    left.translateXBy(-shift, 0);
    outer->transformUsingAffineTransform(left);
    for (int i = 0; i < repeat; ++i)
        outer->fill();
    NS::GraphicsContext::restoreGraphicsState();
}

void QVDrawPathWithFillAndStroke(const NS::BezierPath& path, const NS::Ref<NS::Color>& fill,
                                 const NS::Ref<NS::Color>& stroke, const NS::Rect& clipRect)
{
    auto offscreen = NS::make<NS::Image>(clipRect.size);
    offscreen->lockFocus();
    if (fill) {
        fill->setFill();
        path.fill();
    }
    if (stroke) {
        stroke->setStroke();
        NS::GraphicsContext::currentContext()->setCompositingOperation(NS::CompositingOperation::Copy);
        path.stroke();
    }
    offscreen->unlockFocus();
    offscreen->drawAtPoint(clipRect.origin, NS::ZeroRect, NS::CompositingOperation::SourceOver, 1.0);
}
