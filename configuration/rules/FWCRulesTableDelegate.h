#pragma once
// What the rules table asks of its delegate and data source: row colours that show which rules cover the
// selected one and which it covers, group separators, redisplay and selection widened to whole rule groups
// (consecutive rows of one FWCRuleGroup), cell preparation, tool tips, type-select by abbreviation of the rule
// names, the keyboard shortcuts (space, Control(-Shift)-arrows), automatic approval after a pause on one rule,
// the stored name column width, and drag and drop: rules dragged out as their model-object identifiers
// (a keyed archive under "io.quorv.ferrowall.ruleid"), the drag badge image, and one program dropped from the
// file manager turned into a new rule.
//
// The rules window installs one as the table's delegate and data source and answers FWCRulesTableHost; the
// rows are the arranger's display contexts (FWCRulesArranger::arrangedRuleDisplayContexts).

#include "FWCPasteboardTypes.h"
#include "FWCRule.h"
#include "FWCRuleDisplayContext.h"
#include "FWCTableView.h"

#include "QVTableView.h"

#include "appkit/TableView.h"

#include <QList>
#include <QString>
#include <optional>

namespace NS {
class Color;
class Image;
class Menu;
} // namespace NS

inline const QString FWCNameColumnWidthKey = QStringLiteral("NameColumnWidth");
inline constexpr double FWCDefaultNameColumnWidth = 170.0;

// What the table's delegate asks of the rules window.
class FWCRulesTableHost {
public:
    virtual ~FWCRulesTableHost() = default;
    // The rows, in table order.
    virtual const QList<NS::Ref<FWCRuleDisplayContext>>& arrangedRuleDisplayContexts() const = 0;
    // The window is key, the table its first responder, and the application active.
    virtual bool tableHasFocus() const = 0;
    virtual qint64 filterScope() const = 0;
    // After the window's set-up (column resizes before it are the nib's).
    virtual bool windowDidLoad() const = 0;
    // Commands of the window (they act on the table's selection).
    virtual void enableSelectedRules(bool enable) = 0;
    virtual void selectPreviousGroup(bool extendSelection) = 0;
    virtual void selectNextGroup(bool extendSelection) = 0;
    virtual void approveSelection() = 0;
    // The window's Delete command on the selected rules (through the document, so the daemon deletes them).
    virtual void deleteSelectedRules() = 0;
    virtual void beep() = 0;
    // Opens the inspector on a new rule for a program handed to the app.
    virtual void newRuleForExternallySuppliedProcessPath(const QString& path) = 0;
    // The table's context menu for its selection (nil: nothing selected; the table keeps its own menu).
    virtual NS::Ref<NS::Menu> contextMenu() = 0;
    virtual bool isLeftSidebarCollapsed() const = 0;
    virtual void setLeftSidebarCollapsed(bool collapsed, bool animate) = 0;
};

class FWCRulesTableDelegate : public NS::Object,
                              public NS::TableViewDelegate,
                              public NS::TableViewDataSource,
                              public QVTableViewDelegate,
                              public QVTableViewDataSource,
                              public FWCTableViewDelegate,
                              public NS::ActionTarget {
    NS_OBJECT(FWCRulesTableDelegate, NS::Object)
public:
    explicit FWCRulesTableDelegate(FWCRulesTableHost& host) : m_host(host) {}
    ~FWCRulesTableDelegate() override;

    // --- rows and groups ------------------------------------------------------------------------------------
    NS::Ref<FWCRule> ruleAtRow(long row) const; // nil outside the rows
    long numberOfRows() const { return long(m_host.arrangedRuleDisplayContexts().size()); }
    // The rows of the groups the range touches (an empty range stays as it is).
    NS::Range groupRangeForRowRange(NS::Range rows) const;
    // Every row of the groups of the given rows.
    NS::IndexSet expandSelection(const NS::IndexSet& rows) const;
    // The rectangle widened to the whole groups of the rows it touches.
    NS::Rect groupRectForRect(NS::TableView* table, const NS::Rect& rect) const;
    QList<NS::Ref<FWCRule>> selectedRules(NS::TableView* table) const;

    // --- colours ----------------------------------------------------------------------------------------------
    static NS::Ref<NS::Color> coveringRuleColor(); // the row covers the selected rule
    static NS::Ref<NS::Color> coveredRuleColor();  // the row is covered by the selected rule
    static NS::Ref<NS::Color> groupSeparatorColor();

    // --- the drag badge ---------------------------------------------------------------------------------------
    // The badge's width for a count: 19 below 10, 24 below 100, else the text's width plus 12.
    static double dragBadgeWidthForCount(long count);
    // "RuleDragIcon" for one row, the icon with a count badge for more; the offset where the image goes.
    static NS::Ref<NS::Image> dragImageForRowCount(long count, NS::Point* offset);

    // --- rules dragged out (as FWCRuleIdentifierPasteboardData writes them) ------------------------------------
    // Around a drag of rows: the filter sidebar is shown for the drag when it was hidden, and hidden again
    // afterwards (half a second after a drop, at once after a cancelled drag).
    void draggingSessionWillBegin();
    void draggingSessionEnded(unsigned operation);
    void collapseLeftSidebar();

    // --- automatic approval -----------------------------------------------------------------------------------
    void performDelayedApprove();

    // --- NS::TableViewDelegate ------------------------------------------------------------------------------
    void willDisplayCell(NS::TableView* table, NS::Cell* cell, NS::TableColumn* column, long row) override;
    std::optional<bool> processKeyDown(NS::TableView* table, const NS::Ref<NS::Event>& event) override;
    std::optional<long> nextTypeSelectMatchFromRow(NS::TableView* table, long startRow, long endRow,
                                                   const QString& searchString) override;
    std::optional<QString> toolTipForCell(NS::TableView* table, NS::Cell* cell, NS::Rect* rect, NS::TableColumn* column,
                                          long row) override;
    void tableViewSelectionDidChange(const NS::Notification& note) override;
    void tableViewColumnDidResize(const NS::Notification& note) override;
    // The platform's own selection steps of a click (extending with Shift, the click into a selected row on
    // mouse-up) keep whole groups as well when the click is in the name column.
    std::optional<NS::IndexSet> selectionIndexesForProposedSelection(NS::TableView* table, const NS::IndexSet& proposed) override;

    // --- NS::TableViewDataSource ----------------------------------------------------------------------------
    std::optional<long> numberOfRowsInTableView(NS::TableView* table) override;
    std::optional<QVariant> objectValueForTableColumn(NS::TableView* table, NS::TableColumn* column, long row) override;
    std::optional<bool> writeRowsWithIndexes(NS::TableView* table, const NS::IndexSet& rows, NS::Pasteboard* pasteboard) override;
    std::optional<unsigned> validateDrop(NS::TableView* table, NS::DraggingInfo& info, long row,
                                         NS::TableViewDropOperation operation) override;
    std::optional<bool> acceptDrop(NS::TableView* table, NS::DraggingInfo& info, long row,
                                   NS::TableViewDropOperation operation) override;

    // --- QVTableViewDelegate / DataSource ---------------------------------------------------------------------
    std::optional<bool> shouldPreserveMultipleSelectionAtMouseDown(NS::TableView* table, const NS::Ref<NS::Event>& event) override;
    std::optional<NS::IndexSet> adjustSelectionIndexesForProposedSelection(NS::TableView* table, const NS::IndexSet& proposed) override;
    std::optional<NS::Ref<NS::Menu>> willReturnMenu(NS::TableView* table, const NS::Ref<NS::Menu>& menu, NS::TableColumn* column) override;
    using QVTableViewDelegate::willReturnMenu;
    using NS::TableViewDelegate::dragImageForRowsWithIndexes;
    std::optional<NS::Ref<NS::Image>> dragImageForRowsWithIndexes(NS::TableView* table, const NS::IndexSet& rows,
                                                                  const std::vector<NS::Ref<NS::TableColumn>>& columns,
                                                                  const NS::Ref<NS::Event>& event, NS::Point* offset) override;

    // --- FWCTableViewDelegate ---------------------------------------------------------------------------------
    std::optional<NS::Ref<NS::Color>> backgroundColorOfRow(NS::TableView* table, long row) override;
    std::optional<NS::Ref<NS::Color>> horizontalGridColorForRow(NS::TableView* table, long row) override;
    std::optional<NS::Rect> needsDisplayInRect(NS::TableView* table, const NS::Rect& rect) override;
    std::optional<bool> shouldSuppressDelayedRowSelectionForTableColumn(NS::TableView* table, NS::TableColumn* column) override;

    // --- NS::ActionTarget --------------------------------------------------------------------------------------
    // "delete:", which the table's delete keys send to its delegate: the window's Delete command. (Without it
    // the table would take the row out of its array controller only: gone from the window, kept by the daemon.)
    NS::ActionHandler actionHandler(const QString& action) override;

    bool collapseLeftSidebarAfterDraggingSessionEnded() const { return m_collapseAfterDrag; }

private:
    bool sameGroup(long a, long b) const;
    QString nameToolTipForRow(long row) const;

    FWCRulesTableHost& m_host;
    bool m_collapseAfterDrag = false;
};
