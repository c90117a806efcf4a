#include "appkit/BezierPath.h"

#include "appkit/Color.h"
#include "appkit/GraphicsContext.h"

#include <QPainter>
#include <QPainterPath>
#include <QPen>
#include <algorithm>
#include <cmath>
#include <numbers>

namespace NS {

NS_DEFINE_CLASS_NAMED(BezierPath, "NSBezierPath", 0)

namespace {
CGFloat g_defaultLineWidth = 1.0;
constexpr double kDeg = std::numbers::pi / 180.0;
} // namespace

BezierPath::BezierPath() : m_path(std::make_unique<QPainterPath>()), m_lineWidth(g_defaultLineWidth) {}
BezierPath::~BezierPath() = default;

Ref<BezierPath> BezierPath::bezierPath() { return make<BezierPath>(); }
Ref<BezierPath> BezierPath::bezierPathWithRect(const Rect& r)
{
    auto p = bezierPath();
    p->appendBezierPathWithRect(r);
    return p;
}
Ref<BezierPath> BezierPath::bezierPathWithOvalInRect(const Rect& r)
{
    auto p = bezierPath();
    p->appendBezierPathWithOvalInRect(r);
    return p;
}
Ref<BezierPath> BezierPath::bezierPathWithRoundedRect(const Rect& r, CGFloat xr, CGFloat yr)
{
    auto p = bezierPath();
    p->appendBezierPathWithRoundedRect(r, xr, yr);
    return p;
}

void BezierPath::fillRect(const Rect& r) { bezierPathWithRect(r)->fill(); }
void BezierPath::strokeRect(const Rect& r) { bezierPathWithRect(r)->stroke(); }
void BezierPath::strokeLineFromPoint(const Point& a, const Point& b)
{
    auto p = bezierPath();
    p->moveToPoint(a);
    p->lineToPoint(b);
    p->stroke();
}
void BezierPath::clipRect(const Rect& r) { bezierPathWithRect(r)->addClip(); }
CGFloat BezierPath::defaultLineWidth() { return g_defaultLineWidth; }
void BezierPath::setDefaultLineWidth(CGFloat w) { g_defaultLineWidth = w < 0 ? 0 : w; }

void BezierPath::moveToPoint(const Point& p) { m_path->moveTo(p.x, p.y); }
void BezierPath::lineToPoint(const Point& p)
{
    if (m_path->elementCount() == 0)
        m_path->moveTo(p.x, p.y);
    else
        m_path->lineTo(p.x, p.y);
}
void BezierPath::curveToPoint(const Point& end, const Point& c1, const Point& c2)
{
    if (m_path->elementCount() == 0)
        m_path->moveTo(end.x, end.y);
    else
        m_path->cubicTo(c1.x, c1.y, c2.x, c2.y, end.x, end.y);
}
void BezierPath::relativeMoveToPoint(const Point& d)
{
    const Point c = currentPoint();
    moveToPoint(makePoint(c.x + d.x, c.y + d.y));
}
void BezierPath::relativeLineToPoint(const Point& d)
{
    const Point c = currentPoint();
    lineToPoint(makePoint(c.x + d.x, c.y + d.y));
}
void BezierPath::closePath() { m_path->closeSubpath(); }
void BezierPath::removeAllPoints()
{
    const auto rule = m_path->fillRule();
    *m_path = QPainterPath();
    m_path->setFillRule(rule);
}
void BezierPath::appendBezierPath(const BezierPath& other)
{
    const auto rule = m_path->fillRule();
    m_path->addPath(*other.m_path);
    m_path->setFillRule(rule);
}

void BezierPath::appendBezierPathWithRect(const Rect& r)
{
    // Counter-clockwise in a y-up space, starting at the origin, as the platform builds it.
    m_path->moveTo(NSMinX(r), NSMinY(r));
    m_path->lineTo(NSMaxX(r), NSMinY(r));
    m_path->lineTo(NSMaxX(r), NSMaxY(r));
    m_path->lineTo(NSMinX(r), NSMaxY(r));
    m_path->closeSubpath();
}

void BezierPath::appendBezierPathWithOvalInRect(const Rect& r)
{
    if (NSIsEmptyRect(r))
        return;
    const Point c = makePoint(NSMidX(r), NSMidY(r));
    const double rx = r.size.width / 2, ry = r.size.height / 2;
    // A unit circle scaled into the rect.
    BezierPath unit;
    unit.m_path->moveTo(1, 0);
    unit.appendArc(ZeroPoint, 1, 0, 2 * std::numbers::pi);
    unit.m_path->closeSubpath();
    AffineTransform t;
    t.translateXBy(c.x, c.y);
    t.scaleXBy(rx, ry);
    unit.transformUsingAffineTransform(t);
    m_path->addPath(*unit.m_path);
}

void BezierPath::appendBezierPathWithRoundedRect(const Rect& r, CGFloat xr, CGFloat yr)
{
    if (NSIsEmptyRect(r))
        return;
    xr = std::clamp(xr, CGFloat(0), r.size.width / 2);
    yr = std::clamp(yr, CGFloat(0), r.size.height / 2);
    if (xr <= 0 || yr <= 0) {
        appendBezierPathWithRect(r);
        return;
    }
    const double k = 0.5522847498; // cubic approximation of a quarter circle
    const double x0 = NSMinX(r), x1 = NSMaxX(r), y0 = NSMinY(r), y1 = NSMaxY(r);
    m_path->moveTo(x0 + xr, y0);
    m_path->lineTo(x1 - xr, y0);
    m_path->cubicTo(x1 - xr + k * xr, y0, x1, y0 + yr - k * yr, x1, y0 + yr);
    m_path->lineTo(x1, y1 - yr);
    m_path->cubicTo(x1, y1 - yr + k * yr, x1 - xr + k * xr, y1, x1 - xr, y1);
    m_path->lineTo(x0 + xr, y1);
    m_path->cubicTo(x0 + xr - k * xr, y1, x0, y1 - yr + k * yr, x0, y1 - yr);
    m_path->lineTo(x0, y0 + yr);
    m_path->cubicTo(x0, y0 + yr - k * yr, x0 + xr - k * xr, y0, x0 + xr, y0);
    m_path->closeSubpath();
}

void BezierPath::appendArc(const Point& c, CGFloat radius, double start, double sweep)
{
    const int segments = std::max(1, int(std::ceil(std::fabs(sweep) / (std::numbers::pi / 2) - 1e-9)));
    const double step = sweep / segments;
    const double k = 4.0 / 3.0 * std::tan(step / 4);
    double a = start;
    for (int i = 0; i < segments; ++i) {
        const double b = a + step;
        const double ca = std::cos(a), sa = std::sin(a), cb = std::cos(b), sb = std::sin(b);
        m_path->cubicTo(c.x + radius * (ca - k * sa), c.y + radius * (sa + k * ca), c.x + radius * (cb + k * sb),
                        c.y + radius * (sb - k * cb), c.x + radius * cb, c.y + radius * sb);
        a = b;
    }
}

void BezierPath::appendBezierPathWithArcWithCenter(const Point& center, CGFloat radius, CGFloat startAngle,
                                                   CGFloat endAngle, bool clockwise)
{
    if (!std::isfinite(radius) || !std::isfinite(startAngle) || !std::isfinite(endAngle))
        return;
    radius = std::fabs(radius);
    double sweep;
    const double diff = endAngle - startAngle;
    if (std::fabs(diff) >= 360.0)
        sweep = clockwise ? -360.0 : 360.0;
    else if (!clockwise)
        sweep = diff >= 0 ? diff : diff + 360.0;
    else
        sweep = diff <= 0 ? diff : diff - 360.0;
    const Point start = makePoint(center.x + radius * std::cos(startAngle * kDeg), center.y + radius * std::sin(startAngle * kDeg));
    if (m_path->elementCount() == 0)
        m_path->moveTo(start.x, start.y);
    else
        m_path->lineTo(start.x, start.y);
    if (sweep != 0 && radius > 0)
        appendArc(center, radius, startAngle * kDeg, sweep * kDeg);
}

void BezierPath::appendBezierPathWithArcFromPoint(const Point& p1, const Point& p2, CGFloat radius)
{
    if (m_path->elementCount() == 0)
        return;
    const Point p0 = currentPoint();
    const double v1x = p0.x - p1.x, v1y = p0.y - p1.y, v2x = p2.x - p1.x, v2y = p2.y - p1.y;
    const double l1 = std::hypot(v1x, v1y), l2 = std::hypot(v2x, v2y);
    const double cross = v1x * v2y - v1y * v2x;
    if (l1 == 0 || l2 == 0 || radius <= 0 || std::fabs(cross) < 1e-9 * l1 * l2) {
        lineToPoint(p1);
        return;
    }
    const double u1x = v1x / l1, u1y = v1y / l1, u2x = v2x / l2, u2y = v2y / l2;
    const double theta = std::acos(std::clamp(u1x * u2x + u1y * u2y, -1.0, 1.0)); // angle at p1
    const double d = radius / std::tan(theta / 2);
    const Point t1 = makePoint(p1.x + u1x * d, p1.y + u1y * d);
    const Point t2 = makePoint(p1.x + u2x * d, p1.y + u2y * d);
    double bx = u1x + u2x, by = u1y + u2y;
    const double bl = std::hypot(bx, by);
    bx /= bl;
    by /= bl;
    const double h = radius / std::sin(theta / 2);
    const Point c = makePoint(p1.x + bx * h, p1.y + by * h);
    m_path->lineTo(t1.x, t1.y);
    const double a1 = std::atan2(t1.y - c.y, t1.x - c.x), a2 = std::atan2(t2.y - c.y, t2.x - c.x);
    double sweep = a2 - a1;
    while (sweep > std::numbers::pi)
        sweep -= 2 * std::numbers::pi;
    while (sweep < -std::numbers::pi)
        sweep += 2 * std::numbers::pi;
    appendArc(c, radius, a1, sweep);
}

void BezierPath::appendBezierPathWithPoints(const std::vector<Point>& points)
{
    for (size_t i = 0; i < points.size(); ++i) {
        if (i == 0 && m_path->elementCount() == 0)
            moveToPoint(points[i]);
        else
            lineToPoint(points[i]);
    }
}

bool BezierPath::isEmpty() const { return m_path->elementCount() == 0; }
Point BezierPath::currentPoint() const { return isEmpty() ? ZeroPoint : fromQt(m_path->currentPosition()); }
Rect BezierPath::bounds() const { return isEmpty() ? ZeroRect : fromQt(m_path->boundingRect()); }
Rect BezierPath::controlPointBounds() const { return isEmpty() ? ZeroRect : fromQt(m_path->controlPointRect()); }
bool BezierPath::containsPoint(const Point& p) const { return m_path->contains(toQt(p)); }
int BezierPath::elementCount() const { return m_path->elementCount(); }

void BezierPath::transformUsingAffineTransform(const AffineTransform& t)
{
    const auto rule = m_path->fillRule();
    *m_path = t.toQt().map(*m_path);
    m_path->setFillRule(rule);
}

WindingRule BezierPath::windingRule() const
{
    return m_path->fillRule() == Qt::OddEvenFill ? WindingRule::EvenOdd : WindingRule::NonZero;
}
void BezierPath::setWindingRule(WindingRule rule)
{
    m_path->setFillRule(rule == WindingRule::EvenOdd ? Qt::OddEvenFill : Qt::WindingFill);
}

void BezierPath::setLineDash(const std::vector<CGFloat>& pattern, CGFloat phase)
{
    m_dash = pattern;
    m_dashPhase = phase;
}

void BezierPath::fill() const
{
    if (auto* ctx = GraphicsContext::currentContext())
        ctx->fillPath(*m_path);
}

void BezierPath::stroke() const
{
    auto* ctx = GraphicsContext::currentContext();
    if (!ctx)
        return;
    QPen pen(ctx->strokeColor() ? ctx->strokeColor()->toQt() : QColor(Qt::black));
    pen.setWidthF(m_lineWidth);
    pen.setCapStyle(m_cap == LineCapStyle::Round ? Qt::RoundCap : m_cap == LineCapStyle::Square ? Qt::SquareCap : Qt::FlatCap);
    pen.setJoinStyle(m_join == LineJoinStyle::Round ? Qt::RoundJoin : m_join == LineJoinStyle::Bevel ? Qt::BevelJoin : Qt::MiterJoin);
    pen.setMiterLimit(m_miter / 2);
    if (!m_dash.empty() && m_lineWidth > 0) {
        QList<qreal> pattern;
        for (CGFloat d : m_dash)
            pattern.append(std::max(CGFloat(0.01), d / m_lineWidth));
        if (pattern.size() % 2)
            pattern.append(pattern.back());
        pen.setDashPattern(pattern);
        pen.setDashOffset(m_dashPhase / m_lineWidth);
    }
    ctx->strokePath(*m_path, pen);
}

void BezierPath::addClip() const
{
    if (auto* ctx = GraphicsContext::currentContext())
        ctx->painter()->setClipPath(*m_path, Qt::IntersectClip);
}

void BezierPath::setClip() const
{
    if (auto* ctx = GraphicsContext::currentContext())
        ctx->painter()->setClipPath(*m_path, Qt::ReplaceClip);
}

const QPainterPath& BezierPath::qpath() const { return *m_path; }

ObjectRef BezierPath::copy() const
{
    auto p = make<BezierPath>();
    *p->m_path = *m_path;
    p->m_lineWidth = m_lineWidth;
    p->m_cap = m_cap;
    p->m_join = m_join;
    p->m_miter = m_miter;
    p->m_flatness = m_flatness;
    p->m_dash = m_dash;
    p->m_dashPhase = m_dashPhase;
    return p;
}

} // namespace NS
