#pragma once
// Outline views: a table view whose rows show a tree of items. The data source answers the children of an
// item (nil: the root) and whether an item can expand; the rows are the visible items in depth-first order.
// The outline column (the first, unless set) indents each item by its level (indentationPerLevel) and shows
// a disclosure triangle before expandable items; a click on it, or expandItem/collapseItem, shows or hides
// the children. Items are values: objects are told apart by identity, other values by equality.
//
// Expanding and collapsing post "NSOutlineViewItemWillExpandNotification" / "...DidExpand..." (and the
// collapse pair) with the item under "NSObject"; the delegate may refuse (shouldExpandItem). Collapsing an
// item whose descendants are selected moves the selection to the item. Editing, selection, drag and drop
// are the table view's, in items: drops go onto an item (child index -1, OutlineViewDropOnItemIndex) or
// between its children.

#include "appkit/TableView.h"

namespace NS {

class OutlineView;
class TreeController;

inline const QString OutlineViewItemWillExpandNotification = QStringLiteral("NSOutlineViewItemWillExpandNotification");
inline const QString OutlineViewItemDidExpandNotification = QStringLiteral("NSOutlineViewItemDidExpandNotification");
inline const QString OutlineViewItemWillCollapseNotification = QStringLiteral("NSOutlineViewItemWillCollapseNotification");
inline const QString OutlineViewItemDidCollapseNotification = QStringLiteral("NSOutlineViewItemDidCollapseNotification");
inline const QString OutlineViewSelectionDidChangeNotification = QStringLiteral("NSOutlineViewSelectionDidChangeNotification");
inline constexpr long OutlineViewDropOnItemIndex = -1;

class OutlineViewDataSource {
public:
    virtual ~OutlineViewDataSource() = default;
    virtual std::optional<long> numberOfChildrenOfItem(OutlineView* outline, const QVariant& item)
    {
        (void)outline, (void)item;
        return std::nullopt;
    }
    virtual std::optional<QVariant> child(OutlineView* outline, long index, const QVariant& item)
    {
        (void)outline, (void)index, (void)item;
        return std::nullopt;
    }
    virtual std::optional<bool> isItemExpandable(OutlineView* outline, const QVariant& item)
    {
        (void)outline, (void)item;
        return std::nullopt;
    }
    virtual std::optional<QVariant> objectValueForTableColumn(OutlineView* outline, TableColumn* column, const QVariant& item)
    {
        (void)outline, (void)column, (void)item;
        return std::nullopt;
    }
    virtual std::optional<bool> setObjectValue(OutlineView* outline, const QVariant& value, TableColumn* column, const QVariant& item)
    {
        (void)outline, (void)value, (void)column, (void)item;
        return std::nullopt;
    }
    virtual std::optional<bool> writeItems(OutlineView* outline, const QVariantList& items, Pasteboard* pasteboard)
    {
        (void)outline, (void)items, (void)pasteboard;
        return std::nullopt;
    }
    virtual std::optional<unsigned> validateDrop(OutlineView* outline, DraggingInfo& info, const QVariant& item, long childIndex)
    {
        (void)outline, (void)info, (void)item, (void)childIndex;
        return std::nullopt;
    }
    virtual std::optional<bool> acceptDrop(OutlineView* outline, DraggingInfo& info, const QVariant& item, long childIndex)
    {
        (void)outline, (void)info, (void)item, (void)childIndex;
        return std::nullopt;
    }
    virtual void sortDescriptorsDidChange(OutlineView* outline, const SortDescriptorList& oldDescriptors)
    {
        (void)outline, (void)oldDescriptors;
    }
};

class OutlineViewDelegate {
public:
    virtual ~OutlineViewDelegate() = default;
    virtual void willDisplayCell(OutlineView* outline, Cell* cell, TableColumn* column, const QVariant& item)
    {
        (void)outline, (void)cell, (void)column, (void)item;
    }
    virtual std::optional<bool> shouldEditTableColumn(OutlineView* outline, TableColumn* column, const QVariant& item)
    {
        (void)outline, (void)column, (void)item;
        return std::nullopt;
    }
    virtual std::optional<bool> isGroupItem(OutlineView* outline, const QVariant& item) { (void)outline, (void)item; return std::nullopt; }
    // The string an item offers to type-select in a column (nullopt: its cell's string).
    virtual std::optional<QString> typeSelectStringForTableColumn(OutlineView* outline, TableColumn* column, const QVariant& item)
    {
        (void)outline, (void)column, (void)item;
        return std::nullopt;
    }
    virtual std::optional<bool> shouldExpandItem(OutlineView* outline, const QVariant& item) { (void)outline, (void)item; return std::nullopt; }
    virtual std::optional<bool> shouldCollapseItem(OutlineView* outline, const QVariant& item) { (void)outline, (void)item; return std::nullopt; }
    virtual std::optional<bool> shouldSelectItem(OutlineView* outline, const QVariant& item) { (void)outline, (void)item; return std::nullopt; }
    virtual void outlineViewItemDidExpand(const Notification& note) { (void)note; }
    virtual void outlineViewItemDidCollapse(const Notification& note) { (void)note; }
    virtual void outlineViewSelectionDidChange(const Notification& note) { (void)note; }
};

class OutlineView : public TableView {
    NS_OBJECT(OutlineView, TableView)
public:
    OutlineView();
    explicit OutlineView(const Rect& frame);
    ~OutlineView() override;

    OutlineViewDataSource* outlineDataSource() const;
    OutlineViewDelegate* outlineDelegate() const;
    // A tree controller whose arranged nodes are the items (TreeNode objects) and whose selection follows
    // the outline's; the columns' value bindings ("arrangedObjects.<key>") name what each column shows.
    void setContentTreeController(const Ref<TreeController>& controller);

    Ref<TableColumn> outlineTableColumn() const;
    void setOutlineTableColumn(const Ref<TableColumn>& column) { m_outlineColumn = column; }
    double indentationPerLevel() const { return m_indent; }
    void setIndentationPerLevel(double indent);

    QVariant itemAtRow(long row) const;
    long rowForItem(const QVariant& item) const; // -1 when the item is not shown
    long levelForRow(long row) const;            // -1 outside
    long levelForItem(const QVariant& item) const;
    QVariant parentForItem(const QVariant& item) const;
    long childIndexForItem(const QVariant& item) const;
    bool isExpandable(const QVariant& item) const;
    bool isItemExpanded(const QVariant& item) const;
    void expandItem(const QVariant& item, bool expandChildren = false);
    void collapseItem(const QVariant& item, bool collapseChildren = false);
    void reloadItem(const QVariant& item, bool reloadChildren = false);
    Rect frameOfOutlineCellAtRow(long row) const;
    bool isGroupItem(const QVariant& item) const;

    void setDropItem(const QVariant& item, long childIndex);

    void drawRow(long row, const Rect& clipRect) override;
    void keyDown(const Ref<Event>& event) override;

protected:
    long computeNumberOfRows() const override;
    QVariant dataSourceValue(TableColumn* column, long row) override;
    bool setDataSourceValue(const QVariant& value, TableColumn* column, long row) override;
    Rect cellFrameInsideColumn(long column, long row, const Rect& frame) const override;
    bool handleMouseDownInCell(long column, long row, const Point& point, const Ref<Event>& event) override;
    bool delegateShouldEdit(TableColumn* column, long row) override;
    void delegateWillDisplayCell(Cell* cell, TableColumn* column, long row) override;
    std::optional<QString> delegateTypeSelectString(TableColumn* column, long row) override;
    std::optional<bool> writeRows(const IndexSet& rows, Pasteboard* pasteboard) override;
    std::optional<unsigned> validateDropAt(DraggingInfo& info, long row, TableViewDropOperation op) override;
    std::optional<bool> acceptDropAt(DraggingInfo& info, long row, TableViewDropOperation op) override;
    void postSelectionDidChange() override;

private:
    struct Row {
        QVariant item;
        QVariant parent;
        long level = 0;
        long childIndex = 0;
        bool expandable = false;
    };
    void rebuildRows() const;
    void appendChildren(const QVariant& parent, long level, std::vector<Row>& out, int depth) const;
    long childCount(const QVariant& item) const;
    QVariant childAt(long index, const QVariant& item) const;
    void setExpanded(const QVariant& item, bool expanded, bool recursive);
    void dropTarget(long row, TableViewDropOperation op, QVariant* item, long* childIndex) const;
    void syncTreeSelection();

    mutable std::vector<Row> m_rows;
    mutable bool m_rowsValid = false;
    QVariantList m_expanded; // expanded items
    Weak<TableColumn> m_outlineColumn;
    double m_indent = 16;
    Weak<TreeController> m_treeController;
    Ref<Object> m_treeObserver;
    QVariant m_dropItem;
    long m_dropChildIndex = -1;
    bool m_dropRetargeted = false;
    bool m_syncingTree = false;
};

} // namespace NS
