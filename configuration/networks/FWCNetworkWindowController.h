#pragma once
// The networks window: the document's network triggers, searched by name, profile and interface type, in a
// list (with each network's profile-switching behaviour and the map of the selected one) or together on an
// interactive map. The two tabs share one array controller: its filter is the search, its selection the
// list's selection.
//
// The window is usable only while automatic profile switching is on: otherwise the list is empty and
// covered, the map cannot be reached (the view switch and Command-2 do nothing) and the search is empty and
// disabled. The header (title, view switch, search) stands at the top of the content; sheets hang below it.

#include "FWCNetworkTriggerSearch.h"
#include "FWCNetworksListViewController.h"
#include "FWCNetworksMapViewController.h"
#include "FWCProfileArrayController.h"
#include "FWCRulesWindowCommands.h"

#include "QVTokenSearchField.h"
#include "QVWideWindowHeader.h"

#include "appkit/ArrayController.h"
#include "appkit/SegmentedControl.h"
#include "appkit/TabView.h"
#include "appkit/TextField.h"
#include "appkit/Window.h"
#include "appkit/WindowController.h"

class FWCNetworkWindow;

// The window asks its delegate first about key equivalents (nullopt: "does not answer").
class FWCNetworkWindowDelegate {
public:
    virtual ~FWCNetworkWindowDelegate() = default;
    virtual std::optional<bool> windowPerformKeyEquivalent(FWCNetworkWindow* window, const NS::Ref<NS::Event>& event)
    {
        (void)window, (void)event;
        return std::nullopt;
    }
};

class FWCNetworkWindow : public NS::Window {
    NS_OBJECT(FWCNetworkWindow, NS::Window)
public:
    using NS::Window::Window;
    bool performKeyEquivalent(const NS::Ref<NS::Event>& event) override;
};

class FWCNetworkWindowController : public NS::WindowController,
                                   public FWCNetworksWindowCommands,
                                   public FWCNetworkWindowDelegate {
    NS_OBJECT(FWCNetworkWindowController, NS::WindowController)
public:
    FWCNetworkWindowController();
    ~FWCNetworkWindowController() override;

    void focusListOnNetworkTrigger(const NS::Ref<FWCNetworkTrigger>& trigger) override;
    void focusMapOnNetworkTrigger(const NS::Ref<FWCNetworkTrigger>& trigger);

    QList<NS::Ref<FWCNetworkTrigger>> selectedNetworkTriggers() const;
    void setSelectedNetworkTriggers(const QList<NS::Ref<FWCNetworkTrigger>>& triggers);
    // All triggers of the document while automatic profile switching is on; empty (nil) while it is off.
    QList<NS::Ref<FWCNetworkTrigger>> networkTriggerArray() const { return m_networkTriggerArray; }
    void setNetworkTriggerArray(const QList<NS::Ref<FWCNetworkTrigger>>& triggers);

    // Actions.
    void performInsertSearchToken(const NS::ObjectRef& sender);
    void performSearch(const NS::ObjectRef& sender);
    void performSwitchView(const NS::ObjectRef& sender);
    void deleteSelected(const NS::ObjectRef& sender); // "delete:"
    std::optional<bool> validateUserInterfaceItem(NS::ValidatedUserInterfaceItem* item) override;
    NS::ActionHandler actionHandler(const QString& action) override;

    std::optional<bool> windowPerformKeyEquivalent(FWCNetworkWindow* window, const NS::Ref<NS::Event>& event) override;
    std::optional<NS::Rect> willPositionSheet(NS::Window* window, NS::Window* sheet, NS::Rect proposed) override;

    void setDocument(const NS::Ref<NS::Document>& document) override;
    // The window is titled for what it shows, not for the document.
    QString windowTitleForDocumentDisplayName(const QString& displayName) override;
    void loadWindow() override;
    void windowDidLoad() override;
    void observeValueForKeyPath(const QString& keyPath, NS::Object* object, const QVariantMap& change, void* context) override;

    // The parts (after the window loaded).
    NS::Ref<QVWideWindowHeader> windowHeader() const { return m_windowHeader; }
    NS::Ref<QVTokenSearchField> searchField() const { return m_searchField; }
    NS::Ref<NS::SegmentedControl> viewSegment() const { return m_viewSegment; }
    NS::Ref<NS::TabView> contentTabView() const { return m_contentTabView; }
    NS::Ref<NS::ArrayController> networkTriggerArrayController() const { return m_arrayController; }
    NS::Ref<FWCProfileSwitchingBehaviorArrayController> profileSwitchingBehaviorArrayController() const { return m_behaviorController; }
    NS::Ref<FWCNetworksListViewController> networksListViewController() const { return m_listController; }
    NS::Ref<FWCNetworksMapViewController> networksMapViewController() const { return m_mapController; }
    bool isShowingMap() const;

private:
    void applyWindowStyle();
    void setupSearchTokenField();
    void updateForAutomaticProfileSwitchingEnabledState();
    void updateNetworkTriggerData();
    void updateNetworkTriggerIndicatorForCurrentNetworkSignature();
    void modelObjectContextDidChange(const NS::Notification& note);
    void updateLargeMapView();
    void makeInitialNetworkTriggerSelection();
    void switchToViewController(const NS::Ref<NS::ViewController>& controller);
    void willPopUpProfileActionPopUp(NS::PopUpButtonCell* cell);
    bool automaticProfileSwitchingEnabled() const;
    void observeDocument(const NS::Ref<NS::Document>& document, bool on);

    NS::Ref<QVWideWindowHeader> m_windowHeader;
    NS::Ref<QVTokenSearchField> m_searchField;
    NS::Ref<NS::TextField> m_windowTitle;
    NS::Ref<NS::SegmentedControl> m_viewSegment;
    NS::Ref<FWCNetworksListViewController> m_listController;
    NS::Ref<FWCNetworksMapViewController> m_mapController;
    NS::Ref<NS::ArrayController> m_arrayController;
    NS::Ref<FWCProfileSwitchingBehaviorArrayController> m_behaviorController;
    QList<NS::Ref<FWCNetworkTrigger>> m_networkTriggerArray;
    NS::Ref<NS::TabView> m_contentTabView;
    FWCNetworkTriggerSearch m_search;
    bool m_shouldUpdateMapViewOnceShown = false;
    bool m_observingDefaults = false;
    std::weak_ptr<NS::Document> m_observedDocument; // the document whose current network is observed
};
