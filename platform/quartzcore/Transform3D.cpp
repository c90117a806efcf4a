#include "quartzcore/Transform3D.h"

#include <array>
#include <cmath>

namespace CA {

namespace {
using M = std::array<double, 16>;
M toArray(const Transform3D& t)
{
    return {t.m11, t.m12, t.m13, t.m14, t.m21, t.m22, t.m23, t.m24,
            t.m31, t.m32, t.m33, t.m34, t.m41, t.m42, t.m43, t.m44};
}
Transform3D fromArray(const M& m)
{
    return {m[0], m[1], m[2], m[3], m[4], m[5], m[6], m[7], m[8], m[9], m[10], m[11], m[12], m[13], m[14], m[15]};
}
} // namespace

Transform3D Transform3D::makeTranslation(double tx, double ty, double tz)
{
    Transform3D t;
    t.m41 = tx;
    t.m42 = ty;
    t.m43 = tz;
    return t;
}

Transform3D Transform3D::makeScale(double sx, double sy, double sz)
{
    Transform3D t;
    t.m11 = sx;
    t.m22 = sy;
    t.m33 = sz;
    return t;
}

Transform3D Transform3D::makeRotation(double angle, double x, double y, double z)
{
    const double len = std::sqrt(x * x + y * y + z * z);
    if (len == 0 || !std::isfinite(len))
        return {};
    x /= len;
    y /= len;
    z /= len;
    const double c = std::cos(angle), s = std::sin(angle), k = 1 - c;
    Transform3D t;
    t.m11 = x * x * k + c;
    t.m12 = x * y * k + z * s;
    t.m13 = x * z * k - y * s;
    t.m21 = y * x * k - z * s;
    t.m22 = y * y * k + c;
    t.m23 = y * z * k + x * s;
    t.m31 = z * x * k + y * s;
    t.m32 = z * y * k - x * s;
    t.m33 = z * z * k + c;
    return t;
}

Transform3D Transform3D::makeAffine(const QTransform& q)
{
    Transform3D t;
    t.m11 = q.m11();
    t.m12 = q.m12();
    t.m21 = q.m21();
    t.m22 = q.m22();
    t.m41 = q.dx();
    t.m42 = q.dy();
    return t;
}

bool Transform3D::isAffine() const
{
    return m13 == 0 && m14 == 0 && m23 == 0 && m24 == 0 && m31 == 0 && m32 == 0 && m33 == 1 && m34 == 0 &&
           m43 == 0 && m44 == 1;
}

QTransform Transform3D::affine() const { return QTransform(m11, m12, m21, m22, m41, m42); }

Transform3D Transform3D::concat(const Transform3D& a, const Transform3D& b)
{
    const M x = toArray(a), y = toArray(b);
    M r{};
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j) {
            double s = 0;
            for (int k = 0; k < 4; ++k)
                s += x[i * 4 + k] * y[k * 4 + j];
            r[i * 4 + j] = s;
        }
    return fromArray(r);
}

Transform3D Transform3D::translated(double tx, double ty, double tz) const
{
    return concat(makeTranslation(tx, ty, tz), *this);
}
Transform3D Transform3D::scaled(double sx, double sy, double sz) const { return concat(makeScale(sx, sy, sz), *this); }
Transform3D Transform3D::rotated(double angle, double x, double y, double z) const
{
    return concat(makeRotation(angle, x, y, z), *this);
}

Transform3D Transform3D::inverted() const
{
    // Gauss-Jordan elimination with partial pivoting.
    M a = toArray(*this);
    M inv = toArray(Transform3D{});
    for (int col = 0; col < 4; ++col) {
        int pivot = col;
        for (int r = col + 1; r < 4; ++r)
            if (std::abs(a[r * 4 + col]) > std::abs(a[pivot * 4 + col]))
                pivot = r;
        if (std::abs(a[pivot * 4 + col]) < 1e-12)
            return *this;
        if (pivot != col)
            for (int k = 0; k < 4; ++k) {
                std::swap(a[col * 4 + k], a[pivot * 4 + k]);
                std::swap(inv[col * 4 + k], inv[pivot * 4 + k]);
            }
        const double d = a[col * 4 + col];
        for (int k = 0; k < 4; ++k) {
            a[col * 4 + k] /= d;
            inv[col * 4 + k] /= d;
        }
        for (int r = 0; r < 4; ++r) {
            if (r == col)
                continue;
            const double f = a[r * 4 + col];
            for (int k = 0; k < 4; ++k) {
                a[r * 4 + k] -= f * a[col * 4 + k];
                inv[r * 4 + k] -= f * inv[col * 4 + k];
            }
        }
    }
    return fromArray(inv);
}

Transform3D Transform3D::interpolate(const Transform3D& a, const Transform3D& b, double t)
{
    const M x = toArray(a), y = toArray(b);
    M r{};
    for (int i = 0; i < 16; ++i)
        r[i] = x[i] + (y[i] - x[i]) * t;
    return fromArray(r);
}

} // namespace CA
