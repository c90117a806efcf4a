#include "appkit/Gradient.h"

#include "appkit/BezierPath.h"
#include "appkit/Color.h"
#include "appkit/GraphicsContext.h"

#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <algorithm>
#include <cmath>
#include <numbers>

namespace NS {

NS_DEFINE_CLASS_NAMED(Gradient, "NSGradient", 0)

Ref<Gradient> Gradient::gradientWithStartingColor(const Ref<Color>& start, const Ref<Color>& end)
{
    return gradientWithColors({start, end});
}

Ref<Gradient> Gradient::gradientWithColors(const QList<Ref<Color>>& colors)
{
    std::vector<CGFloat> locations;
    for (int i = 0; i < colors.size(); ++i)
        locations.push_back(colors.size() > 1 ? CGFloat(i) / (colors.size() - 1) : 0);
    return gradientWithColors(colors, locations);
}

Ref<Gradient> Gradient::gradientWithColors(const QList<Ref<Color>>& colors, const std::vector<CGFloat>& locations)
{
    if (colors.size() < 2 || size_t(colors.size()) != locations.size())
        return nullptr;
    std::vector<std::pair<Ref<Color>, CGFloat>> stops;
    for (int i = 0; i < colors.size(); ++i)
        stops.emplace_back(colors[i], locations[size_t(i)]);
    return gradientWithColorsAndLocations(stops);
}

Ref<Gradient> Gradient::gradientWithColorsAndLocations(const std::vector<std::pair<Ref<Color>, CGFloat>>& stops)
{
    if (stops.size() < 2)
        return nullptr;
    auto g = make<Gradient>();
    for (const auto& [c, l] : stops) {
        if (!c || !std::isfinite(l))
            return nullptr;
        g->m_stops.emplace_back(c, std::clamp(l, CGFloat(0), CGFloat(1)));
    }
    std::stable_sort(g->m_stops.begin(), g->m_stops.end(), [](const auto& a, const auto& b) { return a.second < b.second; });
    return g;
}

void Gradient::getColor(Ref<Color>* color, CGFloat* location, int index) const
{
    if (index < 0 || size_t(index) >= m_stops.size())
        return;
    if (color)
        *color = m_stops[size_t(index)].first;
    if (location)
        *location = m_stops[size_t(index)].second;
}

Ref<Color> Gradient::interpolatedColorAtLocation(CGFloat location) const
{
    if (m_stops.empty())
        return nullptr;
    if (location <= m_stops.front().second)
        return m_stops.front().first;
    for (size_t i = 1; i < m_stops.size(); ++i) {
        const auto& [c1, l1] = m_stops[i];
        if (location <= l1) {
            const auto& [c0, l0] = m_stops[i - 1];
            const double f = l1 > l0 ? (location - l0) / (l1 - l0) : 1.0;
            return c0->blendedColorWithFraction(f, c1);
        }
    }
    return m_stops.back().first;
}

namespace {
QLinearGradient qtGradient(const std::vector<std::pair<Ref<Color>, CGFloat>>& stops, const Point& a, const Point& b)
{
    QLinearGradient g(toQt(a), toQt(b));
    for (const auto& [c, l] : stops)
        g.setColorAt(l, c->toQt());
    g.setSpread(QGradient::PadSpread);
    return g;
}

// Start and end points that make a gradient at `angle` span `r` exactly.
std::pair<Point, Point> spanPoints(const Rect& r, CGFloat angle)
{
    const double rad = angle * std::numbers::pi / 180.0;
    const double dx = std::cos(rad), dy = std::sin(rad);
    const double half = (std::fabs(r.size.width * dx) + std::fabs(r.size.height * dy)) / 2;
    const Point c = makePoint(NSMidX(r), NSMidY(r));
    return {makePoint(c.x - dx * half, c.y - dy * half), makePoint(c.x + dx * half, c.y + dy * half)};
}
} // namespace

void Gradient::drawInRect(const Rect& rect, CGFloat angle) const
{
    auto* ctx = GraphicsContext::currentContext();
    if (!ctx || NSIsEmptyRect(rect) || m_stops.empty())
        return;
    const auto [a, b] = spanPoints(rect, angle);
    const QLinearGradient g = qtGradient(m_stops, a, b);
    ctx->drawWithShadow(toQt(rect), [&](QPainter& p) {
        const auto mode = p.compositionMode();
        p.setCompositionMode(QPainter::CompositionMode(GraphicsContext::qtCompositionMode(ctx->compositingOperation())));
        p.fillRect(toQt(rect), g);
        p.setCompositionMode(mode);
    });
}

void Gradient::drawInBezierPath(const BezierPath& path, CGFloat angle) const
{
    auto* ctx = GraphicsContext::currentContext();
    if (!ctx || path.isEmpty() || m_stops.empty())
        return;
    const auto [a, b] = spanPoints(path.bounds(), angle);
    const QLinearGradient g = qtGradient(m_stops, a, b);
    ctx->drawWithShadow(path.qpath().controlPointRect(), [&](QPainter& p) {
        const auto mode = p.compositionMode();
        p.setCompositionMode(QPainter::CompositionMode(GraphicsContext::qtCompositionMode(ctx->compositingOperation())));
        p.fillPath(path.qpath(), g);
        p.setCompositionMode(mode);
    });
}

void Gradient::drawFromPoint(const Point& start, const Point& end, unsigned options) const
{
    auto* ctx = GraphicsContext::currentContext();
    if (!ctx || m_stops.empty())
        return;
    const double len = std::hypot(end.x - start.x, end.y - start.y);
    if (len == 0)
        return;
    const double ux = (end.x - start.x) / len, uy = (end.y - start.y) / len, nx = -uy, ny = ux;
    constexpr double far = 1e5;
    const double t0 = (options & GradientDrawsBeforeStartingLocation) ? -far : 0;
    const double t1 = (options & GradientDrawsAfterEndingLocation) ? len + far : len;
    QPainterPath band;
    band.moveTo(start.x + ux * t0 + nx * far, start.y + uy * t0 + ny * far);
    band.lineTo(start.x + ux * t1 + nx * far, start.y + uy * t1 + ny * far);
    band.lineTo(start.x + ux * t1 - nx * far, start.y + uy * t1 - ny * far);
    band.lineTo(start.x + ux * t0 - nx * far, start.y + uy * t0 - ny * far);
    band.closeSubpath();
    const QLinearGradient g = qtGradient(m_stops, start, end);
    QPainter* p = ctx->painter();
    const QRectF clip = p->hasClipping() ? p->clipBoundingRect() : p->worldTransform().inverted().mapRect(QRectF(0, 0, p->device()->width(), p->device()->height()));
    const QPainterPath clipped = band.intersected([&] { QPainterPath c; c.addRect(clip); return c; }());
    p->fillPath(clipped, g);
}

} // namespace NS
