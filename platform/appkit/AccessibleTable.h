#pragma once
// Table and outline views as assistive software reads them (AccessibleView.h, AccessibleControls.h): a table (an outline: a tree)
// whose children are its column headers, then its cells row by row over the visible columns, with Qt's table
// interface on the view and the table-cell interface on each cell, as the AT-SPI bridge expects of a table.
//
// - A header is named by what it shows (its title, an image's description), else by its tool tip; pressing it
//   clicks the header (the table sorts as for a click).
// - A cell is named by what it shows: the text of its cell as prepared for drawing (the column's or the
//   delegate's cell with the row's value), a check box's title, an image's description. Its state tells
//   whether its row is selected; pressing it selects its row as a click would (the delegate may refuse).
// - In an outline, the cells of the outline column are tree items: expandable, expanded or collapsed, and
//   their description gives the level ("Level 1" for top-level items); their toggle action expands or
//   collapses the item as a click on its disclosure triangle would. A source list (an outline with the
//   source-list highlight) reads the same way.
// - A cell's description is the tool tip the delegate gives it (after an outline item's level).
// - A row's description (rowDescription of the table interface) is its cells' texts in column order.
//
// Rows and columns are counted anew on every question, so a client always reads what the table shows; the
// elements of cells are kept by index and answer for whatever row sits there now.

#include "appkit/AccessibleControls.h"

#include <memory>
#include <unordered_map>

namespace NS {

class Cell;
class OutlineView;
class TableView;

class AccessibleTable : public AccessibleControl, public QAccessibleTableInterface {
public:
    explicit AccessibleTable(TableView* table);
    ~AccessibleTable() override;

    TableView* table() const;
    // The outline view, when the table is one.
    OutlineView* outline() const;

    // --- QAccessibleTableInterface (asking the gate first like every call) ---
    QAccessibleInterface* caption() const override { return nullptr; }
    QAccessibleInterface* summary() const override { return nullptr; }
    QAccessibleInterface* cellAt(int row, int column) const override;
    int columnCount() const override;
    int rowCount() const override;
    int selectedCellCount() const override;
    int selectedColumnCount() const override { return 0; }
    int selectedRowCount() const override;
    QString columnDescription(int column) const override;
    QString rowDescription(int row) const override;
    QList<QAccessibleInterface*> selectedCells() const override;
    QList<int> selectedColumns() const override { return {}; }
    QList<int> selectedRows() const override;
    bool isColumnSelected(int) const override { return false; }
    bool isRowSelected(int row) const override;
    // Selecting goes the way of a click (the delegate may refuse): selectRow adds the row when the table
    // allows several, else takes it alone; unselectRow leaves the other selected rows.
    bool selectRow(int row) override;
    bool selectColumn(int) override { return false; }
    bool unselectRow(int row) override;
    bool unselectColumn(int) override { return false; }
    void modelChange(QAccessibleTableModelChangeEvent*) override {}

    // The text a cell shows (see above); empty for a cell showing nothing.
    static QString cellText(const Cell& cell);
    // An outline row's level for people: 1 for top-level items; 0 outside an outline.
    int levelOfRow(int row) const;

protected:
    QAccessible::Role accessibleRole() const override;
    QAccessible::State accessibleState() const override;
    void* extraInterface(QAccessible::InterfaceType type) override;

    int accessiblePartCount() const override;
    QAccessible::Role partRole(int index) const override;
    QString partName(int index) const override;
    QString partDescription(int index) const override;
    Rect partRect(int index) const override;
    QAccessible::State partState(int index) const override;
    QStringList partActions(int index) const override;
    void performPartAction(int index, const QString& name) override;
    void* partInterface(int index, QAccessible::InterfaceType type) override;

private:
    class CellInterface;
    // Where a part lies: a header (row -1) or a cell; column is the table's column index.
    struct Place {
        long row = -1;
        long column = -1;
        bool valid = false;
    };
    Place placeOfPart(int index) const;
    int partIndexOf(long row, int visibleColumn) const;
    // The table's indices of the visible columns, in their order.
    std::vector<long> visibleColumns() const;
    bool hasHeader() const;
    bool isOutlineCell(const Place& place) const;
    QString textAt(long row, long column) const;
    // A header's name: what it shows (its title, an image's description), else its tool tip.
    QString headerName(long column) const;

    mutable std::unordered_map<int, std::unique_ptr<CellInterface>> m_cells;
};

} // namespace NS
