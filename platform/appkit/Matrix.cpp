#include "appkit/Matrix.h"

#include "appkit/AccessibleView.h"
#include "appkit/Application.h"
#include "appkit/ButtonCell.h"
#include "appkit/Event.h"

#include <cmath>

namespace NS {

NS_DEFINE_CLASS_NAMED(Matrix, "NSMatrix", 0)

Matrix::Matrix() : Matrix(Rect{{0, 0}, {100, 100}}, MatrixMode::Radio, nullptr, 0, 0) {}

Matrix::Matrix(const Rect& frame, MatrixMode mode, const Ref<Cell>& prototype, long rows, long columns)
    : Control(frame), m_mode(mode), m_prototype(prototype ? prototype : make<ButtonCell>())
{
    renewRows(rows, columns);
}

Ref<Cell> Matrix::makeOne() const
{
    auto c = std::static_pointer_cast<Cell>(m_prototype->copy());
    c->setControlView(const_cast<Matrix*>(this));
    return c;
}

void Matrix::renewRows(long rows, long columns)
{
    std::vector<Ref<Cell>> cells;
    for (long r = 0; r < std::max(0L, rows); ++r)
        for (long c = 0; c < std::max(0L, columns); ++c)
            cells.push_back(r < m_rows && c < m_columns ? m_cells[size_t(r * m_columns + c)] : makeOne());
    m_cells = std::move(cells);
    m_rows = std::max(0L, rows);
    m_columns = std::max(0L, columns);
    if (m_selectedRow >= m_rows || m_selectedColumn >= m_columns)
        m_selectedRow = m_selectedColumn = -1;
    setNeedsDisplay(true);
}

void Matrix::addRow() { renewRows(m_rows + 1, std::max(1L, m_columns)); }
void Matrix::addColumn() { renewRows(std::max(1L, m_rows), m_columns + 1); }

void Matrix::removeRow(long row)
{
    if (row < 0 || row >= m_rows)
        return;
    m_cells.erase(m_cells.begin() + row * m_columns, m_cells.begin() + (row + 1) * m_columns);
    --m_rows;
    if (m_selectedRow == row)
        m_selectedRow = m_selectedColumn = -1;
    else if (m_selectedRow > row)
        --m_selectedRow;
    setNeedsDisplay(true);
}

void Matrix::setCellSize(const Size& s)
{
    m_cellSize = s;
    setNeedsDisplay(true);
}

void Matrix::setIntercellSpacing(const Size& s)
{
    m_spacing = s;
    setNeedsDisplay(true);
}

Ref<Cell> Matrix::cellAtRow(long row, long column) const
{
    if (row < 0 || column < 0 || row >= m_rows || column >= m_columns)
        return nullptr;
    return m_cells[size_t(row * m_columns + column)];
}

Ref<Cell> Matrix::cellWithTag(long tag) const
{
    for (const auto& c : m_cells)
        if (c->tag() == tag)
            return c;
    return nullptr;
}

bool Matrix::getRowColumnOfCell(const Cell* cell, long* row, long* column) const
{
    for (size_t i = 0; i < m_cells.size(); ++i)
        if (m_cells[i].get() == cell) {
            *row = long(i) / m_columns;
            *column = long(i) % m_columns;
            return true;
        }
    return false;
}

void Matrix::putCell(const Ref<Cell>& cell, long row, long column)
{
    if (!cell || row < 0 || column < 0 || row >= m_rows || column >= m_columns)
        return;
    cell->setControlView(this);
    m_cells[size_t(row * m_columns + column)] = cell;
    setNeedsDisplay(true);
}

Rect Matrix::cellFrameAtRow(long row, long column) const
{
    return Rect{{double(column) * (m_cellSize.width + m_spacing.width), double(row) * (m_cellSize.height + m_spacing.height)}, m_cellSize};
}

bool Matrix::getRowColumnForPoint(const Point& point, long* row, long* column) const
{
    const long c = long(std::floor(point.x / (m_cellSize.width + m_spacing.width)));
    const long r = long(std::floor(point.y / (m_cellSize.height + m_spacing.height)));
    if (r < 0 || c < 0 || r >= m_rows || c >= m_columns)
        return false;
    // Points in the spacing between cells hit nothing.
    if (!NSPointInRect(point, cellFrameAtRow(r, c)))
        return false;
    *row = r;
    *column = c;
    return true;
}

Ref<Cell> Matrix::selectedCell() const { return cellAtRow(m_selectedRow, m_selectedColumn); }

std::vector<Ref<Cell>> Matrix::selectedCells() const
{
    std::vector<Ref<Cell>> out;
    for (const auto& c : m_cells)
        if (c->isHighlighted() || (m_mode == MatrixMode::Radio && c->state() == ControlStateValueOn))
            out.push_back(c);
    if (out.empty())
        if (auto s = selectedCell())
            out.push_back(s);
    return out;
}

void Matrix::setSelected(long row, long column, bool on)
{
    if (auto c = cellAtRow(row, column)) {
        if (m_mode == MatrixMode::List)
            c->setHighlighted(on);
        else
            c->setState(on ? ControlStateValueOn : ControlStateValueOff);
    }
}

void Matrix::selectCellAtRow(long row, long column)
{
    if (row < 0 || column < 0) {
        deselectAllCells();
        return;
    }
    if (!cellAtRow(row, column))
        return;
    if (m_mode == MatrixMode::Radio || m_mode == MatrixMode::List)
        for (long r = 0; r < m_rows; ++r)
            for (long c = 0; c < m_columns; ++c)
                if (r != row || c != column)
                    setSelected(r, c, false);
    setSelected(row, column, true);
    m_selectedRow = row;
    m_selectedColumn = column;
    setNeedsDisplay(true);
}

bool Matrix::selectCellWithTag(long tag)
{
    for (size_t i = 0; i < m_cells.size(); ++i)
        if (m_cells[i]->tag() == tag) {
            selectCellAtRow(long(i) / m_columns, long(i) % m_columns);
            return true;
        }
    return false;
}

void Matrix::deselectAllCells()
{
    if (m_mode == MatrixMode::Radio && !m_allowsEmpty)
        return;
    for (long r = 0; r < m_rows; ++r)
        for (long c = 0; c < m_columns; ++c)
            setSelected(r, c, false);
    m_selectedRow = m_selectedColumn = -1;
    setNeedsDisplay(true);
}

void Matrix::selectAll(const ObjectRef&)
{
    if (m_mode != MatrixMode::List)
        return;
    for (const auto& c : m_cells)
        c->setHighlighted(true);
    setNeedsDisplay(true);
}

void Matrix::sizeToCells()
{
    setFrameSize(Size{double(m_columns) * (m_cellSize.width + m_spacing.width) - m_spacing.width,
                      double(m_rows) * (m_cellSize.height + m_spacing.height) - m_spacing.height});
}

void Matrix::drawRect(const Rect& dirtyRect)
{
    for (long r = 0; r < m_rows; ++r)
        for (long c = 0; c < m_columns; ++c) {
            const Rect f = cellFrameAtRow(r, c);
            if (NSIntersectsRect(f, dirtyRect))
                m_cells[size_t(r * m_columns + c)]->drawWithFrame(f, this);
        }
}

void Matrix::mouseDown(const Ref<Event>& event)
{
    auto keep = self();
    m_keyCell = -1; // the keyboard goes on from what the click selects
    long row = -1, column = -1;
    if (!isEnabled() || !getRowColumnForPoint(convertPointFromView(event->locationInWindow(), nullptr), &row, &column))
        return;
    auto cell = cellAtRow(row, column);
    if (!cell->isEnabled())
        return;
    if (m_mode == MatrixMode::List) {
        const auto flags = event->modifierFlags();
        if (flags & EventModifierFlagCommand)
            cell->setHighlighted(!cell->isHighlighted());
        else if ((flags & EventModifierFlagShift) && m_selectedRow >= 0) {
            const long from = std::min(m_selectedRow * m_columns + m_selectedColumn, row * m_columns + column);
            const long to = std::max(m_selectedRow * m_columns + m_selectedColumn, row * m_columns + column);
            for (long i = from; i <= to; ++i)
                m_cells[size_t(i)]->setHighlighted(true);
        } else {
            selectCellAtRow(row, column);
        }
        m_selectedRow = row;
        m_selectedColumn = column;
        setNeedsDisplay(true);
        sendActionOfCell(*cell);
        return;
    }
    const Rect frame = cellFrameAtRow(row, column);
    cell->highlight(true, frame, this);
    const bool inside = cell->trackMouse(event, frame, this, true);
    cell->highlight(false, frame, this);
    if (inside)
        clickedCell(row, column);
}

void Matrix::clickedCell(long row, long column)
{
    auto cell = cellAtRow(row, column);
    if (!cell || !isEnabled() || !cell->isEnabled())
        return;
    auto keep = self();
    if (m_mode == MatrixMode::Radio || m_mode == MatrixMode::List) {
        selectCellAtRow(row, column);
    } else {
        cell->setNextState();
    }
    m_selectedRow = row;
    m_selectedColumn = column;
    setNeedsDisplay(true);
    sendActionOfCell(*cell);
}

bool Matrix::canClickCellAt(long index) const
{
    return index >= 0 && size_t(index) < m_cells.size() && m_cells[size_t(index)]->isEnabled() &&
           m_cells[size_t(index)]->acceptsFirstResponder();
}

bool Matrix::acceptsFirstResponder()
{
    if (!isEnabled())
        return false;
    for (long i = 0; size_t(i) < m_cells.size(); ++i)
        if (canClickCellAt(i))
            return true;
    return false;
}

long Matrix::keyCell() const
{
    if (canClickCellAt(m_keyCell))
        return m_keyCell;
    if (m_selectedRow >= 0 && m_selectedColumn >= 0 && canClickCellAt(m_selectedRow * m_columns + m_selectedColumn))
        return m_selectedRow * m_columns + m_selectedColumn;
    for (long i = 0; size_t(i) < m_cells.size(); ++i)
        if (canClickCellAt(i))
            return i;
    return -1;
}

Rect Matrix::focusRingMaskBounds() const
{
    const long index = keyCell();
    if (index < 0 || m_columns <= 0)
        return ZeroRect;
    return cellFrameAtRow(index / m_columns, index % m_columns);
}

void Matrix::keyDown(const Ref<Event>& event)
{
    const long from = keyCell();
    const QString command = event ? Responder::commandForKeyEvent(*event) : QString();
    const long columns = std::max(1L, m_columns);
    long step = 0;
    if (command == u"moveDown:")
        step = columns;
    else if (command == u"moveUp:")
        step = -columns;
    else if (command == u"moveRight:")
        step = 1;
    else if (command == u"moveLeft:")
        step = -1;
    if (from < 0 || !isEnabled()) {
        Control::keyDown(event);
        return;
    }
    if (step == 0) {
        if (event->charactersIgnoringModifiers() == u" ")
            clickedCell(from / columns, from % columns);
        else
            Control::keyDown(event);
        return;
    }
    // The next cell that can be clicked that way, wrapping round as radio groups do.
    const long count = long(m_cells.size());
    long to = from;
    for (long tries = 0; tries < count; ++tries) {
        to = ((to + step) % count + count) % count;
        if (canClickCellAt(to))
            break;
    }
    if (to == from)
        return;
    m_keyCell = to;
    setNeedsDisplay(true);
    if (m_mode == MatrixMode::Radio)
        clickedCell(to / columns, to % columns);
    detail::accessibleFocusDidChange(window());
}

void Matrix::sendActionOfCell(const Cell& cell)
{
    userChangedValue();
    const QString a = cell.action().isEmpty() ? action() : cell.action();
    const ObjectRef t = cell.action().isEmpty() ? target() : cell.target();
    Application::sharedApplication()->sendAction(a, t, self());
}

} // namespace NS
