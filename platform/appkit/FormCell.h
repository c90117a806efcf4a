#pragma once
// Form cells: a title ("Name:") followed by an editable text entry, as a form lays them out. The title
// takes titleWidth (natural width when 0); the entry the rest.

#include "appkit/TextFieldCell.h"

namespace NS {

class FormCell : public TextFieldCell {
    NS_OBJECT(FormCell, TextFieldCell)
public:
    FormCell();
    explicit FormCell(const QString& title);

    QString title() const override { return m_title; }
    void setTitle(const QString& title) override { m_title = title; changed(); }
    double titleWidth() const;
    void setTitleWidth(double width) { m_titleWidth = width; changed(); }
    // The entry's rect inside a cell frame.
    Rect entryRectForBounds(const Rect& bounds) const;

    Rect titleRectForBounds(const Rect& bounds) const override;
    void drawWithFrame(const Rect& cellFrame, View* controlView) override;
    ObjectRef copy() const override { return make<FormCell>(*this); }

private:
    QString m_title;
    double m_titleWidth = 0;
};

} // namespace NS
