#pragma once
// Boxes: a titled frame around a content view (primary), a separator line, or a custom box with its own
// fill colour, border colour, width and corner radius.

#include "appkit/View.h"

namespace NS {

class Color;
class Font;

enum class BoxType { Primary = 0, Secondary = 1, Separator = 2, OldStyle = 3, Custom = 4 };
enum class TitlePosition { NoTitle = 0, AboveTop = 1, AtTop = 2, BelowTop = 3, AboveBottom = 4, AtBottom = 5, BelowBottom = 6 };

class Box : public View {
    NS_OBJECT(Box, View)
public:
    AccessibleView* makeAccessibleElement() override; // its element: AccessibleControls.h
    Box();
    explicit Box(const Rect& frame);

    BoxType boxType() const { return m_type; }
    void setBoxType(BoxType t);
    QString title() const { return m_title; }
    void setTitle(const QString& t);
    TitlePosition titlePosition() const { return m_titlePosition; }
    void setTitlePosition(TitlePosition p);
    Ref<Font> titleFont() const;
    void setTitleFont(const Ref<Font>& f) { m_titleFont = f; setNeedsDisplay(true); }
    Rect titleRect() const;
    Rect borderRect() const;
    bool isTransparent() const { return m_transparent; }
    void setTransparent(bool on) { m_transparent = on; setNeedsDisplay(true); }
    Ref<Color> fillColor() const;
    void setFillColor(const Ref<Color>& c) { m_fill = c; setNeedsDisplay(true); }
    Ref<Color> borderColor() const;
    void setBorderColor(const Ref<Color>& c) { m_borderColor = c; setNeedsDisplay(true); }
    double borderWidth() const { return m_borderWidth; }
    void setBorderWidth(double w) { m_borderWidth = w; setNeedsDisplay(true); }
    double cornerRadius() const { return m_cornerRadius; }
    void setCornerRadius(double r) { m_cornerRadius = r; setNeedsDisplay(true); }
    Size contentViewMargins() const { return m_margins; }
    void setContentViewMargins(Size m);

    // The content view fills the border rect less the margins and follows the box's size.
    Ref<View> contentView() const;
    void setContentView(const Ref<View>& v);
    void sizeToFit();

    bool isOpaque() const override { return false; }
    void drawRect(const Rect& dirtyRect) override;
    void setFrameSize(const Size& size) override;

private:
    void layoutContent();
    BoxType m_type = BoxType::Primary;
    QString m_title = QStringLiteral("Title");
    TitlePosition m_titlePosition = TitlePosition::AtTop;
    Ref<Font> m_titleFont;
    bool m_transparent = false;
    Ref<Color> m_fill, m_borderColor;
    double m_borderWidth = 1, m_cornerRadius = 0;
    Size m_margins{5, 5};
    mutable Ref<View> m_content;
};

} // namespace NS
