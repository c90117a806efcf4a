#pragma once
// An affine transform (m11 m12 m21 m22 tX tY), a value. Operations prepend as the platform's do: after
// translateXBy, points are translated before the existing transform applies.

#include "appkit/Geometry.h"

class QTransform;

namespace NS {

struct AffineTransformStruct {
    CGFloat m11 = 1, m12 = 0, m21 = 0, m22 = 1, tX = 0, tY = 0;
    friend constexpr bool operator==(const AffineTransformStruct&, const AffineTransformStruct&) = default;
};

class AffineTransform {
public:
    AffineTransform() = default; // identity
    explicit AffineTransform(const AffineTransformStruct& s) : m(s) {}
    static AffineTransform transform() { return {}; }

    AffineTransformStruct transformStruct() const { return m; }
    void setTransformStruct(const AffineTransformStruct& s) { m = s; }

    void translateXBy(CGFloat dx, CGFloat dy);
    void scaleBy(CGFloat s) { scaleXBy(s, s); }
    void scaleXBy(CGFloat sx, CGFloat sy);
    void rotateByDegrees(CGFloat degrees);
    void rotateByRadians(CGFloat radians);
    void invert(); // a singular transform stays as it is
    void appendTransform(const AffineTransform& other);  // this, then other
    void prependTransform(const AffineTransform& other); // other, then this

    Point transformPoint(const Point& p) const;
    Size transformSize(const Size& s) const; // the linear part only

    // Concatenates to / replaces the current graphics context's transformation matrix.
    void concat() const;
    void set() const;

    QTransform toQt() const;
    static AffineTransform fromQt(const QTransform& t);
    friend bool operator==(const AffineTransform&, const AffineTransform&) = default;

private:
    AffineTransformStruct m;
};

} // namespace NS
