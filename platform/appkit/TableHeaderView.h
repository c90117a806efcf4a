#pragma once
// The header above a table view: one header cell per visible column, at the table's column positions
// (scrolled horizontally with the table). A click on a header tells the table (which sorts and informs its
// delegate); dragging a header's right edge resizes a user-resizable column; a right click shows the
// header's menu (setMenu), with clickedColumn() set.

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
    // The user-resizable column whose right edge is within 3 points of the point; -1 when none.
    long resizableColumnAtPoint(const Point& point) const;

    bool isFlipped() const override { return true; }
    bool isOpaque() const override { return true; }
    void drawRect(const Rect& dirtyRect) override;
    // A click on a header clicks its column; a drag sideways moves the column when the table allows it.
    void mouseDown(const Ref<Event>& event) override;
    Ref<Menu> menuForEvent(const Ref<Event>& event) override;
    // Stood elsewhere by its program, the header leaves its table's scroll view.
    void viewDidMoveToSuperview() override;

private:
    bool dragColumn(long column, const Point& start);
    TableView* m_table = nullptr;
    long m_clickedColumn = -1;
};

// The piece above a table's vertical scroller beside its header: the header's ground and bottom line, so
// the header area runs the scroll view's whole width.
class TableCornerView : public View {
    NS_OBJECT(TableCornerView, View)
public:
    TableCornerView();
    explicit TableCornerView(const Rect& frame);

    bool isFlipped() const override { return true; }
    bool isOpaque() const override { return true; }
    void drawRect(const Rect& dirtyRect) override;
};

} // namespace NS
