#pragma once
// The arithmetic of the traffic graph, apart from any view: the displayed range and vertical scale (the
// scaling record), the mappings between proper age, value and diagram coordinates, the autoscale, and the
// geometry of what the diagram draws (background bands, time ticks with their labels, the two step curves,
// the zero line). The view draws what these functions lay out, so the layout is tested without pixels.
//
// The horizontal axis is proper age in seconds: age 0 (now) at the right edge, at most ages 0..3600.
// Direction 0 (received) is drawn below the zero line, direction 1 (sent) above it. Coordinates are the
// view's, y up.

#include "appkit/Geometry.h"

#include <QByteArray>
#include <QImage>
#include <QString>
#include <array>
#include <functional>
#include <optional>
#include <vector>

struct FWMProperAgeRange {
    double location = 0; // youngest age in the range
    double length = 0;   // seconds; below 0: no range
    bool operator==(const FWMProperAgeRange&) const = default;
};

struct FWMTrafficViewScaling {
    FWMProperAgeRange properAgeRange;
    double pixelsPerByte = 0;  // 0: nothing to draw
    double zeroLineOffset = 0; // above the diagram's bottom edge
    bool operator==(const FWMTrafficViewScaling&) const = default;
    bool verticalEquals(const FWMTrafficViewScaling& o) const
    {
        return pixelsPerByte == o.pixelsPerByte && zeroLineOffset == o.zeroLineOffset;
    }
};

// One second of a history buffer: 16 bytes, age then bytes.
struct FWMTrafficPoint {
    double age;
    double value;
};
static_assert(sizeof(FWMTrafficPoint) == 16);

// A view over a history buffer (ordered by increasing age); absent when the direction has no buffer.
struct FWMTrafficPoints {
    const FWMTrafficPoint* points = nullptr;
    size_t count = 0;
    bool present = false;
    static FWMTrafficPoints fromBuffer(const std::optional<QByteArray>& buffer);
    // Index of the first point whose age is not below `age` (count when none).
    size_t firstIndexAtOrAfter(double age) const;
};

namespace FWMTrafficDiagram {

inline constexpr double kMaxAge = 3600;       // the oldest age shown
inline constexpr double kMaxRangeEnd = 3601;  // ranges never reach past this
inline constexpr double kLogOffset = 3.6888794541139363; // ln 40

// The diagram inside the view: one point of border, the control strip of height `stripHeight` below.
NS::Rect diagramBoundsForViewBounds(const NS::Rect& bounds, double stripHeight);

// The value as drawn: ln(v + 40) - ln 40 in logarithmic mode (negative values count as 0).
double scaledValue(double value, bool logarithmic);

struct Mapping {
    NS::Rect D;
    FWMTrafficViewScaling scaling;
    bool logarithmic = true;

    double xForAge(double age) const;
    double ageForMouseX(double mouseX) const; // mouseX already rounded down
    double yForValue(double value, int direction) const;
};

// Fills the vertical fields of `scaling` from the data inside its range.
void autoscale(FWMTrafficViewScaling& scaling, const NS::Rect& D, const std::array<FWMTrafficPoints, 2>& data,
               bool logarithmic);

struct Band {
    NS::Rect all;                   // the direction's band over ages 0..3600
    std::optional<NS::Rect> inside; // the focus part of it
};
// The background band of a direction; `focus` when its length is positive.
Band backgroundBand(const Mapping& m, int direction, const FWMProperAgeRange& focus);

struct Tick {
    double age;
    double lineX; // the line's x (ceil(x) - 0.5)
};
struct TickLabel {
    double age;
    QString text;
    NS::Point origin; // bottom-left of the label rectangle
    NS::Size size;
};
struct TimeTicks {
    double step = 0; // seconds between ticks
    std::vector<Tick> ticks;
    std::vector<TickLabel> labels; // at most two: the youngest candidate (left of its line), the oldest (right)
};
// The step between ticks for a diagram of `width` points showing `length` seconds.
double tickStep(double width, double length);
// Label text of an age: "30s", "5m", "1h 30m".
QString tickLabelText(double age);
// `measure` gives a label's size (the view's font); tests pass a fixed one.
TimeTicks timeTicks(const Mapping& m, const std::function<NS::Size(const QString&)>& measure);

// The closed outline of one direction's filled curve: starts at the right edge on the zero line, steps
// through the points of the range, ends at the oldest drawable x and back on the zero line. Empty when
// the direction has no points.
std::vector<NS::Point> curveOutline(const Mapping& m, int direction, const FWMTrafficPoints& points);

// How much of each pixel of a grid the area between the zero line `zeroY` and a curve outline covers
// (alpha 255: all of it), as an antialiasing fill of the outline would. The outline is a skyline: its
// horizontal runs give the level of the curve over x. A view point (x, y) lies at grid position
// (x * scaleX + dx, y * scaleY + dy); scaleX must be positive, scaleY may be negative (y up in the view,
// down in the grid). The work is one pass over the runs and one over the grid, however many steps the
// outline has.
struct GridMapping {
    double scaleX = 1, dx = 0, scaleY = 1, dy = 0;
};
// `mask` is reused when it has the size already (an Alpha8 image), `scratch` likewise, so that redrawing
// allocates nothing.
void skylineCoverage(const std::vector<NS::Point>& outline, double zeroY, const GridMapping& grid, int width,
                     int height, QImage& mask, std::vector<float>& scratch);
QImage skylineCoverage(const std::vector<NS::Point>& outline, double zeroY, const GridMapping& grid, int width,
                       int height);

// Fades an image of the diagram's pixels out towards its left and right edges: each column keeps the
// fraction of its colour that its centre's distance from the nearer edge is of `width` pixels.
void fadeOutEdges(QImage& premultipliedImage, double width);

// The zero line's x extent, or nothing when its start lies right of its end.
std::optional<std::pair<double, double>> zeroLine(const Mapping& m);

// The horizontal extent of a focus {location, length} on the diagram: left (older) and right (younger) x.
std::pair<double, double> focusExtent(const Mapping& m, const FWMProperAgeRange& focus);

} // namespace FWMTrafficDiagram
