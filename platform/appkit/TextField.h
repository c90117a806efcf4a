#pragma once
// Text fields: a control with a TextFieldCell, editable (an input field) or not (a label). Typing goes to
// the window's field editor while the field is being edited (see Control).

#include "appkit/Control.h"
#include "appkit/TextFieldCell.h"

namespace NS {

class TextField : public Control {
    NS_OBJECT(TextField, Control)
public:
    AccessibleView* makeAccessibleElement() override; // its element: AccessibleControls.h
    TextField();
    explicit TextField(const Rect& frame);
    // An editable, bezeled input field.
    static Ref<TextField> textFieldWithString(const QString& s);
    // A non-editable, borderless label without background.
    static Ref<TextField> labelWithString(const QString& s);
    static Ref<TextField> wrappingLabelWithString(const QString& s);

    Ref<Cell> makeCell() const override;
    Ref<TextFieldCell> textFieldCell() const { return std::dynamic_pointer_cast<TextFieldCell>(cell()); }

    bool isEditable() const;
    void setEditable(bool on);
    bool isSelectable() const;
    void setSelectable(bool on);
    bool isBezeled() const;
    void setBezeled(bool on);
    bool isBordered() const;
    void setBordered(bool on);
    bool drawsBackground() const;
    void setDrawsBackground(bool on);
    Ref<Color> textColor() const;
    virtual void setTextColor(const Ref<Color>& c);
    Ref<Color> backgroundColor() const;
    void setBackgroundColor(const Ref<Color>& c);
    QString placeholderString() const;
    void setPlaceholderString(const QString& s);
    TextFieldBezelStyle bezelStyle() const;
    void setBezelStyle(TextFieldBezelStyle s);
    double preferredMaxLayoutWidth() const { return m_preferredMaxWidth; }
    void setPreferredMaxLayoutWidth(double w) { m_preferredMaxWidth = w; }
    // Selects all the text in the field editor (starting editing).
    void selectText(const ObjectRef& sender);

    bool isOpaque() const override { return textFieldCell()->isOpaque(); }

private:
    double m_preferredMaxWidth = 0;
};

} // namespace NS
