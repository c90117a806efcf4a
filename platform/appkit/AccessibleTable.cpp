#include "appkit/AccessibleTable.h"

#include "appkit/Application.h"
#include "appkit/ButtonCell.h"
#include "appkit/Event.h"
#include "appkit/Image.h"
#include "appkit/OutlineView.h"
#include "appkit/TableHeaderView.h"
#include "appkit/TableView.h"
#include "appkit/Window.h"
#include "foundation/Clock.h"
#include "foundation/IndexSet.h"

#include <algorithm>

namespace NS {

// The table-cell interface of one cell element (one per part index): it answers for the cell now at that
// index.
class AccessibleTable::CellInterface final : public QAccessibleTableCellInterface {
public:
    CellInterface(AccessibleTable* table, int index) : m_table(table), m_index(index) {}

    bool isSelected() const override
    {
        const Place p = m_table->placeOfPart(m_index);
        return p.valid && p.row >= 0 && m_table->isRowSelected(int(p.row));
    }
    QList<QAccessibleInterface*> columnHeaderCells() const override
    {
        const Place p = m_table->placeOfPart(m_index);
        if (!p.valid || p.row < 0 || !m_table->hasHeader())
            return {};
        const auto columns = m_table->visibleColumns();
        const auto it = std::find(columns.begin(), columns.end(), p.column);
        if (it == columns.end())
            return {};
        return {m_table->part(int(it - columns.begin()))};
    }
    QList<QAccessibleInterface*> rowHeaderCells() const override { return {}; }
    int columnIndex() const override
    {
        const Place p = m_table->placeOfPart(m_index);
        const auto columns = m_table->visibleColumns();
        const auto it = std::find(columns.begin(), columns.end(), p.column);
        return p.valid && it != columns.end() ? int(it - columns.begin()) : -1;
    }
    int rowIndex() const override
    {
        const Place p = m_table->placeOfPart(m_index);
        return p.valid ? int(p.row) : -1;
    }
    int columnExtent() const override { return 1; }
    int rowExtent() const override { return 1; }
    QAccessibleInterface* table() const override { return m_table->isLive() ? m_table : nullptr; }

private:
    AccessibleTable* m_table;
    int m_index;
};

namespace {

const ButtonCell* checkBoxCell(const Cell* cell)
{
    const auto* button = dynamic_cast<const ButtonCell*>(cell);
    return button && button->isCheckBoxOrRadio() ? button : nullptr;
}

} // namespace

AccessibleTable::AccessibleTable(TableView* table) : AccessibleControl(table) {}

AccessibleTable::~AccessibleTable() = default;

TableView* AccessibleTable::table() const { return static_cast<TableView*>(view()); }

OutlineView* AccessibleTable::outline() const { return dynamic_cast<OutlineView*>(view()); }

QString AccessibleTable::cellText(const Cell& cell)
{
    // A button shows its title (a check box's state is its element's state, not its text); one that shows
    // only its image (or nothing) has no text.
    if (const auto* button = dynamic_cast<const ButtonCell*>(&cell))
        return button->imagePosition() == CellImagePosition::ImageOnly ? QString() : button->title();
    // An image shows its picture, which its description tells.
    const auto image = cell.image();
    if (cell.type() == CellType::Image)
        return image ? image->accessibilityDescription() : QString();
    // An object's description is no text a person reads.
    const QString text = holdsObject(cell.objectValue()) ? QString() : cell.stringValue();
    return text.isEmpty() && image ? image->accessibilityDescription() : text;
}

// --- geometry of the parts ---------------------------------------------------------------------------------

std::vector<long> AccessibleTable::visibleColumns() const
{
    std::vector<long> out;
    const auto& columns = table()->tableColumns();
    for (size_t i = 0; i < columns.size(); ++i)
        if (!columns[i]->isHidden())
            out.push_back(long(i));
    return out;
}

bool AccessibleTable::hasHeader() const { return table()->headerView() != nullptr; }

AccessibleTable::Place AccessibleTable::placeOfPart(int index) const
{
    Place place;
    if (!isLive() || index < 0)
        return place;
    const auto columns = visibleColumns();
    if (columns.empty())
        return place;
    const int headers = hasHeader() ? int(columns.size()) : 0;
    if (index < headers) {
        place.column = columns[size_t(index)];
        place.valid = true;
        return place;
    }
    const long cell = index - headers;
    place.row = cell / long(columns.size());
    place.column = columns[size_t(cell % long(columns.size()))];
    place.valid = place.row < table()->numberOfRows();
    return place;
}

int AccessibleTable::partIndexOf(long row, int visibleColumn) const
{
    const int columns = int(visibleColumns().size());
    return (hasHeader() ? columns : 0) + int(row) * columns + visibleColumn;
}

bool AccessibleTable::isOutlineCell(const Place& place) const
{
    OutlineView* o = outline();
    if (!o || place.row < 0)
        return false;
    const auto column = o->outlineTableColumn();
    return column && o->tableColumns()[size_t(place.column)] == column;
}

QString AccessibleTable::headerName(long column) const
{
    const auto& c = table()->tableColumns()[size_t(column)];
    const QString shown = c->headerCell() ? cellText(*c->headerCell()) : QString();
    return shown.isEmpty() ? c->headerToolTip() : shown;
}

QString AccessibleTable::textAt(long row, long column) const
{
    const auto cell = table()->preparedCellAtColumn(column, row);
    return cell ? cellText(*cell) : QString();
}

int AccessibleTable::levelOfRow(int row) const
{
    OutlineView* o = isLive() ? outline() : nullptr;
    return o && row >= 0 && row < o->numberOfRows() ? int(o->levelForRow(row)) + 1 : 0;
}

// --- the table's own element ----------------------------------------------------------------------------------

QAccessible::Role AccessibleTable::accessibleRole() const { return outline() ? QAccessible::Tree : QAccessible::Table; }

QAccessible::State AccessibleTable::accessibleState() const
{
    QAccessible::State s = AccessibleControl::accessibleState();
    s.multiSelectable = table()->allowsMultipleSelection();
    return s;
}

void* AccessibleTable::extraInterface(QAccessible::InterfaceType type)
{
    return type == QAccessible::TableInterface ? static_cast<QAccessibleTableInterface*>(this) : nullptr;
}

int AccessibleTable::accessiblePartCount() const
{
    const int columns = int(visibleColumns().size());
    if (columns == 0)
        return 0;
    return (hasHeader() ? columns : 0) + int(table()->numberOfRows()) * columns;
}

QAccessible::Role AccessibleTable::partRole(int index) const
{
    const Place p = placeOfPart(index);
    if (!p.valid)
        return QAccessible::NoRole;
    if (p.row < 0)
        return QAccessible::ColumnHeader;
    if (isOutlineCell(p))
        return QAccessible::TreeItem;
    const auto cell = table()->preparedCellAtColumn(p.column, p.row);
    if (const ButtonCell* box = checkBoxCell(cell.get()))
        return box->buttonType() == ButtonType::Radio ? QAccessible::RadioButton : QAccessible::CheckBox;
    return QAccessible::Cell;
}

QString AccessibleTable::partName(int index) const
{
    const Place p = placeOfPart(index);
    if (!p.valid)
        return {};
    if (p.row < 0)
        return headerName(p.column);
    const QString text = textAt(p.row, p.column);
    // A check box that shows no title of its own is named by its column ("Active").
    if (text.isEmpty())
        if (checkBoxCell(table()->preparedCellAtColumn(p.column, p.row).get()))
            return headerName(p.column);
    return text;
}

QString AccessibleTable::partDescription(int index) const
{
    const Place p = placeOfPart(index);
    if (!p.valid || p.row < 0)
        return {};
    // The tool tip the delegate gives the cell, as a person reads it under the pointer.
    const Rect frame = table()->frameOfCellAtColumn(p.column, p.row);
    QString tip = table()->toolTipAtPoint(Point{NSMidX(frame), NSMidY(frame)}, nullptr);
    if (tip == partName(index))
        tip.clear();
    // What the cell shows beside its text (a badge's count) is read first.
    if (const auto cell = table()->preparedCellAtColumn(p.column, p.row))
        if (const QString shown = cell->accessibilityValueDescription(); !shown.isEmpty())
            tip = tip.isEmpty() ? shown : shown + QStringLiteral(", ") + tip;
    if (!isOutlineCell(p))
        return tip;
    const QString level = QStringLiteral("Level %1").arg(levelOfRow(int(p.row)));
    return tip.isEmpty() ? level : level + QStringLiteral(", ") + tip;
}

Rect AccessibleTable::partRect(int index) const
{
    const Place p = placeOfPart(index);
    if (!p.valid)
        return {};
    if (p.row >= 0)
        return table()->frameOfCellAtColumn(p.column, p.row);
    const auto header = table()->headerView();
    return header ? header->convertRectToView(header->headerRectOfColumn(p.column), table()) : Rect{};
}

QAccessible::State AccessibleTable::partState(int index) const
{
    QAccessible::State s;
    const Place p = placeOfPart(index);
    if (!p.valid) {
        s.invisible = true;
        return s;
    }
    TableView* t = table();
    s.disabled = !t->isEnabled();
    if (p.row < 0)
        return s;
    s.selectable = true;
    s.selected = t->isRowSelected(p.row);
    s.offscreen = !NSIntersectsRect(t->rectOfRow(p.row), t->visibleRect());
    const auto cell = t->preparedCellAtColumn(p.column, p.row); // a copy made for the question: kept while read
    if (const ButtonCell* box = checkBoxCell(cell.get())) {
        s.checkable = true;
        s.checked = box->state() == ControlStateValueOn;
        s.checkStateMixed = box->state() == ControlStateValueMixed;
    }
    if (isOutlineCell(p)) {
        OutlineView* o = outline();
        const QVariant item = o->itemAtRow(p.row);
        s.expandable = o->isExpandable(item);
        s.expanded = s.expandable && o->isItemExpanded(item);
        s.collapsed = s.expandable && !s.expanded;
    }
    return s;
}

QStringList AccessibleTable::partActions(int index) const
{
    const Place p = placeOfPart(index);
    if (!p.valid || !table()->isEnabled())
        return {};
    if (p.row < 0)
        return {QAccessibleActionInterface::pressAction()};
    QStringList actions{QAccessibleActionInterface::pressAction()};
    const QAccessible::State s = partState(index);
    if (s.checkable || s.expandable)
        actions << QAccessibleActionInterface::toggleAction();
    return actions;
}

void AccessibleTable::performPartAction(int index, const QString& name)
{
    const Place p = placeOfPart(index);
    if (!p.valid)
        return;
    TableView* t = table();
    if (p.row < 0) {
        t->clickedHeaderColumn(p.column); // as a click on the header
        return;
    }
    if (name == QAccessibleActionInterface::pressAction()) {
        selectRow(int(p.row));
        return;
    }
    if (isOutlineCell(p)) {
        OutlineView* o = outline();
        const QVariant item = o->itemAtRow(p.row);
        if (o->isItemExpanded(item))
            o->collapseItem(item);
        else
            o->expandItem(item);
        return;
    }
    // A check box in a cell changes as a click on it does: the table tracks the click and writes the value.
    Window* w = t->window();
    if (!w)
        return;
    const Rect frame = t->frameOfCellAtColumn(p.column, p.row);
    const Point point = t->convertPointToView(Point{NSMidX(frame), NSMidY(frame)}, nullptr);
    const auto window = std::static_pointer_cast<Window>(w->self());
    auto app = Application::sharedApplication();
    app->postEvent(Event::mouseEventWithType(EventType::LeftMouseUp, point, 0, Clock::uptime(), window, 1), false);
    app->sendEvent(Event::mouseEventWithType(EventType::LeftMouseDown, point, 0, Clock::uptime(), window, 1));
}

void* AccessibleTable::partInterface(int index, QAccessible::InterfaceType type)
{
    if (type != QAccessible::TableCellInterface || !placeOfPart(index).valid || placeOfPart(index).row < 0)
        return nullptr;
    auto& cell = m_cells[index];
    if (!cell)
        cell = std::make_unique<CellInterface>(this, index);
    return static_cast<QAccessibleTableCellInterface*>(cell.get());
}

// --- the table interface ----------------------------------------------------------------------------------------

QAccessibleInterface* AccessibleTable::cellAt(int row, int column) const
{
    if (!isLive() || row < 0 || row >= rowCount() || column < 0 || column >= columnCount())
        return nullptr;
    return part(partIndexOf(row, column));
}

int AccessibleTable::columnCount() const { return isLive() ? int(visibleColumns().size()) : 0; }

int AccessibleTable::rowCount() const { return isLive() && !visibleColumns().empty() ? int(table()->numberOfRows()) : 0; }

int AccessibleTable::selectedCellCount() const { return selectedRowCount() * columnCount(); }

int AccessibleTable::selectedRowCount() const { return int(selectedRows().size()); }

QString AccessibleTable::columnDescription(int column) const
{
    const auto columns = isLive() ? visibleColumns() : std::vector<long>();
    return column >= 0 && size_t(column) < columns.size() ? headerName(columns[size_t(column)]) : QString();
}

QString AccessibleTable::rowDescription(int row) const
{
    if (!isLive() || row < 0 || row >= rowCount())
        return {};
    QStringList texts;
    for (long column : visibleColumns())
        if (const QString text = textAt(row, column); !text.isEmpty())
            texts << text;
    return texts.join(QStringLiteral(", "));
}

QList<QAccessibleInterface*> AccessibleTable::selectedCells() const
{
    QList<QAccessibleInterface*> cells;
    const int columns = columnCount();
    for (int row : selectedRows())
        for (int column = 0; column < columns; ++column)
            cells << cellAt(row, column);
    return cells;
}

QList<int> AccessibleTable::selectedRows() const
{
    QList<int> rows;
    if (!isLive())
        return rows;
    const long count = table()->numberOfRows();
    table()->selectedRowIndexes().enumerateIndexes([&](quint64 r, bool*) {
        if (long(r) < count)
            rows << int(r);
    });
    return rows;
}

bool AccessibleTable::isRowSelected(int row) const { return isLive() && table()->isRowSelected(row); }

bool AccessibleTable::selectRow(int row)
{
    if (!isLive() || row < 0 || row >= rowCount() || !table()->isEnabled())
        return false;
    TableView* t = table();
    const auto keep = t->self();
    IndexSet proposed = t->allowsMultipleSelection() ? t->selectedRowIndexes() : IndexSet();
    proposed.addIndex(quint64(row));
    t->setSelectionFromUser(proposed, false);
    return t->isRowSelected(row);
}

bool AccessibleTable::unselectRow(int row)
{
    if (!isLive() || row < 0 || row >= rowCount() || !table()->isEnabled())
        return false;
    TableView* t = table();
    const auto keep = t->self();
    IndexSet proposed = t->selectedRowIndexes();
    proposed.removeIndex(quint64(row));
    t->setSelectionFromUser(proposed, false);
    return !t->isRowSelected(row);
}

} // namespace NS
