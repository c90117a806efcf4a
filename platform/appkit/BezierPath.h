#pragma once
// Bezier paths in user space: lines, cubic curves, rects, ovals, rounded rects, arcs (angles in degrees,
// counter-clockwise in a y-up space unless `clockwise`), winding rules, line attributes, fill, stroke and
// clipping on the current graphics context.

#include "appkit/AffineTransform.h"
#include "appkit/Geometry.h"
#include "foundation/Object.h"

#include <memory>
#include <vector>

class QPainterPath;

namespace NS {

enum class WindingRule { NonZero = 0, EvenOdd = 1 };
enum class LineCapStyle { Butt = 0, Round = 1, Square = 2 };
enum class LineJoinStyle { Miter = 0, Round = 1, Bevel = 2 };

class BezierPath final : public Object {
    NS_OBJECT(BezierPath, Object)
public:
    BezierPath();
    ~BezierPath() override;

    static Ref<BezierPath> bezierPath();
    static Ref<BezierPath> bezierPathWithRect(const Rect& r);
    static Ref<BezierPath> bezierPathWithOvalInRect(const Rect& r);
    // Radii are clamped to half the width / height.
    static Ref<BezierPath> bezierPathWithRoundedRect(const Rect& r, CGFloat xRadius, CGFloat yRadius);

    // Immediate drawing with the default line width.
    static void fillRect(const Rect& r);
    static void strokeRect(const Rect& r);
    static void strokeLineFromPoint(const Point& a, const Point& b);
    static void clipRect(const Rect& r);
    static CGFloat defaultLineWidth();
    static void setDefaultLineWidth(CGFloat w);

    void moveToPoint(const Point& p);
    void lineToPoint(const Point& p); // without a current point it starts the path there
    void curveToPoint(const Point& end, const Point& control1, const Point& control2);
    void relativeMoveToPoint(const Point& d);
    void relativeLineToPoint(const Point& d);
    void closePath();
    void removeAllPoints();
    void appendBezierPath(const BezierPath& other);
    void appendBezierPathWithRect(const Rect& r);
    void appendBezierPathWithOvalInRect(const Rect& r);
    void appendBezierPathWithRoundedRect(const Rect& r, CGFloat xRadius, CGFloat yRadius);
    // Adds a line from the current point (if any) to the arc's start, then the arc.
    void appendBezierPathWithArcWithCenter(const Point& center, CGFloat radius, CGFloat startAngle,
                                           CGFloat endAngle, bool clockwise = false);
    // A line toward `p1` ending where an arc of `radius` tangent to (current → p1) and (p1 → p2) starts,
    // then that arc. Without a current point it does nothing; collinear points give a line to p1.
    void appendBezierPathWithArcFromPoint(const Point& p1, const Point& p2, CGFloat radius);
    void appendBezierPathWithPoints(const std::vector<Point>& points); // a polyline

    bool isEmpty() const;
    Point currentPoint() const; // the zero point when empty
    Rect bounds() const;
    Rect controlPointBounds() const;
    bool containsPoint(const Point& p) const; // by the winding rule
    int elementCount() const;
    void transformUsingAffineTransform(const AffineTransform& t);

    CGFloat lineWidth() const { return m_lineWidth; }
    void setLineWidth(CGFloat w) { m_lineWidth = w < 0 ? 0 : w; }
    LineCapStyle lineCapStyle() const { return m_cap; }
    void setLineCapStyle(LineCapStyle s) { m_cap = s; }
    LineJoinStyle lineJoinStyle() const { return m_join; }
    void setLineJoinStyle(LineJoinStyle s) { m_join = s; }
    CGFloat miterLimit() const { return m_miter; }
    void setMiterLimit(CGFloat m) { m_miter = m; }
    WindingRule windingRule() const;
    void setWindingRule(WindingRule rule);
    void setLineDash(const std::vector<CGFloat>& pattern, CGFloat phase);
    CGFloat flatness() const { return m_flatness; }
    void setFlatness(CGFloat f) { m_flatness = f; }

    // Drawing on the current context: fill / stroke with its fill / stroke colour, operation and shadow.
    void fill() const;
    void stroke() const;
    // Intersects the current clip with the path / replaces the clip by it.
    void addClip() const;
    void setClip() const;

    const QPainterPath& qpath() const;
    ObjectRef copy() const override;

private:
    void appendArc(const Point& center, CGFloat radius, double startRad, double sweepRad);
    std::unique_ptr<QPainterPath> m_path;
    CGFloat m_lineWidth;
    LineCapStyle m_cap = LineCapStyle::Butt;
    LineJoinStyle m_join = LineJoinStyle::Miter;
    CGFloat m_miter = 10;
    CGFloat m_flatness = 0.6;
    std::vector<CGFloat> m_dash;
    CGFloat m_dashPhase = 0;
};

} // namespace NS
