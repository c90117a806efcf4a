#pragma once
// The agent's status item, its menu and the service that feeds its traffic meter.
//
// One controller per agent process, made after the daemon session is open. It keeps the item in the status
// bar while ShowStatusItem is on, and otherwise only while there is a warning to show (the filter is off
// with ShowInactivityWarning, or the daemon is unreachable). What the view shows follows the shared
// preferences and the daemon state (updateIcon); the menu is rebuilt from them each time it opens
// (updateMenu) and while it is open whenever an observed preference or the capture list changes.
//
// Menu, top to bottom: a status line (the daemon or kernel-extension error, or silent mode with its
// action), the software-update check (only without a daemon connection), the running captures (four items
// each: stop, then received, transmitted and file lines shown only when the menu was opened with Option),
// show monitor (its hot key as key equivalent), open snapshot, the silent-mode submenu, the profiles
// submenu, the filter-off line, the filter switch, open configuration, open preferences. Silent-mode and
// filter commands need AllowPreferencesEditing; without it they open the general preferences instead and
// their items are hidden. Profile items are enabled by AllowProfileSwitching.
//
// The network monitor feeds the meter through FWStatusItemControlling (FWStatusItemControlling.h), served on
// the main run loop in the default, modal-panel and event-tracking modes and only to peers of this user.
// Last-packet dates drive a 3 s fade per direction and the last blocked date a flash of 0.8 s (1.0 s while
// silent mode is on); a 0.1 s timer in the common modes runs only while something fades. A date that is
// already as old as its fade is dropped at once; the same or an equal date again changes nothing.
//
// Clicks and hovering are relayed to this user's processes (the monitor) through QVNotificationCenter.
// Main thread only.

#include "FWAStatusItemView.h"
#include "FWStatusItemControlling.h"

#include "FWDaemonProtocols.h"
#include "FWError.h"

#include "appkit/Responder.h"
#include "foundation/Date.h"
#include "foundation/Timer.h"

#include <array>
#include <functional>
#include <optional>
#include <vector>

namespace NS {
class Connection;
class Menu;
class MenuItem;
class StatusBar;
class StatusItem;
class Notification;
} // namespace NS

// Posted by the desktop session stand-in before the computer powers off.
inline const QString FWAWorkspaceWillPowerOffNotification = QStringLiteral("NSWorkspaceWillPowerOffNotification");

class FWAStatusItemController : public NS::Responder, public FWStatusItemControlling, public FWAStatusItemViewDelegate {
    NS_OBJECT(FWAStatusItemController, NS::Responder)
public:
    // The commands the menu starts in other programs.
    enum class Command {
        OpenGeneralPreferences,
        ShowMonitorOpenDialog,
        OpenRulesInConfiguration,
        OpenConfigurationPreferences,
        CheckForSoftwareUpdate,
    };
    struct Environment {
        std::function<NS::Ref<FWDaemonProtocol>()> session;        // default FWDaemonProxy
        std::function<NS::Ref<FWError>()> connectionError;         // default FWDaemonConnectionError
        // Relays a notification to this user's processes; default QVNotificationCenter, to-all-users NO.
        std::function<void(const QString& name, const QVariantMap& userInfo)> postNotification;
        std::function<void(Command)> perform;                      // default the launchers
        std::function<std::uint64_t()> modifierFlags;              // default the current event modifiers
        NS::Ref<NS::StatusBar> statusBar;                          // default the system status bar
        quint32 userID = 0;
        // Vends the service under FWStatusItemControlServiceName(seed, userID) when set.
        std::optional<quint32> connectionNameSeed;
        bool observeAppearance = false;
    };

    static constexpr double TrafficFadeDuration = 3.0;
    static constexpr double BlockedFlashDuration = 0.8;
    static constexpr double SilentModeBlockedFlashDuration = 1.0;
    static constexpr double AnimationInterval = 0.1;
    static constexpr std::uint64_t OptionKeyMask = 1u << 19;

    FWAStatusItemController() = default;
    explicit FWAStatusItemController(Environment environment);
    ~FWAStatusItemController() override;
    // The creation steps that need the object to be shared (menus with targets, observers, the service).
    void init();
    // The agent's controller, with the process's session, launchers, status bar and service.
    static NS::Ref<FWAStatusItemController> makeForAgent();

    // --- menu actions ---
    void _checkForSoftwareUpdate(const NS::ObjectRef& sender);
    void _stopTrafficDump(const NS::ObjectRef& sender);
    void _enableOrDisableFilter(const NS::ObjectRef& sender);
    void _switchSilentMode(const NS::ObjectRef& sender);
    void _switchProfile(const NS::ObjectRef& sender);
    void _showNetworkMonitor(const NS::ObjectRef& sender);
    void _openSnapshot(const NS::ObjectRef& sender);
    void _openFWC(const NS::ObjectRef& sender);
    void _openPreferences(const NS::ObjectRef& sender);
    NS::ActionHandler actionHandler(const QString& action) override;
    std::optional<bool> validateUserInterfaceItem(NS::ValidatedUserInterfaceItem* item) override;

    // --- notifications ---
    void _activeProfileDidChange(const NS::Notification& notification);
    void _modelObjectsDidChange(const NS::Notification& notification);
    void _workspaceWillPowerOff();
    void observeValueForKeyPath(const QString& keyPath, NS::Object* object, const QVariantMap& change,
                                void* context) override;

    // --- refreshers ---
    void _updateSilentModeMenu();
    void _updateProfilesMenu();
    void _updateIcon();
    void _setStatusItemVisible(bool visible);
    void _updateTrafficDumps();
    void _updateMenu();
    void showStatusItemDueToDaemonConnectionError();
    // The agent linked to the daemon again: the item shows the filter's state once more.
    void daemonConnectionDidReturn();

    // --- view delegate ---
    void statusItemViewClicked(FWAStatusItemView* view) override;
    void statusItemViewMouseRestsInside(FWAStatusItemView* view, quint32 displayID) override;
    void statusItemViewMouseExited(FWAStatusItemView* view) override;

    // --- the service (FWStatusItemControlling) and its animation ---
    void setTrafficDumpInfo(QVariant info) override;
    void setTrafficRates(QVariant rates, QVariant dates) override;
    void setTrafficRatesForNumericalDisplay(QVariant rates) override;
    void setLastBlockedDate(QVariant date) override;
    bool _redrawAnimation();
    void _animationTimerCallback();
    void _startTimer();
    bool isAnimating() const { return bool(m_animationTimer); }
    // The process-wide blocked-flash duration (0.8 s, 1.0 s while silent mode is on).
    static double blockedFlashDuration();
    // The fade of a last-packet date `age` seconds old, and of a blocked date with flash duration `d`.
    static double trafficOpacityForAge(double age);
    static double blockedOpacityForAge(double age, double duration);

    // --- state, for the program and its tests ---
    NS::Ref<NS::Menu> statusItemMenu() const { return m_statusItemMenu; }
    NS::Ref<NS::Menu> silentModeSubMenu() const { return m_silentModeSubMenu; }
    NS::Ref<NS::Menu> profilesSubMenu() const { return m_profilesSubMenu; }
    NS::Ref<FWAStatusItemView> statusItemView() const { return m_statusItemView; }
    NS::Ref<NS::StatusItem> statusItem() const { return m_statusItem; }
    NS::Ref<NS::Connection> publicDOConnection() const { return m_publicDOConnection; }
    QString registeredServiceName() const;
    const QVariantList& trafficDumpInfo() const { return m_trafficDumpInfo; }
    const std::vector<NS::Ref<NS::MenuItem>>& trafficDumpMenuItems() const { return m_trafficDumpMenuItems; }
    const std::array<std::optional<NS::Date>, 2>& lastPacketDates() const { return m_lastPacketDates; }
    std::optional<NS::Date> lastBlockedDate() const { return m_lastBlockedDate; }
    bool menuIsShown() const { return m_menuIsShown; }
    bool haveNoDaemonConnection() const { return m_haveNoDaemonConnection; }
    // Named menu items (the layout's rows), for tests.
    NS::Ref<NS::MenuItem> currentStatusMenuItem() const { return m_currentStatusMenuItem; }
    NS::Ref<NS::MenuItem> softwareUpdateMenuItem() const { return m_softwareUpdateMenuItem; }
    NS::Ref<NS::MenuItem> trafficDumpsSeparator() const { return m_trafficDumpsSeparator; }
    NS::Ref<NS::MenuItem> enableOrDisableFilterMenuItem() const { return m_enableOrDisableFilterMenuItem; }
    NS::Ref<NS::MenuItem> variableMenuItemsSeparator() const { return m_varaibleMenuItemsSeperator; }
    NS::Ref<NS::MenuItem> showNetworkMonitorMenuItem() const { return m_showNetworkMonitorMenuItem; }
    NS::Ref<NS::MenuItem> silentModeMenuItem() const { return m_silentModeMenuItem; }
    NS::Ref<NS::MenuItem> profileMenuItem() const { return m_profileMenuItem; }
    NS::Ref<NS::MenuItem> noProfileMenuItem() const { return m_noProfileMenuItem; }
    NS::Ref<NS::MenuItem> networkFilterOffIndicatorItem() const { return m_networkFilterOffIndicatorItem; }
    // The filter-off line's view while the filter is off (nil otherwise). The platform's menus show items
    // as title and image only, so the item also carries the same title and image.
    NS::Ref<NS::View> networkFilterOffIndicatorView() const { return m_networkFilterOffIndicatorView; }
    NS::Ref<NS::MenuItem> silentModeInactiveItem() const { return m_silentModeInactiveItem; }
    NS::Ref<NS::MenuItem> silentModeActiveAllowItem() const { return m_silentModeActiveAllowItem; }
    NS::Ref<NS::MenuItem> silentModeActiveDenyItem() const { return m_silentModeActiveDenyItem; }

private:
    void _addMenuItemsToMenu();
    NS::Ref<NS::MenuItem> addItem(const NS::Ref<NS::Menu>& menu, const QString& titleKey, const QString& action);
    bool preferencesEditingAllowed() const;
    bool checkServicePeer(const char* selector) const;
    void addProfileItem(const NS::Ref<FWProfile>& profile, bool allowSwitching, const NS::Ref<FWProfile>& active);
    void perform(Command command);

    Environment m_environment;
    NS::Ref<NS::Menu> m_statusItemMenu;
    NS::Ref<NS::MenuItem> m_silentModeMenuItem;
    NS::Ref<NS::Menu> m_silentModeSubMenu;
    NS::Ref<NS::MenuItem> m_silentModeInactiveItem, m_silentModeActiveAllowItem, m_silentModeActiveDenyItem;
    NS::Ref<NS::MenuItem> m_networkFilterOffIndicatorItem;
    NS::Ref<NS::View> m_networkFilterOffIndicatorView;
    NS::Ref<NS::MenuItem> m_filterOffSeparator;
    NS::Ref<NS::Menu> m_profilesSubMenu;
    NS::Ref<NS::MenuItem> m_profileMenuItem;
    NS::Ref<NS::MenuItem> m_noProfileMenuItem;
    std::vector<std::pair<NS::Ref<FWModelObjectIdentifier>, NS::Ref<NS::MenuItem>>> m_profileMapTable;
    bool m_menuIsShown = false;
    NS::Ref<NS::MenuItem> m_currentStatusMenuItem;
    NS::Ref<NS::MenuItem> m_softwareUpdateMenuItem;
    NS::Ref<NS::MenuItem> m_trafficDumpsSeparator;
    NS::Ref<NS::MenuItem> m_enableOrDisableFilterMenuItem;
    NS::Ref<NS::MenuItem> m_varaibleMenuItemsSeperator;
    NS::Ref<NS::MenuItem> m_showNetworkMonitorMenuItem;
    std::vector<NS::Ref<NS::MenuItem>> m_trafficDumpMenuItems;
    bool m_alternateKeyPressed = false;
    NS::Ref<NS::StatusItem> m_statusItem;
    NS::Ref<FWAStatusItemView> m_statusItemView;
    bool m_shutdownInProgress = false;
    bool m_haveNoDaemonConnection = false;
    QVariantList m_trafficDumpInfo;
    NS::Ref<NS::Connection> m_publicDOConnection;
    std::optional<NS::Date> m_lastBlockedDate;
    std::array<std::optional<NS::Date>, 2> m_lastPacketDates;
    NS::Ref<NS::Timer> m_animationTimer;
    bool m_observing = false;
};
