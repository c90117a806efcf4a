#pragma once
// The framework's cell-based table view.
//
// Keys (tried in order; the first that takes the key ends it, the rest go to the platform table):
//   1. Up / down arrow without Shift, Control, Option or Command: the row above the first selected row (the
//      last row when nothing is selected) or below the last selected row (row 0 when nothing is selected)
//      becomes the only selected row and is scrolled to. An empty table takes the key and does nothing.
//   2. The delegate's processKeyDown.
//   3. Return / Enter edits the first editable text column of the only selected row, else sends the double
//      action, else the double-click-target binding's selector; the four delete keys delete (the delegate's
//      "delete:", else the bound array controller's remove:, else "delete:" through the responder chain);
//      Space toggles the table's one check-box column for every selected row (all off when any was on).
// Mouse-down: a disabled table ignores it. In the key window, without Shift or Command, the row under the
// mouse is selected first (the delegate may keep a multiple selection or adjust the proposal). A click on
// the row that already was the only selected row sets the process-wide flag that selectedCellShouldTrackMouse
// answers; QVTablePopUpCell opens its menu only then. The platform's selection-change posting is held
// during the click where the table offers the switches ("disableSelectionPosting",
// "enableSelectionPostingAndPost").
// Context menu: none while a sheet is attached; a click selects the row under it (keeping a multiple
// selection that contains it); the delegate may replace the menu per column and per event.
// cancelOperation: while a cell is edited, drops the edit (through the bound controller's discardEditing
// when there is one) and makes the table first responder again; otherwise passes the command on.

#include "QVViewMenuDelegate.h"

#include "appkit/TableView.h"

#include <optional>
#include <vector>

namespace NS {
class Image;
class Menu;
}

// Optional operations of a QVTableView's delegate (found by a cross-cast). nullopt: "does not answer".
// The delegate's processKeyDown is the platform delegate's; "delete:" is an action the delegate answers
// (actionHandler); the shared menu hook is QVViewMenuDelegate.
class QVTableViewDelegate {
public:
    virtual ~QVTableViewDelegate() = default;
    // true: leave a multiple selection that contains the clicked row alone.
    virtual std::optional<bool> shouldPreserveMultipleSelectionAtMouseDown(NS::TableView* table, const NS::Ref<NS::Event>& event)
    {
        (void)table, (void)event;
        return std::nullopt;
    }
    // The rows to select instead of the row under the mouse.
    virtual std::optional<NS::IndexSet> adjustSelectionIndexesForProposedSelection(NS::TableView* table, const NS::IndexSet& proposed)
    {
        (void)table, (void)proposed;
        return std::nullopt;
    }
    // The context menu for the column under the mouse (nil when none).
    virtual std::optional<NS::Ref<NS::Menu>> willReturnMenu(NS::TableView* table, const NS::Ref<NS::Menu>& menu, NS::TableColumn* column)
    {
        (void)table, (void)menu, (void)column;
        return std::nullopt;
    }
    // The header's menu for a click at `point` (relative to the column header's corner) over `column`.
    virtual std::optional<NS::Ref<NS::Menu>> willReturnMenu(NS::TableView* table, const NS::Ref<NS::Menu>& menu, const NS::Point& point,
                                                            NS::TableColumn* column)
    {
        (void)table, (void)menu, (void)point, (void)column;
        return std::nullopt;
    }
};

// Optional operations of a QVTableView's data source (found by a cross-cast).
class QVTableViewDataSource {
public:
    virtual ~QVTableViewDataSource() = default;
    virtual std::optional<NS::Ref<NS::Image>> dragImageForRowsWithIndexes(NS::TableView* table, const NS::IndexSet& rows,
                                                                          const std::vector<NS::Ref<NS::TableColumn>>& columns,
                                                                          const NS::Ref<NS::Event>& event, NS::Point* offset)
    {
        (void)table, (void)rows, (void)columns, (void)event, (void)offset;
        return std::nullopt;
    }
};

class QVTableView : public NS::TableView {
    NS_OBJECT(QVTableView, NS::TableView)
public:
    using NS::TableView::TableView;

    void keyDown(const NS::Ref<NS::Event>& event) override;
    void mouseDown(const NS::Ref<NS::Event>& event) override;
    NS::Ref<NS::Menu> menuForEvent(const NS::Ref<NS::Event>& event) override;
    void cancelOperation(const NS::ObjectRef& sender);
    NS::Ref<NS::Image> dragImageForRowsWithIndexes(const NS::IndexSet& rows, const std::vector<NS::Ref<NS::TableColumn>>& columns,
                                                   const NS::Ref<NS::Event>& event, NS::Point* offset) override;
    // The process-wide flag: whether the latest click in any QVTableView hit the row that already was the only
    // selected row.
    bool selectedCellShouldTrackMouse() const { return s_selectedCellShouldTrackMouse; }

    // The steps of the rules above, for subclasses.
    bool _qv_performRowSelectionForEvent(const NS::Ref<NS::Event>& event);
    bool _qv_editSelectedTextCell(const NS::Ref<NS::Event>& event);
    long _qv_textCellColumnForRow(long row);
    bool _qv_performClickSelectedButtonCells();
    NS::Ref<NS::TableColumn> _qv_buttonCellTableColumn() const;
    bool _qv_delete();
    void _qv_selectRowForMouseEvent(const NS::Ref<NS::Event>& event, bool preserveMultipleSelection);
    void _qv_disableSelectionPosting();
    void _qv_enableSelectionPostingAndPost();

    NS::ActionHandler actionHandler(const QString& action) override;
    std::optional<bool> textDoCommandBySelector(NS::Text* text, const QString& command) override;
    // The content and double-click-target bindings are read when needed (infoForBinding), not stored.
    void setValueForKey(const QVariant& value, const QString& key) override;

protected:
    // keyDown asks the delegate itself, between the arrow rule and its own keys.
    bool delegateProcessesKeyDown(const NS::Ref<NS::Event>& event) override
    {
        (void)event;
        return false;
    }

private:
    QVTableViewDelegate* qvDelegate() const;
    // The array controller of the content binding (or of the columns' value bindings), nil when none.
    NS::ObjectRef contentBindingController() const;
    bool sendDoubleClickTargetAction();
    static inline bool s_selectedCellShouldTrackMouse = false;
};

// selectedCellShouldTrackMouse of any view: YES, except for a QVTableView, which answers its flag.
bool QVSelectedCellShouldTrackMouse(const NS::View* view);
