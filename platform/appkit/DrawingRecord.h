#pragma once
// What the views drew, for window tests: while a DrawingRecord lives, every string and image that the
// drawing code of this layer puts on a painter is noted with the view that was drawing and where it landed.
// Strings are noted as they appear (after truncation, so a clipped label shows its ellipsis), one entry per
// line; images by their name. Nothing is noted, and nothing costs more than a pointer test, while no record
// lives. One record at a time (a second one replaces the first until it ends).

#include "appkit/Geometry.h"
#include "foundation/Object.h"

#include <QRectF>
#include <QString>
#include <vector>

class QPainter;
class QTextLayout;

namespace NS {

class Image;
class View;
class Window;

struct DrawnItem {
    enum class Kind { String, Image };
    Kind kind = Kind::String;
    QString text;      // the string drawn, or the image's name (empty for an unnamed image)
    Weak<View> view;   // the view whose drawing it was (nil: drawn outside any view, e.g. the title bar)
    Window* window = nullptr; // the window drawn into, when it went to a window's image
    // Where it landed on the destination, in points from its top-left corner (a window's image: the same
    // space as the window system's input); `visible` is the part inside the clip (empty: clipped away).
    QRectF rect;
    QRectF visible;
};

class DrawingRecord {
public:
    DrawingRecord();
    ~DrawingRecord();
    DrawingRecord(const DrawingRecord&) = delete;
    DrawingRecord& operator=(const DrawingRecord&) = delete;

    const std::vector<DrawnItem>& items() const { return m_items; }
    void clear() { m_items.clear(); }

private:
    friend struct DrawingRecordAccess;
    std::vector<DrawnItem> m_items;
    DrawingRecord* m_previous = nullptr;
};

namespace detail {

// Whether a record is listening (the drawing code asks before it assembles what it would note).
bool drawingRecordActive();
// Notes a string or an image put on `painter` in `userRect` of its current user space.
void noteDrawnString(QPainter& painter, const QRectF& userRect, const QString& text);
void noteDrawnImage(QPainter& painter, const QRectF& userRect, const Image& image);
// Notes each line of a text layout drawn at `position`.
void noteDrawnLayout(QPainter& painter, const QTextLayout& layout, const QPointF& position);

// The view that draws while this lives (View::drawHierarchy sets it for each view's drawRect).
class DrawingViewScope {
public:
    explicit DrawingViewScope(View* view);
    ~DrawingViewScope();
    DrawingViewScope(const DrawingViewScope&) = delete;
    DrawingViewScope& operator=(const DrawingViewScope&) = delete;

private:
    View* m_previous;
};

} // namespace detail
} // namespace NS
