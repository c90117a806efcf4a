#pragma once
// A 4x4 layer transform in the platform's layout (row vectors: a point p maps to p * M, translation in
// m41..m43). Layers are drawn flat, so drawing uses the affine part (m11, m12, m21, m22, m41, m42); the
// rest is kept so that transforms combine and compare as specified (a z scale, a perspective term).

#include <QMetaType>
#include <QTransform>

namespace CA {

struct Transform3D {
    double m11 = 1, m12 = 0, m13 = 0, m14 = 0;
    double m21 = 0, m22 = 1, m23 = 0, m24 = 0;
    double m31 = 0, m32 = 0, m33 = 1, m34 = 0;
    double m41 = 0, m42 = 0, m43 = 0, m44 = 1;
    friend bool operator==(const Transform3D&, const Transform3D&) = default;

    static Transform3D identity() { return {}; }
    static Transform3D makeTranslation(double tx, double ty, double tz);
    static Transform3D makeScale(double sx, double sy, double sz);
    // Rotation by `angle` radians about the vector (x, y, z); a zero vector gives the identity.
    static Transform3D makeRotation(double angle, double x, double y, double z);
    static Transform3D makeAffine(const QTransform& t);

    bool isIdentity() const { return *this == Transform3D{}; }
    // Whether the transform only acts in the plane (no z or perspective terms).
    bool isAffine() const;
    QTransform affine() const; // the 2D part, in Qt's row-vector convention as well

    // a then b: concat(a, b) = a * b.
    static Transform3D concat(const Transform3D& a, const Transform3D& b);
    Transform3D translated(double tx, double ty, double tz) const; // translation applied first
    Transform3D scaled(double sx, double sy, double sz) const;
    Transform3D rotated(double angle, double x, double y, double z) const;
    // The inverse; the transform itself when it is not invertible (as the platform answers).
    Transform3D inverted() const;
    // Componentwise blend (what the animations interpolate).
    static Transform3D interpolate(const Transform3D& a, const Transform3D& b, double t);
};

inline Transform3D CATransform3DIdentity() { return {}; }
inline Transform3D CATransform3DMakeScale(double sx, double sy, double sz) { return Transform3D::makeScale(sx, sy, sz); }
inline Transform3D CATransform3DMakeTranslation(double tx, double ty, double tz)
{
    return Transform3D::makeTranslation(tx, ty, tz);
}
inline Transform3D CATransform3DMakeRotation(double a, double x, double y, double z)
{
    return Transform3D::makeRotation(a, x, y, z);
}
inline Transform3D CATransform3DConcat(const Transform3D& a, const Transform3D& b) { return Transform3D::concat(a, b); }
inline bool CATransform3DIsIdentity(const Transform3D& t) { return t.isIdentity(); }

} // namespace CA

Q_DECLARE_METATYPE(CA::Transform3D)
