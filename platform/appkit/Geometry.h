#pragma once
// Points, sizes and rectangles in floating-point points, with the platform's geometry functions. The
// coordinate system is y-up unless a view says it is flipped; functions that care about the direction take a
// `flipped` argument (NSMouseInRect, NSDivideRect edges are in the unflipped sense as on the platform).

#include <QMetaType>
#include <QString>
#include <QStringView>

class QPointF;
class QSizeF;
class QRectF;

namespace NS {

using CGFloat = double;

struct Point {
    CGFloat x = 0, y = 0;
    friend constexpr bool operator==(const Point&, const Point&) = default;
};
struct Size {
    CGFloat width = 0, height = 0;
    friend constexpr bool operator==(const Size&, const Size&) = default;
};
struct Rect {
    Point origin;
    Size size;
    friend constexpr bool operator==(const Rect&, const Rect&) = default;

    constexpr CGFloat x() const { return origin.x; }
    constexpr CGFloat y() const { return origin.y; }
    constexpr CGFloat width() const { return size.width; }
    constexpr CGFloat height() const { return size.height; }
};
struct EdgeInsets {
    CGFloat top = 0, left = 0, bottom = 0, right = 0;
};

inline constexpr Point ZeroPoint{};
inline constexpr Size ZeroSize{};
inline constexpr Rect ZeroRect{};

constexpr Point makePoint(CGFloat x, CGFloat y) { return Point{x, y}; }
constexpr Size makeSize(CGFloat w, CGFloat h) { return Size{w, h}; }
constexpr Rect makeRect(CGFloat x, CGFloat y, CGFloat w, CGFloat h) { return Rect{{x, y}, {w, h}}; }
// The platform's spellings, for code that reads as the drawing code it stands for.
constexpr Point NSMakePoint(CGFloat x, CGFloat y) { return makePoint(x, y); }
constexpr Size NSMakeSize(CGFloat w, CGFloat h) { return makeSize(w, h); }
constexpr Rect NSMakeRect(CGFloat x, CGFloat y, CGFloat w, CGFloat h) { return makeRect(x, y, w, h); }

// Rects with a negative width or height are handled as the platform does: min/max use the origin and the
// extent as given (no standardisation), and an empty rect is one with width or height <= 0.
constexpr CGFloat NSMinX(const Rect& r) { return r.origin.x; }
constexpr CGFloat NSMinY(const Rect& r) { return r.origin.y; }
constexpr CGFloat NSMaxX(const Rect& r) { return r.origin.x + r.size.width; }
constexpr CGFloat NSMaxY(const Rect& r) { return r.origin.y + r.size.height; }
constexpr CGFloat NSMidX(const Rect& r) { return r.origin.x + r.size.width / 2; }
constexpr CGFloat NSMidY(const Rect& r) { return r.origin.y + r.size.height / 2; }
constexpr CGFloat NSWidth(const Rect& r) { return r.size.width; }
constexpr CGFloat NSHeight(const Rect& r) { return r.size.height; }

bool NSIsEmptyRect(const Rect& r);
bool NSEqualRects(const Rect& a, const Rect& b);
bool NSEqualPoints(const Point& a, const Point& b);
bool NSEqualSizes(const Size& a, const Size& b);
Rect NSInsetRect(const Rect& r, CGFloat dx, CGFloat dy);
Rect NSOffsetRect(const Rect& r, CGFloat dx, CGFloat dy);
// Empty inputs: the intersection of anything with an empty rect is the zero rect; the union ignores empty rects.
Rect NSIntersectionRect(const Rect& a, const Rect& b);
Rect NSUnionRect(const Rect& a, const Rect& b);
bool NSIntersectsRect(const Rect& a, const Rect& b);
bool NSContainsRect(const Rect& outer, const Rect& inner);
// Half-open: the min edges are inside, the max edges are not.
bool NSPointInRect(const Point& p, const Rect& r);
// The edge at the visual top belongs to the rect in both orientations: flipped, as NSPointInRect; unflipped,
// the min-y edge is outside and the max-y edge inside.
bool NSMouseInRect(const Point& p, const Rect& r, bool flipped);

enum class RectEdge { MinX = 0, MinY = 1, MaxX = 2, MaxY = 3 };
// Cuts `amount` off `edge` of `r` into `slice`; the rest goes to `remainder`. Amount is clamped to [0, extent].
void NSDivideRect(const Rect& r, Rect* slice, Rect* remainder, CGFloat amount, RectEdge edge);
// The smallest rect with integral edges that contains `r`; an empty rect gives the zero rect.
Rect NSIntegralRect(const Rect& r);

// Text forms: "{x, y}", "{w, h}", "{{x, y}, {w, h}}". The parsers read the numbers in order and take what
// is missing as 0, as the platform does.
QString NSStringFromPoint(const Point& p);
QString NSStringFromSize(const Size& s);
QString NSStringFromRect(const Rect& r);
Point NSPointFromString(QStringView text);
Size NSSizeFromString(QStringView text);
Rect NSRectFromString(QStringView text);

// Qt conversions (no flipping: the caller decides the orientation).
QPointF toQt(const Point& p);
QSizeF toQt(const Size& s);
QRectF toQt(const Rect& r);
Point fromQt(const QPointF& p);
Size fromQt(const QSizeF& s);
Rect fromQt(const QRectF& r);

} // namespace NS

Q_DECLARE_METATYPE(NS::Point)
Q_DECLARE_METATYPE(NS::Size)
Q_DECLARE_METATYPE(NS::Rect)
