#pragma once
// The rules window's small images, drawn here rather than shipped: the sidebar's scope and profile icons, the
// round button of profile rows, the toggle buttons of the bottom bar, the handles that move the dividers
// and the notes header. Each image is a short list of shapes on a 16-point square (the header and handle on
// their own sizes), kept as data so that what an image shows can be read back; registerImages draws every
// list into a bitmap (twice the points, for sharp edges) registered under the image's name.

#include <QColor>
#include <QList>
#include <QPointF>
#include <QRectF>
#include <QSizeF>
#include <QString>
#include <QStringList>

namespace FWCRulesWindowArtwork {

inline const QString SplitHandleImageName = QStringLiteral("BottomBarSplitHandle");
inline const QString NotesHeaderImageName = QStringLiteral("InfoViewNotesHeader");

struct Shape {
    enum Kind { FilledRect, StrokedRect, FilledEllipse, StrokedEllipse, Polyline, FilledPolygon, VerticalGradient };
    Kind kind = FilledRect;
    QRectF rect;           // rectangles, ellipses and gradients, in points with the origin at the top left
    QList<QPointF> points; // polylines and polygons
    QColor color;          // fill or stroke; a gradient's top colour
    QColor endColor;       // a gradient's bottom colour
    double lineWidth = 1.5;
    bool operator==(const Shape&) const = default;
};

struct Drawing {
    QSizeF size;
    QList<Shape> shapes;
};

// Every image name drawn here.
QStringList imageNames();
// The shapes of an image; an empty drawing for a name not drawn here.
Drawing drawingForImageName(const QString& name);
// Registers every image under its name (once per process); names already registered are left alone.
void registerImages();

} // namespace FWCRulesWindowArtwork
