#pragma once
// The connections window's geometry, as numbers: the window has no free-form size. Its height follows the
// number of list lines the user wants, the traffic-graph container hangs below the list, and a live resize
// snaps to whole lines. The live window remembers its top-left corner per display, relative to that display.
// The window controller applies these to its views; they are kept apart so that every rule is checked
// without a window.
//
// Coordinates are the platform's: origin at the bottom left, y growing upwards; a rectangle's top is
// y + height. Rectangles are QRectF read that way (QRectF::top() is not used).

#include <QPointF>
#include <QRectF>
#include <QSizeF>
#include <QString>
#include <QVariant>

#include <cstdint>
#include <optional>

namespace FWMConnectionsWindowGeometry {

inline double topOf(const QRectF& r) { return r.y() + r.height(); }

// Stored sizes of the list, made safe: a line count capped to 200 and raised to the list's minimum (10 when
// missing); a width outside 50..3000 replaced by 300 (the list's present width when missing).
int lineCountFromParameter(const QVariant& stored, int minimumLineCount);
double listWidthFromParameter(const QVariant& stored, double presentWidth);

// The lines the list is sized for: the larger of the minimum and the smaller of the wanted and present counts.
int linesToShow(int minimumLineCount, int maxLineCount, int presentLineCount);

// How much the window grows so that 10 points of it remain below the traffic container whose origin (in
// window coordinates) is given; bottomFrameInset is what the window's frame adds below its content (0 for
// the borderless connections window).
double tilingHeightIncrease(double containerOriginYInWindow, double bottomFrameInset = 0);
// The window frame after tiling: taller by increase, keeping its top edge unless the top is to move.
QRectF tiledWindowFrame(const QRectF& frame, double increase, bool resizeTopOfWindow);

// A live resize of the window, from the sizes at its start.
struct LiveResize {
    double lineHeight = 0;
    int minimumLineCount = 0;
    int listLineCount = 0;        // the lines the list has
    double windowHeightAtStart = 0;
    double listHeightAtStart = 0;

    // The list height for a proposed window height: unchanged for a drag under 0.2 lines, or when growing
    // while all lines already show; beyond the lines the list has, a slowly growing margin.
    double listHeightForProposedHeight(double proposedHeight) const;
    int maxLineCountForListHeight(double listHeight) const;
    // At the end: the list height snapped to whole lines.
    double finalListHeight(double listHeight) const;
};

// The search field's frame for a window width; its y and height stay.
QRectF searchFieldFrame(double windowWidth, const QRectF& present);

// Window positions per display.
struct SavedPosition {
    QPointF relativeTopLeft; // (window x - screen x) / screen width, (window top - screen y) / screen height
};
// The relative top-left corner of a window on a screen; none for a screen without size.
std::optional<QPointF> relativeTopLeft(const QRectF& windowFrame, const QRectF& screenFrame);
// Where the window's top-left corner goes on a screen: the saved relative place when the window placed there
// overlaps the screen by more than 20 points both ways, else its top-right corner at 95 % of the screen's
// width and height. A saved (0, 0) counts as none.
QPointF topLeftOnScreen(const std::optional<QPointF>& savedRelative, const QRectF& screenFrame, const QSizeF& windowSize);

// The stored form of positions: a dictionary from the display ID ("%u") to the text of a point "{x, y}".
QString displayKey(uint32_t displayID);
QString stringFromPoint(const QPointF& point);
std::optional<QPointF> pointFromString(const QString& text);
// positions with this display's entry replaced (other displays' entries stay).
QVariantMap positionsWith(const QVariantMap& positions, uint32_t displayID, const QPointF& relative);

// Where the inspector window's top-left corner goes: the saved one when the inspector placed there lies
// completely inside the union of the screens; else 3 points below the connections window's top, 10 points
// to its left, or 10 points to its right when that would start left of the screen.
QPointF inspectorTopLeft(const std::optional<QPointF>& saved, const QSizeF& inspectorSize,
                         const QRectF& connectionsWindowFrame, const QRectF& screenFrame,
                         const QList<QRectF>& allScreenFrames);

} // namespace FWMConnectionsWindowGeometry
