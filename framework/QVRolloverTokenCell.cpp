#include "QVRolloverTokenCell.h"

#include "QVExtendedLayoutManager.h"
#include "QVRolloverToken.h"

#include "appkit/BezierPath.h"
#include "appkit/Color.h"
#include "appkit/LayoutManager.h"

NS_DEFINE_CLASS(QVRolloverTokenCell, 0)

NS::Rect QVRolloverTokenCell::viewRectForTextRect(const NS::Rect& textRect) const { return NSInsetRect(textRect, -4, -4); }

void QVRolloverTokenCell::drawBackground(const QVRolloverTokenSegmentData& segment, const QVRolloverToken& token) const
{
    (void)token;
    const NS::Rect r = viewRectForTextRect(segment.textRect());
    const double radius = r.size.height / 2;
    NS::Color::darkGrayColor()->setFill();
    NS::BezierPath::bezierPathWithRoundedRect(r, radius, radius)->fill();
    if (segment.truncation() & QVRolloverTokenContinuesFromPreviousLine)
        NS::BezierPath::fillRect(NS::Rect{r.origin, {radius, r.size.height}});
    if (segment.truncation() & QVRolloverTokenContinuesOnNextLine)
        NS::BezierPath::fillRect(NS::Rect{{NSMaxX(r) - radius, r.origin.y}, {radius, r.size.height}});
}

void QVRolloverTokenCell::drawWithSegment(const QVRolloverTokenSegmentData& segment, const QVRolloverToken& token) const
{
    drawBackground(segment, token);
    if (auto manager = token.layoutManager())
        QVExtendedLayoutManager::olddrawGlyphsForGlyphRange(*manager, segment.glyphRange(), segment.point());
}
