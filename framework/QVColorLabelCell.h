#pragma once
// A text cell drawn as a coloured label: a rounded shape filled with the cell's background colour and
// stroked with the border colour, the text centred in it. Drawing mode 0: the label fills the frame; 1: it
// fits the text (plus padding) at the frame's left; 2: at the frame's right. The padding is the padding
// factor times the frame's height, rounded down. On a background colour the text is white when that colour
// is dark, else the control text colour.

#include "appkit/TextFieldCell.h"

#include <mutex>

namespace NS {
class AttributedString;
}

enum class QVColorLabelDrawingMode : long { Fill = 0, Left = 1, Right = 2 };

class QVColorLabelCell : public NS::TextFieldCell {
    NS_OBJECT(QVColorLabelCell, NS::TextFieldCell)
public:
    QVColorLabelCell();
    explicit QVColorLabelCell(const QString& text);
    QVColorLabelCell(const QVColorLabelCell& other);

    NS::Ref<NS::Color> borderColor() const;
    void setBorderColor(const NS::Ref<NS::Color>& color);
    long drawingMode() const { return m_drawingMode; }
    void setDrawingMode(long mode) { m_drawingMode = mode; changed(); }
    double horizontalStringPaddingFactor() const { return m_padding; }
    void setHorizontalStringPaddingFactor(double factor) { m_padding = factor; changed(); }

    // The value as attributed text: an attributed object value as it is, else the string in the cell's font
    // and text colour.
    NS::Ref<NS::AttributedString> attributedStringValue() const;
    // Where the label and its text go in `cellFrame` (zero rects when there is no text).
    NS::Rect labelRectForFrame(const NS::Rect& cellFrame) const;
    NS::Rect textRectForFrame(const NS::Rect& cellFrame) const;
    // The text as drawn: without background-colour runs, recoloured on a background colour.
    NS::Ref<NS::AttributedString> drawnString() const;

    NS::Size cellSize() const override;
    void drawWithFrame(const NS::Rect& cellFrame, NS::View* controlView) override;
    NS::ObjectRef copy() const override { return NS::make<QVColorLabelCell>(*this); }

private:
    mutable std::mutex m_lock; // the border colour is an atomic property
    NS::Ref<NS::Color> m_borderColor;
    long m_drawingMode = 0;
    double m_padding = 1.0;
};
