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

class FWANetworkTriggerTableView;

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

class FWATableRowSeparatorCell : public NS::Cell {
    NS_OBJECT(FWATableRowSeparatorCell, NS::Cell)
public:
    static constexpr double Inset = 15;
    FWATableRowSeparatorCell() = default;
    void drawWithFrame(const NS::Rect& frame, NS::View* controlView) override;
    NS::ObjectRef copy() const override { return NS::make<FWATableRowSeparatorCell>(*this); }
};
