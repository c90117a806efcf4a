#include "appkit/AffineTransform.h"

#include "appkit/GraphicsContext.h"

#include <QPainter>
#include <QTransform>
#include <cmath>
#include <numbers>

namespace NS {

QTransform AffineTransform::toQt() const { return QTransform(m.m11, m.m12, m.m21, m.m22, m.tX, m.tY); }

AffineTransform AffineTransform::fromQt(const QTransform& t)
{
    return AffineTransform(AffineTransformStruct{t.m11(), t.m12(), t.m21(), t.m22(), t.dx(), t.dy()});
}

// Prepending `t` means points go through t first: result = t * this (Qt's row-vector order).
static void prepend(AffineTransform& self, const QTransform& t) { self = AffineTransform::fromQt(t * self.toQt()); }

void AffineTransform::translateXBy(CGFloat dx, CGFloat dy) { prepend(*this, QTransform::fromTranslate(dx, dy)); }
void AffineTransform::scaleXBy(CGFloat sx, CGFloat sy) { prepend(*this, QTransform::fromScale(sx, sy)); }
void AffineTransform::rotateByDegrees(CGFloat degrees) { rotateByRadians(degrees * std::numbers::pi / 180.0); }
void AffineTransform::rotateByRadians(CGFloat radians)
{
    const double c = std::cos(radians), s = std::sin(radians);
    prepend(*this, QTransform(c, s, -s, c, 0, 0));
}

void AffineTransform::invert()
{
    bool ok = false;
    QTransform inv = toQt().inverted(&ok);
    if (ok)
        *this = fromQt(inv);
}

void AffineTransform::appendTransform(const AffineTransform& other) { *this = fromQt(toQt() * other.toQt()); }
void AffineTransform::prependTransform(const AffineTransform& other) { *this = fromQt(other.toQt() * toQt()); }

Point AffineTransform::transformPoint(const Point& p) const
{
    return makePoint(m.m11 * p.x + m.m21 * p.y + m.tX, m.m12 * p.x + m.m22 * p.y + m.tY);
}

Size AffineTransform::transformSize(const Size& s) const
{
    return makeSize(m.m11 * s.width + m.m21 * s.height, m.m12 * s.width + m.m22 * s.height);
}

void AffineTransform::concat() const
{
    if (auto* ctx = GraphicsContext::currentContext())
        ctx->painter()->setWorldTransform(toQt(), true);
}

void AffineTransform::set() const
{
    if (auto* ctx = GraphicsContext::currentContext())
        ctx->painter()->setWorldTransform(toQt() * ctx->baseTransform(), false);
}

} // namespace NS
