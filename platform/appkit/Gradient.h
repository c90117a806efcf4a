#pragma once
// Linear gradients: colour stops at locations 0...1 (stops with alpha blend over what is below), drawn in a
// rect or a path at an angle (degrees, in user space: 0 runs min-x to max-x, 90 min-y to max-y), or between
// two points with the options to extend before the start and after the end.

#include "appkit/Geometry.h"
#include "foundation/Object.h"

#include <utility>
#include <vector>

namespace NS {

class Color;
class BezierPath;

enum GradientDrawingOptions : unsigned {
    GradientDrawsBeforeStartingLocation = 1u << 0,
    GradientDrawsAfterEndingLocation = 1u << 1,
};

class Gradient final : public Object {
    NS_OBJECT(Gradient, Object)
public:
    Gradient() = default;
    // Nil when there are fewer than two colours or a colour is nil, as the platform answers.
    static Ref<Gradient> gradientWithStartingColor(const Ref<Color>& start, const Ref<Color>& end);
    // Colours spread evenly.
    static Ref<Gradient> gradientWithColors(const QList<Ref<Color>>& colors);
    // Locations must be as many as colours; out-of-range locations are clamped to [0, 1].
    static Ref<Gradient> gradientWithColors(const QList<Ref<Color>>& colors, const std::vector<CGFloat>& locations);
    static Ref<Gradient> gradientWithColorsAndLocations(const std::vector<std::pair<Ref<Color>, CGFloat>>& stops);

    int numberOfColorStops() const { return int(m_stops.size()); }
    void getColor(Ref<Color>* color, CGFloat* location, int index) const;
    Ref<Color> interpolatedColorAtLocation(CGFloat location) const;

    void drawInRect(const Rect& rect, CGFloat angle) const;
    void drawInBezierPath(const BezierPath& path, CGFloat angle) const;
    void drawFromPoint(const Point& start, const Point& end, unsigned options) const;

private:
    std::vector<std::pair<Ref<Color>, CGFloat>> m_stops; // sorted by location
};

} // namespace NS
