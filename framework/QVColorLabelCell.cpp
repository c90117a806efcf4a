#include "QVColorLabelCell.h"

#include "QVBezierPathExtensions.h"
#include "QVColorExtensions.h"

#include "appkit/BezierPath.h"
#include "appkit/Color.h"
#include "appkit/Font.h"
#include "appkit/StringDrawing.h"
#include "foundation/AttributedString.h"

#include <algorithm>
#include <cmath>

NS_DEFINE_CLASS(QVColorLabelCell, 0)

QVColorLabelCell::QVColorLabelCell() : QVColorLabelCell(QString()) {}

QVColorLabelCell::QVColorLabelCell(const QString& text) : NS::TextFieldCell(text)
{
    m_padding = 1.0;
    setLineBreakMode(NS::LineBreakMode::TruncatingTail);
}

QVColorLabelCell::QVColorLabelCell(const QVColorLabelCell& other)
    : NS::TextFieldCell(other), m_borderColor(other.borderColor()), m_drawingMode(other.m_drawingMode),
      m_padding(other.m_padding)
{
}

NS::Ref<NS::Color> QVColorLabelCell::borderColor() const
{
    std::lock_guard lock(m_lock);
    return m_borderColor;
}

void QVColorLabelCell::setBorderColor(const NS::Ref<NS::Color>& color)
{
    {
        std::lock_guard lock(m_lock);
        m_borderColor = color ? std::dynamic_pointer_cast<NS::Color>(color->copy()) : nullptr;
    }
    changed();
}

NS::Ref<NS::AttributedString> QVColorLabelCell::attributedStringValue() const
{
    if (auto attributed = NS::unwrap<NS::AttributedString>(objectValue()))
        return attributed;
    return NS::make<NS::AttributedString>(stringValue(), QVariantMap{
                                                             {NS::FontAttributeName, NS::wrap(font())},
                                                             {NS::ForegroundColorAttributeName, NS::wrap(textColor())},
                                                         });
}

NS::Size QVColorLabelCell::cellSize() const
{
    const NS::Size text = NS::attributedStringSize(*attributedStringValue());
    return NS::Size{text.width + 1.2 * text.height, 1.2 * text.height};
}

NS::Rect QVColorLabelCell::labelRectForFrame(const NS::Rect& frame) const
{
    const auto string = attributedStringValue();
    if (string->length() == 0)
        return NS::ZeroRect;
    const NS::Size text = NS::attributedStringSize(*string);
    const double padding = std::floor(m_padding * frame.size.height);
    NS::Rect label = frame;
    if (m_drawingMode == long(QVColorLabelDrawingMode::Left) || m_drawingMode == long(QVColorLabelDrawingMode::Right)) {
        label.size.height = text.height;
        if (frame.size.width > text.width + padding) {
            label.size.width = text.width + padding;
            if (m_drawingMode == long(QVColorLabelDrawingMode::Right))
                label.origin.x += frame.size.width - label.size.width; // ends where the frame ends
        }
    }
    return label;
}

NS::Rect QVColorLabelCell::textRectForFrame(const NS::Rect& frame) const
{
    const auto string = attributedStringValue();
    if (string->length() == 0)
        return NS::ZeroRect;
    const NS::Size text = NS::attributedStringSize(*string);
    const double padding = std::floor(m_padding * frame.size.height);
    const NS::Rect label = labelRectForFrame(frame);
    const double width = std::min(text.width, label.size.width - padding);
    return NS::makeRect(std::floor(label.origin.x + label.size.width / 2 - width / 2),
                        std::ceil(label.origin.y + label.size.height / 2 - text.height / 2), width, text.height);
}

NS::Ref<NS::AttributedString> QVColorLabelCell::drawnString() const
{
    auto text = NS::make<NS::MutableAttributedString>(*attributedStringValue());
    const NS::Range all{0, text->length()};
    text->removeAttribute(NS::BackgroundColorAttributeName, all);
    if (hasBackgroundColor()) {
        const auto background = backgroundColor();
        text->addAttribute(NS::ForegroundColorAttributeName,
                           NS::wrap(QVColorIsDark(*background) ? NS::Color::whiteColor() : NS::Color::controlTextColor()), all);
    }
    return text;
}

void QVColorLabelCell::drawWithFrame(const NS::Rect& frame, NS::View*)
{
    if (attributedStringValue()->length() == 0)
        return;
    const NS::Rect label = labelRectForFrame(frame);
    auto shape = NS::BezierPath::bezierPathWithRoundedRect(label, label.size.height / 2, label.size.height / 2);
    shape->setLineWidth(1);
    if (hasBackgroundColor()) {
        backgroundColor()->setFill();
        shape->fill();
    }
    if (const auto border = borderColor()) {
        border->setStroke();
        shape->stroke();
    }
    NS::drawAttributedStringInRect(*drawnString(), textRectForFrame(frame));
}
