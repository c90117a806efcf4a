#include "appkit/Geometry.h"

#include <QRectF>
#include <QRegularExpression>
#include <algorithm>
#include <cmath>

namespace NS {

bool NSIsEmptyRect(const Rect& r) { return !(r.size.width > 0 && r.size.height > 0); }
bool NSEqualRects(const Rect& a, const Rect& b) { return a == b; }
bool NSEqualPoints(const Point& a, const Point& b) { return a == b; }
bool NSEqualSizes(const Size& a, const Size& b) { return a == b; }

Rect NSInsetRect(const Rect& r, CGFloat dx, CGFloat dy)
{
    return makeRect(r.origin.x + dx, r.origin.y + dy, r.size.width - 2 * dx, r.size.height - 2 * dy);
}

Rect NSOffsetRect(const Rect& r, CGFloat dx, CGFloat dy)
{
    return makeRect(r.origin.x + dx, r.origin.y + dy, r.size.width, r.size.height);
}

Rect NSIntersectionRect(const Rect& a, const Rect& b)
{
    if (NSIsEmptyRect(a) || NSIsEmptyRect(b))
        return ZeroRect;
    const CGFloat x0 = std::max(NSMinX(a), NSMinX(b)), x1 = std::min(NSMaxX(a), NSMaxX(b));
    const CGFloat y0 = std::max(NSMinY(a), NSMinY(b)), y1 = std::min(NSMaxY(a), NSMaxY(b));
    if (x1 <= x0 || y1 <= y0)
        return ZeroRect;
    return makeRect(x0, y0, x1 - x0, y1 - y0);
}

Rect NSUnionRect(const Rect& a, const Rect& b)
{
    if (NSIsEmptyRect(a))
        return NSIsEmptyRect(b) ? ZeroRect : b;
    if (NSIsEmptyRect(b))
        return a;
    const CGFloat x0 = std::min(NSMinX(a), NSMinX(b)), x1 = std::max(NSMaxX(a), NSMaxX(b));
    const CGFloat y0 = std::min(NSMinY(a), NSMinY(b)), y1 = std::max(NSMaxY(a), NSMaxY(b));
    return makeRect(x0, y0, x1 - x0, y1 - y0);
}

bool NSIntersectsRect(const Rect& a, const Rect& b) { return !NSIsEmptyRect(NSIntersectionRect(a, b)); }

bool NSContainsRect(const Rect& outer, const Rect& inner)
{
    return !NSIsEmptyRect(inner) && NSMinX(outer) <= NSMinX(inner) && NSMinY(outer) <= NSMinY(inner) &&
           NSMaxX(outer) >= NSMaxX(inner) && NSMaxY(outer) >= NSMaxY(inner);
}

bool NSPointInRect(const Point& p, const Rect& r) { return NSMouseInRect(p, r, true); }

bool NSMouseInRect(const Point& p, const Rect& r, bool flipped)
{
    if (NSIsEmptyRect(r) || p.x < NSMinX(r) || p.x >= NSMaxX(r))
        return false;
    return flipped ? (p.y >= NSMinY(r) && p.y < NSMaxY(r)) : (p.y > NSMinY(r) && p.y <= NSMaxY(r));
}

void NSDivideRect(const Rect& r, Rect* slice, Rect* remainder, CGFloat amount, RectEdge edge)
{
    Rect s = r, rest = r;
    if (NSIsEmptyRect(r)) {
        s = rest = ZeroRect;
    } else {
        const bool horizontal = edge == RectEdge::MinX || edge == RectEdge::MaxX;
        const CGFloat extent = horizontal ? r.size.width : r.size.height;
        amount = std::clamp(amount, CGFloat(0), extent);
        switch (edge) {
        case RectEdge::MinX:
            s.size.width = amount;
            rest.origin.x += amount;
            rest.size.width -= amount;
            break;
        case RectEdge::MaxX:
            s.origin.x = NSMaxX(r) - amount;
            s.size.width = amount;
            rest.size.width -= amount;
            break;
        case RectEdge::MinY:
            s.size.height = amount;
            rest.origin.y += amount;
            rest.size.height -= amount;
            break;
        case RectEdge::MaxY:
            s.origin.y = NSMaxY(r) - amount;
            s.size.height = amount;
            rest.size.height -= amount;
            break;
        }
    }
    if (slice)
        *slice = s;
    if (remainder)
        *remainder = rest;
}

Rect NSIntegralRect(const Rect& r)
{
    if (NSIsEmptyRect(r))
        return ZeroRect;
    const CGFloat x0 = std::floor(NSMinX(r)), y0 = std::floor(NSMinY(r));
    const CGFloat x1 = std::ceil(NSMaxX(r)), y1 = std::ceil(NSMaxY(r));
    return makeRect(x0, y0, x1 - x0, y1 - y0);
}

namespace {
QString num(CGFloat v)
{
    // %g as the platform prints: integral values without a fraction, others with up to 17 significant digits.
    if (v == std::floor(v) && std::fabs(v) < 1e15)
        return QString::number(static_cast<qint64>(v));
    return QString::number(v, 'g', 17);
}

QList<double> numbers(QStringView text, int count)
{
    static const QRegularExpression re(QStringLiteral("[-+]?(?:\\d+\\.?\\d*|\\.\\d+)(?:[eE][-+]?\\d+)?"));
    QList<double> out;
    auto it = re.globalMatch(text);
    while (it.hasNext() && out.size() < count)
        out.append(it.next().captured().toDouble());
    while (out.size() < count)
        out.append(0);
    return out;
}
} // namespace

QString NSStringFromPoint(const Point& p) { return QStringLiteral("{%1, %2}").arg(num(p.x), num(p.y)); }
QString NSStringFromSize(const Size& s) { return QStringLiteral("{%1, %2}").arg(num(s.width), num(s.height)); }
QString NSStringFromRect(const Rect& r)
{
    return QStringLiteral("{%1, %2}").arg(NSStringFromPoint(r.origin), NSStringFromSize(r.size));
}
Point NSPointFromString(QStringView text)
{
    const auto n = numbers(text, 2);
    return makePoint(n[0], n[1]);
}
Size NSSizeFromString(QStringView text)
{
    const auto n = numbers(text, 2);
    return makeSize(n[0], n[1]);
}
Rect NSRectFromString(QStringView text)
{
    const auto n = numbers(text, 4);
    return makeRect(n[0], n[1], n[2], n[3]);
}

QPointF toQt(const Point& p) { return QPointF(p.x, p.y); }
QSizeF toQt(const Size& s) { return QSizeF(s.width, s.height); }
QRectF toQt(const Rect& r) { return QRectF(r.origin.x, r.origin.y, r.size.width, r.size.height); }
Point fromQt(const QPointF& p) { return makePoint(p.x(), p.y()); }
Size fromQt(const QSizeF& s) { return makeSize(s.width(), s.height()); }
Rect fromQt(const QRectF& r) { return makeRect(r.x(), r.y(), r.width(), r.height()); }

} // namespace NS
