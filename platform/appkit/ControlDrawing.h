#pragma once
// Drawing helpers shared by the cells (private to the AppKit layer).

#include "appkit/Cell.h"
#include "appkit/Geometry.h"

#include <QColor>
#include <functional>

class QPainter;
class QStyle;
class QRectF;

namespace NS {
class Font;
namespace detail {

// Runs `draw` with the current context's painter in a y-down space over `rect` (flipping locally when
// the context runs y up), so that text, bezels and pixmaps come out upright. Nothing without a context.
void withUprightSpace(const Rect& rect, const std::function<void(QPainter&, const QRectF&)>& draw);
// The application's QStyle when a QApplication exists, else nil (the cells then draw a plain look).
QStyle* controlStyle();
int qtAlignment(TextAlignment alignment);
// Draws one line (or wrapped lines) of text in `rect`, centred vertically for one-line text.
void drawText(QPainter& p, const QRectF& rect, const QString& text, const Font& font, const QColor& color,
              TextAlignment alignment, LineBreakMode mode);
Size textSize(const QString& text, const Font& font);

} // namespace detail
} // namespace NS
