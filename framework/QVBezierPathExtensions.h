#pragma once
// Path additions: rounded rectangles with a choice of rounded corners, an inner shadow laid inside a path,
// and fill-plus-stroke where the stroke replaces the fill beneath it instead of mixing with it.

#include "appkit/BezierPath.h"

namespace NS {
class Color;
class Shadow;
}

// Corners of a rounded rectangle, in the unflipped space where y grows upwards.
enum QVRectCorner : unsigned {
    QVRectCornerTopLeft = 1,
    QVRectCornerTopRight = 2,
    QVRectCornerBottomLeft = 4,
    QVRectCornerBottomRight = 8,
    QVRectCornerAll = 15,
};

// A closed path around `rect` whose corners named by `corners` are quarter circles of `radius`, the others
// sharp. It starts on the bottom edge at x + radius and runs counter-clockwise.
NS::Ref<NS::BezierPath> QVBezierPathWithRoundedCorners(unsigned corners, const NS::Rect& rect, double radius);
NS::Ref<NS::BezierPath> QVBezierPathWithRoundedRect(const NS::Rect& rect, double radius);

// Lays the shadow down inside the path `repeat` times (each pass darkens it; 0 draws nothing), on the current
// graphics context. Its state is left as it was.
void QVDrawInnerShadow(const NS::BezierPath& path, const NS::Shadow& shadow, int repeat = 1);

// Fills the path with `fill` and strokes it with `stroke` in an offscreen image of the clip rectangle's size
// (the stroke replacing the fill where they overlap), then draws that image at the clip rectangle's origin.
// The path is given in the image's coordinates.
void QVDrawPathWithFillAndStroke(const NS::BezierPath& path, const NS::Ref<NS::Color>& fill,
                                 const NS::Ref<NS::Color>& stroke, const NS::Rect& clipRect);
