#pragma once
// The window of a connections document, live or snapshot: the own title bar, a tool bar (inspector, view
// settings, traffic graph, token search field), the connection list and below it the container of the
// traffic graph. The controller restores the view parameters stored in the document's model when the model
// is set and keeps them up to date: list options and search, line count and width, the graph's visibility,
// the live window's position per display and whether it floats. The window's height follows the list's
// lines; a live resize snaps to whole lines. The live window can appear in hover mode, shown while the
// mouse rests on the agent's status item.
//
// The list comes from FWMConnectionsListHost (the program installs the connections view and its controller);
// while the graph is shown a traffic view controller feeds it from the list's selection, and the inspector,
// made on first use, describes that selection beside the window.

#include "FWMConnectionsListHost.h"
#include "FWMEventDelegationWindow.h"
#include "FWMInspectorHost.h"
#include "FWMHoverMode.h"
#include "FWMViewSettingsMenuModel.h"

#include "appkit/WindowController.h"

#include <QUrl>
#include <memory>

class FWMAnimatableWindow;
class FWMConnectionInspectorController;
class FWMDataModel;
class FWMLabelPopoverViewController;
class FWMTitlebarView;
class FWMTrafficView;
class FWMTrafficViewController;
class QVTokenSearchField;
namespace NS {
class Button;
class Menu;
class MenuItem;
class Popover;
class Screen;
class TextField;
class Timer;
} // namespace NS

class FWMConnectionsWindowController : public NS::WindowController,
                                       public FWMInspectorHost,
                                       public FWMEventDelegationWindowDelegate {
    NS_OBJECT(FWMConnectionsWindowController, NS::WindowController)
public:
    FWMConnectionsWindowController();
    ~FWMConnectionsWindowController() override;

    void loadWindow() override;
    NS::Ref<NS::Window> window() override { return NS::WindowController::window(); }
    const NS::Ref<FWMDataModel>& dataModel() const { return m_dataModel; }
    // Set once; a second model raises NSInternalInconsistencyException.
    void setDataModel(const NS::Ref<FWMDataModel>& model);
    void setDocumentURL(const QUrl& url);
    // The window title and the title bar's short title from the document.
    void synchronizeTitles();

    // --- parts ---
    // The tool bar under the title bar: the buttons and the search field on a background that moves the window.
    const NS::Ref<NS::View>& toolbar() const { return m_toolbar; }
    FWMConnectionsListHost& list() const { return *m_list; }
    const NS::Ref<FWMTitlebarView>& titlebar() const { return m_titlebar; }
    const NS::Ref<QVTokenSearchField>& searchField() const { return m_searchField; }
    const NS::Ref<NS::Menu>& viewSettingsMenu() const { return m_viewSettingsMenu; }
    const NS::Ref<NS::MenuItem>& makeSnapshotMenuItem() const { return m_makeSnapshotMenuItem; }
    const NS::Ref<NS::MenuItem>& saveSnapshotMenuItem() const { return m_saveSnapshotMenuItem; }
    const NS::Ref<NS::View>& trafficViewContainer() const { return m_trafficViewContainer; }
    const NS::Ref<NS::TextField>& emptyListLabel() const { return m_emptyListLabel; }
    const NS::Ref<FWMTrafficView>& trafficView() const { return m_trafficView; }
    // Feeds the graph from the list's selection while the graph is shown.
    const NS::Ref<FWMTrafficViewController>& trafficViewController() const { return m_trafficViewController; }
    const NS::Ref<NS::Button>& toggleTrafficViewButton() const { return m_toggleTrafficViewButton; }
    const NS::Ref<NS::Button>& menuButton() const { return m_menuButton; }
    const NS::Ref<NS::View>& horizontalLine() const { return m_horizontalLine; }
    int maxLineCount() const { return m_maxLineCount; }
    bool isFloating() const { return m_floating; }
    void setFloating(bool on);

    // --- actions ---
    void toggleTrafficViewVisible(const NS::ObjectRef& sender);
    void searchFieldAction(const NS::ObjectRef& sender) override;
    void searchFieldMenuAction(const NS::ObjectRef& item);
    void appendSearchFieldTokenWithValue(const QString& token) override;
    void menuButtonAction(const NS::ObjectRef& item);
    void makeSnapshotAction(const NS::ObjectRef& sender);
    // The search field takes the keyboard with its whole text selected.
    void activateAndSelectTextInSearchField(const NS::ObjectRef& sender);
    // Opens the configuration app at its monitor preferences pane.
    void preferencesAction(const NS::ObjectRef& sender);
    void openSnapshotAction(const NS::ObjectRef& sender);
    // The inspector of the list's selection, made on first use; toggling closes a visible one.
    void showInspector(const NS::ObjectRef& sender);
    void toggleInspector(const NS::ObjectRef& sender);
    // A visible inspector goes just below this window.
    void showInspectorIfAlreadyVisible();
    const NS::Ref<FWMConnectionInspectorController>& inspectorController() const { return m_inspector; }
    NS::ActionHandler actionHandler(const QString& action) override;

    // --- geometry ---
    void lineCountDidChange();
    // Shows what hides the lines while the list shows none (the empty list's text); hides it otherwise.
    void updateEmptyListLabel();
    void tileViewsAndWindow(bool animate, bool resizeTopOfWindow);
    void windowWillStartLiveResize();
    std::optional<NS::Size> windowWillResize(NS::Window* window, NS::Size proposed) override;
    void windowDidResize(const NS::Notification&) override;
    void windowDidEndLiveResize();
    void windowDidMove(const NS::Notification&) override;
    // The window reached another screen: its place there is saved.
    void windowDidChangeScreen(const NS::Notification&);
    void windowWillClose(const NS::Notification&) override;
    void saveWindowPosition();
    NS::Ref<NS::Screen> screenForPositioningWindow() const;
    void positionWindowOnScreen(const NS::Ref<NS::Screen>& screen);

    // The snapshot's creation date in a transient popover below `view`; nothing while one shows.
    void showSnapshotPopoverAndAttachToView(const NS::Ref<NS::View>& view);
    const NS::Ref<NS::Popover>& popover() const { return m_popover; }
    const NS::Ref<FWMLabelPopoverViewController>& snapshotCreationPopoverViewController() const { return m_popoverController; }
    void windowDidBecomeKey(const NS::Notification&) override;
    void windowWillBeginSheet(const NS::Notification&) override;
    void windowDidEndSheet(const NS::Notification&) override;
    std::optional<NS::Rect> willPositionSheet(NS::Window* window, NS::Window* sheet, NS::Rect proposed) override;
    void windowDidResignKey(const NS::Notification&) override;
    void observeValueForKeyPath(const QString& keyPath, NS::Object* object, const QVariantMap& change, void* context) override;

    // --- hover mode ---
    void beginHoverModeOnScreen(const NS::Ref<NS::Screen>& screen, bool closeWindowAtEnd);
    void endHoverMode();
    void mouseEntered(const NS::Ref<NS::Event>& event) override;
    void mouseExited(const NS::Ref<NS::Event>& event) override;
    // An explicit show: in hover mode the window then stays when the mouse leaves it.
    void showWindow(const NS::ObjectRef& sender);
    void noteExplicitShow() { m_hover->showWindow(); }
    // A click in the window: the user takes it over (never handled here).
    bool processMouseDown(const NS::Ref<NS::Event>& event) override;
    // Command and a section's number: the inspector (made on first use) opens that section and shows.
    bool processKeyDown(const NS::Ref<NS::Event>& event) override;
    void modifiedFlagChanged(const NS::Ref<NS::Event>&) override {}
    const FWMHoverMode& hoverMode() const { return *m_hover; }

private:
    void buildWindow();
    FWMAnimatableWindow& animatableWindow();
    // The window's content inside its drawn frame.
    NS::Ref<NS::View> bodyView();
    void buildViewSettingsMenu();
    NS::Ref<NS::Menu> makeSearchTokensMenu();
    void sizeListForLineCount(int maxLines);
    void setListHeightKeepingTop(double height);
    // Moves the graph's container directly below the list, at once or sliding over `duration` seconds.
    void placeContainerBelowList(double duration = 0);
    double containerYBelowList() const;
    // How much the window grows (negative: shrinks) for the container below the list.
    double tilingHeightIncrease() const;
    void applyMenuModel(const FWMViewSettingsMenuModel& model);
    void updateMenuCheckMarks();
    FWMParsedSearch parsedSearch() const;
    void scheduleSaveWindowPosition();
    void updateToolBarImages();
    FWMConnectionInspectorController& inspector();
    void placeInspector();
    void saveInspectorPosition();
    void closeInspector();

    NS::Ref<FWMDataModel> m_dataModel;
    std::shared_ptr<FWMConnectionsListHost> m_list;
    NS::Ref<FWMTitlebarView> m_titlebar;
    NS::Ref<NS::Button> m_infoButton, m_menuButton, m_toggleTrafficViewButton;
    NS::Ref<QVTokenSearchField> m_searchField;
    NS::Ref<NS::View> m_toolbar, m_horizontalLine, m_trafficViewContainer;
    NS::Ref<NS::TextField> m_emptyListLabel; // over the list while it shows no line
    NS::Ref<FWMTrafficView> m_trafficView;
    NS::Ref<FWMTrafficViewController> m_trafficViewController;
    NS::Ref<FWMConnectionInspectorController> m_inspector;
    NS::Ref<NS::Menu> m_viewSettingsMenu;
    NS::Ref<NS::MenuItem> m_makeSnapshotMenuItem, m_saveSnapshotMenuItem;
    int m_maxLineCount = 10;
    NS::Size m_listSizeWhenResizeStarts;
    NS::Rect m_windowFrameWhenResizeStarts;
    bool m_inLiveResize = false;
    bool m_floating = false;
    bool m_usesFadeAnimations = false;
    std::unique_ptr<FWMHoverMode> m_hover;
    NS::Ref<NS::Screen> m_hoverScreen;
    bool m_trackingAreaInstalled = false;
    NS::Ref<NS::Timer> m_positionSaveTimer;
    bool m_tilePending = false;
    bool m_observesPrivacy = false;
    NS::Ref<NS::Popover> m_popover;
    NS::Ref<FWMLabelPopoverViewController> m_popoverController;
};
