#pragma once
// The content of the popover beside a profile row: the networks whose joining activates the profile. Four
// pages on a navigation stack: automatic switching disabled, no networks, the networks list, and the map page
// of one network. The rules window feeds it (networks added to or removed from the profile, updates, the
// current network) and carries out what it asks through its delegate.
//
// The list follows the profile with animations: additions first size the popover for the new rows (pushing
// the list page when it was empty), then set the list once the animation has run; several additions in quick
// succession set the list once, with all of them. Removals take effect at once; when the list becomes empty
// the popover falls back to the no-networks page after the animation. At most four rows are visible; more
// scroll.
//
// Assigning the current network to the profile asks first when the network already switches to another
// profile (or deactivates the active one); otherwise the delegate creates a trigger for the current network.
// Texts are keys of the table "ProfilePopoverView".

#include "FWCNetworkTriggerMapViewController.h"
#include "FWCNetworkTriggerTableView.h"
#include "FWCProfile.h"

#include "QVStackView.h"

#include "appkit/Popover.h"
#include "appkit/ViewController.h"

#include <QList>


namespace NS {
class Button;
class Menu;
class MenuItem;
class PopUpButton;
class Pasteboard;
class ScrollView;
class TextField;
} // namespace NS

class FWCProfilePopoverViewController;

class FWCProfilePopoverViewControllerDelegate {
public:
    virtual ~FWCProfilePopoverViewControllerDelegate() = default;
    virtual void deleteNetworkTrigger(FWCProfilePopoverViewController* controller, const NS::Ref<FWCNetworkTrigger>& trigger) = 0;
    virtual void setCustomName(FWCProfilePopoverViewController* controller, const QString& name,
                               const NS::Ref<FWCNetworkTrigger>& trigger) = 0;
    virtual void showNetworksWindowFocusingOnNetworkTrigger(FWCProfilePopoverViewController* controller,
                                                            const NS::Ref<FWCNetworkTrigger>& trigger) = 0;
    virtual void profilePopoverViewControllerShowNetworksWindow(FWCProfilePopoverViewController* controller) = 0;
    virtual void profilePopoverViewControllerAddNetworkTriggerCurrentNetwork(FWCProfilePopoverViewController* controller) = 0;
};

class FWCProfilePopoverViewController : public NS::ViewController,
                                        public NS::PopoverDelegate,
                                        public FWCNetworkTriggerTableViewDelegate,
                                        public FWCNetworkTriggerMapViewControllerDelegate,
                                        public NS::TableViewDataSource {
    NS_OBJECT(FWCProfilePopoverViewController, NS::ViewController)
public:
    static constexpr int MaximumVisibleRows = 4;
    static constexpr double RowHeight = 44;
    static constexpr double RowSpacing = 2;
    static constexpr double FallBackExtraDelay = 0.2;
    using Triggers = QList<NS::Ref<FWCNetworkTrigger>>;

    // Make controllers with popoverViewControllerWithProfile, which also sets them up.
    FWCProfilePopoverViewController(); // no profile, no networks
    FWCProfilePopoverViewController(const NS::Ref<FWCProfile>& profile, const Triggers& networkTriggers);
    static NS::Ref<FWCProfilePopoverViewController> popoverViewControllerWithProfile(const NS::Ref<FWCProfile>& profile,
                                                                                     const Triggers& networkTriggers);
    // Connects the table and the cell's buttons to the controller and chooses the first page.
    void awakeFromNib();
    ~FWCProfilePopoverViewController() override;

    void setDelegate(const std::shared_ptr<FWCProfilePopoverViewControllerDelegate>& delegate) { m_delegate = delegate; }
    NS::Ref<FWCProfile> profile() const { return m_profile; }
    void setProfile(const NS::Ref<FWCProfile>& profile) { m_profile = profile; }
    NS::Ref<FWCNetworkTrigger> inspectedNetworkTrigger() const { return m_inspected; }
    void setInspectedNetworkTrigger(const NS::Ref<FWCNetworkTrigger>& trigger) { m_inspected = trigger; }
    // Most recently joined first.
    const Triggers& arrangedNetworkTriggers() const { return m_triggers; }

    bool canAddNetworkTriggerForCurrentNetworkSignature() const { return m_canAdd; }
    void setCanAddNetworkTriggerForCurrentNetworkSignature(bool on);
    NS::Ref<FWCNetworkTrigger> networkTriggerForCurrentNetworkSignature() const { return m_current; }
    void setNetworkTriggerForCurrentNetworkSignature(const NS::Ref<FWCNetworkTrigger>& trigger);

    void addNetworkTriggers(const Triggers& triggers);
    void removeNetworkTriggers(const Triggers& triggers);
    void reflectModelUpdatesInNetworkTriggers();
    void highlightNetworkTrigger(const NS::Ref<FWCNetworkTrigger>& trigger);

    // --- actions -------------------------------------------------------------------------------------------
    void assignCurrentNetworkAction();
    void forgetNetworkAction();
    void infoAction();
    void backAction();
    void showNetworkDetailsAction();
    void showKnownNetworksAction();
    void deleteRefreshNetworkLocationAction(long tag);
    void openAutomaticProfileSwitchingPreferencesAction();
    void openMapBoxWebsiteInDefaultBrowser();
    std::optional<bool> validateMenuItem(NS::MenuItem* item) override;
    // The actions of the pages' buttons and menu items and of the rows' buttons.
    NS::ActionHandler actionHandler(const QString& action) override;
    // Whether the current network may be assigned to this profile (the button and the menu item).
    bool canAddNetworkTriggerForCurrentNetwork() const;

    // --- pages (for the rules window and tests) --------------------------------------------------------------
    NS::Ref<QVStackView> stackView() const { return m_stack; }
    NS::Ref<NS::View> disabledPage() const { return m_disabledPage; }
    NS::Ref<NS::View> noNetworksPage() const { return m_noNetworksPage; }
    NS::Ref<NS::View> networksPage() const { return m_networksPage; }
    NS::Ref<NS::View> mapPage() const { return m_mapPage; }
    NS::Ref<FWCNetworkTriggerTableView> tableView() const { return m_table; }
    NS::Ref<NS::ScrollView> scrollView() const { return m_scroll; }
    NS::Ref<NS::TextField> informationField() const { return m_info; }
    NS::Ref<NS::Button> assignButton() const { return m_assign; }
    NS::Ref<NS::Button> listAssignButton() const { return m_listAssign; }
    NS::Ref<NS::TextField> mapNameField() const { return m_mapName; }
    NS::Ref<NS::MenuItem> locationItem() const { return m_locationItem; }
    // The map page: the map of the inspected network, the way back to the list and the gear menu (network
    // details, known networks, the location item).
    NS::Ref<FWCNetworkTriggerMapViewController> mapViewController() const { return m_mapController; }
    NS::Ref<NS::Button> backButton() const { return m_back; }
    NS::Ref<NS::PopUpButton> gearButton() const { return m_gear; }
    NS::Ref<NS::Menu> gearMenu() const;
    NS::Popover* popover() const { return m_popover; }
    // The size of the list page for n networks.
    NS::Size sizeForNetworkTriggerCount(qsizetype n) const;
    // A page's size as laid out (the list page's for four rows).
    NS::Size pageSize(const NS::Ref<NS::View>& page) const;
    // The popover's content size (the view's frame size before the popover is known).
    NS::Size contentSize() const;

    // --- popover delegate ----------------------------------------------------------------------------------
    std::optional<bool> popoverShouldClose(NS::Popover* popover) override;
    void popoverWillShow(const NS::Notification& note) override;
    void popoverDidShow(const NS::Notification& note) override;
    void popoverDidClose(const NS::Notification& note) override;
    void observeValueForKeyPath(const QString& keyPath, NS::Object* object, const QVariantMap& change,
                                void* context) override;

    // --- the map page's status popover ----------------------------------------------------------------------
    void didClosePopover(FWCNetworkTriggerMapViewController* controller, NS::Popover* popover) override;

    // --- table ---------------------------------------------------------------------------------------------
    std::optional<long> numberOfRowsInTableView(NS::TableView* table) override;
    std::optional<QVariant> objectValueForTableColumn(NS::TableView* table, NS::TableColumn* column, long row) override;
    std::optional<bool> setObjectValue(NS::TableView* table, const QVariant& value, NS::TableColumn* column, long row) override;
    void willDisplayCell(NS::TableView* table, NS::Cell* cell, NS::TableColumn* column, long row) override;
    std::optional<bool> writeRowsWithIndexes(NS::TableView* table, const NS::IndexSet& rows, NS::Pasteboard* pasteboard) override;
    std::optional<bool> didProcessKeyDownEvent(FWCNetworkTriggerTableView* table, const NS::Ref<NS::Event>& event) override;

private:
    void buildPages();
    void buildMapPage();
    void updateStackViewRootView();
    void updateViewSizeForView(const NS::Ref<NS::View>& page);
    void updateViewSizeForNetworkTriggerCount(qsizetype n);
    void setContentSize(NS::Size size);
    // The list takes the keyboard (the Delete key forgets its selected network).
    void giveTableTheKeyboard();
    void setNetworkTriggers(const Triggers& triggers);
    void updateAssignButton();
    bool additionInProgress() const { return m_target.size() > m_triggers.size(); }
    static bool switchingEnabled();
    NS::Ref<FWCNetworkTrigger> selectedTrigger() const;
    std::weak_ptr<FWCProfilePopoverViewController> weakSelf();
    void fallBackToNoNetworksPage();

    std::weak_ptr<FWCProfilePopoverViewControllerDelegate> m_delegate;
    NS::Popover* m_popover = nullptr;
    NS::Ref<FWCProfile> m_profile;
    Triggers m_triggers;
    Triggers m_target; // the list as it will be once additions are shown (identity, no duplicates)
    NS::Ref<FWCNetworkTrigger> m_toHighlight, m_inspected, m_current;
    bool m_canAdd = false;
    bool m_observing = false;

    NS::Ref<QVStackView> m_stack;
    NS::Ref<NS::View> m_disabledPage, m_noNetworksPage, m_networksPage, m_mapPage;
    NS::Size m_disabledSize, m_noNetworksSize, m_networksSize, m_mapSize;
    NS::Ref<FWCNetworkTriggerTableView> m_table;
    NS::Ref<NS::ScrollView> m_scroll;
    NS::Ref<NS::TextField> m_info, m_mapName;
    NS::Ref<NS::Button> m_assign, m_listAssign, m_back;
    NS::Ref<NS::MenuItem> m_locationItem;
    NS::Ref<NS::PopUpButton> m_gear;
    NS::Ref<FWCNetworkTriggerMapViewController> m_mapController;
};

// The type of a drag of network triggers: a property list of their model-object identifiers.
inline const QString FWCProfilePopoverNetworkTriggerPasteboardType = QStringLiteral("FWCNetworkTriggerPasteboardType");
