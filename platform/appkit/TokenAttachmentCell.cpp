#include "appkit/TokenAttachmentCell.h"

#include "appkit/ControlDrawing.h"
#include "appkit/Font.h"
#include "appkit/GraphicsContext.h"

#include <QFontMetricsF>
#include <QPainter>
#include <QPainterPath>
#include <cmath>

namespace NS {

NS_DEFINE_CLASS_NAMED(TokenAttachmentCell, "NSTokenAttachmentCell", 0)

TokenAttachmentCell::TokenAttachmentCell(const QVariant& representedObject, const QString& displayString)
    : m_represented(representedObject), m_display(displayString)
{
}

Ref<Font> TokenAttachmentCell::tokenFont() const { return m_font ? m_font : Font::systemFontOfSize(0); }

Size TokenAttachmentCell::cellSize() const
{
    const QFontMetricsF m(tokenFont()->qfont());
    const double h = std::ceil(m.height()) + 2;
    const double ends = m_style == TokenStyle::None ? 2 : h / 2 + 2;
    return makeSize(std::ceil(m.horizontalAdvance(m_display)) + 2 * ends, h);
}

Point TokenAttachmentCell::cellBaselineOffset() const
{
    return makePoint(0, -std::ceil(QFontMetricsF(tokenFont()->qfont()).descent()) - 1);
}

void TokenAttachmentCell::drawWithFrame(const Rect& frame, View*)
{
    detail::withUprightSpace(frame, [&](QPainter& p, const QRectF& r) {
        p.save();
        p.setRenderHint(QPainter::Antialiasing);
        const QRectF box = r.adjusted(0.5, 0.5, -0.5, -0.5);
        if (m_style != TokenStyle::None) {
            QPainterPath path;
            const double radius = (m_style == TokenStyle::Squared || m_style == TokenStyle::PlainSquared) ? 2 : box.height() / 2;
            path.addRoundedRect(box, radius, radius);
            const bool highlighted = isHighlighted();
            p.fillPath(path, highlighted ? QColor(62, 118, 214) : QColor(222, 231, 248));
            if (m_style != TokenStyle::PlainSquared)
                p.strokePath(path, QPen(highlighted ? QColor(40, 90, 190) : QColor(163, 188, 234), 1));
        }
        const QColor text = isHighlighted() ? QColor(Qt::white) : QColor(Qt::black);
        detail::drawText(p, r, m_display, *tokenFont(), text, TextAlignment::Center, LineBreakMode::ByClipping);
        p.restore();
    });
}

} // namespace NS
