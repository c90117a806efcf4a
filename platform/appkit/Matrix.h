#pragma once
// Matrices: a grid of cells of one size (cellSize, intercellSpacing), made from a prototype cell. A click
// selects the cell under the mouse as the mode says: in radio mode exactly one cell is on (the others off;
// with allowsEmptySelection a click on the selected cell keeps it); in highlight and track modes the clicked
// cell tracks the mouse as a button would; in list mode clicks select cells (Shift extends, Command toggles).
// The action of the clicked cell goes out (the matrix's own when the cell has none).

#include "appkit/Control.h"

#include <vector>

namespace NS {

enum class MatrixMode { Radio = 0, Highlight = 1, List = 2, Track = 3 };

class Matrix : public Control {
    NS_OBJECT(Matrix, Control)
public:
    AccessibleView* makeAccessibleElement() override; // its element: AccessibleControls.h
    Matrix();
    Matrix(const Rect& frame, MatrixMode mode, const Ref<Cell>& prototype, long rows, long columns);

    MatrixMode mode() const { return m_mode; }
    void setMode(MatrixMode mode) { m_mode = mode; }
    Ref<Cell> prototype() const { return m_prototype; }
    void setPrototype(const Ref<Cell>& cell) { m_prototype = cell; }
    Size cellSize() const { return m_cellSize; }
    void setCellSize(const Size& s);
    Size intercellSpacing() const { return m_spacing; }
    void setIntercellSpacing(const Size& s);
    bool allowsEmptySelection() const { return m_allowsEmpty; }
    void setAllowsEmptySelection(bool on) { m_allowsEmpty = on; }

    long numberOfRows() const { return m_rows; }
    long numberOfColumns() const { return m_columns; }
    void renewRows(long rows, long columns);
    void addRow();
    void addColumn();
    void removeRow(long row);
    const std::vector<Ref<Cell>>& cells() const { return m_cells; }
    Ref<Cell> cellAtRow(long row, long column) const;
    Ref<Cell> cellWithTag(long tag) const;
    bool getRowColumnOfCell(const Cell* cell, long* row, long* column) const;
    void putCell(const Ref<Cell>& cell, long row, long column);
    Rect cellFrameAtRow(long row, long column) const;
    bool getRowColumnForPoint(const Point& point, long* row, long* column) const;

    Ref<Cell> selectedCell() const;
    long selectedRow() const { return m_selectedRow; }
    long selectedColumn() const { return m_selectedColumn; }
    std::vector<Ref<Cell>> selectedCells() const;
    void selectCellAtRow(long row, long column);
    bool selectCellWithTag(long tag);
    void deselectAllCells();
    void selectAll(const ObjectRef& sender);
    void sizeToCells();

    bool isFlipped() const override { return true; }
    void drawRect(const Rect& dirtyRect) override;
    void mouseDown(const Ref<Event>& event) override;
    // A click on a cell that went up inside it (the mouse, or an accessibility client's press): a radio or
    // list matrix selects the cell, others move its state on; bindings write the value back and the cell's
    // action (else the matrix's) goes. Nothing for a disabled matrix or cell.
    void clickedCell(long row, long column);

    // --- the keyboard ---
    // Takes the focus while it is enabled and has a cell a click can act on. The focus is on one cell (the
    // selected one of a radio matrix): the arrows move it, in a radio matrix choosing the cell as a click
    // does; Space clicks it.
    bool acceptsFirstResponder() override;
    void keyDown(const Ref<Event>& event) override;
    Rect focusRingMaskBounds() const override;
    // The index (in cells()) of the cell with the focus; -1: none can take it.
    long keyCell() const;

private:
    Ref<Cell> makeOne() const;
    void setSelected(long row, long column, bool on);
    void sendActionOfCell(const Cell& cell);
    MatrixMode m_mode = MatrixMode::Radio;
    Ref<Cell> m_prototype;
    Size m_cellSize{100, 18}, m_spacing{1, 1};
    bool m_allowsEmpty = false;
    long m_rows = 0, m_columns = 0;
    std::vector<Ref<Cell>> m_cells;
    long m_selectedRow = -1, m_selectedColumn = -1;
    long m_keyCell = -1; // the cell with the keyboard focus, as an index of m_cells; -1: the selected one

    bool canClickCellAt(long index) const;
};

} // namespace NS
