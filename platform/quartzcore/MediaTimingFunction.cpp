#include "quartzcore/MediaTimingFunction.h"

#include "foundation/Clock.h"

#include <algorithm>
#include <cmath>

namespace CA {

NS_DEFINE_CLASS_NAMED(MediaTimingFunction, "CAMediaTimingFunction", 0)

double CACurrentMediaTime() { return NS::Clock::uptime(); }

MediaTimingFunction::MediaTimingFunction(double c1x, double c1y, double c2x, double c2y)
    // x control points outside [0, 1] would make x(t) non-monotonic; keep them in range.
    : m_c1x(std::clamp(c1x, 0.0, 1.0)), m_c1y(c1y), m_c2x(std::clamp(c2x, 0.0, 1.0)), m_c2y(c2y)
{
}

NS::Ref<MediaTimingFunction> MediaTimingFunction::functionWithName(const QString& name)
{
    if (name == kCAMediaTimingFunctionEaseIn)
        return functionWithControlPoints(0.42, 0, 1, 1);
    if (name == kCAMediaTimingFunctionEaseOut)
        return functionWithControlPoints(0, 0, 0.58, 1);
    if (name == kCAMediaTimingFunctionEaseInEaseOut)
        return functionWithControlPoints(0.42, 0, 0.58, 1);
    if (name == kCAMediaTimingFunctionDefault)
        return functionWithControlPoints(0.25, 0.1, 0.25, 1);
    return functionWithControlPoints(0, 0, 1, 1);
}

NS::Ref<MediaTimingFunction> MediaTimingFunction::functionWithControlPoints(double c1x, double c1y, double c2x,
                                                                            double c2y)
{
    return NS::make<MediaTimingFunction>(c1x, c1y, c2x, c2y);
}

void MediaTimingFunction::getControlPointAtIndex(int index, double* x, double* y) const
{
    double px = 0, py = 0;
    switch (index) {
    case 1:
        px = m_c1x, py = m_c1y;
        break;
    case 2:
        px = m_c2x, py = m_c2y;
        break;
    case 3:
        px = 1, py = 1;
        break;
    default:
        break;
    }
    if (x)
        *x = px;
    if (y)
        *y = py;
}

namespace {
double bezier(double p1, double p2, double s)
{
    const double r = 1 - s;
    return 3 * r * r * s * p1 + 3 * r * s * s * p2 + s * s * s;
}
double bezierSlope(double p1, double p2, double s)
{
    const double r = 1 - s;
    return 3 * r * r * p1 + 6 * r * s * (p2 - p1) + 3 * s * s * (1 - p2);
}
} // namespace

double MediaTimingFunction::valueAt(double t) const
{
    if (!(t > 0))
        return 0;
    if (t >= 1)
        return 1;
    // Solve x(s) = t (x is monotonic for control points in [0, 1]): Newton steps, then bisection.
    double s = t;
    for (int i = 0; i < 8; ++i) {
        const double err = bezier(m_c1x, m_c2x, s) - t;
        if (std::abs(err) < 1e-9)
            return bezier(m_c1y, m_c2y, s);
        const double d = bezierSlope(m_c1x, m_c2x, s);
        if (std::abs(d) < 1e-9)
            break;
        s -= err / d;
        if (s < 0 || s > 1)
            break;
    }
    double lo = 0, hi = 1;
    s = t;
    for (int i = 0; i < 60; ++i) {
        const double x = bezier(m_c1x, m_c2x, s);
        if (std::abs(x - t) < 1e-10)
            break;
        (x < t ? lo : hi) = s;
        s = (lo + hi) / 2;
    }
    return bezier(m_c1y, m_c2y, s);
}

} // namespace CA
