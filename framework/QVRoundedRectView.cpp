#include "QVRoundedRectView.h"

#include "appkit/BezierPath.h"
#include "appkit/Color.h"

#include <algorithm>
#include <cmath>

NS_DEFINE_CLASS(QVRoundedRectView, 0)

double QVRoundedRectView::cornerRadius() const { return std::min(std::ceil(bounds().size.height / 2), 8.0); }

void QVRoundedRectView::drawRect(const NS::Rect&)
{
    NS::Color::colorWithCalibratedWhite(0.3, 0.9)->set();
    const double r = cornerRadius();
    NS::BezierPath::bezierPathWithRoundedRect(bounds(), r, r)->fill();
}
