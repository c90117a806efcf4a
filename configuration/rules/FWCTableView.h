#pragma once
// The rules table: per-row backgrounds and group separators from its delegate, colours that follow the focus
// (the whole table is redrawn when it gains or loses first responder, its window key status or the
// application its active status, and after every selection change), redisplay widened by the delegate,
// the column of the current click, selection by the delegate's adjusted rows while a click is handled, and
// scrolling that brings a whole rule group into view.
//
// Drawing is in the table's flipped coordinates: a row's separator is the bottom point row of its rect.

#include "QVTableView.h"

#include "appkit/TableColumn.h"
#include "appkit/TableView.h"
#include "foundation/NotificationCenter.h"

#include <optional>
#include <vector>

namespace NS {
class Color;
class Image;
} // namespace NS

// Optional operations the table asks its delegate (found by a cross-cast); nullopt: "does not answer".
class FWCTableViewDelegate {
public:
    virtual ~FWCTableViewDelegate() = default;
    // A non-nil colour: the row ends with a separator.
    virtual std::optional<NS::Ref<NS::Color>> horizontalGridColorForRow(NS::TableView* table, long row)
    {
        (void)table, (void)row;
        return std::nullopt;
    }
    // The row's background (nil: the table's).
    virtual std::optional<NS::Ref<NS::Color>> backgroundColorOfRow(NS::TableView* table, long row)
    {
        (void)table, (void)row;
        return std::nullopt;
    }
    // The rectangle to redraw in place of the requested one.
    virtual std::optional<NS::Rect> needsDisplayInRect(NS::TableView* table, const NS::Rect& rect)
    {
        (void)table, (void)rect;
        return std::nullopt;
    }
    virtual std::optional<bool> shouldSuppressDelayedRowSelectionForTableColumn(NS::TableView* table, NS::TableColumn* column)
    {
        (void)table, (void)column;
        return std::nullopt;
    }
};

// A column header that shows an image, centred, in place of a title.
class FWCImageHeaderCell : public NS::TableHeaderCell {
    NS_OBJECT(FWCImageHeaderCell, NS::TableHeaderCell)
public:
    FWCImageHeaderCell() = default;
    explicit FWCImageHeaderCell(const NS::Ref<NS::Image>& image) { setImage(image); }
    void drawWithFrame(const NS::Rect& cellFrame, NS::View* controlView) override;
};

class FWCTableView : public QVTableView {
    NS_OBJECT(FWCTableView, QVTableView)
public:
    FWCTableView();
    explicit FWCTableView(const NS::Rect& frame);
    ~FWCTableView() override;

    // The separator's colour (what the delegate's answer stands for).
    static NS::Ref<NS::Color> separatorColor();

    void drawRow(long row, const NS::Rect& clipRect) override;
    void drawBackgroundInClipRect(const NS::Rect& clipRect) override;
    // Marks the whole table for redisplay.
    void updateRowBackgroundColors();
    long rowBackgroundUpdates() const { return m_backgroundUpdates; }
    bool becomeFirstResponder() override;
    bool resignFirstResponder() override;
    void focusIndicationConditionDidChange(const NS::Notification& note);
    void viewWillMoveToWindow(NS::Window* window) override;
    void setNeedsDisplayInRect(const NS::Rect& rect) override;

    // Selection: while a click is handled, the delegate's adjusted rows are selected instead of the proposed
    // ones, and deselecting a row deselects its adjusted rows (not during a drag over a row among them).
    void selectRowIndexes(const NS::IndexSet& indexes, bool extend);
    void deselectRow(long row);
    void deselectAll(const NS::ObjectRef& sender);

    // Scrolls the row's group into view: the whole group when it fits in three quarters of the visible
    // height, else as many rows from the group's first (or last) row on as fit in that.
    void scrollRowToVisible(long row);
    void scrollRowToVisibleIfNecessary(long row);

    // The column under the current left or right mouse-down; nil once the next run-loop turn came.
    NS::Ref<NS::TableColumn> clickedTableColumn() const { return m_lastMouseDownTableColumn.lock(); }
    // Whether a left or right mouse-down is being handled (until the next run-loop turn).
    bool isHandlingClick() const { return m_handlingClick; }
    void prepareMouseClickEvent(const NS::Ref<NS::Event>& event);
    void resetLastMouseDownTableColumn();
    void mouseDown(const NS::Ref<NS::Event>& event) override;
    void rightMouseDown(const NS::Ref<NS::Event>& event) override;
    NS::Ref<NS::Menu> menuForEvent(const NS::Ref<NS::Event>& event) override;

    // The columns fill the visible width: when the table's scroll view changes its size the last column
    // takes what the others leave (never less than its minimum width).
    void resizeWithOldSuperviewSize(const NS::Size& oldSize) override;

    // The order and widths of the columns are kept in the user defaults under "FWCTableView Columns
    // <name>" and restored at once: a column moved or resized by the user stays so across launches. A
    // column taken out of the table for a while keeps its place in the stored order. Empty: not kept.
    void setColumnsAutosaveName(const QString& name);
    QString columnsAutosaveName() const { return m_columnsAutosaveName; }
    static QString columnsDefaultsKey(const QString& name) { return QStringLiteral("FWCTableView Columns ") + name; }
    // The stored order of column identifiers (also of columns now out of the table).
    QStringList storedColumnOrder() const;

protected:
    void postSelectionDidChange() override;

private:
    FWCTableViewDelegate* fwcDelegate() const;
    QVTableViewDelegate* qvDelegate() const;
    void stopObservingWindow();
    void restoreColumns();
    void saveColumns();

    NS::Weak<NS::TableColumn> m_lastMouseDownTableColumn;
    NS::Ref<NS::Event> m_currentEvent;
    std::vector<NS::NotificationCenter::Token> m_observations;
    long m_backgroundUpdates = 0;
    bool m_handlingClick = false;
    QString m_columnsAutosaveName;
    std::vector<NS::NotificationCenter::Token> m_columnObservations;
    bool m_restoringColumns = false;
};
