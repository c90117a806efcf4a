#pragma once
// A column of a table view: an identifier, a header cell (its title), a data cell (the prototype that
// draws every row of the column; the table prepares a copy per row), a width within [minWidth, maxWidth],
// how it resizes, whether it is hidden or editable, and the sort descriptor a click on its header applies.

#include "appkit/TextFieldCell.h"
#include "foundation/SortDescriptor.h"

namespace NS {

class TableView;

enum TableColumnResizingOptions : unsigned {
    TableColumnNoResizing = 0,
    TableColumnAutoresizingMask = 1,
    TableColumnUserResizingMask = 2,
};

// The header cell: a title drawn in the header's look.
class TableHeaderCell : public TextFieldCell {
    NS_OBJECT(TableHeaderCell, TextFieldCell)
public:
    TableHeaderCell();
    explicit TableHeaderCell(const QString& title);
    void drawWithFrame(const Rect& cellFrame, View* controlView) override;
    // The sort indicator in the header (ascending or descending), drawn at the right edge.
    void drawSortIndicatorWithFrame(const Rect& cellFrame, View* controlView, bool ascending, long priority);
    ObjectRef copy() const override { return make<TableHeaderCell>(*this); }
};

class TableColumn : public Object {
    NS_OBJECT(TableColumn, Object)
public:
    TableColumn();
    explicit TableColumn(const QString& identifier);

    QString identifier() const { return m_identifier; }
    void setIdentifier(const QString& identifier) { m_identifier = identifier; }
    TableView* tableView() const { return m_tableView; }
    void setTableView(TableView* table) { m_tableView = table; }

    double width() const { return m_width; }
    void setWidth(double width);
    double minWidth() const { return m_minWidth; }
    void setMinWidth(double w);
    double maxWidth() const { return m_maxWidth; }
    void setMaxWidth(double w);
    unsigned resizingMask() const { return m_resizingMask; }
    void setResizingMask(unsigned mask) { m_resizingMask = mask; }
    // Width fitting the header cell's title.
    void sizeToFit();

    Ref<Cell> headerCell() const { return m_headerCell; }
    void setHeaderCell(const Ref<Cell>& cell) { m_headerCell = cell; }
    QString title() const { return m_headerCell ? m_headerCell->stringValue() : QString(); }
    void setTitle(const QString& title);
    QString headerToolTip() const { return m_headerToolTip; }
    void setHeaderToolTip(const QString& tip) { m_headerToolTip = tip; }

    Ref<Cell> dataCell() const { return m_dataCell; }
    void setDataCell(const Ref<Cell>& cell);
    // The cell for a row; by default the data cell (subclasses vary it by row).
    virtual Ref<Cell> dataCellForRow(long row) const;

    bool isEditable() const { return m_editable; }
    void setEditable(bool on) { m_editable = on; }
    bool isHidden() const { return m_hidden; }
    void setHidden(bool hidden);

    Ref<SortDescriptor> sortDescriptorPrototype() const { return m_sortPrototype; }
    void setSortDescriptorPrototype(const Ref<SortDescriptor>& d) { m_sortPrototype = d; }

    ObjectRef copy() const override;

private:
    QString m_identifier;
    TableView* m_tableView = nullptr;
    double m_width = 100, m_minWidth = 10, m_maxWidth = 100000;
    unsigned m_resizingMask = TableColumnAutoresizingMask | TableColumnUserResizingMask;
    Ref<Cell> m_headerCell, m_dataCell;
    QString m_headerToolTip;
    bool m_editable = true, m_hidden = false;
    Ref<SortDescriptor> m_sortPrototype;
};

} // namespace NS
