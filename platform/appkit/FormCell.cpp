#include "appkit/FormCell.h"

#include "appkit/Color.h"
#include "appkit/ControlDrawing.h"

#include <QPainter>
#include <cmath>

namespace NS {

NS_DEFINE_CLASS_NAMED(FormCell, "NSFormCell", 0)

FormCell::FormCell() : FormCell(QStringLiteral("Field:")) {}

FormCell::FormCell(const QString& title) : m_title(title)
{
    setEditable(true);
    setBezeled(true);
}

double FormCell::titleWidth() const
{
    return m_titleWidth > 0 ? m_titleWidth : std::ceil(detail::textSize(m_title, *font()).width) + 4;
}

Rect FormCell::entryRectForBounds(const Rect& bounds) const
{
    const double t = std::min(titleWidth(), bounds.size.width);
    return Rect{{bounds.origin.x + t, bounds.origin.y}, {bounds.size.width - t, bounds.size.height}};
}

Rect FormCell::titleRectForBounds(const Rect& bounds) const { return TextFieldCell::titleRectForBounds(entryRectForBounds(bounds)); }

void FormCell::drawWithFrame(const Rect& cellFrame, View* controlView)
{
    const Rect titleRect{cellFrame.origin, {std::min(titleWidth(), cellFrame.size.width), cellFrame.size.height}};
    const QColor color = isEnabled() ? QColor(Qt::black) : QColor(150, 150, 150);
    detail::withUprightSpace(titleRect, [&](QPainter& p, const QRectF& r) {
        detail::drawText(p, r.adjusted(0, 0, -4, 0), m_title, *font(), color, TextAlignment::Right, LineBreakMode::TruncatingTail);
    });
    TextFieldCell::drawWithFrame(entryRectForBounds(cellFrame), controlView);
}

} // namespace NS
