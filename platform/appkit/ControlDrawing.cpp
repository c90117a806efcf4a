#include "appkit/ControlDrawing.h"

#include "appkit/DrawingRecord.h"
#include "appkit/Font.h"
#include "appkit/GraphicsContext.h"

#include <QApplication>
#include <QFontMetricsF>
#include <QPainter>
#include <QStyle>
#include <QTextOption>

namespace NS::detail {

void withUprightSpace(const Rect& rect, const std::function<void(QPainter&, const QRectF&)>& draw)
{
    GraphicsContext* ctx = GraphicsContext::currentContext();
    if (!ctx || !ctx->painter())
        return;
    QPainter& p = *ctx->painter();
    p.save();
    if (!ctx->isFlipped()) {
        p.translate(0, 2 * rect.origin.y + rect.size.height);
        p.scale(1, -1);
    }
    draw(p, toQt(rect));
    p.restore();
}

QStyle* controlStyle()
{
    if (qobject_cast<QApplication*>(QCoreApplication::instance()))
        return QApplication::style();
    return nullptr;
}

int qtAlignment(TextAlignment alignment)
{
    switch (alignment) {
    case TextAlignment::Right:
        return Qt::AlignRight;
    case TextAlignment::Center:
        return Qt::AlignHCenter;
    case TextAlignment::Justified:
        return Qt::AlignJustify;
    case TextAlignment::Left:
    case TextAlignment::Natural:
        break;
    }
    return Qt::AlignLeft;
}

void drawText(QPainter& p, const QRectF& rect, const QString& text, const Font& font, const QColor& color,
              TextAlignment alignment, LineBreakMode mode)
{
    if (text.isEmpty())
        return;
    p.save();
    p.setFont(font.qfont());
    p.setPen(color);
    const QFontMetricsF fm(font.qfont());
    const bool wrap = mode == LineBreakMode::WordWrapping || mode == LineBreakMode::CharWrapping;
    if (wrap) {
        QTextOption option(Qt::Alignment(qtAlignment(alignment)) | Qt::AlignTop);
        option.setWrapMode(mode == LineBreakMode::CharWrapping ? QTextOption::WrapAnywhere : QTextOption::WordWrap);
        p.drawText(rect, text, option);
        if (drawingRecordActive())
            noteDrawnString(p, p.boundingRect(rect, text, option), text);
    } else {
        QString line = text;
        line.replace(QLatin1Char('\n'), QLatin1Char(' '));
        Qt::TextElideMode elide = Qt::ElideNone;
        if (mode == LineBreakMode::TruncatingTail)
            elide = Qt::ElideRight;
        else if (mode == LineBreakMode::TruncatingHead)
            elide = Qt::ElideLeft;
        else if (mode == LineBreakMode::TruncatingMiddle)
            elide = Qt::ElideMiddle;
        if (elide != Qt::ElideNone)
            line = fm.elidedText(line, elide, rect.width());
        p.setClipRect(rect, Qt::IntersectClip);
        QRectF drawn;
        p.drawText(rect, qtAlignment(alignment) | Qt::AlignVCenter | Qt::TextSingleLine, line, &drawn);
        if (drawingRecordActive())
            noteDrawnString(p, drawn, line);
    }
    p.restore();
}

Size textSize(const QString& text, const Font& font)
{
    const QFontMetricsF fm(font.qfont());
    double w = 0;
    const QStringList lines = text.split(QLatin1Char('\n'));
    for (const QString& l : lines)
        w = std::max(w, fm.horizontalAdvance(l));
    return Size{std::ceil(w), std::ceil(fm.height() * std::max<qsizetype>(1, lines.size()))};
}

} // namespace NS::detail
