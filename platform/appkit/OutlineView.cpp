#include "appkit/OutlineView.h"
#include "appkit/KeyPathChangeObserver.h"

#include "appkit/ControlDrawing.h"
#include "appkit/Event.h"
#include "appkit/KeyCodes.h"
#include "appkit/KeyValueBinding.h"
#include "appkit/TreeController.h"
#include "foundation/Exception.h"
#include "foundation/KeyValueCoding.h"
#include "foundation/NotificationCenter.h"
#include "foundation/Values.h"

#include <QPainter>
#include <QPolygonF>
#include <algorithm>

namespace NS {

NS_DEFINE_CLASS_NAMED(OutlineView, "NSOutlineView", 0)

namespace {

// Items deeper than this are not shown (a data source whose children lead back to an ancestor must not loop).
constexpr int MaxOutlineDepth = 256;
constexpr double DisclosureWidth = 14;

bool sameItem(const QVariant& a, const QVariant& b)
{
    const ObjectRef o = unwrapObject(a);
    if (o || unwrapObject(b))
        return o == unwrapObject(b);
    return a.isValid() == b.isValid() && isEqualValue(a, b);
}

using detail::KeyPathChangeObserver;

QString boundKey(const TableColumn* column)
{
    const QString path = infoForBinding(column, ValueBinding).value(ObservedKeyPathKey).toString();
    static const QString prefix = QStringLiteral("arrangedObjects.");
    return path.startsWith(prefix) ? path.mid(prefix.size()) : QString();
}

} // namespace

OutlineView::OutlineView() = default;

OutlineView::OutlineView(const Rect& frame) : TableView(frame) {}

OutlineView::~OutlineView()
{
    if (auto c = m_treeController.lock(); c && m_treeObserver) {
        c->removeObserver(m_treeObserver.get(), QStringLiteral("arrangedObjects"));
        c->removeObserver(m_treeObserver.get(), QStringLiteral("selectionIndexPaths"));
    }
}

OutlineViewDataSource* OutlineView::outlineDataSource() const
{
    return dynamic_cast<OutlineViewDataSource*>(dataSource().get());
}

OutlineViewDelegate* OutlineView::outlineDelegate() const { return dynamic_cast<OutlineViewDelegate*>(delegate().get()); }

void OutlineView::setContentTreeController(const Ref<TreeController>& controller)
{
    if (auto old = m_treeController.lock(); old && m_treeObserver) {
        old->removeObserver(m_treeObserver.get(), QStringLiteral("arrangedObjects"));
        old->removeObserver(m_treeObserver.get(), QStringLiteral("selectionIndexPaths"));
    }
    m_treeController = controller;
    if (controller) {
        auto observer = make<KeyPathChangeObserver>();
        observer->changed = [this](const QString& key) {
            if (key == u"arrangedObjects") {
                // New nodes stand for the same objects: keep what was expanded.
                QVariantList expandedObjects;
                for (const QVariant& e : std::as_const(m_expanded))
                    if (auto n = unwrap<TreeNode>(e))
                        expandedObjects.append(n->representedObject());
                m_expanded.clear();
                m_rowsValid = false;
                reloadData();
                for (const QVariant& o : std::as_const(expandedObjects))
                    for (long r = 0; r < numberOfRows(); ++r)
                        if (auto n = unwrap<TreeNode>(itemAtRow(r)); n && sameItem(n->representedObject(), o)) {
                            setExpanded(itemAtRow(r), true, false);
                            break;
                        }
            }
            syncTreeSelection();
        };
        m_treeObserver = observer;
        controller->addObserver(observer.get(), QStringLiteral("arrangedObjects"));
        controller->addObserver(observer.get(), QStringLiteral("selectionIndexPaths"));
    }
    m_rowsValid = false;
    reloadData();
    syncTreeSelection();
}

void OutlineView::syncTreeSelection()
{
    auto c = m_treeController.lock();
    if (!c)
        return;
    IndexSet rows;
    for (const auto& node : c->selectedNodes()) {
        // Show the selected node: expand its ancestors.
        std::vector<QVariant> chain;
        for (TreeNode* p = node->parentNode(); p && p->parentNode(); p = p->parentNode())
            chain.insert(chain.begin(), wrap(p->self()));
        for (const QVariant& a : chain)
            if (!isItemExpanded(a))
                setExpanded(a, true, false);
        const long r = rowForItem(wrap(node));
        if (r >= 0)
            rows.addIndex(quint64(r));
    }
    if (rows != selectedRowIndexes()) {
        m_syncingTree = true;
        selectRowIndexes(rows, false);
        m_syncingTree = false;
    }
}

void OutlineView::postSelectionDidChange()
{
    if (auto c = m_treeController.lock(); c && !m_syncingTree) {
        std::vector<IndexPath> paths;
        selectedRowIndexes().enumerateIndexes([&](quint64 r, bool*) {
            if (auto n = unwrap<TreeNode>(itemAtRow(long(r))))
                paths.push_back(n->indexPath());
        });
        m_syncingTree = true;
        c->setSelectionIndexPaths(paths);
        m_syncingTree = false;
    }
    TableView::postSelectionDidChange();
    if (auto d = outlineDelegate())
        d->outlineViewSelectionDidChange(Notification(OutlineViewSelectionDidChangeNotification, self()));
}

Ref<TableColumn> OutlineView::outlineTableColumn() const
{
    if (auto c = m_outlineColumn.lock())
        return c;
    return tableColumns().empty() ? nullptr : tableColumns().front();
}

void OutlineView::setIndentationPerLevel(double indent)
{
    m_indent = std::max(0.0, indent);
    setNeedsDisplay(true);
}

// --- items ---------------------------------------------------------------------------------------------------------

long OutlineView::childCount(const QVariant& item) const
{
    if (auto c = m_treeController.lock()) {
        Ref<TreeNode> node = item.isValid() ? unwrap<TreeNode>(item) : c->arrangedObjects();
        return node ? long(node->childNodes().size()) : 0;
    }
    if (auto ds = outlineDataSource())
        return std::max(0L, ds->numberOfChildrenOfItem(const_cast<OutlineView*>(this), item).value_or(0));
    return 0;
}

QVariant OutlineView::childAt(long index, const QVariant& item) const
{
    if (auto c = m_treeController.lock()) {
        Ref<TreeNode> node = item.isValid() ? unwrap<TreeNode>(item) : c->arrangedObjects();
        return node && index >= 0 && size_t(index) < node->childNodes().size() ? wrap(node->childNodes()[size_t(index)]) : QVariant();
    }
    if (auto ds = outlineDataSource())
        return ds->child(const_cast<OutlineView*>(this), index, item).value_or(QVariant());
    return {};
}

bool OutlineView::isExpandable(const QVariant& item) const
{
    if (!item.isValid())
        return true;
    if (m_treeController.lock()) {
        auto node = unwrap<TreeNode>(item);
        return node && !node->isLeaf();
    }
    if (auto ds = outlineDataSource())
        return ds->isItemExpandable(const_cast<OutlineView*>(this), item).value_or(false);
    return false;
}

void OutlineView::appendChildren(const QVariant& parent, long level, std::vector<Row>& out, int depth) const
{
    if (depth > MaxOutlineDepth)
        return;
    const long n = childCount(parent);
    for (long i = 0; i < n; ++i) {
        Row row;
        row.item = childAt(i, parent);
        row.parent = parent;
        row.level = level;
        row.childIndex = i;
        row.expandable = isExpandable(row.item);
        out.push_back(row);
        if (row.expandable && isItemExpanded(row.item))
            appendChildren(row.item, level + 1, out, depth + 1);
    }
}

void OutlineView::rebuildRows() const
{
    if (m_rowsValid)
        return;
    std::vector<Row> rows;
    appendChildren(QVariant(), 0, rows, 0);
    m_rows = std::move(rows);
    m_rowsValid = true;
}

long OutlineView::computeNumberOfRows() const
{
    m_rowsValid = false;
    rebuildRows();
    return long(m_rows.size());
}

QVariant OutlineView::itemAtRow(long row) const
{
    rebuildRows();
    return row >= 0 && size_t(row) < m_rows.size() ? m_rows[size_t(row)].item : QVariant();
}

long OutlineView::rowForItem(const QVariant& item) const
{
    rebuildRows();
    for (size_t i = 0; i < m_rows.size(); ++i)
        if (sameItem(m_rows[i].item, item))
            return long(i);
    return -1;
}

long OutlineView::levelForRow(long row) const
{
    rebuildRows();
    return row >= 0 && size_t(row) < m_rows.size() ? m_rows[size_t(row)].level : -1;
}

long OutlineView::levelForItem(const QVariant& item) const { return levelForRow(rowForItem(item)); }

QVariant OutlineView::parentForItem(const QVariant& item) const
{
    const long r = rowForItem(item);
    return r < 0 ? QVariant() : m_rows[size_t(r)].parent;
}

long OutlineView::childIndexForItem(const QVariant& item) const
{
    const long r = rowForItem(item);
    return r < 0 ? -1 : m_rows[size_t(r)].childIndex;
}

bool OutlineView::isItemExpanded(const QVariant& item) const
{
    if (!item.isValid())
        return true;
    for (const QVariant& e : m_expanded)
        if (sameItem(e, item))
            return true;
    return false;
}

bool OutlineView::isGroupItem(const QVariant& item) const
{
    if (auto d = outlineDelegate())
        return d->isGroupItem(const_cast<OutlineView*>(this), item).value_or(false);
    return false;
}

void OutlineView::setExpanded(const QVariant& item, bool expanded, bool recursive)
{
    if (!item.isValid() || !isExpandable(item)) {
        if (recursive && !item.isValid())
            for (long i = 0; i < childCount(item); ++i)
                setExpanded(childAt(i, item), expanded, true);
        return;
    }
    auto d = outlineDelegate();
    const bool is = isItemExpanded(item);
    if (is != expanded) {
        if (d && !(expanded ? d->shouldExpandItem(this, item) : d->shouldCollapseItem(this, item)).value_or(true))
            return;
        const QVariantMap info{{QStringLiteral("NSObject"), item}};
        auto& center = NotificationCenter::defaultCenter();
        center.post(expanded ? OutlineViewItemWillExpandNotification : OutlineViewItemWillCollapseNotification, self(), info);
        // The selected rows by item, to find them again after the rows move.
        QVariantList selectedItems;
        selectedRowIndexes().enumerateIndexes([&](quint64 r, bool*) { selectedItems.append(itemAtRow(long(r))); });
        const long itemRow = rowForItem(item);
        const long itemLevel = levelForRow(itemRow);
        bool movedToItem = false;
        if (!expanded && itemRow >= 0) {
            // Hidden descendants leave the selection; the item takes their place.
            for (long r = itemRow + 1; r < long(m_rows.size()) && m_rows[size_t(r)].level > itemLevel; ++r)
                if (isRowSelected(r)) {
                    movedToItem = true;
                    selectedItems.removeIf([&](const QVariant& v) { return sameItem(v, m_rows[size_t(r)].item); });
                }
            if (movedToItem && !selectedItems.contains(item))
                selectedItems.append(item);
        }
        if (expanded)
            m_expanded.append(item);
        else
            m_expanded.removeIf([&](const QVariant& e) { return sameItem(e, item); });
        m_rowsValid = false;
        noteNumberOfRowsChanged();
        IndexSet rows;
        for (const QVariant& s : selectedItems)
            if (const long r = rowForItem(s); r >= 0)
                rows.addIndex(quint64(r));
        if (rows != selectedRowIndexes())
            selectRowIndexes(rows, false);
        const Notification note(expanded ? OutlineViewItemDidExpandNotification : OutlineViewItemDidCollapseNotification,
                                self(), info);
        center.post(note);
        if (d)
            expanded ? d->outlineViewItemDidExpand(note) : d->outlineViewItemDidCollapse(note);
    }
    if (recursive)
        for (long i = 0; i < childCount(item); ++i)
            setExpanded(childAt(i, item), expanded, true);
}

void OutlineView::expandItem(const QVariant& item, bool expandChildren) { setExpanded(item, true, expandChildren); }

void OutlineView::collapseItem(const QVariant& item, bool collapseChildren) { setExpanded(item, false, collapseChildren); }

void OutlineView::reloadItem(const QVariant& item, bool reloadChildren)
{
    (void)item, (void)reloadChildren;
    m_rowsValid = false;
    reloadData();
}

// --- values, geometry, drawing -------------------------------------------------------------------------------------

QVariant OutlineView::dataSourceValue(TableColumn* column, long row)
{
    const QVariant item = itemAtRow(row);
    if (m_treeController.lock()) {
        auto node = unwrap<TreeNode>(item);
        const QString key = boundKey(column);
        if (!node || key.isEmpty())
            return {};
        try {
            return NS::valueForKeyPath(node->representedObject(), key);
        } catch (const Exception&) {
            return {};
        }
    }
    if (auto ds = outlineDataSource())
        return ds->objectValueForTableColumn(this, column, item).value_or(QVariant());
    return {};
}

bool OutlineView::setDataSourceValue(const QVariant& value, TableColumn* column, long row)
{
    const QVariant item = itemAtRow(row);
    if (m_treeController.lock()) {
        auto node = unwrap<TreeNode>(item);
        const QString key = boundKey(column);
        if (!node || key.isEmpty())
            return false;
        QVariant target = node->representedObject();
        QVariant v = value;
        Ref<Error> error;
        if (auto o = unwrapObject(target); o && !validateValueForKeyPath(o.get(), &v, key, &error))
            return false;
        NS::setValueForKeyPath(target, v, key);
        return true;
    }
    if (auto ds = outlineDataSource())
        return ds->setObjectValue(this, value, column, item).value_or(false);
    return false;
}

Rect OutlineView::cellFrameInsideColumn(long column, long row, const Rect& frame) const
{
    if (column < 0 || size_t(column) >= tableColumns().size() || tableColumns()[size_t(column)] != outlineTableColumn())
        return frame;
    const double inset = double(levelForRow(row)) * m_indent + DisclosureWidth;
    Rect r = frame;
    r.origin.x += inset;
    r.size.width = std::max(0.0, r.size.width - inset);
    return r;
}

Rect OutlineView::frameOfOutlineCellAtRow(long row) const
{
    const long column = [&] {
        for (size_t i = 0; i < tableColumns().size(); ++i)
            if (tableColumns()[i] == outlineTableColumn())
                return long(i);
        return -1L;
    }();
    if (column < 0 || row < 0 || row >= numberOfRows() || !m_rows[size_t(row)].expandable)
        return ZeroRect;
    const Rect c = rectOfColumn(column), r = rectOfRow(row);
    return Rect{{c.origin.x + double(levelForRow(row)) * m_indent, r.origin.y}, {DisclosureWidth, r.size.height}};
}

void OutlineView::drawRow(long row, const Rect& clipRect)
{
    TableView::drawRow(row, clipRect);
    const Rect disclosure = frameOfOutlineCellAtRow(row);
    if (disclosure.size.width <= 0 || !NSIntersectsRect(disclosure, clipRect))
        return;
    const bool open = isItemExpanded(itemAtRow(row));
    detail::withUprightSpace(NSInsetRect(disclosure, 3, std::max(0.0, (disclosure.size.height - 8) / 2)),
                     [open](QPainter& p, const QRectF& r) {
                         QPolygonF tri;
                         if (open)
                             tri << r.topLeft() << r.topRight() << QPointF(r.center().x(), r.bottom());
                         else
                             tri << r.topLeft() << r.bottomLeft() << QPointF(r.right(), r.center().y());
                         p.setPen(Qt::NoPen);
                         p.setBrush(QColor(110, 110, 110));
                         p.drawPolygon(tri);
                     });
}

bool OutlineView::handleMouseDownInCell(long column, long row, const Point& point, const Ref<Event>& event)
{
    (void)column;
    if (NSPointInRect(point, frameOfOutlineCellAtRow(row))) {
        const QVariant item = itemAtRow(row);
        const bool all = event && (event->modifierFlags() & EventModifierFlagOption);
        isItemExpanded(item) ? collapseItem(item, all) : expandItem(item, all);
        return true;
    }
    return false;
}

void OutlineView::keyDown(const Ref<Event>& event)
{
    const long row = selectedRow();
    if (row >= 0 && (event->keyCode() == KeyCode::RightArrow || event->keyCode() == KeyCode::LeftArrow)) {
        const QVariant item = itemAtRow(row);
        if (event->keyCode() == KeyCode::RightArrow)
            expandItem(item);
        else if (isItemExpanded(item) && isExpandable(item))
            collapseItem(item);
        else if (const long parentRow = rowForItem(parentForItem(item)); parentForItem(item).isValid() && parentRow >= 0)
            selectRowIndexes(IndexSet(quint64(parentRow)), false);
        return;
    }
    TableView::keyDown(event);
}

bool OutlineView::delegateShouldEdit(TableColumn* column, long row)
{
    if (auto d = outlineDelegate())
        return d->shouldEditTableColumn(this, column, itemAtRow(row)).value_or(true);
    return TableView::delegateShouldEdit(column, row);
}

void OutlineView::delegateWillDisplayCell(Cell* cell, TableColumn* column, long row)
{
    if (auto d = outlineDelegate())
        d->willDisplayCell(this, cell, column, itemAtRow(row));
    else
        TableView::delegateWillDisplayCell(cell, column, row);
}

std::optional<QString> OutlineView::delegateTypeSelectString(TableColumn* column, long row)
{
    if (auto d = outlineDelegate())
        return d->typeSelectStringForTableColumn(this, column, itemAtRow(row));
    return TableView::delegateTypeSelectString(column, row);
}

// --- drag and drop -------------------------------------------------------------------------------------------------

std::optional<bool> OutlineView::writeRows(const IndexSet& rows, Pasteboard* pasteboard)
{
    QVariantList items;
    rows.enumerateIndexes([&](quint64 r, bool*) { items.append(itemAtRow(long(r))); });
    if (auto ds = outlineDataSource())
        return ds->writeItems(this, items, pasteboard);
    return std::nullopt;
}

void OutlineView::dropTarget(long row, TableViewDropOperation op, QVariant* item, long* childIndex) const
{
    if (op == TableViewDropOperation::On && row >= 0 && row < long(m_rows.size())) {
        *item = m_rows[size_t(row)].item;
        *childIndex = OutlineViewDropOnItemIndex;
        return;
    }
    if (row >= 0 && row < long(m_rows.size())) {
        *item = m_rows[size_t(row)].parent;
        *childIndex = m_rows[size_t(row)].childIndex;
        return;
    }
    *item = QVariant();
    *childIndex = childCount(QVariant());
}

void OutlineView::setDropItem(const QVariant& item, long childIndex)
{
    m_dropItem = item;
    m_dropChildIndex = childIndex;
    m_dropRetargeted = true;
}

std::optional<unsigned> OutlineView::validateDropAt(DraggingInfo& info, long row, TableViewDropOperation op)
{
    auto ds = outlineDataSource();
    if (!ds)
        return std::nullopt;
    rebuildRows();
    dropTarget(row, op, &m_dropItem, &m_dropChildIndex);
    m_dropRetargeted = false;
    QVariant item = m_dropItem;
    const long index = m_dropChildIndex;
    auto result = ds->validateDrop(this, info, item, index);
    if (!m_dropRetargeted) {
        m_dropItem = item;
        m_dropChildIndex = index;
    }
    return result;
}

std::optional<bool> OutlineView::acceptDropAt(DraggingInfo& info, long row, TableViewDropOperation op)
{
    (void)row, (void)op;
    if (auto ds = outlineDataSource())
        return ds->acceptDrop(this, info, m_dropItem, m_dropChildIndex);
    return std::nullopt;
}

} // namespace NS
