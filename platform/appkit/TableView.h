#pragma once
// Cell-based table views: rows (rowHeight, or the delegate's height of each row, plus the vertical intercell
// spacing) and columns (TableColumn) side by side; every visible cell is drawn by a copy of its column's data
// cell, prepared with the row's value (preparedCellAtColumn). Values come from the data source (TableViewDataSource) or, when
// the columns' "value" bindings name an array controller ("arrangedObjects.<key>"), from that controller.
// The table sits in a scroll view's clip view; the scroll view shows its header view (TableHeaderView) above
// the clip view, scrolled sideways with the table, and its corner view above the vertical scroller. A table
// without a header (setHeaderView(nullptr)) gets no header area; a header its program stood elsewhere stays
// there.
//
// Geometry (the table is flipped): a row is its height plus the vertical intercell spacing, rows stacked from
// y = 0 over the table's width. Its height is rowHeight, unless the delegate answers heightOfRow: then every
// row takes the delegate's answer (nullopt for a row: rowHeight; at least 1 point). The table asks for all rows
// when they are counted again (reloadData, noteNumberOfRowsChanged, row insertions and removals) and for
// given rows on noteHeightOfRowsWithIndexesChanged, and keeps the answers; a delegate that is silent for row 0
// counts as not answering, so tables of one row height keep their arithmetic. rectOfColumn(c) is the column's
// x range (hidden columns have an empty rect); frameOfCellAtColumn the intersection, inset by half the
// intercell spacing. rowAtPoint / columnAtPoint answer -1 outside.
//
// Selection (index sets of rows): a click selects the row; with Shift it extends from the anchor to the
// row, with Command it toggles the row; arrows move (Shift extends); the delegate may refuse or adjust.
// Changes post "NSTableViewSelectionIsChangingNotification" while the mouse is down and
// "NSTableViewSelectionDidChangeNotification" once they are made.
//
// Button cells: a plain click on an enabled button cell (check box, pop-up) tracks it; when the click ends
// inside (a pop-up: an item was chosen) the cell's new value is written through the data source.
//
// Editing: a double click (or editColumn) on an editable cell opens the window's field editor over the cell;
// Return or leaving commits the text through the data source's setObjectValue (or the binding); Escape
// aborts. Tab moves to the next editable column.
//
// Sorting: a click on a column's header applies its sort descriptor prototype (reversed when it is already
// first), sets sortDescriptors and tells the data source (sortDescriptorsDidChange).
//
// Drag and drop of rows: a drag from a row asks the data source to write the rows to the drag pasteboard
// (writeRowsWithIndexes); drops are validated (validateDrop, which may retarget with setDropRow) and
// accepted (acceptDrop). Row insertions, removals and moves (insertRowsAtIndexes...) keep the selection
// on the same rows; the animation options are accepted and the change is shown at once.

#include "appkit/Control.h"
#include "appkit/Dragging.h"
#include "appkit/TableColumn.h"
#include "foundation/IndexSet.h"
#include "foundation/Range.h"
#include "foundation/SortDescriptor.h"

#include <optional>
#include <vector>

namespace NS {

class ArrayController;
class Image;
class Pasteboard;
class TableHeaderView;
class TableView;

inline const QString TableViewSelectionDidChangeNotification = QStringLiteral("NSTableViewSelectionDidChangeNotification");
inline const QString TableViewSelectionIsChangingNotification = QStringLiteral("NSTableViewSelectionIsChangingNotification");
inline const QString TableViewColumnDidResizeNotification = QStringLiteral("NSTableViewColumnDidResizeNotification");
inline const QString TableViewColumnDidMoveNotification = QStringLiteral("NSTableViewColumnDidMoveNotification");

enum class TableViewDropOperation { On = 0, Above = 1 };
enum TableViewAnimationOptions : unsigned {
    TableViewAnimationEffectNone = 0,
    TableViewAnimationEffectFade = 0x1,
    TableViewAnimationEffectGap = 0x2,
    TableViewAnimationSlideUp = 0x10,
    TableViewAnimationSlideDown = 0x20,
    TableViewAnimationSlideLeft = 0x30,
    TableViewAnimationSlideRight = 0x40,
};
enum class TableViewColumnAutoresizingStyle { None = 0, Uniform = 1, Sequential = 2, ReverseSequential = 3, LastColumnOnly = 4, FirstColumnOnly = 5 };
enum TableViewGridLineStyle : unsigned { TableViewGridNone = 0, TableViewSolidVerticalGridLineMask = 1, TableViewSolidHorizontalGridLineMask = 2 };
enum class TableViewSelectionHighlightStyle { None = -1, Regular = 0, SourceList = 1 };

class TableViewDataSource {
public:
    virtual ~TableViewDataSource() = default;
    virtual std::optional<long> numberOfRowsInTableView(TableView* table) { (void)table; return std::nullopt; }
    virtual std::optional<QVariant> objectValueForTableColumn(TableView* table, TableColumn* column, long row)
    {
        (void)table, (void)column, (void)row;
        return std::nullopt;
    }
    // Answers whether it took the value.
    virtual std::optional<bool> setObjectValue(TableView* table, const QVariant& value, TableColumn* column, long row)
    {
        (void)table, (void)value, (void)column, (void)row;
        return std::nullopt;
    }
    virtual void sortDescriptorsDidChange(TableView* table, const SortDescriptorList& oldDescriptors)
    {
        (void)table, (void)oldDescriptors;
    }
    // Dragging: write the rows to the pasteboard (declaring its types); false refuses the drag.
    virtual std::optional<bool> writeRowsWithIndexes(TableView* table, const IndexSet& rows, Pasteboard* pasteboard)
    {
        (void)table, (void)rows, (void)pasteboard;
        return std::nullopt;
    }
    virtual std::optional<unsigned> validateDrop(TableView* table, DraggingInfo& info, long row, TableViewDropOperation operation)
    {
        (void)table, (void)info, (void)row, (void)operation;
        return std::nullopt;
    }
    virtual std::optional<bool> acceptDrop(TableView* table, DraggingInfo& info, long row, TableViewDropOperation operation)
    {
        (void)table, (void)info, (void)row, (void)operation;
        return std::nullopt;
    }
};

class TableViewDelegate {
public:
    virtual ~TableViewDelegate() = default;
    virtual void willDisplayCell(TableView* table, Cell* cell, TableColumn* column, long row) { (void)table, (void)cell, (void)column, (void)row; }
    virtual std::optional<Ref<Cell>> dataCellForTableColumn(TableView* table, TableColumn* column, long row)
    {
        (void)table, (void)column, (void)row;
        return std::nullopt;
    }
    virtual std::optional<bool> shouldEditTableColumn(TableView* table, TableColumn* column, long row)
    {
        (void)table, (void)column, (void)row;
        return std::nullopt;
    }
    virtual std::optional<bool> selectionShouldChangeInTableView(TableView* table) { (void)table; return std::nullopt; }
    virtual std::optional<bool> shouldSelectRow(TableView* table, long row) { (void)table, (void)row; return std::nullopt; }
    virtual std::optional<IndexSet> selectionIndexesForProposedSelection(TableView* table, const IndexSet& proposed)
    {
        (void)table, (void)proposed;
        return std::nullopt;
    }
    virtual std::optional<bool> shouldSelectTableColumn(TableView* table, TableColumn* column) { (void)table, (void)column; return std::nullopt; }
    virtual std::optional<double> heightOfRow(TableView* table, long row) { (void)table, (void)row; return std::nullopt; }
    virtual std::optional<bool> processKeyDown(TableView* table, const Ref<Event>& event) { (void)table, (void)event; return std::nullopt; }
    // Type-select: the string a row offers in a column (nullopt: its cell's string), the row between start
    // (included) and end (excluded) that matches the typed string (nullopt: the table looks; -1: none), and
    // whether a key event takes part (nullopt: yes when it is text without Command or Control).
    virtual std::optional<QString> typeSelectStringForTableColumn(TableView* table, TableColumn* column, long row)
    {
        (void)table, (void)column, (void)row;
        return std::nullopt;
    }
    virtual std::optional<long> nextTypeSelectMatchFromRow(TableView* table, long startRow, long endRow,
                                                           const QString& searchString)
    {
        (void)table, (void)startRow, (void)endRow, (void)searchString;
        return std::nullopt;
    }
    virtual std::optional<bool> shouldTypeSelectForEvent(TableView* table, const Ref<Event>& event,
                                                         const QString& searchString)
    {
        (void)table, (void)event, (void)searchString;
        return std::nullopt;
    }
    virtual std::optional<Ref<Image>> dragImageForRowsWithIndexes(TableView* table, const IndexSet& rows, const Ref<Event>& event)
    {
        (void)table, (void)rows, (void)event;
        return std::nullopt;
    }
    virtual std::optional<QString> toolTipForCell(TableView* table, Cell* cell, Rect* rect, TableColumn* column, long row)
    {
        (void)table, (void)cell, (void)rect, (void)column, (void)row;
        return std::nullopt;
    }
    virtual std::optional<Ref<Menu>> menuForRow(TableView* table, long row) { (void)table, (void)row; return std::nullopt; }
    virtual void didClickTableColumn(TableView* table, TableColumn* column) { (void)table, (void)column; }
    virtual void tableViewSelectionDidChange(const Notification& note) { (void)note; }
    virtual void tableViewSelectionIsChanging(const Notification& note) { (void)note; }
    virtual void tableViewColumnDidResize(const Notification& note) { (void)note; }
};

class TableView : public Control, public DraggingDestination, public DraggingSource {
    NS_OBJECT(TableView, Control)
public:
    TableView();
    explicit TableView(const Rect& frame);
    ~TableView() override;

    // --- data source and delegate (not retained; found by a cross-cast) ---
    ObjectRef dataSource() const { return m_dataSource.lock(); }
    void setDataSource(const ObjectRef& dataSource);
    TableViewDataSource* tableDataSource() const;
    TableViewDelegate* tableDelegate() const;
    // The array controller whose arranged objects fill the rows (set by binding a column's value to
    // "arrangedObjects.<key>", or directly); its selection follows the table's and back.
    void setContentController(const Ref<ArrayController>& controller);
    Ref<ArrayController> contentController() const { return m_controller.lock(); }

    // --- columns ---
    const std::vector<Ref<TableColumn>>& tableColumns() const { return m_columns; }
    long numberOfColumns() const { return long(m_columns.size()); }
    void addTableColumn(const Ref<TableColumn>& column);
    void removeTableColumn(const Ref<TableColumn>& column);
    void moveColumn(long from, long to);
    // Whether dragging a header moves its column (default true); each step posts the column-did-move
    // notification.
    bool allowsColumnReordering() const { return m_allowsReordering; }
    void setAllowsColumnReordering(bool on) { m_allowsReordering = on; }
    long columnWithIdentifier(const QString& identifier) const; // -1 when none
    Ref<TableColumn> tableColumnWithIdentifier(const QString& identifier) const;
    TableViewColumnAutoresizingStyle columnAutoresizingStyle() const { return m_autoresizing; }
    void setColumnAutoresizingStyle(TableViewColumnAutoresizingStyle s) { m_autoresizing = s; }
    // Fits the columns' widths to the table's width (the last visible column takes the difference).
    void sizeLastColumnToFit();
    void sizeToFit();

    // --- rows and geometry ---
    long numberOfRows() const;
    void reloadData();
    void reloadDataForRowIndexes(const IndexSet& rows, const IndexSet& columns);
    void noteNumberOfRowsChanged();
    // The delegate's heights of these rows changed: asks again and lays the rows out anew.
    void noteHeightOfRowsWithIndexesChanged(const IndexSet& rows);
    double rowHeight() const { return m_rowHeight; }
    void setRowHeight(double h);
    Size intercellSpacing() const { return m_spacing; }
    void setIntercellSpacing(const Size& s);
    Rect rectOfRow(long row) const;
    Rect rectOfColumn(long column) const;
    Rect frameOfCellAtColumn(long column, long row) const;
    long rowAtPoint(const Point& point) const;
    long columnAtPoint(const Point& point) const;
    Range rowsInRect(const Rect& rect) const;
    IndexSet columnIndexesInRect(const Rect& rect) const;
    // Sizes the frame to the rows and columns (at least the clip view's size).
    virtual void tile();
    void scrollRowToVisible(long row);
    void scrollColumnToVisible(long column);

    // --- look ---
    bool usesAlternatingRowBackgroundColors() const { return m_alternating; }
    void setUsesAlternatingRowBackgroundColors(bool on) { m_alternating = on; setNeedsDisplay(true); }
    unsigned gridStyleMask() const { return m_gridStyle; }
    void setGridStyleMask(unsigned mask) { m_gridStyle = mask; setNeedsDisplay(true); }
    Ref<Color> gridColor() const;
    void setGridColor(const Ref<Color>& c) { m_gridColor = c; setNeedsDisplay(true); }
    Ref<Color> backgroundColor() const;
    void setBackgroundColor(const Ref<Color>& c) { m_background = c; setNeedsDisplay(true); }
    TableViewSelectionHighlightStyle selectionHighlightStyle() const { return m_highlightStyle; }
    void setSelectionHighlightStyle(TableViewSelectionHighlightStyle s) { m_highlightStyle = s; setNeedsDisplay(true); }
    Ref<TableHeaderView> headerView() const { return m_headerView; }
    void setHeaderView(const Ref<TableHeaderView>& header);
    // The view above the vertical scroller beside the header (nil: none).
    Ref<View> cornerView() const { return m_cornerView; }
    void setCornerView(const Ref<View>& view);
    Ref<TableColumn> highlightedTableColumn() const { return m_highlightedColumn.lock(); }
    void setHighlightedTableColumn(const Ref<TableColumn>& c) { m_highlightedColumn = c; headerChanged(); }

    // The cell drawn at (column, row): the column's (or the delegate's) data cell, copied, with the row's
    // value, highlighted when the row is selected, after the delegate's willDisplayCell.
    Ref<Cell> preparedCellAtColumn(long column, long row);
    QVariant objectValueAt(long column, long row);

    // --- selection ---
    IndexSet selectedRowIndexes() const { return m_selection; }
    void selectRowIndexes(const IndexSet& indexes, bool extend);
    void deselectRow(long row);
    void deselectAll(const ObjectRef& sender);
    void selectAll(const ObjectRef& sender);
    long selectedRow() const; // the last selected row (-1 when none)
    long numberOfSelectedRows() const { return long(m_selection.count()); }
    bool isRowSelected(long row) const { return row >= 0 && m_selection.containsIndex(quint64(row)); }
    IndexSet selectedColumnIndexes() const { return {}; }
    long selectedColumn() const { return -1; }
    bool allowsMultipleSelection() const { return m_allowsMultiple; }
    void setAllowsMultipleSelection(bool on) { m_allowsMultiple = on; }
    bool allowsEmptySelection() const { return m_allowsEmpty; }
    void setAllowsEmptySelection(bool on) { m_allowsEmpty = on; }
    bool allowsColumnSelection() const { return false; }
    // Type-select (default true): typed text selects the next row, from the selected one on and round,
    // whose string in a visible column begins with it (ignoring case); text typed within a second extends
    // the string, a longer pause starts a new one.
    bool allowsTypeSelect() const { return m_allowsTypeSelect; }
    void setAllowsTypeSelect(bool on) { m_allowsTypeSelect = on; }
    long clickedRow() const { return m_clickedRow; }
    long clickedColumn() const { return m_clickedColumn; }

    // --- editing ---
    void editColumn(long column, long row, const Ref<Event>& event, bool select);
    long editedColumn() const { return m_editedColumn; }
    long editedRow() const { return m_editedRow; }
    // Ends the editing of a cell without taking the text; answers whether a cell was being edited.
    bool abortEditing();

    // --- actions ---
    QString doubleAction() const { return m_doubleAction; }
    void setDoubleAction(const QString& action) { m_doubleAction = action; }

    // --- sorting ---
    const SortDescriptorList& sortDescriptors() const { return m_sortDescriptors; }
    void setSortDescriptors(const SortDescriptorList& descriptors);

    // --- row changes (kept in step with the data source by the caller) ---
    void beginUpdates();
    void endUpdates();
    void insertRowsAtIndexes(const IndexSet& indexes, unsigned animationOptions);
    void removeRowsAtIndexes(const IndexSet& indexes, unsigned animationOptions);
    void moveRowAtIndex(long from, long to);

    // --- drag and drop ---
    void setDropRow(long row, TableViewDropOperation operation);
    long dropRow() const { return m_dropRow; }
    TableViewDropOperation dropOperation() const { return m_dropOperation; }
    void setDraggingSourceOperationMask(unsigned mask, bool local);
    virtual Ref<Image> dragImageForRowsWithIndexes(const IndexSet& rows, const std::vector<Ref<TableColumn>>& columns,
                                                   const Ref<Event>& event, Point* offset);
    bool verticalMotionCanBeginDrag() const { return m_verticalMotionDrags; }
    void setVerticalMotionCanBeginDrag(bool on) { m_verticalMotionDrags = on; }

    // --- drawing hooks ---
    virtual void drawBackgroundInClipRect(const Rect& clipRect);
    virtual void highlightSelectionInClipRect(const Rect& clipRect);
    // Whether the selection is drawn as focused (dark, light text): the window is key and the table has the focus.
    bool showsFocusedSelection() const;
    virtual void drawGridInClipRect(const Rect& clipRect);
    virtual void drawRow(long row, const Rect& clipRect);
    // How many cells the last drawRect drew (tests and benchmarks check that only visible rows draw).
    long cellsDrawnInLastDraw() const { return m_cellsDrawn; }

    // A click on a column's header (the header view calls it): sorts by the column's prototype, tells the
    // delegate.
    void clickedHeaderColumn(long column);
    // Called by columns.
    void columnWidthChanged(TableColumn* column, double oldWidth);
    void headerChanged();
    void noteColumnsChanged(); // a column was hidden or shown

    // --- View / Responder / Control ---
    bool isFlipped() const override { return true; }
    bool isOpaque() const override { return true; }
    bool acceptsFirstResponder() override { return true; }
    Rect focusRingMaskBounds() const override { return ZeroRect; } // the selected rows show the focus
    bool becomeFirstResponder() override { return true; }
    void drawRect(const Rect& dirtyRect) override;
    void mouseDown(const Ref<Event>& event) override;
    void keyDown(const Ref<Event>& event) override;
    void rightMouseDown(const Ref<Event>& event) override;
    Ref<Menu> menuForEvent(const Ref<Event>& event) override;
    void viewDidMoveToWindow() override;
    ActionHandler actionHandler(const QString& action) override;

    // DraggingDestination
    unsigned draggingEntered(DraggingInfo& info) override;
    unsigned draggingUpdated(DraggingInfo& info) override;
    void draggingExited(DraggingInfo* info) override;
    bool performDragOperation(DraggingInfo& info) override;
    // DraggingSource
    unsigned draggingSourceOperationMaskForLocal(bool isLocal) override;

    // The field editor reports here while a cell is edited.
    void textDidEndEditing(const Notification& note) override;
    std::optional<bool> textShouldBeginEditing(Text* text) override;
    std::optional<bool> textShouldEndEditing(Text* text) override;
    // Escape (cancelOperation:) in the field editor ends editing without taking the text.
    std::optional<bool> textDoCommandBySelector(Text* text, const QString& command) override;

    // The tool tip of the cell under a point (the delegate's toolTipForCell), with the rect it covers.
    QString toolTipAtPoint(const Point& point, Rect* rect);

    // Assistive software reads the table by its rows and cells (AccessibleTable.h).
    AccessibleView* makeAccessibleElement() override;

protected:
    // Row and column counting for subclasses (outline views count items).
    virtual long computeNumberOfRows() const;
    virtual QVariant dataSourceValue(TableColumn* column, long row);
    virtual bool setDataSourceValue(const QVariant& value, TableColumn* column, long row);
    // The x-offset where a column's cell starts inside its column rect (outline views indent).
    virtual Rect cellFrameInsideColumn(long column, long row, const Rect& frame) const;
    // A mouse-down in the cell at (column, row) that the table does not handle itself (outline disclosure).
    virtual bool handleMouseDownInCell(long column, long row, const Point& point, const Ref<Event>& event);
    // Asks the delegate's processKeyDown; true when it consumed the key. Subclasses that ask it themselves
    // earlier answer false here.
    virtual bool delegateProcessesKeyDown(const Ref<Event>& event);
    // The button cell being tracked by a click (nil when none): the cell that draws that row's column.
    Ref<Cell> trackedCell() const { return m_trackedCell; }
    // Delegate and data-source methods the outline view redirects.
    virtual bool delegateShouldEdit(TableColumn* column, long row);
    // The delegate's height of a row (nullopt: it does not answer).
    virtual std::optional<double> delegateHeightOfRow(long row);
    virtual void delegateWillDisplayCell(Cell* cell, TableColumn* column, long row);
    // The delegate's type-select string of a row (nullopt: it has none).
    virtual std::optional<QString> delegateTypeSelectString(TableColumn* column, long row);
    virtual std::optional<bool> writeRows(const IndexSet& rows, Pasteboard* pasteboard);
    virtual std::optional<unsigned> validateDropAt(DraggingInfo& info, long row, TableViewDropOperation op);
    virtual std::optional<bool> acceptDropAt(DraggingInfo& info, long row, TableViewDropOperation op);
    virtual void postSelectionDidChange();
    void setSelectionFromUser(IndexSet indexes, bool isChanging);

private:
    void init();
    void updateColumnPositions() const;
    bool commitEdit(bool keepEditing);
    void endEditingCell();
    void moveSelection(long delta, bool extend);
    bool trackButtonCell(long column, long row, const Ref<Event>& event);
    unsigned updateDrop(DraggingInfo& info);
    void controllerChanged();
    // Row layout: the top of row r and the height of all rows. With rows of one height these are products;
    // with the delegate's heights they come from m_rowTops (row r's top at r, the total at n).
    void invalidateRowLayout() { m_rowLayoutValid = false; }
    void ensureRowLayout() const;
    double rowTop(long row) const;
    double rowPitch(long row) const; // height plus spacing
    double totalRowsHeight() const;
    long rowForY(double y) const;    // may answer a row past the end (or below 0) when y is outside the rows
    friend class TableHeaderView;
    friend class AccessibleTable; // selects rows the way a click does

    Weak<Object> m_dataSource;
    Weak<ArrayController> m_controller;
    Ref<Object> m_controllerObserver;
    std::vector<Ref<TableColumn>> m_columns;
    mutable std::vector<double> m_columnX; // left edge of each column (hidden: width 0)
    mutable bool m_columnsDirty = true;
    mutable long m_rowCount = -1;          // cached number of rows; -1: ask again
    mutable bool m_rowLayoutValid = false;
    mutable const void* m_rowLayoutDelegate = nullptr; // the delegate the heights came from
    mutable std::vector<double> m_rowTops;             // empty: rows of one height
    double m_rowHeight = 17;
    Size m_spacing{3, 2};
    bool m_alternating = false;
    unsigned m_gridStyle = TableViewGridNone;
    Ref<Color> m_gridColor, m_background;
    TableViewSelectionHighlightStyle m_highlightStyle = TableViewSelectionHighlightStyle::Regular;
    TableViewColumnAutoresizingStyle m_autoresizing = TableViewColumnAutoresizingStyle::LastColumnOnly;
    Ref<TableHeaderView> m_headerView;
    Ref<View> m_cornerView;
    void tileEnclosingScrollView();
    Weak<TableColumn> m_highlightedColumn;
    IndexSet m_selection;
    long m_anchorRow = -1;
    bool m_allowsMultiple = false, m_allowsEmpty = true;
    bool m_allowsReordering = true, m_allowsTypeSelect = true;
    QString m_typeSelectString;
    double m_typeSelectTime = -1e9;
    bool typeSelect(const Ref<Event>& event);
    long typeSelectMatch(long start, long end);
    long m_clickedRow = -1, m_clickedColumn = -1;
    long m_editedColumn = -1, m_editedRow = -1;
    Ref<Cell> m_editedCell;
    Ref<Cell> m_trackedCell;
    QString m_doubleAction;
    SortDescriptorList m_sortDescriptors;
    int m_updateDepth = 0;
    long m_dropRow = -1;
    TableViewDropOperation m_dropOperation = TableViewDropOperation::On;
    unsigned m_localDragMask = DragOperationEvery, m_remoteDragMask = DragOperationCopy;
    bool m_verticalMotionDrags = true;
    long m_cellsDrawn = 0;
    bool m_settingSelectionFromController = false;
};

} // namespace NS
