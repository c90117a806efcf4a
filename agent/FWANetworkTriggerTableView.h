#pragma once
// The new-network alert's list of choices. Escape aborts an edit, makes the table first responder and tells
// the delegate whether an editor was active (the alert then checks its OK button again, or, without an edit,
// presses its decide-later button). A mouse-down on a row that the delegate wants edited with a single click
// deselects, starts editing that row's first column and selects the row. While a row is edited its
// rectangle is filled with the table's background colour, so the editor stands on a plain ground.
//
// FWATableRowSeparatorCell draws a separator row: a horizontal line that fades in and out, inset 15 points.

#include "QVTableView.h"

#include "appkit/Cell.h"
#include "appkit/TableColumn.h"
#include "appkit/ScrollView.h"
#include "appkit/TextField.h"
#include "appkit/TextFieldCell.h"

namespace NS {
class AttributedString;
class Text;
class Color;
class Gradient;
} // namespace NS

class FWANetworkTriggerTableView;

// Both editable cells of the alert give the field editor a white ground and keep the text 8 points from its
// sides and 6 from its top (where the line fits below that).
inline constexpr NS::Size FWAFieldEditorInset{8, 6};
void FWASetUpAlertFieldEditor(const NS::Ref<NS::Text>& editor);

// The extra operations of the table's delegate (found by a cross-cast).
class FWANetworkTriggerTableViewDelegate {
public:
    virtual ~FWANetworkTriggerTableViewDelegate() = default;
    virtual void didCancelOperationForTableView(FWANetworkTriggerTableView* table, bool whileEditing) = 0;
    virtual bool shouldEditTableColumnWithSingleClick(FWANetworkTriggerTableView* table, NS::TableColumn* column, long row) = 0;
};

class FWANetworkTriggerTableView : public QVTableView {
    NS_OBJECT(FWANetworkTriggerTableView, QVTableView)
public:
    using QVTableView::QVTableView;

    void cancelOperation(const NS::ObjectRef& sender);
    void keyDown(const NS::Ref<NS::Event>& event) override;
    void mouseDown(const NS::Ref<NS::Event>& event) override;
    void drawRow(long row, const NS::Rect& clipRect) override;
    NS::ActionHandler actionHandler(const QString& action) override;
    std::optional<bool> textDoCommandBySelector(NS::Text* text, const QString& command) override;

private:
    FWANetworkTriggerTableViewDelegate* alertDelegate() const;
};

// The list's text cells: the text, or the placeholder in the disabled text colour, vertically centred and
// inset 10 points at the sides. Only a field editor over this very cell hides its text.
class FWAVerticallyAlignedTextFieldCell : public NS::TextFieldCell {
    NS_OBJECT(FWAVerticallyAlignedTextFieldCell, NS::TextFieldCell)
public:
    static constexpr double Inset = 10;
    FWAVerticallyAlignedTextFieldCell() = default;
    // The text's rectangle in `frame` for the shown string.
    NS::Rect textRectForFrame(const NS::Rect& frame) const;
    NS::Ref<NS::AttributedString> shownString() const;
    void drawInteriorWithFrame(const NS::Rect& frame, NS::View* controlView) override;
    NS::Ref<NS::Text> setUpFieldEditorAttributes(const NS::Ref<NS::Text>& editor) override;
    NS::ObjectRef copy() const override { return NS::make<FWAVerticallyAlignedTextFieldCell>(*this); }
};

class FWATableRowSeparatorCell : public NS::Cell {
    NS_OBJECT(FWATableRowSeparatorCell, NS::Cell)
public:
    static constexpr double Inset = 15;
    FWATableRowSeparatorCell() = default;
    void drawWithFrame(const NS::Rect& frame, NS::View* controlView) override;
    NS::ObjectRef copy() const override { return NS::make<FWATableRowSeparatorCell>(*this); }
};

// The list's header: rounded top corners (the window's ground shows outside them), a vertical gradient from
// white to light grey, a grey outline and the title vertically centred, 10 points in like the rows' text.
class FWANetworkTriggerTableHeaderCell : public NS::TableHeaderCell {
    NS_OBJECT(FWANetworkTriggerTableHeaderCell, NS::TableHeaderCell)
public:
    static constexpr double CornerRadius = 5, TitleInset = 10;
    using NS::TableHeaderCell::TableHeaderCell;
    void drawWithFrame(const NS::Rect& frame, NS::View* controlView) override;
    NS::ObjectRef copy() const override { return NS::make<FWANetworkTriggerTableHeaderCell>(*this); }
};

// The window's background: a rounded rectangle (radius 8) filled with its gradient (none: nothing) and
// outlined in its border colour; the window around it is transparent.
class FWARoundedCornersBackgroundView : public NS::View {
    NS_OBJECT(FWARoundedCornersBackgroundView, NS::View)
public:
    static constexpr double CornerRadius = 8;
    using NS::View::View;
    NS::Ref<NS::Gradient> gradient() const { return m_gradient; }
    void setGradient(const NS::Ref<NS::Gradient>& gradient);
    NS::Ref<NS::Color> borderColor() const { return m_borderColor; }
    void setBorderColor(const NS::Ref<NS::Color>& color);
    void drawRect(const NS::Rect& dirtyRect) override;

private:
    NS::Ref<NS::Gradient> m_gradient;
    NS::Ref<NS::Color> m_borderColor;
};

// The list's scroll view, outlined with a one-point grey line.
class FWANetworkTriggerScrollView : public NS::ScrollView {
    NS_OBJECT(FWANetworkTriggerScrollView, NS::ScrollView)
public:
    using NS::ScrollView::ScrollView;
    void drawRect(const NS::Rect& dirtyRect) override;
};

// The network name's look: nothing while its field editor is active (the editor shows the text, on the alert's
// white editor ground), else the
// text cut at its tail with a light shadow, and, while the mouse is over the field, a rounded highlight and
// the image "Pencil" at the right edge.
class FWANetworkNameTextFieldCell : public NS::TextFieldCell {
    NS_OBJECT(FWANetworkNameTextFieldCell, NS::TextFieldCell)
public:
    static constexpr double HighlightRadius = 4, PencilMargin = 4;
    FWANetworkNameTextFieldCell() = default;
    bool isMouseInside() const { return m_mouseInside; }
    void setMouseInside(bool inside) { m_mouseInside = inside; }
    QVariantMap nameAttributes() const;
    // The pencil's place in `frame` (zero without the image).
    NS::Rect pencilRect(const NS::Rect& frame) const;
    void drawWithFrame(const NS::Rect& frame, NS::View* controlView) override;
    NS::Ref<NS::Text> setUpFieldEditorAttributes(const NS::Ref<NS::Text>& editor) override;
    NS::ObjectRef copy() const override { return NS::make<FWANetworkNameTextFieldCell>(*this); }

private:
    bool m_mouseInside = false;
};

// The editable network name: Escape ends the editing without taking the text and moves the focus on to the
// next key view (the list of choices). It follows the mouse over its bounds and redraws on entry and exit.
class FWANetworkNameTextField : public NS::TextField {
    NS_OBJECT(FWANetworkNameTextField, NS::TextField)
public:
    using NS::TextField::TextField;
    NS::Ref<NS::Cell> makeCell() const override;
    std::optional<bool> textDoCommandBySelector(NS::Text* text, const QString& command) override;
    void updateTrackingAreas() override;
    void mouseEntered(const NS::Ref<NS::Event>& event) override;
    void mouseExited(const NS::Ref<NS::Event>& event) override;

private:
    NS::Ref<NS::TrackingArea> m_trackingArea;
};
