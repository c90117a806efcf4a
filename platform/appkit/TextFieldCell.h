#pragma once
// Text field cells: editable or selectable text with a placeholder, a bezel (square or rounded) or a
// border, an optional background colour and a text colour. Editing happens in the window's field editor;
// the cell sets the editor up (selectWithFrame / editWithFrame) and takes its text back (endEditing).

#include "appkit/ActionCell.h"

namespace NS {

class Color;
class Text;

enum class TextFieldBezelStyle { Square = 0, Rounded = 1 };

class TextFieldCell : public ActionCell {
    NS_OBJECT(TextFieldCell, ActionCell)
public:
    TextFieldCell();
    explicit TextFieldCell(const QString& text);

    Ref<Color> textColor() const;
    void setTextColor(const Ref<Color>& c) { m_textColor = c; changed(); }
    Ref<Color> backgroundColor() const;
    bool hasBackgroundColor() const { return m_background != nullptr; } // one was set (not the default)
    void setBackgroundColor(const Ref<Color>& c) { m_background = c; changed(); }
    bool drawsBackground() const { return m_drawsBackground; }
    void setDrawsBackground(bool on) { m_drawsBackground = on; changed(); }
    TextFieldBezelStyle bezelStyle() const { return m_bezelStyle; }
    void setBezelStyle(TextFieldBezelStyle s) { m_bezelStyle = s; changed(); }

    // Puts `editor` over titleRect in `controlView`, with the cell's text, font and alignment, and selects.
    void selectWithFrame(const Rect& rect, View* controlView, const Ref<Text>& editor, const ObjectRef& delegate,
                         long selStart, long selLength);
    void editWithFrame(const Rect& rect, View* controlView, const Ref<Text>& editor, const ObjectRef& delegate,
                       const Ref<Event>& event);
    // Takes the editor's text and removes it from the view.
    void endEditing(const Ref<Text>& editor);

    Ref<Color> textColorForDrawing() const override;
    Rect titleRectForBounds(const Rect& bounds) const override;
    void drawWithFrame(const Rect& cellFrame, View* controlView) override;
    void drawInteriorWithFrame(const Rect& cellFrame, View* controlView) override;
    bool isOpaque() const override { return m_drawsBackground || isBezeled(); }

    ObjectRef copy() const override { return make<TextFieldCell>(*this); }

private:
    Ref<Color> m_textColor, m_background;
    bool m_drawsBackground = false;
    TextFieldBezelStyle m_bezelStyle = TextFieldBezelStyle::Square;
};

} // namespace NS
