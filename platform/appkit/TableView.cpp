#include "appkit/TableView.h"
#include "appkit/AccessibleTable.h"
#include "appkit/ButtonCell.h"
#include "appkit/PopUpButtonCell.h"
#include "appkit/KeyPathChangeObserver.h"

#include "appkit/Application.h"
#include "appkit/ArrayController.h"
#include "appkit/ClipView.h"
#include "appkit/Color.h"
#include "appkit/Event.h"
#include "appkit/GraphicsContext.h"
#include "appkit/Image.h"
#include "appkit/KeyCodes.h"
#include "appkit/KeyValueBinding.h"
#include "appkit/Menu.h"
#include "appkit/OutlineView.h"
#include "appkit/TreeController.h"
#include "appkit/Pasteboard.h"
#include "appkit/ScrollView.h"
#include "appkit/TableHeaderView.h"
#include "appkit/Text.h"
#include "appkit/Window.h"
#include "foundation/Clock.h"
#include "foundation/Date.h"
#include "foundation/Exception.h"
#include "foundation/KeyValueCoding.h"
#include "foundation/NotificationCenter.h"
#include "foundation/RunLoop.h"

#include <algorithm>
#include <cmath>

namespace NS {

NS_DEFINE_CLASS_NAMED(TableView, "NSTableView", 0)

namespace {

using detail::KeyPathChangeObserver;

// The key a column's value binding reads from each arranged object ("arrangedObjects.name" -> "name").
QString boundKey(const TableColumn* column, ObjectRef* observed)
{
    const QVariantMap info = infoForBinding(column, ValueBinding);
    const QString path = info.value(ObservedKeyPathKey).toString();
    if (observed)
        *observed = unwrapObject(info.value(ObservedObjectKey));
    static const QString prefix = QStringLiteral("arrangedObjects.");
    return path.startsWith(prefix) ? path.mid(prefix.size()) : QString();
}

} // namespace

TableView::TableView() : TableView(Rect{{0, 0}, {200, 200}}) {}

TableView::TableView(const Rect& frame) : Control(frame) { init(); }

TableView::~TableView()
{
    if (auto c = m_controller.lock(); c && m_controllerObserver) {
        c->removeObserver(m_controllerObserver.get(), QStringLiteral("arrangedObjects"));
        c->removeObserver(m_controllerObserver.get(), QStringLiteral("selectionIndexes"));
    }
}

void TableView::init()
{
    m_headerView = make<TableHeaderView>(Rect{{0, 0}, {frame().size.width, 23}});
    m_headerView->setTableView(this);
    m_cornerView = make<TableCornerView>(Rect{{0, 0}, {15, 23}});
}

// --- data source, delegate, controller ----------------------------------------------------------------------------

void TableView::setDataSource(const ObjectRef& dataSource)
{
    m_dataSource = dataSource;
    reloadData();
}

TableViewDataSource* TableView::tableDataSource() const
{
    return dynamic_cast<TableViewDataSource*>(m_dataSource.lock().get());
}

TableViewDelegate* TableView::tableDelegate() const { return dynamic_cast<TableViewDelegate*>(delegate().get()); }

void TableView::setContentController(const Ref<ArrayController>& controller)
{
    auto old = m_controller.lock();
    if (old == controller)
        return;
    if (old && m_controllerObserver) {
        old->removeObserver(m_controllerObserver.get(), QStringLiteral("arrangedObjects"));
        old->removeObserver(m_controllerObserver.get(), QStringLiteral("selectionIndexes"));
    }
    m_controller = controller;
    if (controller) {
        // Arranged objects reload the rows; the selection follows the controller's.
        auto observer = make<KeyPathChangeObserver>();
        observer->changed = [this](const QString& key) {
            if (key == u"arrangedObjects")
                reloadData();
            controllerChanged();
        };
        m_controllerObserver = observer;
        controller->addObserver(observer.get(), QStringLiteral("arrangedObjects"));
        controller->addObserver(observer.get(), QStringLiteral("selectionIndexes"));
    }
    reloadData();
    controllerChanged();
}

void TableView::controllerChanged()
{
    auto c = m_controller.lock();
    if (!c || m_settingSelectionFromController)
        return;
    const IndexSet s = c->selectionIndexes();
    if (s == m_selection)
        return;
    m_selection = s;
    m_anchorRow = s.isEmpty() ? -1 : long(s.lastIndex());
    setNeedsDisplay(true);
    postSelectionDidChange();
}

// --- columns -------------------------------------------------------------------------------------------------------

void TableView::addTableColumn(const Ref<TableColumn>& column)
{
    if (!column)
        return;
    column->setTableView(this);
    m_columns.push_back(column);
    ObjectRef observed;
    if (!boundKey(column.get(), &observed).isEmpty()) {
        if (auto c = std::dynamic_pointer_cast<ArrayController>(observed))
            setContentController(c);
        else if (auto t = std::dynamic_pointer_cast<TreeController>(observed); t && dynamic_cast<OutlineView*>(this))
            static_cast<OutlineView*>(this)->setContentTreeController(t);
    }
    m_columnsDirty = true;
    tile();
}

void TableView::removeTableColumn(const Ref<TableColumn>& column)
{
    auto it = std::find(m_columns.begin(), m_columns.end(), column);
    if (it == m_columns.end())
        return;
    (*it)->setTableView(nullptr);
    m_columns.erase(it);
    m_columnsDirty = true;
    tile();
}

void TableView::moveColumn(long from, long to)
{
    if (from < 0 || to < 0 || from >= numberOfColumns() || to >= numberOfColumns() || from == to)
        return;
    auto c = m_columns[size_t(from)];
    m_columns.erase(m_columns.begin() + from);
    m_columns.insert(m_columns.begin() + to, c);
    m_columnsDirty = true;
    setNeedsDisplay(true);
    headerChanged();
    NotificationCenter::defaultCenter().post(TableViewColumnDidMoveNotification, self(),
                                             {{QStringLiteral("NSOldColumn"), qlonglong(from)},
                                              {QStringLiteral("NSNewColumn"), qlonglong(to)}});
}

long TableView::columnWithIdentifier(const QString& identifier) const
{
    for (size_t i = 0; i < m_columns.size(); ++i)
        if (m_columns[i]->identifier() == identifier)
            return long(i);
    return -1;
}

Ref<TableColumn> TableView::tableColumnWithIdentifier(const QString& identifier) const
{
    const long i = columnWithIdentifier(identifier);
    return i < 0 ? nullptr : m_columns[size_t(i)];
}

void TableView::updateColumnPositions() const
{
    if (!m_columnsDirty && m_columnX.size() == m_columns.size())
        return;
    m_columnX.resize(m_columns.size());
    double x = 0;
    for (size_t i = 0; i < m_columns.size(); ++i) {
        m_columnX[i] = x;
        if (!m_columns[i]->isHidden())
            x += m_columns[i]->width() + m_spacing.width;
    }
    m_columnsDirty = false;
}

void TableView::sizeLastColumnToFit()
{
    auto clip = dynamic_cast<ClipView*>(superview());
    const double available = clip ? clip->bounds().size.width : frame().size.width;
    for (auto it = m_columns.rbegin(); it != m_columns.rend(); ++it) {
        if ((*it)->isHidden())
            continue;
        double used = 0;
        for (const auto& c : m_columns)
            if (!c->isHidden() && c != *it)
                used += c->width() + m_spacing.width;
        (*it)->setWidth(available - used - m_spacing.width);
        break;
    }
}

void TableView::sizeToFit() { sizeLastColumnToFit(); }

void TableView::columnWidthChanged(TableColumn* column, double oldWidth)
{
    m_columnsDirty = true;
    tile();
    setNeedsDisplay(true);
    headerChanged();
    const Notification note(TableViewColumnDidResizeNotification, self(),
                            {{QStringLiteral("NSTableColumn"), wrap(column->self())}, {QStringLiteral("NSOldWidth"), oldWidth}});
    NotificationCenter::defaultCenter().post(note);
    if (auto d = tableDelegate())
        d->tableViewColumnDidResize(note);
}

void TableView::noteColumnsChanged()
{
    m_columnsDirty = true;
    tile();
    setNeedsDisplay(true);
    headerChanged();
}

void TableView::headerChanged()
{
    if (m_headerView)
        m_headerView->setNeedsDisplay(true);
}

void TableView::setHeaderView(const Ref<TableHeaderView>& header)
{
    if (m_headerView)
        m_headerView->setTableView(nullptr);
    m_headerView = header;
    if (header) {
        header->setTableView(this);
        header->setFrameSize(Size{frame().size.width, header->frame().size.height});
    }
    tileEnclosingScrollView();
}

void TableView::setCornerView(const Ref<View>& view)
{
    m_cornerView = view;
    tileEnclosingScrollView();
}

void TableView::tileEnclosingScrollView()
{
    // Only the scroll view whose document this table is shows its header.
    if (auto* clip = dynamic_cast<ClipView*>(superview()); clip && clip->documentView().get() == this)
        if (auto* scroll = dynamic_cast<ScrollView*>(clip->superview()))
            scroll->tile();
}

// --- rows and geometry ---------------------------------------------------------------------------------------------

long TableView::computeNumberOfRows() const
{
    if (auto c = m_controller.lock())
        return long(c->arrangedObjects().size());
    if (auto ds = tableDataSource())
        return std::max(0L, ds->numberOfRowsInTableView(const_cast<TableView*>(this)).value_or(0));
    return 0;
}

long TableView::numberOfRows() const
{
    if (m_rowCount < 0)
        m_rowCount = computeNumberOfRows();
    return m_rowCount;
}

void TableView::reloadData()
{
    m_rowCount = -1;
    invalidateRowLayout();
    const long n = numberOfRows();
    // Rows that no longer exist leave the selection.
    if (!m_selection.isEmpty() && m_selection.lastIndex() >= n) {
        m_selection.removeIndexesInRange(Range{quint64(n), quint64(std::numeric_limits<qint64>::max()) - quint64(n)});
        postSelectionDidChange();
    }
    tile();
    setNeedsDisplay(true);
}

void TableView::reloadDataForRowIndexes(const IndexSet& rows, const IndexSet& columns)
{
    (void)columns;
    rows.enumerateIndexes([this](quint64 r, bool*) { setNeedsDisplayInRect(rectOfRow(long(r))); });
}

void TableView::noteNumberOfRowsChanged()
{
    m_rowCount = -1;
    invalidateRowLayout();
    tile();
    setNeedsDisplay(true);
}

void TableView::noteHeightOfRowsWithIndexesChanged(const IndexSet& rows)
{
    if (rows.isEmpty())
        return;
    invalidateRowLayout();
    tile();
    setNeedsDisplay(true);
}

std::optional<double> TableView::delegateHeightOfRow(long row)
{
    if (auto* d = tableDelegate())
        return d->heightOfRow(this, row);
    return std::nullopt;
}

void TableView::ensureRowLayout() const
{
    const long n = numberOfRows();
    const void* owner = delegate().get();
    if (m_rowLayoutValid && owner == m_rowLayoutDelegate && (m_rowTops.empty() ? true : long(m_rowTops.size()) == n + 1))
        return;
    m_rowLayoutValid = true;
    m_rowLayoutDelegate = owner;
    m_rowTops.clear();
    if (n == 0)
        return;
    auto* self = const_cast<TableView*>(this);
    const std::optional<double> first = self->delegateHeightOfRow(0);
    if (!first)
        return; // one height for all rows
    // A height the delegate gets wrong (not a number, zero or less) falls back to the row height or 1 point.
    const auto usable = [this](const std::optional<double>& h) {
        if (!h || !std::isfinite(*h))
            return m_rowHeight;
        return std::max(1.0, *h);
    };
    m_rowTops.resize(size_t(n) + 1);
    double y = 0;
    for (long r = 0; r < n; ++r) {
        m_rowTops[size_t(r)] = y;
        y += usable(r == 0 ? first : self->delegateHeightOfRow(r)) + m_spacing.height;
    }
    m_rowTops[size_t(n)] = y;
}

double TableView::rowTop(long row) const
{
    ensureRowLayout();
    const double pitch = m_rowHeight + m_spacing.height;
    if (m_rowTops.empty() || row < 0)
        return double(row) * pitch;
    const long n = long(m_rowTops.size()) - 1;
    if (row <= n)
        return m_rowTops[size_t(row)];
    return m_rowTops[size_t(n)] + double(row - n) * pitch; // past the last row: rows of the default height
}

double TableView::rowPitch(long row) const
{
    ensureRowLayout();
    if (m_rowTops.empty() || row < 0 || row + 1 >= long(m_rowTops.size()))
        return m_rowHeight + m_spacing.height;
    return m_rowTops[size_t(row) + 1] - m_rowTops[size_t(row)];
}

double TableView::totalRowsHeight() const
{
    ensureRowLayout();
    if (m_rowTops.empty())
        return double(numberOfRows()) * (m_rowHeight + m_spacing.height);
    return m_rowTops.back();
}

long TableView::rowForY(double y) const
{
    ensureRowLayout();
    const double pitch = m_rowHeight + m_spacing.height;
    if (m_rowTops.empty() || y < 0)
        return long(std::floor(y / pitch));
    const long n = long(m_rowTops.size()) - 1;
    if (y >= m_rowTops[size_t(n)])
        return n + long(std::floor((y - m_rowTops[size_t(n)]) / pitch));
    // The last row whose top is at or above y.
    const auto it = std::upper_bound(m_rowTops.begin(), m_rowTops.end(), y);
    return long(it - m_rowTops.begin()) - 1;
}

void TableView::setRowHeight(double h)
{
    m_rowHeight = std::max(1.0, h);
    invalidateRowLayout();
    tile();
    setNeedsDisplay(true);
}

void TableView::setIntercellSpacing(const Size& s)
{
    m_spacing = s;
    m_columnsDirty = true;
    invalidateRowLayout();
    tile();
    setNeedsDisplay(true);
}

Rect TableView::rectOfRow(long row) const
{
    if (row < 0 || row >= numberOfRows())
        return ZeroRect;
    return Rect{{0, rowTop(row)}, {bounds().size.width, rowPitch(row)}};
}

Rect TableView::rectOfColumn(long column) const
{
    if (column < 0 || column >= numberOfColumns())
        return ZeroRect;
    updateColumnPositions();
    const auto& c = m_columns[size_t(column)];
    if (c->isHidden())
        return Rect{{m_columnX[size_t(column)], 0}, {0, 0}};
    return Rect{{m_columnX[size_t(column)], 0},
                {c->width() + m_spacing.width, totalRowsHeight()}};
}

Rect TableView::cellFrameInsideColumn(long column, long row, const Rect& frame) const
{
    (void)column, (void)row;
    return frame;
}

Rect TableView::frameOfCellAtColumn(long column, long row) const
{
    if (column < 0 || column >= numberOfColumns() || row < 0 || row >= numberOfRows())
        return ZeroRect;
    const Rect c = rectOfColumn(column);
    if (c.size.width <= 0)
        return ZeroRect;
    const Rect cell{{c.origin.x + m_spacing.width / 2, rowTop(row) + m_spacing.height / 2},
                    {c.size.width - m_spacing.width, rowPitch(row) - m_spacing.height}};
    return cellFrameInsideColumn(column, row, cell);
}

long TableView::rowAtPoint(const Point& point) const
{
    if (point.y < 0)
        return -1;
    const long row = rowForY(point.y);
    return row >= 0 && row < numberOfRows() ? row : -1;
}

long TableView::columnAtPoint(const Point& point) const
{
    updateColumnPositions();
    for (long i = 0; i < numberOfColumns(); ++i) {
        const auto& c = m_columns[size_t(i)];
        if (c->isHidden())
            continue;
        const double x = m_columnX[size_t(i)];
        if (point.x >= x && point.x < x + c->width() + m_spacing.width)
            return i;
    }
    return -1;
}

Range TableView::rowsInRect(const Rect& rect) const
{
    const long n = numberOfRows();
    if (n == 0 || rect.size.height <= 0)
        return Range{0, 0};
    const long first = std::clamp(rowForY(rect.origin.y), 0L, n);
    // The row that holds the bottom edge counts only when the rect reaches into it.
    const long bottom = rowForY(NSMaxY(rect));
    const long last = std::clamp(rowTop(bottom) < NSMaxY(rect) ? bottom + 1 : bottom, 0L, n);
    return Range{quint64(first), quint64(std::max(0L, last - first))};
}

IndexSet TableView::columnIndexesInRect(const Rect& rect) const
{
    IndexSet out;
    updateColumnPositions();
    for (long i = 0; i < numberOfColumns(); ++i) {
        const auto& c = m_columns[size_t(i)];
        if (c->isHidden())
            continue;
        const double x = m_columnX[size_t(i)], w = c->width() + m_spacing.width;
        if (x < NSMaxX(rect) && x + w > rect.origin.x)
            out.addIndex(quint64(i));
    }
    return out;
}

void TableView::tile()
{
    updateColumnPositions();
    double width = 0;
    for (const auto& c : m_columns)
        if (!c->isHidden())
            width += c->width() + m_spacing.width;
    double height = totalRowsHeight();
    if (auto clip = dynamic_cast<ClipView*>(superview())) {
        width = std::max(width, clip->bounds().size.width);
        height = std::max(height, clip->bounds().size.height);
    }
    if (width != frame().size.width || height != frame().size.height)
        setFrameSize(Size{width, height});
    if (m_headerView && m_headerView->frame().size.width != width)
        m_headerView->setFrameSize(Size{width, m_headerView->frame().size.height});
}

void TableView::scrollRowToVisible(long row)
{
    const Rect r = rectOfRow(row);
    if (r.size.height > 0)
        ScrollView::scrollRectToVisible(this, Rect{{visibleRect().origin.x, r.origin.y}, {1, r.size.height}});
}

void TableView::scrollColumnToVisible(long column)
{
    const Rect r = rectOfColumn(column);
    if (r.size.width > 0)
        ScrollView::scrollRectToVisible(this, Rect{{r.origin.x, visibleRect().origin.y}, {r.size.width, 1}});
}

void TableView::viewDidMoveToWindow()
{
    tile();
    tileEnclosingScrollView();
}

// --- look ----------------------------------------------------------------------------------------------------------

Ref<Color> TableView::gridColor() const { return m_gridColor ? m_gridColor : Color::gridColor(); }
Ref<Color> TableView::backgroundColor() const { return m_background ? m_background : Color::controlBackgroundColor(); }

QVariant TableView::dataSourceValue(TableColumn* column, long row)
{
    if (auto c = m_controller.lock()) {
        const QString key = boundKey(column, nullptr);
        const QVariantList& arranged = c->arrangedObjects();
        if (key.isEmpty() || row < 0 || row >= arranged.size())
            return {};
        try {
            return NS::valueForKeyPath(arranged[row], key);
        } catch (const Exception&) {
            return {};
        }
    }
    if (auto ds = tableDataSource())
        return ds->objectValueForTableColumn(this, column, row).value_or(QVariant());
    return {};
}

bool TableView::setDataSourceValue(const QVariant& value, TableColumn* column, long row)
{
    if (auto c = m_controller.lock()) {
        const QString key = boundKey(column, nullptr);
        if (key.isEmpty() || row < 0 || row >= c->arrangedObjects().size())
            return false;
        QVariant target = c->arrangedObjects()[row];
        QVariant v = value;
        Ref<Error> error;
        if (auto o = unwrapObject(target); o && !validateValueForKeyPath(o.get(), &v, key, &error))
            return false;
        NS::setValueForKeyPath(target, v, key);
        return true;
    }
    if (auto ds = tableDataSource())
        return ds->setObjectValue(this, value, column, row).value_or(false);
    return false;
}

QVariant TableView::objectValueAt(long column, long row)
{
    if (column < 0 || column >= numberOfColumns() || row < 0 || row >= numberOfRows())
        return {};
    return dataSourceValue(m_columns[size_t(column)].get(), row);
}

void TableView::delegateWillDisplayCell(Cell* cell, TableColumn* column, long row)
{
    if (auto d = tableDelegate())
        d->willDisplayCell(this, cell, column, row);
}

Ref<Cell> TableView::preparedCellAtColumn(long column, long row)
{
    if (column < 0 || column >= numberOfColumns() || row < 0 || row >= numberOfRows())
        return nullptr;
    TableColumn* col = m_columns[size_t(column)].get();
    Ref<Cell> prototype;
    if (auto d = tableDelegate())
        prototype = d->dataCellForTableColumn(this, col, row).value_or(nullptr);
    if (!prototype)
        prototype = col->dataCellForRow(row);
    if (!prototype)
        return nullptr;
    auto cell = std::static_pointer_cast<Cell>(prototype->copy());
    cell->setControlView(this);
    cell->setObjectValue(dataSourceValue(col, row));
    const bool selected = isRowSelected(row) && m_highlightStyle != TableViewSelectionHighlightStyle::None;
    cell->setHighlighted(selected);
    // The selection is dark (light text) only while the table has the focus; otherwise it is light grey,
    // where light text would not read.
    cell->setBackgroundStyle(selected && showsFocusedSelection() ? BackgroundStyle::Dark : BackgroundStyle::Light);
    delegateWillDisplayCell(cell.get(), col, row);
    return cell;
}

bool TableView::showsFocusedSelection() const
{
    const Window* w = window();
    return w && w->isKeyWindow() && w->firstResponder().get() == this;
}

// --- drawing -------------------------------------------------------------------------------------------------------

void TableView::drawBackgroundInClipRect(const Rect& clipRect)
{
    if (!m_alternating) {
        backgroundColor()->setFill();
        NSRectFill(clipRect);
        return;
    }
    const auto colors = Color::controlAlternatingRowBackgroundColors();
    for (long r = std::max(0L, rowForY(clipRect.origin.y)); rowTop(r) < NSMaxY(clipRect); ++r) {
        colors[size_t(r) % colors.size()]->setFill();
        NSRectFill(NSIntersectionRect(clipRect, Rect{{clipRect.origin.x, rowTop(r)}, {clipRect.size.width, rowPitch(r)}}));
    }
}

void TableView::highlightSelectionInClipRect(const Rect& clipRect)
{
    if (m_highlightStyle == TableViewSelectionHighlightStyle::None || m_selection.isEmpty())
        return;
    (showsFocusedSelection() ? Color::alternateSelectedControlColor() : Color::secondarySelectedControlColor())->setFill();
    const Range rows = rowsInRect(clipRect);
    for (quint64 r = rows.location; r < rows.location + rows.length; ++r)
        if (m_selection.containsIndex(r))
            NSRectFill(NSIntersectionRect(clipRect, rectOfRow(long(r))));
}

void TableView::drawGridInClipRect(const Rect& clipRect)
{
    if (m_gridStyle == TableViewGridNone)
        return;
    gridColor()->setFill();
    if (m_gridStyle & TableViewSolidHorizontalGridLineMask) {
        const Range rows = rowsInRect(clipRect);
        for (quint64 r = rows.location; r < rows.location + rows.length; ++r) {
            const Rect rr = rectOfRow(long(r));
            NSRectFill(Rect{{clipRect.origin.x, NSMaxY(rr) - 1}, {clipRect.size.width, 1}});
        }
    }
    if (m_gridStyle & TableViewSolidVerticalGridLineMask)
        columnIndexesInRect(clipRect).enumerateIndexes([&](quint64 c, bool*) {
            const Rect cr = rectOfColumn(long(c));
            NSRectFill(Rect{{NSMaxX(cr) - 1, clipRect.origin.y}, {1, clipRect.size.height}});
        });
}

void TableView::drawRow(long row, const Rect& clipRect)
{
    columnIndexesInRect(clipRect).enumerateIndexes([&](quint64 c, bool*) {
        if (long(c) == m_editedColumn && row == m_editedRow)
            return; // the field editor shows this cell
        const Rect frame = frameOfCellAtColumn(long(c), row);
        if (!NSIntersectsRect(frame, clipRect))
            return;
        if (auto cell = preparedCellAtColumn(long(c), row)) {
            cell->drawWithFrame(frame, this);
            ++m_cellsDrawn;
        }
    });
}

void TableView::drawRect(const Rect& dirtyRect)
{
    m_cellsDrawn = 0;
    drawBackgroundInClipRect(dirtyRect);
    highlightSelectionInClipRect(dirtyRect);
    drawGridInClipRect(dirtyRect);
    const Range rows = rowsInRect(dirtyRect);
    for (quint64 r = rows.location; r < rows.location + rows.length; ++r)
        drawRow(long(r), dirtyRect);
}

// --- selection -----------------------------------------------------------------------------------------------------

void TableView::postSelectionDidChange()
{
    detail::accessibleSelectionDidChange(this);
    const Notification note(TableViewSelectionDidChangeNotification, self());
    NotificationCenter::defaultCenter().post(note);
    if (auto d = tableDelegate())
        d->tableViewSelectionDidChange(note);
}

void TableView::selectRowIndexes(const IndexSet& indexes, bool extend)
{
    IndexSet s = extend ? m_selection : IndexSet();
    const long n = numberOfRows();
    indexes.enumerateIndexes([&](quint64 r, bool*) {
        if (long(r) < n)
            s.addIndex(r);
    });
    if (!m_allowsMultiple && s.count() > 1)
        s = IndexSet(quint64(s.lastIndex()));
    if (s == m_selection)
        return;
    m_selection = s;
    if (!indexes.isEmpty())
        m_anchorRow = long(indexes.lastIndex());
    setNeedsDisplay(true);
    if (auto c = m_controller.lock()) {
        m_settingSelectionFromController = true;
        c->setSelectionIndexes(m_selection);
        m_settingSelectionFromController = false;
    }
    postSelectionDidChange();
}

void TableView::setSelectionFromUser(IndexSet proposed, bool isChanging)
{
    auto d = tableDelegate();
    if (d && !d->selectionShouldChangeInTableView(this).value_or(true))
        return;
    if (d) {
        IndexSet allowed;
        proposed.enumerateIndexes([&](quint64 r, bool*) {
            if (m_selection.containsIndex(r) || d->shouldSelectRow(this, long(r)).value_or(true))
                allowed.addIndex(r);
        });
        if (!proposed.isEmpty() && allowed.isEmpty())
            return; // every row asked for was refused: the selection stays
        proposed = allowed;
        if (auto adjusted = d->selectionIndexesForProposedSelection(this, proposed))
            proposed = *adjusted;
    }
    if (!m_allowsMultiple && proposed.count() > 1)
        proposed = IndexSet(quint64(proposed.lastIndex()));
    if (proposed.isEmpty() && !m_allowsEmpty && !m_selection.isEmpty())
        return;
    if (proposed == m_selection)
        return;
    m_selection = proposed;
    setNeedsDisplay(true);
    if (auto c = m_controller.lock()) {
        m_settingSelectionFromController = true;
        c->setSelectionIndexes(m_selection);
        m_settingSelectionFromController = false;
    }
    if (isChanging) {
        const Notification note(TableViewSelectionIsChangingNotification, self());
        NotificationCenter::defaultCenter().post(note);
        if (d)
            d->tableViewSelectionIsChanging(note);
    } else {
        postSelectionDidChange();
    }
}

void TableView::deselectRow(long row)
{
    if (!isRowSelected(row))
        return;
    IndexSet s = m_selection;
    s.removeIndex(quint64(row));
    m_selection = s;
    setNeedsDisplay(true);
    if (auto c = m_controller.lock())
        c->setSelectionIndexes(m_selection);
    postSelectionDidChange();
}

void TableView::deselectAll(const ObjectRef&)
{
    if (m_selection.isEmpty() || !m_allowsEmpty)
        return;
    m_selection = IndexSet();
    setNeedsDisplay(true);
    if (auto c = m_controller.lock())
        c->setSelectionIndexes(m_selection);
    postSelectionDidChange();
}

void TableView::selectAll(const ObjectRef&)
{
    if (!m_allowsMultiple || numberOfRows() == 0)
        return;
    setSelectionFromUser(IndexSet(Range{0, quint64(numberOfRows())}), false);
}

long TableView::selectedRow() const
{
    if (m_selection.isEmpty())
        return -1;
    if (m_anchorRow >= 0 && m_selection.containsIndex(quint64(m_anchorRow)))
        return m_anchorRow;
    return long(m_selection.lastIndex());
}

void TableView::moveSelection(long delta, bool extend)
{
    const long n = numberOfRows();
    if (n == 0)
        return;
    long current = m_selection.isEmpty() ? (delta > 0 ? -1 : n) : (delta > 0 ? long(m_selection.lastIndex()) : long(m_selection.firstIndex()));
    if (extend && m_anchorRow >= 0 && !m_selection.isEmpty())
        current = delta > 0 ? long(m_selection.lastIndex()) : long(m_selection.firstIndex());
    const long target = std::clamp(current + delta, 0L, n - 1);
    if (extend && m_allowsMultiple && m_anchorRow >= 0) {
        const long lo = std::min(m_anchorRow, target), hi = std::max(m_anchorRow, target);
        const long anchor = m_anchorRow;
        setSelectionFromUser(IndexSet(Range{quint64(lo), quint64(hi - lo + 1)}), false);
        m_anchorRow = anchor;
    } else {
        setSelectionFromUser(IndexSet(quint64(target)), false);
        m_anchorRow = target;
    }
    scrollRowToVisible(target);
}

// --- events --------------------------------------------------------------------------------------------------------

bool TableView::handleMouseDownInCell(long column, long row, const Point& point, const Ref<Event>& event)
{
    (void)column, (void)row, (void)point, (void)event;
    return false;
}

void TableView::mouseDown(const Ref<Event>& event)
{
    auto keep = self();
    if (Window* w = window(); w && w->firstResponder().get() != this && m_editedRow < 0)
        w->makeFirstResponder(std::static_pointer_cast<Responder>(self()));
    if (m_editedRow >= 0 && !commitEdit(false))
        return;
    const Point p = convertPointFromView(event->locationInWindow(), nullptr);
    const long row = rowAtPoint(p), column = columnAtPoint(p);
    m_clickedRow = row;
    m_clickedColumn = column;
    if (row >= 0 && column >= 0 && handleMouseDownInCell(column, row, p, event))
        return;
    if (row < 0) {
        if (m_allowsEmpty)
            setSelectionFromUser(IndexSet(), false);
        return;
    }
    if (event->clickCount() >= 2) {
        if (column >= 0 && m_columns[size_t(column)]->isEditable() && delegateShouldEdit(m_columns[size_t(column)].get(), row)) {
            auto cell = preparedCellAtColumn(column, row);
            if (cell && cell->isEditable() && dynamic_cast<TextFieldCell*>(cell.get())) {
                editColumn(column, row, nullptr, true);
                return;
            }
        }
        if (!m_doubleAction.isEmpty())
            Application::sharedApplication()->sendAction(m_doubleAction, target(), self());
        return;
    }
    const std::uint64_t flags = event->modifierFlags();
    const IndexSet before = m_selection;
    const bool command = flags & EventModifierFlagCommand, shift = flags & EventModifierFlagShift;
    const bool clickedSelected = isRowSelected(row);
    if (command && m_allowsMultiple) {
        IndexSet s = m_selection;
        if (clickedSelected)
            s.removeIndex(quint64(row));
        else
            s.addIndex(quint64(row));
        setSelectionFromUser(s, true);
        m_anchorRow = row;
    } else if (shift && m_allowsMultiple && m_anchorRow >= 0) {
        const long lo = std::min(m_anchorRow, row), hi = std::max(m_anchorRow, row);
        const long anchor = m_anchorRow;
        setSelectionFromUser(IndexSet(Range{quint64(lo), quint64(hi - lo + 1)}), true);
        m_anchorRow = anchor;
    } else if (!clickedSelected) {
        setSelectionFromUser(IndexSet(quint64(row)), true);
        m_anchorRow = row;
    }

    // A button cell (check box, pop-up) under a plain click tracks the mouse; what it chose goes to the row.
    if (!command && !shift && column >= 0 && trackButtonCell(column, row, event)) {
        if (m_selection != before)
            postSelectionDidChange();
        return;
    }

    // Track: a drag moves rows (when the data source writes them) or extends the selection.
    auto app = Application::sharedApplication();
    const EventMask mask = EventMaskBits::LeftMouseUp | EventMaskBits::LeftMouseDragged;
    bool dragged = false;
    for (;;) {
        const Date until = Clock::isVirtual() ? Date::distantPast() : Date::distantFuture();
        Ref<Event> e = app->nextEventMatchingMask(mask, until, EventTrackingRunLoopMode, true);
        if (!e || e->type() == EventType::LeftMouseUp)
            break;
        const Point q = convertPointFromView(e->locationInWindow(), nullptr);
        if (std::abs(q.x - p.x) < 3 && std::abs(q.y - p.y) < 3)
            continue;
        dragged = true;
        const IndexSet rows = isRowSelected(row) ? m_selection : IndexSet(quint64(row));
        auto pasteboard = Pasteboard::pasteboardWithName(DragPboard);
        if ((m_verticalMotionDrags || std::abs(q.x - p.x) > std::abs(q.y - p.y))
            && writeRows(rows, pasteboard.get()).value_or(false)) {
            if (m_selection != before)
                postSelectionDidChange();
            Point offset;
            std::vector<Ref<TableColumn>> columns;
            for (const auto& c : m_columns)
                if (!c->isHidden())
                    columns.push_back(c);
            auto image = dragImageForRowsWithIndexes(rows, columns, event, &offset);
            app->postEvent(e, true); // the session starts where the drag is
            runDragging(this, image, event, pasteboard, this);
            return;
        }
        if (m_allowsMultiple) {
            const long over = rowAtPoint(q);
            if (over >= 0) {
                const long lo = std::min(row, over), hi = std::max(row, over);
                setSelectionFromUser(IndexSet(Range{quint64(lo), quint64(hi - lo + 1)}), true);
                m_anchorRow = row;
            }
        }
    }
    if (!dragged && clickedSelected && !command && !shift) {
        setSelectionFromUser(IndexSet(quint64(row)), true);
        m_anchorRow = row;
    }
    if (m_selection != before)
        postSelectionDidChange();
    if (!action().isEmpty())
        sendAction(action(), target());
}

bool TableView::delegateProcessesKeyDown(const Ref<Event>& event)
{
    auto d = tableDelegate();
    return d && d->processKeyDown(this, event).value_or(false);
}

bool TableView::trackButtonCell(long column, long row, const Ref<Event>& event)
{
    auto cell = std::dynamic_pointer_cast<ButtonCell>(preparedCellAtColumn(column, row));
    if (!cell || !cell->isEnabled())
        return false;
    const Rect frame = frameOfCellAtColumn(column, row);
    if (!(cell->hitTestForEvent(event, frame, this) & CellHitTrackableArea))
        return false;
    m_trackedCell = cell;
    const bool done = cell->trackMouse(event, frame, this, true);
    m_trackedCell.reset();
    if (done && column < numberOfColumns() && row < numberOfRows()) {
        // A pop-up has already taken the chosen item; other buttons turn to their next state.
        if (!dynamic_cast<PopUpButtonCell*>(cell.get()))
            cell->setNextState();
        setDataSourceValue(cell->objectValue(), m_columns[size_t(column)].get(), row);
        setNeedsDisplayInRect(frame);
    }
    return true;
}

void TableView::keyDown(const Ref<Event>& event)
{
    if (delegateProcessesKeyDown(event))
        return;
    const bool shift = event->modifierFlags() & EventModifierFlagShift;
    switch (event->keyCode()) {
    case KeyCode::DownArrow:
        moveSelection(1, shift);
        return;
    case KeyCode::UpArrow:
        moveSelection(-1, shift);
        return;
    case KeyCode::Home:
        if (numberOfRows() > 0)
            scrollRowToVisible(0);
        return;
    case KeyCode::End:
        if (numberOfRows() > 0)
            scrollRowToVisible(numberOfRows() - 1);
        return;
    default:
        break;
    }
    if (typeSelect(event))
        return;
    Control::keyDown(event);
}

bool TableView::typeSelect(const Ref<Event>& event)
{
    if (!m_allowsTypeSelect || event->type() != EventType::KeyDown || numberOfRows() == 0)
        return false;
    const double now = Clock::uptime();
    QString search = now - m_typeSelectTime > 1.0 ? QString() : m_typeSelectString;
    const QString typed = event->characters();
    std::optional<bool> wanted;
    if (auto* del = tableDelegate())
        wanted = del->shouldTypeSelectForEvent(this, event, search);
    if (!wanted) {
        bool text = !typed.isEmpty() && !(event->modifierFlags() & (EventModifierFlagCommand | EventModifierFlagControl));
        for (QChar c : typed)
            text = text && c.isPrint() && !(c.unicode() >= 0xF700 && c.unicode() <= 0xF8FF);
        // A space only continues a string: alone it stays the table's (or its delegate's) key.
        wanted = text && !(search.isEmpty() && typed.trimmed().isEmpty());
    }
    if (!*wanted)
        return false;
    search += typed;
    m_typeSelectString = search;
    m_typeSelectTime = now;
    // From the selected row on, so that a longer string keeps a row that still matches; then round.
    const long start = std::max(0L, selectedRow());
    long match = typeSelectMatch(start, numberOfRows());
    if (match < 0 && start > 0)
        match = typeSelectMatch(0, start);
    if (match >= 0 && match < numberOfRows()) {
        selectRowIndexes(IndexSet(quint64(match)), false);
        scrollRowToVisible(match);
    }
    return true;
}

std::optional<QString> TableView::delegateTypeSelectString(TableColumn* column, long row)
{
    if (auto* del = tableDelegate())
        return del->typeSelectStringForTableColumn(this, column, row);
    return std::nullopt;
}

long TableView::typeSelectMatch(long start, long end)
{
    auto* del = tableDelegate();
    if (del)
        if (auto answer = del->nextTypeSelectMatchFromRow(this, start, end, m_typeSelectString))
            return *answer;
    for (long row = start; row < end; ++row)
        for (long column = 0; column < numberOfColumns(); ++column) {
            TableColumn* c = m_columns[size_t(column)].get();
            if (c->isHidden())
                continue;
            std::optional<QString> text = delegateTypeSelectString(c, row);
            if (!text) {
                auto cell = preparedCellAtColumn(column, row);
                text = cell ? cell->stringValue() : QString();
            }
            if (!text->isEmpty() && text->startsWith(m_typeSelectString, Qt::CaseInsensitive))
                return row;
        }
    return -1;
}

void TableView::rightMouseDown(const Ref<Event>& event)
{
    const Point p = convertPointFromView(event->locationInWindow(), nullptr);
    m_clickedRow = rowAtPoint(p);
    m_clickedColumn = columnAtPoint(p);
    Control::rightMouseDown(event);
}

Ref<Menu> TableView::menuForEvent(const Ref<Event>& event)
{
    if (event) {
        const Point p = convertPointFromView(event->locationInWindow(), nullptr);
        m_clickedRow = rowAtPoint(p);
        m_clickedColumn = columnAtPoint(p);
    }
    if (auto d = tableDelegate())
        if (auto m = d->menuForRow(this, m_clickedRow))
            return *m;
    return menu();
}

ActionHandler TableView::actionHandler(const QString& action)
{
    if (action == u"selectAll:")
        return bindAction(this, &TableView::selectAll);
    if (action == u"deselectAll:")
        return bindAction(this, &TableView::deselectAll);
    return Control::actionHandler(action);
}

// --- editing -------------------------------------------------------------------------------------------------------

bool TableView::delegateShouldEdit(TableColumn* column, long row)
{
    if (auto d = tableDelegate())
        return d->shouldEditTableColumn(this, column, row).value_or(true);
    return true;
}

void TableView::editColumn(long column, long row, const Ref<Event>& event, bool select)
{
    if (column < 0 || column >= numberOfColumns() || row < 0 || row >= numberOfRows())
        Exception::raise(InvalidArgumentException, QStringLiteral("editColumn: column or row out of range"));
    Window* w = window();
    if (!w)
        return;
    if (m_editedRow >= 0)
        endEditingCell();
    scrollRowToVisible(row);
    auto cell = std::dynamic_pointer_cast<TextFieldCell>(preparedCellAtColumn(column, row));
    if (!cell)
        return;
    cell->setHighlighted(false);
    cell->setBackgroundStyle(BackgroundStyle::Light);
    cell->setEditable(true);
    auto editor = std::dynamic_pointer_cast<Text>(w->fieldEditor(true, self()));
    if (!editor)
        return;
    if (auto other = std::dynamic_pointer_cast<Control>(editor->delegate()); other && other.get() != this)
        other->abortEditing();
    editor->abandonEditing();
    m_editedCell = cell;
    m_editedColumn = column;
    m_editedRow = row;
    const Rect frame = frameOfCellAtColumn(column, row);
    editor->setDrawsBackground(true); // before the cell's own set-up, which may change it
    if (select || !event)
        cell->selectWithFrame(frame, this, editor, self(), 0, long(cell->stringValue().size()));
    else
        cell->editWithFrame(frame, this, editor, self(), event);
    w->makeFirstResponder(std::static_pointer_cast<Responder>(editor));
    setNeedsDisplayInRect(frame);
}

std::optional<bool> TableView::textShouldBeginEditing(Text*) { return m_editedRow >= 0; }

std::optional<bool> TableView::textShouldEndEditing(Text* text) { return Control::textShouldEndEditing(text); }

void TableView::endEditingCell()
{
    auto editor = m_editedCell && window() ? std::dynamic_pointer_cast<Text>(window()->fieldEditor(false, self())) : nullptr;
    const long row = m_editedRow, column = m_editedColumn;
    m_editedCell.reset();
    m_editedRow = m_editedColumn = -1;
    if (editor && editor->delegate().get() == this) {
        editor->abandonEditing();
        editor->setDelegate(nullptr);
        const bool wasFirst = window()->firstResponder() == editor;
        editor->removeFromSuperview();
        if (wasFirst)
            window()->makeFirstResponder(std::static_pointer_cast<Responder>(self()));
    }
    if (row >= 0)
        setNeedsDisplayInRect(frameOfCellAtColumn(column, row));
}

bool TableView::abortEditing()
{
    if (m_editedRow < 0)
        return false;
    auto keep = self();
    endEditingCell();
    return true;
}

bool TableView::commitEdit(bool keepEditing)
{
    (void)keepEditing;
    if (m_editedRow < 0 || !window())
        return true;
    auto editor = std::dynamic_pointer_cast<Text>(window()->fieldEditor(false, self()));
    if (!editor)
        return true;
    return editor->delegate().get() != this || window()->makeFirstResponder(std::static_pointer_cast<Responder>(self()));
}

void TableView::textDidEndEditing(const Notification& note)
{
    auto keep = self();
    if (m_editedRow < 0)
        return;
    const long movement = note.userInfo().value(TextMovementUserInfoKey).toLongLong();
    auto editor = window() ? std::dynamic_pointer_cast<Text>(window()->fieldEditor(false, self())) : nullptr;
    const long row = m_editedRow, column = m_editedColumn;
    if (editor && movement != TextMovement::Cancel) {
        QVariant value = editor->string();
        if (m_editedCell) {
            m_editedCell->setStringValue(editor->string());
            value = m_editedCell->objectValue(); // through the cell's formatter, as typed values go
        }
        if (column < numberOfColumns() && row < numberOfRows())
            setDataSourceValue(value, m_columns[size_t(column)].get(), row);
    }
    endEditingCell();
    if (movement == TextMovement::Tab || movement == TextMovement::Backtab) {
        const long step = movement == TextMovement::Tab ? 1 : -1;
        for (long c = column + step; c >= 0 && c < numberOfColumns(); c += step) {
            auto col = m_columns[size_t(c)];
            if (!col->isHidden() && col->isEditable() && delegateShouldEdit(col.get(), row)) {
                editColumn(c, row, nullptr, true);
                return;
            }
        }
    }
}

std::optional<bool> TableView::textDoCommandBySelector(Text* text, const QString& command)
{
    if (m_editedRow >= 0 && command == u"cancelOperation:") {
        endEditingCell();
        return true;
    }
    return Control::textDoCommandBySelector(text, command);
}

AccessibleView* TableView::makeAccessibleElement() { return new AccessibleTable(this); }

QString TableView::toolTipAtPoint(const Point& point, Rect* rect)
{
    const long row = rowAtPoint(point), column = columnAtPoint(point);
    auto d = tableDelegate();
    if (row < 0 || column < 0 || !d)
        return {};
    Rect r = frameOfCellAtColumn(column, row);
    auto cell = preparedCellAtColumn(column, row);
    const QString tip = d->toolTipForCell(this, cell.get(), &r, m_columns[size_t(column)].get(), row).value_or(QString());
    if (rect)
        *rect = r;
    return tip;
}

// --- sorting -------------------------------------------------------------------------------------------------------

void TableView::setSortDescriptors(const SortDescriptorList& descriptors)
{
    const SortDescriptorList old = m_sortDescriptors;
    m_sortDescriptors = descriptors;
    headerChanged();
    if (auto c = m_controller.lock())
        c->setSortDescriptors(descriptors);
    if (auto ds = tableDataSource())
        ds->sortDescriptorsDidChange(this, old);
}

void TableView::clickedHeaderColumn(long column)
{
    if (column < 0 || column >= numberOfColumns())
        return;
    if (m_editedRow >= 0 && !commitEdit(false))
        return;
    auto col = m_columns[size_t(column)];
    if (auto proto = col->sortDescriptorPrototype()) {
        SortDescriptorList list = m_sortDescriptors;
        Ref<SortDescriptor> first;
        if (!list.empty() && list.front()->key() == proto->key())
            first = list.front()->reversedSortDescriptor();
        else
            first = proto;
        list.erase(std::remove_if(list.begin(), list.end(), [&](const auto& d) { return d->key() == proto->key(); }), list.end());
        list.insert(list.begin(), first);
        setSortDescriptors(list);
        m_highlightedColumn = col;
    }
    if (auto d = tableDelegate())
        d->didClickTableColumn(this, col.get());
}

// --- row changes ---------------------------------------------------------------------------------------------------

void TableView::beginUpdates() { ++m_updateDepth; }

void TableView::endUpdates()
{
    if (m_updateDepth > 0 && --m_updateDepth == 0) {
        tile();
        setNeedsDisplay(true);
    }
}

void TableView::insertRowsAtIndexes(const IndexSet& indexes, unsigned animationOptions)
{
    (void)animationOptions;
    IndexSet s = m_selection;
    indexes.enumerateIndexes([&](quint64 i, bool*) { s.shiftIndexesStartingAtIndex(i, 1); });
    m_rowCount = -1;
    invalidateRowLayout();
    const bool changed = s != m_selection;
    m_selection = s;
    if (m_updateDepth == 0) {
        tile();
        setNeedsDisplay(true);
    }
    if (changed)
        postSelectionDidChange();
}

void TableView::removeRowsAtIndexes(const IndexSet& indexes, unsigned animationOptions)
{
    (void)animationOptions;
    IndexSet s = m_selection;
    indexes.enumerateIndexes([&](quint64 i, bool*) { s.shiftIndexesStartingAtIndex(i + 1, -1); }, IndexSet::Reverse);
    m_rowCount = -1;
    invalidateRowLayout();
    const bool changed = s != m_selection;
    m_selection = s;
    if (m_updateDepth == 0) {
        tile();
        setNeedsDisplay(true);
    }
    if (changed)
        postSelectionDidChange();
}

void TableView::moveRowAtIndex(long from, long to)
{
    const long n = numberOfRows();
    if (from < 0 || to < 0 || from >= n || to >= n || from == to)
        return;
    const bool wasSelected = isRowSelected(from);
    IndexSet s = m_selection;
    s.removeIndex(quint64(from));
    s.shiftIndexesStartingAtIndex(quint64(from) + 1, -1);
    s.shiftIndexesStartingAtIndex(quint64(to), 1);
    if (wasSelected)
        s.addIndex(quint64(to));
    const bool changed = s != m_selection;
    m_selection = s;
    invalidateRowLayout(); // the rows' heights move with them
    tile();
    setNeedsDisplay(true);
    if (changed)
        postSelectionDidChange();
}

// --- drag and drop -------------------------------------------------------------------------------------------------

std::optional<bool> TableView::writeRows(const IndexSet& rows, Pasteboard* pasteboard)
{
    if (auto ds = tableDataSource())
        return ds->writeRowsWithIndexes(this, rows, pasteboard);
    return std::nullopt;
}

std::optional<unsigned> TableView::validateDropAt(DraggingInfo& info, long row, TableViewDropOperation op)
{
    if (auto ds = tableDataSource())
        return ds->validateDrop(this, info, row, op);
    return std::nullopt;
}

std::optional<bool> TableView::acceptDropAt(DraggingInfo& info, long row, TableViewDropOperation op)
{
    if (auto ds = tableDataSource())
        return ds->acceptDrop(this, info, row, op);
    return std::nullopt;
}

void TableView::setDropRow(long row, TableViewDropOperation operation)
{
    m_dropRow = row;
    m_dropOperation = operation;
}

void TableView::setDraggingSourceOperationMask(unsigned mask, bool local)
{
    (local ? m_localDragMask : m_remoteDragMask) = mask;
}

unsigned TableView::draggingSourceOperationMaskForLocal(bool isLocal) { return isLocal ? m_localDragMask : m_remoteDragMask; }

Ref<Image> TableView::dragImageForRowsWithIndexes(const IndexSet& rows, const std::vector<Ref<TableColumn>>& columns,
                                                  const Ref<Event>& event, Point* offset)
{
    (void)columns;
    if (offset)
        *offset = ZeroPoint;
    if (auto d = tableDelegate())
        if (auto image = d->dragImageForRowsWithIndexes(this, rows, event))
            return *image;
    // The dragged rows' area, drawn into an image of the rows' bounding box.
    Rect box = ZeroRect;
    rows.enumerateIndexes([&](quint64 r, bool*) { box = NSUnionRect(box, rectOfRow(long(r))); });
    if (box.size.width <= 0 || box.size.height <= 0)
        return nullptr;
    box.size.height = std::min(box.size.height, 2000.0);
    if (!window())
        return make<Image>(box.size);
    auto rep = bitmapImageRepForCachingDisplayInRect(box);
    if (!rep)
        return make<Image>(box.size);
    cacheDisplayInRect(box, rep);
    auto image = make<Image>(box.size);
    image->addRepresentation(rep);
    return image;
}

unsigned TableView::updateDrop(DraggingInfo& info)
{
    const Point p = convertPointFromView(info.draggingLocation(), nullptr);
    const long n = numberOfRows();
    // Over the upper or lower quarter of a row the drop goes between rows; over the middle onto the row.
    long row = rowForY(p.y);
    const double h = rowPitch(row);
    TableViewDropOperation op = TableViewDropOperation::On;
    const double within = p.y - rowTop(row);
    if (row >= n || row < 0) {
        row = std::clamp(row, 0L, n);
        op = TableViewDropOperation::Above;
    } else if (within < h / 4) {
        op = TableViewDropOperation::Above;
    } else if (within > h * 3 / 4) {
        row += 1;
        op = TableViewDropOperation::Above;
    }
    m_dropRow = row;
    m_dropOperation = op;
    const unsigned result = validateDropAt(info, row, op).value_or(DragOperationNone);
    setNeedsDisplay(true);
    return result;
}

unsigned TableView::draggingEntered(DraggingInfo& info)
{
    return answerThroughDraggingHook(this, info, [&] { return updateDrop(info); });
}

unsigned TableView::draggingUpdated(DraggingInfo& info)
{
    return answerThroughDraggingHook(this, info, [&] { return updateDrop(info); });
}

void TableView::draggingExited(DraggingInfo*)
{
    m_dropRow = -1;
    setNeedsDisplay(true);
}

bool TableView::performDragOperation(DraggingInfo& info)
{
    const long row = m_dropRow;
    const auto op = m_dropOperation;
    m_dropRow = -1;
    setNeedsDisplay(true);
    return acceptDropAt(info, row, op).value_or(false);
}

} // namespace NS
