#pragma once
// The cell of hot-key fields: it shows its value (a shortcut's string form) through the field's formatter,
// keeps the value when the field editor hands text back, and edits in the one hot-key field editor of the
// process, shared by all hot-key fields.

#include "appkit/TextFieldCell.h"

class QVHotKeyTextView;

class QVHotKeyTextFieldCell : public NS::TextFieldCell {
    NS_OBJECT(QVHotKeyTextFieldCell, NS::TextFieldCell)
public:
    QVHotKeyTextFieldCell() = default;
    // A hot-key cell with the settings of an existing text field cell.
    explicit QVHotKeyTextFieldCell(const NS::TextFieldCell& cell) : NS::TextFieldCell(cell) {}

    // The shared field editor, made on first use.
    static NS::Ref<QVHotKeyTextView> sharedFieldEditor();
    NS::Ref<NS::View> fieldEditorForView(NS::View* controlView) override;

    QString stringValue() const override;
    // Typed text is never taken as a value.
    void setStringValue(const QString& s) override { (void)s; }

    NS::ObjectRef copy() const override { return NS::make<QVHotKeyTextFieldCell>(*this); }
};
