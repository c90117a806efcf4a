#pragma once
// The header above a table view: one header cell per visible column, at the table's column positions
// (scrolled horizontally with the table). A click on a header tells the table (which sorts and informs its
// delegate); a right click shows the header's menu (setMenu), with clickedColumn() set.

#include "appkit/View.h"

namespace NS {

class TableView;

class TableHeaderView : public View {
    NS_OBJECT(TableHeaderView, View)
public:
    TableHeaderView();
    explicit TableHeaderView(const Rect& frame);

    TableView* tableView() const { return m_table; }
    void setTableView(TableView* table) { m_table = table; }
    Rect headerRectOfColumn(long column) const;
    long columnAtPoint(const Point& point) const;
    long clickedColumn() const { return m_clickedColumn; }

    bool isFlipped() const override { return true; }
    bool isOpaque() const override { return true; }
    void drawRect(const Rect& dirtyRect) override;
    void mouseDown(const Ref<Event>& event) override;
    Ref<Menu> menuForEvent(const Ref<Event>& event) override;

private:
    TableView* m_table = nullptr;
    long m_clickedColumn = -1;
};

} // namespace NS
