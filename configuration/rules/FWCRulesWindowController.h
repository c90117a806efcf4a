#pragma once
// The rules window: a sidebar of filter scopes and profiles on the left, the rules table in the middle with
// the scope's title and description above it, made once for the document and kept for its whole life.
//
// The window follows the document's model-object context: a change that only switches rules on or off,
// approves them or touches their dates leaves the rows where they are; any other change of a rule arranges
// the table again, keeping the selection, and an edited rule stays listed (pinned) although it may no longer
// match the scope until the scope changes or the table is refreshed. Inserted rules that the window asked
// to select (a paste, the inspector) are selected once their change arrives; undoing the deletion of
// suggested rules selects the grouped suggestions that stand for them. After every change the sidebar's
// badges are counted again.
//
// Views that other parts of the window supply (the rules table's own view class, its top bar, bottom bars,
// the profile rows' buttons and popover, the inspector) are plugged in through the virtual members marked
// "hook"; without them the window uses a plain table and shows no bars.
//
// The sidebar on the left and the info view on the right (the selected rule's process, summary and notes)
// collapse and expand; the bars under them hold the handles that move their dividers, the bar under the
// table the buttons that show and hide them. In administrator mode a small panel beside the window narrows
// the rules shown to factory, hidden or the current user's rules.

#include "FWCDocument.h"
#include "FWCFilterScopes.h"
#include "FWCOutlineView.h"
#include "FWCRulesArrangement.h"
#include "FWCRuleCommands.h"
#include "FWCRulesWindowCommands.h"
#include "FWCSourceListNode.h"
#include "QVSidebarController.h"

#include "appkit/OutlineView.h"
#include "appkit/TableView.h"
#include "appkit/WindowController.h"
#include "foundation/NotificationCenter.h"

#include <array>
#include <memory>
#include <optional>

class FWCProfilePopoverViewControllerDelegate;
class FWCProfileRow;
class FWCProfileRowsController;
class FWCProfileRowsHost;
class FWCRuleBackupCommands;
class FWCRuleInspector;
class FWCRulesBottomBarController;
struct FWCRulesBottomBarViews;
class FWCRulesTableDelegate;
class FWCTopbarController;
class FWCTableView;
namespace NS {
class Button;
class Panel;
class Popover;
class ScrollView;
class ToolbarItem;
class TextField;
class TextView;
class TreeController;
} // namespace NS

class FWCRulesWindowController : public NS::WindowController,
                                 public FWCRulesWindowCommands,
                                 public FWCRuleSelection,
                                 public NS::OutlineViewDelegate,
                                 public NS::OutlineViewDataSource,
                                 public FWCOutlineViewDelegate,
                                 public QVSidebarControllerDelegate {
    NS_OBJECT(FWCRulesWindowController, NS::WindowController)
public:
    FWCRulesWindowController();
    ~FWCRulesWindowController() override;

    // Registers the defaults the window reads (once per process).
    static void registerDefaults();

    NS::Ref<FWCDocument> rulesDocument() const;
    QVModelObjectContext* modelObjectContext() const;
    NS::Ref<FWCRulesArranger> arranger() const { return m_arranger; }
    NS::Ref<QVArrayController> rulesController() const { return m_arranger->rulesController(); }

    // --- window ---------------------------------------------------------------------------------------------
    void loadWindow() override;
    void windowDidLoad() override;
    QString windowTitleForDocumentDisplayName(const QString& displayName) override;
    // Shows the window; a window already shown that lies mostly off its screen comes back first (see
    // correctedFrame), however it is brought forward.
    void showWindow() override;
    // The frame a shown window moves to: when less than 45 % of it lies on the screen, its x is kept between
    // the screen's left edge and its right edge minus the width, its y above the screen's bottom; its size
    // stays. Otherwise the frame itself.
    static NS::Rect correctedFrame(const NS::Rect& frame, const NS::Rect& screenFrame);
    bool isWindowSetUp() const { return m_windowDidLoad; }

    NS::Ref<NS::TableView> tableView() const { return m_tableView; }
    // The rules table as the window's own table class (nil when a hook supplied another table).
    FWCTableView* rulesTableView() const;
    // The table's delegate and data source (made with the window).
    NS::Ref<FWCRulesTableDelegate> rulesTableDelegate() const { return m_tableDelegate; }
    // The rule commands acting on this window's selection (once the window is set up).
    FWCRuleCommands* ruleCommands() { return m_commands ? &*m_commands : nullptr; }
    // The backup, restore, factory-defaults and path-repair commands (once the window is set up).
    FWCRuleBackupCommands* backupCommands() { return m_backupCommands.get(); }
    // The inspector sheet (made the first time rules are inspected).
    NS::Ref<FWCRuleInspector> ruleInspector() const { return m_inspector; }
    // The bar above the table for some scopes, and the bar under it with the rule count.
    NS::Ref<FWCTopbarController> topbarController() const { return m_topbar; }
    NS::Ref<FWCRulesBottomBarController> bottomBarController() const { return m_bottomBar; }
    NS::Ref<NS::TextField> bottomBarLabel() const { return m_bottomBarLabel; }
    // The profile rows shown under the Profiles group, and the popover of the last profile shown.
    NS::Ref<FWCProfileRowsController> profileRowsController() const { return m_profileRows; }
    NS::Ref<NS::Popover> profilePopover() const { return m_profilePopover; }
    // The open popover's content follows the document (FWCRulesWindowProfileRows.cpp): the current network,
    // and network triggers inserted, deleted or changed (the userInfo of a context's change notification).
    void currentNetworkSignatureDidChange();
    void reflectNetworkTriggerChangesInProfilePopover(const QVariantMap& changes);
    NS::Ref<FWCOutlineView> sidebarOutlineView() const { return m_outlineView; }
    NS::Ref<NS::TreeController> filterTreeController() const { return m_filterTreeController; }
    NS::Ref<NS::TextView> filterScopeDescriptionTextView() const { return m_descriptionTextView; }

    // --- sidebars, info view, bottom bars, administrator panel (FWCRulesWindowPanes.cpp) -----------------------
    struct Panes; // FWCRulesWindowPanes.h
    const Panes* panes() const { return m_panes.get(); }
    NS::Ref<QVSidebarController> sidebarController() const;
    void toggleFilterSidebar(const NS::ObjectRef& sender);
    void toggleInfoSidebar(const NS::ObjectRef& sender);
    // The toggle buttons' images follow the sidebars' collapsed states.
    void updateBottomBarToggleButtons();
    // The info view shows the selected rule: its process and summary for one rule; for none or several the
    // common process name and path (empty when they differ).
    void updateInfoView();
    // Shown beside the window while administrator mode is on and the window is shown.
    NS::Ref<NS::Panel> adminInspectorWindow() const;
    // The sidebars' and profile rows' actions; null for any other (actionHandler asks it).
    NS::ActionHandler sidebarActionHandler(const QString& action);

    // --- sidebar ----------------------------------------------------------------------------------------------
    NS::Ref<FWCSourceListNode> filterListRoot() const { return m_filterListRoot; }
    NS::Ref<FWCSourceListNode> filterListRulesNode() const { return m_filterListRulesNode; }
    NS::Ref<FWCSourceListNode> filterListSuggestionsNode() const { return m_filterListSuggestionsNode; }
    NS::Ref<FWCSourceListNode> filterListProfilesNode() const { return m_filterListProfilesNode; }
    NS::Ref<FWCSourceListNode> filterListItemForFilterScope(qint64 tag) const;
    // Selects the sidebar row of a node (its scope then follows).
    bool selectSidebarNode(const NS::Ref<FWCSourceListNode>& node);
    void updateRuleCounts();
    QString filterScopeTitle() const;
    QString filterScopeIcon() const; // the image name
    NS::Ref<NS::AttributedString> filterScopeDescription() const;

    // --- filter state (forwarded to the arranger) ----------------------------------------------------------
    int filterScope() const override { return int(m_arranger->filterScope()); }
    void setFilterScope(qint64 tag);
    // The profile shown in the profile scope; nil in every other scope.
    NS::Ref<FWCProfile> filterProfile() const override;
    void setFilterProfile(const NS::Ref<FWCProfile>& profile);
    void rearrangeRules();
    void updateRulesControllerContent();
    void clearSuggestionsGroup() { m_arranger->clearSuggestionsGroup(); }

    // --- selection ----------------------------------------------------------------------------------------------
    NS::Range groupRangeForRowRange(NS::Range rows) const;
    NS::IndexSet expandSelection(const NS::IndexSet& selection) const;
    std::optional<QList<NS::Ref<FWCRule>>> proposedSelectionInCurrentScopeForRules(const QList<NS::Ref<FWCRule>>& rules) const;
    // Shows the window and selects the rules, dropping the search and then changing the scope when they are
    // not listed; false when nothing could be selected.
    bool selectAndShowRules(const QList<NS::Ref<FWCRule>>& rules);
    void scheduleRulesForSelectionAfterUIEventFinishes(const QList<NS::Ref<FWCRule>>& rules);

    // --- FWCRuleSelection (what the rule commands ask of the window) -------------------------------------------
    QList<NS::Ref<FWCRule>> selectedRules() const override;
    std::optional<int> selectionIndex() const override;
    int numberOfArrangedRules() const override;
    void setSelectionIndex(int row) override;
    QList<int> selectionIndexes() const override;
    QList<int> rowsExtendedToWholeGroups(const QList<int>& rows) const override;
    QList<int> groupRowsForRow(int row) const override;
    void setSelectionIndexes(const QList<int>& rows) override;
    void scrollRowToVisibleAndAnchor(int row) override;
    void scheduleRulesForSelection(const QList<NS::Ref<FWCRule>>& rules) override
    {
        scheduleRulesForSelectionAfterUIEventFinishes(rules);
    }
    void forgetAdditionalRulesToShow(const QList<NS::Ref<FWCRule>>& rules) override;
    int filterStringScope() const override { return int(m_arranger->filterStringScope()); }
    std::optional<int> sortOrderTag() const override;
    void setSortOrderForTag(int tag) override;
    bool disabledRulesVisibility() const override { return m_arranger->disabledRulesVisibility(); }
    bool isLeftSidebarCollapsed() const override;
    bool isRightSidebarCollapsed() const override;
    void setLeftSidebarCollapsed(bool collapsed, bool animate);
    bool ruleAndProfileEditingAllowed() const override;
    bool profileSwitchingAllowed() const override;
    void beep() override;
    void presentErrorSheet(const NS::Ref<NS::Error>& error) override;
    void runAlertSheet(const FWCRuleAlertText& alert) override;
    // The inspector sheet on the window: new rules are inserted when confirmed (and selected when their
    // change arrives), existing ones edited; a beep while the sheet is already open. Without a window, rules
    // to insert are inserted at once.
    void runInspector(const QList<NS::Ref<FWCRule>>& rules, bool insertWhenConfirmed) override;
    NS::Ref<NS::Pasteboard> pasteboard() const override;
    // The toolbar's search field takes the keyboard (a hidden toolbar is shown); false without one.
    bool focusSearchField() override;
    void revealInFileViewer(const QString& path) override;
    void refreshArrangement() override;
    // The editing lock (FWCRulesWindowLock.cpp): its right through polkit, its sounds.
    bool acquireEditingLockRight() override;
    void playSound(const QString& name) override;

    // --- model sync -------------------------------------------------------------------------------------------
    void modelObjectsDidChange(const NS::Notification& notification);
    void modelObjectContextRefusedToDeleteUnregisteredObjects(const NS::Notification& notification);
    void ruleConsolidationStatusDidChange(const NS::Notification& notification);
    // The inspector inserted new rules, or updated rules (a grouped suggestion among them becomes a rule).
    void inspectorDidInsertObjects(const QList<NS::Ref<FWCRule>>& rules);
    void inspectorDidUpdateObjects(const QList<NS::Ref<FWCRule>>& rules);
    // The top bar turned suggestions into new rules.
    void handleSuggestionsConvertedToNewRules(const QList<NS::Ref<FWCRule>>& suggestions,
                                              const QList<NS::Ref<FWCRule>>& newRules);
    void observeValueForKeyPath(const QString& keyPath, NS::Object* object, const QVariantMap& change,
                                void* context) override;

    // --- FWCRulesWindowCommands ---------------------------------------------------------------------------------
    bool hasAttachedSheet() const override;
    void setDisabledRulesVisibility(bool visible) override;
    void setFilterScope(int tag) override { setFilterScope(qint64(tag)); }
    // The search scope; the toolbar's search field and item show what the search looks at.
    void setFilterStringScope(int tag) override;
    // The search string (key "filterString", which the toolbar's search field is bound to).
    QString filterString() const { return m_arranger->filterString(); }
    void setFilterString(const QString& text) override;
    // The toolbar's search item (nil before the window is set up).
    NS::Ref<NS::ToolbarItem> searchItem();
    void beginAlertSheet(const NS::Ref<NS::Alert>& alert) override;
    void setSelectedProfile(const NS::Ref<FWCProfile>& profile) override;
    void showPopoverForProfile(const NS::Ref<FWCProfile>& profile, const NS::Ref<FWCNetworkTrigger>& network) override;
    void selectRulesAndEnsureVisible(const QList<NS::Ref<FWCRule>>& rules) override { selectAndShowRules(rules); }
    void inspectAndInsertRules(const QList<NS::Ref<FWCRule>>& rules) override;
    void newRuleForExternallySuppliedProcessPath(const QString& path) override;

    // --- actions of the responder chain and their validation ------------------------------------------------------
    // The rule, backup, sort, scope and lock commands, once the window is set up for a document.
    NS::ActionHandler actionHandler(const QString& action) override;
    // Enabled as the rule commands decide; menu items get their state and title, toolbar items their label,
    // tool tip and image.
    std::optional<bool> validateUserInterfaceItem(NS::ValidatedUserInterfaceItem* item) override;
    std::optional<bool> validateMenuItem(NS::MenuItem* item) override;
    std::optional<bool> validateToolbarItem(NS::ToolbarItem* item) override;
    // The rules table's context menu for the selection; nil when nothing is selected (the table's own menu
    // then stays).
    NS::Ref<NS::Menu> rulesTableContextMenu();

    // --- NS::OutlineViewDelegate (the sidebar) -----------------------------------------------------------------
    void willDisplayCell(NS::OutlineView* outline, NS::Cell* cell, NS::TableColumn* column, const QVariant& item) override;
    std::optional<bool> shouldEditTableColumn(NS::OutlineView* outline, NS::TableColumn* column, const QVariant& item) override;
    std::optional<bool> isGroupItem(NS::OutlineView* outline, const QVariant& item) override;
    std::optional<bool> shouldSelectItem(NS::OutlineView* outline, const QVariant& item) override;
    // Profile rows (FWCRulesWindowProfileRows.cpp): their menu, delete keys, focus on click, renaming in
    // place, double click, and rules or network triggers dropped onto them.
    std::optional<bool> shouldBecomeFirstResponderOnClickInRow(FWCOutlineView* outline, long row) override;
    std::optional<bool> consumesKeyDownEvent(FWCOutlineView* outline, const NS::Ref<NS::Event>& event) override;
    std::optional<NS::Ref<NS::Menu>> menuForItem(FWCOutlineView* outline, const QVariant& item, long row) override;
    std::optional<bool> shouldCommitEditedValue(FWCOutlineView* outline, QVariant* value, const QVariant& item) override;
    std::optional<unsigned> validateDrop(NS::OutlineView* outline, NS::DraggingInfo& info, const QVariant& item,
                                         long childIndex) override;
    std::optional<bool> acceptDrop(NS::OutlineView* outline, NS::DraggingInfo& info, const QVariant& item,
                                   long childIndex) override;
    void outlineViewDoubleAction(const NS::ObjectRef& sender);
    // The profile menu's actions; the sender's represented object is the profile.
    void activateProfileAction(const NS::ObjectRef& sender);
    void deleteProfileAction(const NS::ObjectRef& sender);
    void renameProfileAction(const NS::ObjectRef& sender);
    void showPopoverForProfileAction(const NS::ObjectRef& sender);
    void createNewProfileAction(const NS::ObjectRef& sender);

    // --- QVSidebarControllerDelegate ------------------------------------------------------------------------------
    std::optional<double> minLeftSidebarWidth(QVSidebarController*) override { return 200.0; }
    std::optional<double> minRightSidebarWidth(QVSidebarController*) override { return 245.0; }
    std::optional<double> minContentWidth(QVSidebarController*) override { return 500.0; }
    std::optional<NS::Rect> additionalEffectiveRectOfDividerForSidebar(QVSidebarController* controller,
                                                                       NS::View* sidebar) override;
    void sidebarControllerDidResizeSubviews(QVSidebarController* controller) override;
    // A disclosure triangle for every row but those of the Rules group (which stays open).
    bool shouldShowOutlineCellForItem(const QVariant& item) const;

    // --- NS::WindowDelegate --------------------------------------------------------------------------------------
    void windowWillClose(const NS::Notification& notification) override;
    void windowDidResignKey(const NS::Notification& notification) override;
    // The document's: Undo and Redo of the Edit menu reach the changes made to the rules.
    std::optional<NS::Ref<NS::UndoManager>> windowWillReturnUndoManager(NS::Window* window) override;
    // The profile popover closes when the window stops being the main window while the app stays active.
    void windowDidResignMain(const NS::Notification& notification) override;

protected:
    // Hook: the rules table (the window's own table class goes here), already in its scroll view.
    virtual NS::Ref<NS::TableView> makeRulesTableView(const NS::Rect& frame);
    // Hook: the top bar above the table's scroll view; none by default.
    virtual void installTopBar(NS::ScrollView& tableScrollView);
    // Hook: the bottom bars, and what they show (the label follows the arranged rules and the selection).
    virtual void initBottomBars();
    virtual void updateBottomBarLabel();
    // Hook: the profile rows under the Profiles group (each with its profile and a duplicate-name checker).
    virtual void updateProfilesList();
    // Hook: the table's row colours after the consolidation reported.
    virtual void updateRowBackgroundColors();
    // Hook: the preferences mirrored by the editing state.
    virtual void updateRuleAndProfileEditingAllowedState();
    virtual void updateProfileSwitchingAllowedState();
    // Hook: a profile row's cell (its button) as the sidebar draws it.
    virtual void prepareProfileCell(NS::Cell& cell, FWCSourceListNode& node);

private:
    class TableHost;
    friend class TableHost;
    class TopbarHost;
    friend class TopbarHost;
    class ProfileRowsHost;
    friend class ProfileRowsHost;
    class ProfilePopoverDelegate;
    friend class ProfilePopoverDelegate;
    void profilePopoverDidClose(const NS::Ref<NS::Popover>& popover);
    // The toolbar (FWCRulesWindowToolbar.cpp).
    void attachToolbar();
    void updateSearchItem();
    void makeProfileRows(FWCDocument& document);
    NS::Ref<FWCProfileRow> profileRowOfItem(const QVariant& item) const;
    void makePanes(NS::View& content, NS::View& main);
    void setUpSidebars();
    void initSideBottomBars(FWCRulesBottomBarViews& views);
    void updateAdminInspectorWindow();
    void profileRowsDidChange();
    NS::Ref<FWCSourceListNode> sidebarNodeForProfileRow(const NS::Ref<FWCProfileRow>& row) const;
    void updateEnabledColumnVisibility();
    void createFilterListRoot();
    void bringBackOnScreen();
    void rearrangeSidebar(bool groupsChanged);
    void sidebarSelectionDidChange();
    void startObserving();
    void stopObserving();
    QList<const FWCRuleGroup*> rowGroups() const;
    QList<NS::Ref<FWCRule>> arrangedRules() const;
    void applySelection(const std::optional<QList<NS::Ref<FWCRule>>>& rules);
    void insertRulesAtOnce(const QList<NS::Ref<FWCRule>>& rules);
    static NS::Ref<FWCSourceListNode> nodeOfItem(const QVariant& item);

    NS::Ref<FWCRulesArranger> m_arranger;
    NS::Ref<NS::TableView> m_tableView;
    std::unique_ptr<TableHost> m_tableHost;
    NS::Ref<FWCRulesTableDelegate> m_tableDelegate;
    std::optional<FWCRuleCommands> m_commands;
    std::unique_ptr<FWCRuleBackupCommands> m_backupCommands; // uses m_commands
    NS::Ref<FWCRuleInspector> m_inspector;
    std::unique_ptr<TopbarHost> m_topbarHost;
    NS::Ref<FWCTopbarController> m_topbar;
    NS::Ref<FWCRulesBottomBarController> m_bottomBar;
    NS::Ref<NS::TextField> m_bottomBarLabel;
    std::shared_ptr<FWCProfileRowsHost> m_profileRowsHost;
    NS::Ref<FWCProfileRowsController> m_profileRows;
    NS::Ref<NS::Popover> m_profilePopover;
    std::shared_ptr<FWCProfilePopoverViewControllerDelegate> m_profilePopoverDelegate;
    std::unique_ptr<Panes> m_panes;
    NS::Ref<NS::ScrollView> m_tableScrollView;
    NS::Ref<NS::TreeController> m_filterTreeController;
    NS::Ref<FWCOutlineView> m_outlineView;
    NS::Ref<NS::ScrollView> m_filterSidebarView;
    NS::Ref<NS::TextView> m_descriptionTextView;
    NS::Ref<FWCSourceListNode> m_filterListRoot, m_filterListRulesNode, m_filterListSuggestionsNode,
        m_filterListProfilesNode;
    std::array<NS::Ref<FWCSourceListNode>, 130> m_filterListItemsByFilterScope;
    QList<NS::Ref<FWCRule>> m_rulesScheduledForSelection;
    QStringList m_observedSharedKeys;
    NS::Weak<FWCDocument> m_observedDocument;
    bool m_observing = false;
    bool m_windowDidLoad = false;
    bool m_updatingSidebarSelection = false;
};
