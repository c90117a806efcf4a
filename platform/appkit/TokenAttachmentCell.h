#pragma once
// The cell of one token in a token field: a represented object shown by its display string in a rounded
// (or squared) box, sitting on the text's baseline.

#include "appkit/TextAttachmentCell.h"

namespace NS {

class Font;

enum class TokenStyle { Default = 0, None = 1, Rounded = 2, PlainSquared = 3, Squared = 4 };

class TokenAttachmentCell : public TextAttachmentCell {
    NS_OBJECT(TokenAttachmentCell, TextAttachmentCell)
public:
    TokenAttachmentCell() = default;
    TokenAttachmentCell(const QVariant& representedObject, const QString& displayString);

    QVariant representedObject() const { return m_represented; }
    void setRepresentedObject(const QVariant& object) { m_represented = object; }
    QString stringValue() const override { return m_display; }
    void setStringValue(const QString& s) override { m_display = s; }
    TokenStyle tokenStyle() const { return m_style; }
    void setTokenStyle(TokenStyle style) { m_style = style; }
    Ref<Font> tokenFont() const;
    void setTokenFont(const Ref<Font>& font) { m_font = font; }

    // The display string's width plus the rounded ends; the font's line height.
    Size cellSize() const override;
    Point cellBaselineOffset() const override;
    void drawWithFrame(const Rect& cellFrame, View* controlView) override;

private:
    QVariant m_represented;
    QString m_display;
    TokenStyle m_style = TokenStyle::Default;
    Ref<Font> m_font;
};

} // namespace NS
