#pragma once
// The list tab of the networks window: the network triggers in a table (with a pop-up column for what
// joining each network does) and, below it, the static map of the one selected trigger. It follows the
// window's one array controller of triggers: its arranged objects are the search result, its selection
// is the list's selection.
//
// The header's menu shows and hides the optional columns; a sort chosen by clicking a column header is kept
// in the defaults ("NetworksListTableSortDescriptors", a keyed archive) and restored next time. While
// automatic profile switching is off the list is disabled and covered by a view that leads to its
// preferences.

#include "FWCNetworkTriggerMapViewController.h"

#include "QVTableView.h"

#include "appkit/ArrayController.h"
#include "appkit/Box.h"
#include "appkit/Menu.h"
#include "appkit/PopUpButtonCell.h"
#include "appkit/ScrollView.h"
#include "appkit/TabView.h"
#include "appkit/TableColumn.h"
#include "appkit/ViewController.h"

#include <functional>

inline const QString FWCNetworksListTableSortDescriptorsKey = QStringLiteral("NetworksListTableSortDescriptors");

class FWCNetworksListViewController : public NS::ViewController,
                                      public NS::TableViewDataSource,
                                      public NS::TableViewDelegate,
                                      public FWCNetworkTriggerMapViewControllerDelegate {
    NS_OBJECT(FWCNetworksListViewController, NS::ViewController)
public:
    FWCNetworksListViewController();
    ~FWCNetworksListViewController() override;

    // The window's shared controller; set before the view loads.
    void setNetworkTriggerArrayController(const NS::Ref<NS::ArrayController>& controller) { m_arrayController = controller; }
    NS::Ref<NS::ArrayController> networkTriggerArrayController() const { return m_arrayController; }
    // The choices of the profile pop-up column (profile-switching behaviours; NS::null() marks a separator).
    void setProfileSwitchingBehaviorArrayController(const NS::Ref<NS::ArrayController>& controller) { m_behaviorController = controller; }

    void noteCurrentNetworkSignatureDidChange();
    void updateView();
    void scrollToFirstSelectedNetwork();
    void openAutomaticProfileSwitchingPreferences(const NS::ObjectRef& sender);
    bool isEnabled() const { return m_enabled; }
    void setEnabled(bool enabled);
    NS::View* initialFirstResponder() { view(); return m_tableView.get(); }

    // Run before a pop-up of the list opens, with its cell.
    std::function<void(NS::PopUpButtonCell* cell)> willPopUpProfileActionPopUpBlock;

    // The views (loading the view first).
    NS::Ref<QVTableView> tableView() { view(); return m_tableView; }
    NS::Ref<NS::ScrollView> tableScrollView() { view(); return m_tableScrollView; }
    NS::Ref<NS::TableColumn> profileActionTableColumn() { view(); return m_profileActionTableColumn; }
    NS::Ref<NS::View> disabledView() { view(); return m_disabledView; }
    NS::Ref<NS::TabView> detailsContainerView() { view(); return m_detailsContainerView; }
    NS::Ref<FWCNetworkTriggerMapViewController> mapViewController() { view(); return m_mapViewController; }

    // The header's menu: one item per column but the name and the current-network mark, checked while the
    // column shows.
    NS::Ref<NS::Menu> menuForHeadersOfTableView();
    void toggleTableColumnHidden(const NS::ObjectRef& sender);

    // --- table ---
    std::optional<long> numberOfRowsInTableView(NS::TableView* table) override;
    std::optional<QVariant> objectValueForTableColumn(NS::TableView* table, NS::TableColumn* column, long row) override;
    std::optional<bool> setObjectValue(NS::TableView* table, const QVariant& value, NS::TableColumn* column, long row) override;
    void sortDescriptorsDidChange(NS::TableView* table, const NS::SortDescriptorList& oldDescriptors) override;
    std::optional<bool> processKeyDown(NS::TableView* table, const NS::Ref<NS::Event>& event) override;
    void willDisplayCell(NS::TableView* table, NS::Cell* cell, NS::TableColumn* column, long row) override;
    void didClickTableColumn(NS::TableView* table, NS::TableColumn* column) override;
    void tableViewSelectionDidChange(const NS::Notification& note) override;

    // --- the details map ---
    void willStartUpdatingGeographicLocationOfNetworkTrigger(FWCNetworkTriggerMapViewController* controller,
                                                             const NS::Ref<FWCNetworkTrigger>& trigger) override;

    void loadView() override;
    NS::ActionHandler actionHandler(const QString& action) override;
    void observeValueForKeyPath(const QString& keyPath, NS::Object* object, const QVariantMap& change, void* context) override;

private:
    void selectionDidChange();
    void arrangedObjectsDidChange();
    NS::Ref<FWCNetworkTrigger> triggerAtRow(long row) const;
    NS::Ref<FWCNetworkTrigger> currentNetworkTrigger() const;
    void restoreSortDescriptors();
    NS::Rect listFrame() const;
    void layOutDisabledView();
    long indexOfBehavior(const NS::Ref<FWCProfileSwitchingBehavior>& behavior) const;

    NS::Ref<NS::ArrayController> m_arrayController;
    NS::Ref<NS::ArrayController> m_behaviorController;
    NS::Ref<NS::ScrollView> m_tableScrollView;
    NS::Ref<QVTableView> m_tableView;
    NS::Ref<NS::TableColumn> m_profileActionTableColumn;
    NS::Ref<NS::Box> m_tableDetailsDividingHorizontalLine;
    NS::Ref<NS::TabView> m_detailsContainerView;
    NS::Ref<NS::TextField> m_reverseLocationTextField;
    NS::Ref<NS::View> m_disabledView;
    NS::Ref<FWCNetworkTriggerMapViewController> m_mapViewController;
    bool m_enabled = true;
    bool m_observing = false;
    bool m_syncingSelection = false;
};
