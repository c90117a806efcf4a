#include "appkit/TextFieldCell.h"

#include "appkit/Color.h"
#include "appkit/ControlDrawing.h"
#include "appkit/Event.h"
#include "appkit/Text.h"
#include "appkit/View.h"
#include "appkit/Window.h"

#include <QPainter>
#include <QStyle>
#include <QStyleOptionFrame>

namespace NS {

NS_DEFINE_CLASS_NAMED(TextFieldCell, "NSTextFieldCell", 0)

TextFieldCell::TextFieldCell() { setObjectValue(QString()); }
TextFieldCell::TextFieldCell(const QString& text) { setObjectValue(text); }

Ref<Color> TextFieldCell::textColor() const { return m_textColor ? m_textColor : Color::controlTextColor(); }
Ref<Color> TextFieldCell::backgroundColor() const { return m_background ? m_background : Color::textBackgroundColor(); }

Ref<Color> TextFieldCell::textColorForDrawing() const
{
    if (!isEnabled()) {
        // The standard text colour greys out; a colour of the field's own is drawn as it is (labels that
        // dim themselves choose their disabled colour).
        if (!m_textColor || m_textColor->isEqual(Color::controlTextColor().get()))
            return Color::disabledControlTextColor();
        return m_textColor;
    }
    if (backgroundStyle() == BackgroundStyle::Dark)
        return Color::alternateSelectedControlTextColor();
    return textColor();
}

Rect TextFieldCell::titleRectForBounds(const Rect& bounds) const
{
    if (isBezeled())
        return NSInsetRect(bounds, m_bezelStyle == TextFieldBezelStyle::Rounded ? 7 : 3, 3);
    if (isBordered())
        return NSInsetRect(bounds, 3, 2);
    return NSInsetRect(bounds, 2, 0);
}

void TextFieldCell::drawWithFrame(const Rect& cellFrame, View* controlView)
{
    const bool focused = controlView && controlView->window() && controlView->subviews().size() > 0 &&
                         controlView->window()->firstResponder() &&
                         controlView->window()->firstResponder().get() == controlView->subviews().back().get();
    if (isBezeled()) {
        detail::withUprightSpace(cellFrame, [&](QPainter& p, const QRectF& r) {
            p.setRenderHint(QPainter::Antialiasing, m_bezelStyle == TextFieldBezelStyle::Rounded);
            if (QStyle* style = detail::controlStyle(); style && m_bezelStyle == TextFieldBezelStyle::Square) {
                QStyleOptionFrame opt;
                opt.rect = r.toAlignedRect();
                opt.lineWidth = 1;
                opt.state = QStyle::State_Sunken;
                if (isEnabled())
                    opt.state |= QStyle::State_Enabled;
                if (focused)
                    opt.state |= QStyle::State_HasFocus;
                opt.palette.setColor(QPalette::Base, backgroundColor()->toQt());
                style->drawPrimitive(QStyle::PE_PanelLineEdit, &opt, &p, nullptr);
                return;
            }
            p.setPen(focused ? Color::keyboardFocusIndicatorColor()->toQt() : QColor(0xa8, 0xa8, 0xa8));
            p.setBrush(backgroundColor()->toQt());
            const double radius = m_bezelStyle == TextFieldBezelStyle::Rounded ? r.height() / 2 : 0;
            p.drawRoundedRect(r.adjusted(0.5, 0.5, -0.5, -0.5), radius, radius);
        });
    } else {
        if (m_drawsBackground)
            detail::withUprightSpace(cellFrame, [&](QPainter& p, const QRectF& r) { p.fillRect(r, backgroundColor()->toQt()); });
        if (isBordered())
            detail::withUprightSpace(cellFrame, [&](QPainter& p, const QRectF& r) {
                p.setPen(Qt::black);
                p.setBrush(Qt::NoBrush);
                p.drawRect(r.adjusted(0.5, 0.5, -0.5, -0.5));
            });
    }
    drawInteriorWithFrame(cellFrame, controlView);
}

void TextFieldCell::drawInteriorWithFrame(const Rect& cellFrame, View* controlView)
{
    // While the field editor is over the cell, it draws the text. In a table or an outline the editor lies
    // over one cell only: the others draw theirs.
    if (controlView)
        for (const auto& sub : controlView->subviews())
            if (auto editor = std::dynamic_pointer_cast<Text>(sub);
                editor && editor->isFieldEditor() && NSIntersectsRect(editor->frame(), cellFrame))
                return;
    Cell::drawInteriorWithFrame(cellFrame, controlView);
}

void TextFieldCell::selectWithFrame(const Rect& rect, View* controlView, const Ref<Text>& editor,
                                    const ObjectRef& delegate, long selStart, long selLength)
{
    if (!editor || !controlView)
        return;
    editor->setDelegate(delegate);
    editor->setString(stringValue());
    editor->setFont(font());
    editor->setAlignment(alignment());
    editor->setTextColor(textColor());
    editor->setEditable(isEditable());
    editor->setFrame(titleRectForBounds(rect));
    setUpFieldEditorAttributes(editor);
    if (editor->superview() != controlView)
        controlView->addSubview(editor);
    editor->setSelectedRange(makeRange(quint64(std::max(0L, selStart)), quint64(std::max(0L, selLength))));
}

void TextFieldCell::editWithFrame(const Rect& rect, View* controlView, const Ref<Text>& editor,
                                  const ObjectRef& delegate, const Ref<Event>& event)
{
    selectWithFrame(rect, controlView, editor, delegate, long(stringValue().size()), 0);
    if (event && editor)
        editor->mouseDown(event);
}

void TextFieldCell::endEditing(const Ref<Text>& editor)
{
    if (!editor)
        return;
    setStringValue(editor->string());
    editor->setDelegate(nullptr);
    editor->removeFromSuperview();
}

} // namespace NS
