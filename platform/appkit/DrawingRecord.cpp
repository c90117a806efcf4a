#include "appkit/DrawingRecord.h"

#include "appkit/GraphicsContext.h"
#include "appkit/Image.h"
#include "appkit/View.h"
#include "appkit/Window.h"

#include <QPainter>
#include <QPainterPath>
#include <QTextLayout>

namespace NS {

namespace {
DrawingRecord* g_record = nullptr; // drawing happens on the main thread
View* g_drawingView = nullptr;
} // namespace

struct DrawingRecordAccess {
    static void add(DrawnItem item) { g_record->m_items.push_back(std::move(item)); }
};

DrawingRecord::DrawingRecord() : m_previous(g_record) { g_record = this; }

DrawingRecord::~DrawingRecord()
{
    if (g_record == this)
        g_record = m_previous;
}

namespace detail {

bool drawingRecordActive() { return g_record != nullptr; }

namespace {

void note(QPainter& painter, const QRectF& userRect, DrawnItem item)
{
    auto* ctx = GraphicsContext::currentContext();
    // Device pixels of the destination, back to points with the window's scale.
    const QTransform toDevice = painter.deviceTransform();
    QRectF device = toDevice.mapRect(userRect);
    QRectF visible = device;
    if (painter.hasClipping())
        visible = device.intersected(toDevice.map(painter.clipPath()).boundingRect());
    double pixelsPerPoint = 1;
    if (g_drawingView) {
        item.view = std::dynamic_pointer_cast<View>(g_drawingView->weak_from_this().lock());
        if (ctx && ctx->isDrawingToScreen() && g_drawingView->window()) {
            item.window = g_drawingView->window();
            pixelsPerPoint = item.window->backingScaleFactor();
        }
    }
    const auto points = [&](const QRectF& r) {
        return QRectF(r.x() / pixelsPerPoint, r.y() / pixelsPerPoint, r.width() / pixelsPerPoint, r.height() / pixelsPerPoint);
    };
    item.rect = points(device);
    item.visible = visible.isValid() ? points(visible) : QRectF();
    DrawingRecordAccess::add(std::move(item));
}

} // namespace

void noteDrawnString(QPainter& painter, const QRectF& userRect, const QString& text)
{
    if (!g_record || text.isEmpty())
        return;
    DrawnItem item;
    item.kind = DrawnItem::Kind::String;
    item.text = text;
    note(painter, userRect, std::move(item));
}

void noteDrawnImage(QPainter& painter, const QRectF& userRect, const Image& image)
{
    if (!g_record)
        return;
    DrawnItem item;
    item.kind = DrawnItem::Kind::Image;
    item.text = image.name();
    note(painter, userRect, std::move(item));
}

void noteDrawnLayout(QPainter& painter, const QTextLayout& layout, const QPointF& position)
{
    if (!g_record)
        return;
    const QString text = layout.text();
    for (int i = 0; i < layout.lineCount(); ++i) {
        const QTextLine line = layout.lineAt(i);
        // A line separator (U+2028) ends a line inside a paragraph; it is not drawn.
        QString shown = text.mid(line.textStart(), line.textLength());
        while (!shown.isEmpty() && (shown.back() == QChar::LineSeparator || shown.back().isSpace()))
            shown.chop(1);
        noteDrawnString(painter, line.naturalTextRect().translated(position), shown);
    }
}

DrawingViewScope::DrawingViewScope(View* view) : m_previous(g_drawingView) { g_drawingView = view; }
DrawingViewScope::~DrawingViewScope() { g_drawingView = m_previous; }

} // namespace detail
} // namespace NS
