#include "FWAStatusItemController.h"

#include "FWARightIconMenuItemView.h"
#include "FWAArtwork.h"

#include "FWAStatusItemImages.h"
#include "FWALaunchers.h"
#include "FWASoftwareUpdate.h"
#include "FWTrafficMeter.h"

#include "FWDaemonProxy.h"
#include "FWKextClient.h"
#include "FWSharedNotificationNames.h"
#include "FWUserDefaults.h"
#include "QVKeyboardShortcut.h"
#include "QVLocalizedString.h"
#include "QVNotificationCenter.h"

#include "appkit/Event.h"
#include "appkit/Image.h"
#include "appkit/Menu.h"
#include "appkit/MenuItem.h"
#include "appkit/StatusBar.h"
#include "appkit/StatusItem.h"
#include "distributedobjects/Connection.h"
#include "foundation/Exception.h"
#include "foundation/Format.h"
#include "foundation/Log.h"
#include "foundation/NotificationCenter.h"
#include "foundation/RunLoop.h"

#include <QCollator>
#include <algorithm>
#include <QHash>
#include <cmath>
#include <unistd.h>

NS_DEFINE_CLASS(FWAStatusItemController, 0)

namespace {

constexpr double E5Minus1 = 147.4131591025766;
constexpr double E3Minus1 = 19.085536923187668;

double g_blockedFlashDuration = FWAStatusItemController::BlockedFlashDuration;

const QStringList& observedKeys()
{
    static const QStringList keys{FWMonitorEnabled,       FWNetworkFilterStatus,     FWShowInactivityWarning,
                                  FWShowSilentModeInStatusItem, FWShowStatusItem,   FWSilentModeEnabled,
                                  FWSilentModeAction,     FWUseColorTrafficMeters,   FWShowNumericalDataRatesInStatusItem,
                                  FWShowNetworkActivityInMenubar, FWAllowProfileSwitching};
    return keys;
}

void logLine(const QString& text) { NS::Log("%s: %@", "3.7.1 (4722)", text); }

NS::Ref<FWUserDefaults> defaults() { return FWUserDefaults::sharedInstance(); }

QString formattedBytes(double value)
{
    return FWFormatValueWithUnitPrefix(false, QStringLiteral("Bytes"), QStringLiteral("B"), value);
}

bool sameDate(const std::optional<NS::Date>& a, const std::optional<NS::Date>& b)
{
    return a.has_value() == b.has_value() && (!a || *a == *b);
}

// The vended root object: passes the calls on to the controller without keeping it alive (the connection
// retains its root object, and the controller owns the connection).
class FWAStatusItemControlService : public NS::Object, public FWStatusItemControlling {
    NS_OBJECT(FWAStatusItemControlService, NS::Object)
public:
    FWAStatusItemControlService() = default;
    explicit FWAStatusItemControlService(std::weak_ptr<FWAStatusItemController> controller)
        : m_controller(std::move(controller))
    {
    }
    void setTrafficDumpInfo(QVariant info) override
    {
        if (auto c = m_controller.lock())
            c->setTrafficDumpInfo(std::move(info));
    }
    void setTrafficRates(QVariant rates, QVariant dates) override
    {
        if (auto c = m_controller.lock())
            c->setTrafficRates(std::move(rates), std::move(dates));
    }
    void setTrafficRatesForNumericalDisplay(QVariant rates) override
    {
        if (auto c = m_controller.lock())
            c->setTrafficRatesForNumericalDisplay(std::move(rates));
    }
    void setLastBlockedDate(QVariant date) override
    {
        if (auto c = m_controller.lock())
            c->setLastBlockedDate(std::move(date));
    }

private:
    std::weak_ptr<FWAStatusItemController> m_controller;
};

} // namespace

NS_DEFINE_CLASS(FWAStatusItemControlService, 0)

FWAStatusItemController::FWAStatusItemController(Environment environment) : m_environment(std::move(environment))
{
    if (!m_environment.session)
        m_environment.session = [] { return FWDaemonProxy(); };
    if (!m_environment.connectionError)
        m_environment.connectionError = [] { return FWDaemonConnectionError(); };
    if (!m_environment.postNotification) {
        m_environment.postNotification = [](const QString& name, const QVariantMap& userInfo) {
            QVNotificationCenter::defaultCenter()->postNotificationName(name, userInfo, false);
        };
    }
    if (!m_environment.perform) {
        m_environment.perform = [](Command command) {
            switch (command) {
            case Command::OpenGeneralPreferences:
                FWOpenGeneralPreferences();
                break;
            case Command::ShowMonitorOpenDialog:
                FWShowMonitorOpenDialog();
                break;
            case Command::OpenRulesInConfiguration:
                FWOpenRulesInConfiguration();
                break;
            case Command::OpenConfigurationPreferences:
                FWOpenConfigurationPreferences();
                break;
            case Command::CheckForSoftwareUpdate:
                FWASoftwareUpdate::checkForUpdate();
                break;
            }
        };
    }
    if (!m_environment.modifierFlags)
        m_environment.modifierFlags = [] { return NS::Event::modifierFlagsNow(); };
    if (!m_environment.statusBar)
        m_environment.statusBar = NS::StatusBar::systemStatusBar();
}

FWAStatusItemController::~FWAStatusItemController()
{
    if (m_animationTimer)
        m_animationTimer->invalidate();
    if (m_observing) {
        const auto d = defaults();
        for (const QString& key : observedKeys())
            d->removeObserver(this, key);
        QVNotificationCenter::defaultCenter()->removeObserver(this, FWActiveProfileDidChangeNotification);
        QVNotificationCenter::defaultCenter()->removeObserver(this, FWModelObjectsDidChangeNotification);
        NS::NotificationCenter::defaultCenter().removeObserver(this);
    }
    if (m_statusItemView) {
        m_statusItemView->setDelegate(nullptr);
        m_statusItemView->setStatusItem(nullptr);
    }
    if (m_statusItem)
        m_environment.statusBar->removeStatusItem(m_statusItem);
    if (m_publicDOConnection)
        m_publicDOConnection->invalidate();
}

NS::Ref<FWAStatusItemController> FWAStatusItemController::makeForAgent()
{
    Environment environment;
    environment.userID = quint32(::getuid());
    const quint32 seed = FWConnectionNameSeed();
    if (seed != 0xFFFFFFFE)
        environment.connectionNameSeed = seed;
    environment.observeAppearance = true;
    auto controller = NS::make<FWAStatusItemController>(std::move(environment));
    controller->init();
    return controller;
}

NS::Ref<NS::MenuItem> FWAStatusItemController::addItem(const NS::Ref<NS::Menu>& menu, const QString& titleKey,
                                                       const QString& action)
{
    auto item = NS::make<NS::MenuItem>(titleKey.isEmpty() ? QString() : QVLocalizedString(titleKey), action, QString());
    if (!action.isEmpty())
        item->setTarget(self());
    menu->addItem(item);
    return item;
}

void FWAStatusItemController::init()
{
    FWARegisterArtwork();
    // 1. Menus.
    m_statusItemMenu = NS::make<NS::Menu>();
    m_silentModeSubMenu = NS::make<NS::Menu>(QVLocalizedString(QStringLiteral("_silentModeMenuTitle")));
    m_profilesSubMenu = NS::make<NS::Menu>(QVLocalizedString(QStringLiteral("_profilesMenuTitle")));
    m_profilesSubMenu->setAutoenablesItems(false);
    m_noProfileMenuItem = NS::make<NS::MenuItem>(QVLocalizedString(QStringLiteral("_profilesMenuNoProfileTitle")),
                                                 QStringLiteral("_switchProfile:"), QString());
    m_noProfileMenuItem->setTarget(self());
    // 2. Layout.
    _addMenuItemsToMenu();
    m_trafficDumpMenuItems.clear();
    // 3. The daemon's notifications.
    m_observing = true;
    QVNotificationCenter::defaultCenter()->addObserver(
        this, [this](const NS::Notification& n) { _activeProfileDidChange(n); }, FWActiveProfileDidChangeNotification);
    QVNotificationCenter::defaultCenter()->addObserver(
        this, [this](const NS::Notification& n) { _modelObjectsDidChange(n); }, FWModelObjectsDidChangeNotification);
    // 4. The view and the item.
    m_statusItemView = NS::make<FWAStatusItemView>(
        NS::makeRect(0, 0, 28, m_environment.statusBar->thickness()));
    m_statusItemView->setDelegate(this);
    if (m_environment.observeAppearance)
        m_statusItemView->startObservingAppearanceChanges();
    _setStatusItemVisible(true);
    // 5. Power-off.
    NS::NotificationCenter::defaultCenter().addObserver(this, FWAWorkspaceWillPowerOffNotification, nullptr,
                                                        [this](const NS::Notification&) { _workspaceWillPowerOff(); });
    // 6. Preferences.
    const auto d = defaults();
    for (const QString& key : observedKeys())
        d->addObserver(this, key, 0, nullptr);
    // 7. The service.
    if (m_environment.connectionNameSeed) {
        const QString name = FWStatusItemControlServiceName(*m_environment.connectionNameSeed, m_environment.userID);
        auto connection = NS::Connection::serviceConnection(NS::make<FWAStatusItemControlService>(
            std::static_pointer_cast<FWAStatusItemController>(self())));
        connection->addRequestMode(NS::ModalPanelRunLoopMode);
        connection->addRequestMode(NS::EventTrackingRunLoopMode);
        QString error;
        if (connection->registerName(name, &error))
            m_publicDOConnection = connection;
        else
            logLine(NS::format("Could not register the status item service %@: %@", name, error));
    }
    // 8.
    _updateIcon();
}

QString FWAStatusItemController::registeredServiceName() const
{
    return m_publicDOConnection ? m_publicDOConnection->registeredName() : QString();
}

void FWAStatusItemController::_addMenuItemsToMenu()
{
    const auto& menu = m_statusItemMenu;
    m_currentStatusMenuItem = addItem(menu, QString(), QString());
    m_currentStatusMenuItem->setEnabled(false);
    m_currentStatusMenuItem->setHidden(true);
    m_softwareUpdateMenuItem = addItem(menu, QStringLiteral("_softwareUpdateMenuItem"), QStringLiteral("_checkForSoftwareUpdate:"));
    m_softwareUpdateMenuItem->setHidden(true);
    m_trafficDumpsSeparator = NS::MenuItem::separatorItem();
    m_trafficDumpsSeparator->setHidden(true);
    menu->addItem(m_trafficDumpsSeparator);
    menu->addItem(NS::MenuItem::separatorItem()); // below the captures
    m_showNetworkMonitorMenuItem = addItem(menu, QStringLiteral("_showMonitorMenuItem"), QStringLiteral("_showNetworkMonitor:"));
    addItem(menu, QStringLiteral("_openMonitorSnapshotMenuItem"), QStringLiteral("_openSnapshot:"));
    menu->addItem(NS::MenuItem::separatorItem());
    m_silentModeMenuItem = addItem(menu, QStringLiteral("_silentModeMenuTitle"), QString());
    m_silentModeMenuItem->setSubmenu(m_silentModeSubMenu);
    m_profileMenuItem = addItem(menu, QStringLiteral("_profilesMenuTitle"), QString());
    m_profileMenuItem->setSubmenu(m_profilesSubMenu);
    m_filterOffSeparator = NS::MenuItem::separatorItem();
    menu->addItem(m_filterOffSeparator);
    m_networkFilterOffIndicatorItem = addItem(menu, QString(), QString());
    m_networkFilterOffIndicatorItem->setEnabled(false);
    m_networkFilterOffIndicatorItem->setHidden(true);
    m_enableOrDisableFilterMenuItem = addItem(menu, QString(), QStringLiteral("_enableOrDisableFilter:"));
    m_varaibleMenuItemsSeperator = NS::MenuItem::separatorItem();
    menu->addItem(m_varaibleMenuItemsSeperator);
    addItem(menu, QStringLiteral("_openFWConfiguration"), QStringLiteral("_openFWC:"));
    addItem(menu, QStringLiteral("_openFWPreferences"), QStringLiteral("_openPreferences:"));

    m_silentModeInactiveItem =
        addItem(m_silentModeSubMenu, QStringLiteral("_silentModeOffMenuItemTitle"), QStringLiteral("_switchSilentMode:"));
    m_silentModeSubMenu->addItem(NS::MenuItem::separatorItem());
    m_silentModeActiveAllowItem =
        addItem(m_silentModeSubMenu, QStringLiteral("_silentModeAllowMenuItemTitle"), QStringLiteral("_switchSilentMode:"));
    m_silentModeActiveAllowItem->setImage(FWAStatusItemImageNamed(QStringLiteral("AllowAction")));
    m_silentModeActiveDenyItem =
        addItem(m_silentModeSubMenu, QStringLiteral("_silentModeDenyMenuItemTitle"), QStringLiteral("_switchSilentMode:"));
    m_silentModeActiveDenyItem->setImage(FWAStatusItemImageNamed(QStringLiteral("DenyAction")));
    _updateSilentModeMenu();
    _updateProfilesMenu();
}

NS::ActionHandler FWAStatusItemController::actionHandler(const QString& action)
{
    using C = FWAStatusItemController;
    static const QHash<QString, void (C::*)(const NS::ObjectRef&)> actions{
        {QStringLiteral("_checkForSoftwareUpdate:"), &C::_checkForSoftwareUpdate},
        {QStringLiteral("_stopTrafficDump:"), &C::_stopTrafficDump},
        {QStringLiteral("_enableOrDisableFilter:"), &C::_enableOrDisableFilter},
        {QStringLiteral("_switchSilentMode:"), &C::_switchSilentMode},
        {QStringLiteral("_switchProfile:"), &C::_switchProfile},
        {QStringLiteral("_showNetworkMonitor:"), &C::_showNetworkMonitor},
        {QStringLiteral("_openSnapshot:"), &C::_openSnapshot},
        {QStringLiteral("_openFWC:"), &C::_openFWC},
        {QStringLiteral("_openPreferences:"), &C::_openPreferences},
    };
    if (const auto found = actions.find(action); found != actions.end())
        return NS::bindAction(this, found.value());
    return NS::Responder::actionHandler(action);
}

std::optional<bool> FWAStatusItemController::validateUserInterfaceItem(NS::ValidatedUserInterfaceItem* item)
{
    if (item && item->action() == u"_enableOrDisableFilter:" && m_haveNoDaemonConnection)
        return false;
    return true;
}

// --- commands -------------------------------------------------------------------------------------------------

void FWAStatusItemController::perform(Command command)
{
    if (m_environment.perform)
        m_environment.perform(command);
}

bool FWAStatusItemController::preferencesEditingAllowed() const
{
    return defaults()->boolForKey(FWAllowPreferencesEditing);
}

void FWAStatusItemController::_checkForSoftwareUpdate(const NS::ObjectRef&) { perform(Command::CheckForSoftwareUpdate); }
void FWAStatusItemController::_openSnapshot(const NS::ObjectRef&) { perform(Command::ShowMonitorOpenDialog); }
void FWAStatusItemController::_openFWC(const NS::ObjectRef&) { perform(Command::OpenRulesInConfiguration); }
void FWAStatusItemController::_openPreferences(const NS::ObjectRef&) { perform(Command::OpenConfigurationPreferences); }

void FWAStatusItemController::_showNetworkMonitor(const NS::ObjectRef&)
{
    m_environment.postNotification(FWStatusItemOrderFrontNetworkMonitorNotification, {});
}

void FWAStatusItemController::_stopTrafficDump(const NS::ObjectRef& sender)
{
    const auto item = std::dynamic_pointer_cast<NS::MenuItem>(sender);
    if (!item)
        return;
    m_environment.postNotification(FWStatusItemStopTrafficDumpNetworkMonitorNotification, item->representedObject().toMap());
}

void FWAStatusItemController::_enableOrDisableFilter(const NS::ObjectRef&)
{
    if (!preferencesEditingAllowed()) {
        perform(Command::OpenGeneralPreferences);
        return;
    }
    const auto d = defaults();
    d->setBool(!d->boolForKey(FWNetworkFilterStatus), FWNetworkFilterStatus);
}

void FWAStatusItemController::_switchSilentMode(const NS::ObjectRef& sender)
{
    const auto item = std::dynamic_pointer_cast<NS::MenuItem>(sender);
    if (!item)
        return;
    const auto d = defaults();
    if (item == m_silentModeActiveAllowItem || item == m_silentModeActiveDenyItem) {
        if (!preferencesEditingAllowed()) {
            perform(Command::OpenGeneralPreferences);
            return;
        }
        if (!d->boolForKey(FWSilentModeEnabled))
            d->setBool(true, FWSilentModeEnabled);
        d->setValueForKey(QVariant(quint32(item == m_silentModeActiveAllowItem ? 1 : 2)), FWSilentModeAction);
    } else if (item == m_silentModeInactiveItem) {
        if (!preferencesEditingAllowed()) {
            perform(Command::OpenGeneralPreferences);
            return;
        }
        d->setBool(false, FWSilentModeEnabled);
    }
}

void FWAStatusItemController::_switchProfile(const NS::ObjectRef& sender)
{
    const auto item = std::dynamic_pointer_cast<NS::MenuItem>(sender);
    if (!item)
        return;
    const auto session = m_environment.session();
    if (item == m_noProfileMenuItem) {
        if (session)
            session->activateProfile(nullptr);
        return;
    }
    const auto profile = NS::unwrap<FWProfile>(item->representedObject());
    if (!profile || !session)
        return;
    session->activateProfile(profile);
    const auto chosen = profile->modelObjectID();
    for (const auto& other : m_profilesSubMenu->itemArray()) {
        const auto otherProfile = NS::unwrap<FWProfile>(other->representedObject());
        const bool match = otherProfile && chosen && otherProfile->modelObjectID() &&
                           otherProfile->modelObjectID()->isEqual(chosen.get());
        other->setState(match ? NS::ControlStateValueOn : NS::ControlStateValueOff);
    }
}

// --- notifications -----------------------------------------------------------------------------------------

void FWAStatusItemController::_activeProfileDidChange(const NS::Notification& notification)
{
    const auto profile = NS::unwrap<FWProfile>(notification.userInfo().value(FWActiveProfileKey));
    if (!profile)
        return;
    const auto identifier = profile->modelObjectID();
    bool matched = false;
    for (const auto& item : m_profilesSubMenu->itemArray()) {
        const auto itemProfile = NS::unwrap<FWProfile>(item->representedObject());
        if (!itemProfile)
            continue;
        const bool match = identifier && itemProfile->modelObjectID() && itemProfile->modelObjectID()->isEqual(identifier.get());
        item->setState(match ? NS::ControlStateValueOn : NS::ControlStateValueOff);
        matched = matched || match;
    }
    m_noProfileMenuItem->setState(matched ? NS::ControlStateValueOff : NS::ControlStateValueOn);
}

void FWAStatusItemController::_modelObjectsDidChange(const NS::Notification&)
{
    // Inserted, deleted and renamed profiles: the submenu is built again from the daemon's list, which has
    // all three changes in it.
    _updateProfilesMenu();
}

void FWAStatusItemController::_workspaceWillPowerOff()
{
    m_shutdownInProgress = true;
    _updateIcon();
}

void FWAStatusItemController::observeValueForKeyPath(const QString&, NS::Object*, const QVariantMap&, void*)
{
    _updateIcon();
    if (m_menuIsShown)
        _updateMenu();
}

// --- refreshers ----------------------------------------------------------------------------------------------

double FWAStatusItemController::blockedFlashDuration() { return g_blockedFlashDuration; }

void FWAStatusItemController::_updateSilentModeMenu()
{
    const auto d = defaults();
    const bool enabled = d->boolForKey(FWSilentModeEnabled);
    const qint64 action = d->integerForKey(FWSilentModeAction);
    m_silentModeInactiveItem->setState(enabled ? NS::ControlStateValueOff : NS::ControlStateValueOn);
    m_silentModeActiveAllowItem->setState(enabled && action == 1 ? NS::ControlStateValueOn : NS::ControlStateValueOff);
    m_silentModeActiveDenyItem->setState(enabled && action == 2 ? NS::ControlStateValueOn : NS::ControlStateValueOff);
    g_blockedFlashDuration = enabled ? SilentModeBlockedFlashDuration : BlockedFlashDuration;
}

void FWAStatusItemController::addProfileItem(const NS::Ref<FWProfile>& profile, bool allowSwitching,
                                             const NS::Ref<FWProfile>& active)
{
    auto item = NS::make<NS::MenuItem>(profile->name(), QStringLiteral("_switchProfile:"), QString());
    item->setTarget(self());
    item->setRepresentedObject(NS::wrap(profile));
    const auto identifier = profile->modelObjectID();
    const bool isActive = active && identifier && active->modelObjectID() && identifier->isEqual(active->modelObjectID().get());
    item->setState(isActive ? NS::ControlStateValueOn : NS::ControlStateValueOff);
    item->setEnabled(allowSwitching);
    m_profilesSubMenu->addItem(item);
    if (identifier)
        m_profileMapTable.emplace_back(identifier, item);
}

void FWAStatusItemController::_updateProfilesMenu()
{
    m_profilesSubMenu->removeAllItems();
    m_profileMapTable.clear();
    const auto session = m_environment.session();
    std::vector<NS::Ref<FWProfile>> profiles;
    NS::Ref<FWProfile> active;
    try {
        if (session) {
            for (const QVariant& value : session->modelObjectsOfClassNamed(QStringLiteral("FWProfile"), 0)) {
                if (auto profile = NS::unwrap<FWProfile>(value))
                    profiles.push_back(profile);
            }
            if (!profiles.empty())
                active = session->activeProfile();
        }
    } catch (const NS::Exception& exception) {
        logLine(NS::format("The profiles could not be read: %@", exception.reason()));
        profiles.clear();
    }
    if (profiles.empty()) {
        m_profileMenuItem->setHidden(true);
        return;
    }
    m_profileMenuItem->setHidden(false);
    const bool allowSwitching = defaults()->boolForKey(FWAllowProfileSwitching);
    m_noProfileMenuItem->setEnabled(allowSwitching);
    m_noProfileMenuItem->setState(active ? NS::ControlStateValueOff : NS::ControlStateValueOn);
    m_profilesSubMenu->addItem(m_noProfileMenuItem);
    m_profilesSubMenu->addItem(NS::MenuItem::separatorItem());
    QCollator collator;
    collator.setCaseSensitivity(Qt::CaseInsensitive);
    std::stable_sort(profiles.begin(), profiles.end(), [&](const NS::Ref<FWProfile>& a, const NS::Ref<FWProfile>& b) {
        return collator.compare(a->name(), b->name()) < 0;
    });
    for (const auto& profile : profiles)
        addProfileItem(profile, allowSwitching, active);
}

void FWAStatusItemController::_updateIcon()
{
    if (!m_statusItemView)
        return;
    const auto d = defaults();
    const bool showStatusItem = d->boolForKey(FWShowStatusItem);
    const bool filterOn = d->boolForKey(FWNetworkFilterStatus);
    const bool silentEnabled = d->boolForKey(FWSilentModeEnabled);
    const qint64 silentAction = d->integerForKey(FWSilentModeAction);
    const bool silentShown = showStatusItem && d->boolForKey(FWShowSilentModeInStatusItem);
    FWAStatusItemView& view = *m_statusItemView;
    view.setShowNetworkActivityInMenubar(d->boolForKey(FWMonitorEnabled) && d->boolForKey(FWShowNetworkActivityInMenubar));
    qint32 background = 0;
    if (filterOn && silentShown && silentEnabled)
        background = silentAction == 1 ? 1 : silentAction == 2 ? 2 : 0;
    view.setBackgroundType(background);
    view.setShowTrafficCaptureIndication(!m_trafficDumpInfo.isEmpty());
    view.setMonochrome(!d->boolForKey(FWUseColorTrafficMeters));
    view.setShowsNumericalTrafficRates(d->boolForKey(FWShowNumericalDataRatesInStatusItem));
    view.setHaveNoDaemonConnection(m_haveNoDaemonConnection);
    const bool filterOffIndication =
        (m_haveNoDaemonConnection || (d->boolForKey(FWShowInactivityWarning) && !filterOn)) && !m_shutdownInProgress;
    view.setShowFilterIsOffIndication(filterOffIndication);
    const bool keepForWarning = filterOffIndication || m_haveNoDaemonConnection;
    if (showStatusItem)
        view.setShowsTrafficRates(true);
    else if (keepForWarning)
        view.setShowsTrafficRates(false);
    _setStatusItemVisible(showStatusItem || keepForWarning);
}

void FWAStatusItemController::_setStatusItemVisible(bool visible)
{
    if (visible) {
        if (m_statusItem)
            return;
        m_statusItem = m_environment.statusBar->statusItemWithLength(NS::VariableStatusItemLength);
        m_statusItemView->setStatusItem(m_statusItem);
    } else if (m_statusItem) {
        m_statusItemView->setStatusItem(nullptr);
        m_environment.statusBar->removeStatusItem(m_statusItem);
        m_statusItem = nullptr;
    }
}

void FWAStatusItemController::_updateTrafficDumps()
{
    const qsizetype captures = m_trafficDumpInfo.size();
    const size_t needed = size_t(captures) * 4;
    const auto& menu = m_statusItemMenu;
    while (m_trafficDumpMenuItems.size() < needed) {
        const long at = menu->indexOfItem(m_trafficDumpsSeparator.get()) + 1 + long(m_trafficDumpMenuItems.size());
        auto stop = NS::make<NS::MenuItem>(QString(), QStringLiteral("_stopTrafficDump:"), QString());
        stop->setTarget(self());
        menu->insertItem(stop, at);
        m_trafficDumpMenuItems.push_back(stop);
        for (int line = 1; line <= 3; ++line) {
            auto detail = NS::make<NS::MenuItem>(QString(), QString(), QString());
            detail->setIndentationLevel(1);
            menu->insertItem(detail, at + line);
            m_trafficDumpMenuItems.push_back(detail);
        }
    }
    while (m_trafficDumpMenuItems.size() > needed) {
        menu->removeItem(m_trafficDumpMenuItems.back());
        m_trafficDumpMenuItems.pop_back();
    }
    const long after = menu->indexOfItem(m_trafficDumpsSeparator.get()) + 1 + long(m_trafficDumpMenuItems.size());
    if (auto separator = menu->itemAtIndex(after))
        separator->setHidden(captures == 0);
    for (qsizetype k = 0; k < captures; ++k) {
        const QVariantMap dictionary = m_trafficDumpInfo.at(k).toMap();
        const FWStatusItemTrafficDump dump = FWStatusItemReadTrafficDump(dictionary);
        const double received = double(dump.totals[0]), transmitted = double(dump.totals[1]);
        const auto& stop = m_trafficDumpMenuItems[size_t(k) * 4];
        stop->setTitle(NS::format(QVLocalizedString(QStringLiteral("_stopCaptureMenuItem %@")), dump.processName) +
                       NS::format(" - %@", formattedBytes(received + transmitted)));
        stop->setRepresentedObject(dictionary);
        stop->setHidden(false);
        for (size_t line = 1; line <= 3; ++line) {
            const auto& detail = m_trafficDumpMenuItems[size_t(k) * 4 + line];
            detail->setHidden(!m_alternateKeyPressed);
            if (!m_alternateKeyPressed)
                continue;
            QString title;
            if (line == 1)
                title = NS::format(QVLocalizedString(QStringLiteral("_receivedFormatDumpItemDetail %@")), formattedBytes(received));
            else if (line == 2)
                title = NS::format(QVLocalizedString(QStringLiteral("_transmittedFormatDumpItemDetail %@")),
                                   formattedBytes(transmitted));
            else if (dump.filePath)
                title = NS::format(QVLocalizedString(QStringLiteral("_fileFormatDumpItemDetail %@")),
                                   dump.filePath->section(QLatin1Char('/'), -1));
            else
                title = QVLocalizedString(QStringLiteral("_fileNotSetDumpItemDetail"));
            detail->setTitle(title);
        }
    }
}

void FWAStatusItemController::_updateMenu()
{
    const auto d = defaults();
    const bool monitorEnabled = d->boolForKey(FWMonitorEnabled);
    const bool filterOn = d->boolForKey(FWNetworkFilterStatus);
    const bool silentEnabled = d->boolForKey(FWSilentModeEnabled);
    const bool allowEditing = d->boolForKey(FWAllowPreferencesEditing);

    _updateProfilesMenu();
    _updateSilentModeMenu();
    m_silentModeMenuItem->setHidden(!allowEditing);
    m_enableOrDisableFilterMenuItem->setHidden(!allowEditing);
    m_varaibleMenuItemsSeperator->setHidden(m_silentModeMenuItem->isHidden() && m_profileMenuItem->isHidden() &&
                                            m_enableOrDisableFilterMenuItem->isHidden());
    m_networkFilterOffIndicatorItem->setHidden(true);
    m_filterOffSeparator->setHidden(true);
    m_networkFilterOffIndicatorItem->setView(nullptr);
    m_networkFilterOffIndicatorView.reset();

    QString status;
    bool checked = false;
    if (m_haveNoDaemonConnection) {
        const auto error = m_environment.connectionError();
        status = QVLocalizedString(error && error->code() == 7 ? QStringLiteral("_kextConnectionErrorMenuItemTitle")
                                                               : QStringLiteral("_daemonConnectionErrorMenuItemTitle"));
    } else if (filterOn && silentEnabled) {
        status = QVLocalizedString(d->integerForKey(FWSilentModeAction) == 1 ? QStringLiteral("_silentModeStatusAllowMenuItemTitle")
                                                                              : QStringLiteral("_silentModeStatusDenyMenuItemTitle"));
        checked = true;
    } else if (!filterOn) {
        // The line is its view: the state's name with the warning sign at its right.
        auto view = NS::make<detail::FWARightIconMenuItemView>(NS::makeRect(0, 0, 0, 22));
        view->setAutoresizingMask(NS::ViewWidthSizable | NS::ViewHeightSizable);
        view->setTitle(QVLocalizedString(QStringLiteral("_networkFilterOffMenuItemTitle")));
        view->setImage(FWAStatusItemImageNamed(QStringLiteral("Caution")));
        m_networkFilterOffIndicatorView = view;
        m_networkFilterOffIndicatorItem->setView(view);
        m_networkFilterOffIndicatorItem->setHidden(false);
        m_filterOffSeparator->setHidden(false);
    }
    m_currentStatusMenuItem->setTitle(status);
    m_currentStatusMenuItem->setState(checked ? NS::ControlStateValueOn : NS::ControlStateValueOff);
    m_currentStatusMenuItem->setHidden(status.isEmpty());
    m_trafficDumpsSeparator->setHidden(status.isEmpty());

    m_softwareUpdateMenuItem->setHidden(!m_haveNoDaemonConnection);

    if (d->boolForKey(FWMonitorHotKeyEnabled)) {
        const auto shortcut = QVKeyboardShortcut::shortcutWithStringRepresentation(d->objectForKey(FWMonitorHotKey).toString());
        m_showNetworkMonitorMenuItem->setKeyEquivalent(shortcut && shortcut->isValidShortcut() ? shortcut->keyEquivalent() : QString());
        m_showNetworkMonitorMenuItem->setKeyEquivalentModifierMask(shortcut && shortcut->isValidShortcut() ? shortcut->keyEquivalentModifierMask() : 0);
    } else {
        m_showNetworkMonitorMenuItem->setKeyEquivalent(QString());
        m_showNetworkMonitorMenuItem->setKeyEquivalentModifierMask(0);
    }
    m_showNetworkMonitorMenuItem->setHidden(!monitorEnabled);
    m_enableOrDisableFilterMenuItem->setTitle(
        QVLocalizedString(filterOn ? QStringLiteral("_stopFilterMenuItem") : QStringLiteral("_startFilterMenuItem")));
    _updateTrafficDumps();
}

void FWAStatusItemController::showStatusItemDueToDaemonConnectionError()
{
    m_haveNoDaemonConnection = true;
    _updateIcon();
}

void FWAStatusItemController::daemonConnectionDidReturn()
{
    m_haveNoDaemonConnection = false;
    _updateIcon();
}

// --- view delegate ----------------------------------------------------------------------------------------

void FWAStatusItemController::statusItemViewClicked(FWAStatusItemView*)
{
    m_alternateKeyPressed = (m_environment.modifierFlags() & OptionKeyMask) != 0;
    _updateMenu();
    auto keep = self();
    m_statusItemView->setHighlighted(true);
    m_menuIsShown = true;
    if (m_statusItem)
        m_statusItem->popUpStatusItemMenu(m_statusItemMenu);
    m_menuIsShown = false;
    m_statusItemView->setHighlighted(false);
}

void FWAStatusItemController::statusItemViewMouseRestsInside(FWAStatusItemView*, quint32 displayID)
{
    QVariantMap userInfo;
    if (displayID != 0)
        userInfo.insert(FWStatusItemBeginNetworkMonitorHoverDisplayID, displayID);
    m_environment.postNotification(FWStatusItemBeginNetworkMonitorHoverNotification, userInfo);
}

void FWAStatusItemController::statusItemViewMouseExited(FWAStatusItemView*)
{
    m_environment.postNotification(FWStatusItemEndNetworkMonitorHoverNotification, {});
}

// --- the service -------------------------------------------------------------------------------------------

bool FWAStatusItemController::checkServicePeer(const char* selector) const
{
    const auto connection = NS::Connection::currentRequestConnection();
    if (!connection || connection->peerUserID() == qint64(m_environment.userID))
        return true;
    logLine(NS::format("%s refused from user %lld", selector, connection->peerUserID()));
    return false;
}

void FWAStatusItemController::setTrafficDumpInfo(QVariant info)
{
    if (!checkServicePeer("setTrafficDumpInfo:"))
        return;
    QString error;
    const auto list = FWStatusItemDecodeTrafficDumpInfo(info, &error);
    if (!list) {
        logLine(NS::format("setTrafficDumpInfo: ignored: %@", error));
        return;
    }
    const bool iconChanges = list->isEmpty() != m_trafficDumpInfo.isEmpty();
    m_trafficDumpInfo = *list;
    if (iconChanges)
        _updateIcon();
    if (m_menuIsShown)
        _updateMenu();
}

void FWAStatusItemController::setTrafficRates(QVariant rates, QVariant dates)
{
    if (!checkServicePeer("setTrafficRates:forDates:"))
        return;
    QString error;
    const auto decoded = FWStatusItemDecodeTrafficRates(rates, dates, &error);
    if (!decoded) {
        logLine(NS::format("setTrafficRates:forDates: ignored: %@", error));
        return;
    }
    bool changed = false;
    for (size_t i = 0; i < 2; ++i) {
        std::optional<NS::Date> date = decoded->dates[i];
        if (sameDate(date, m_lastPacketDates[i]))
            continue;
        if (date && date->timeIntervalSinceNow() <= -TrafficFadeDuration)
            date.reset();
        m_lastPacketDates[i] = date;
        changed = true;
    }
    if (!changed)
        return;
    QVariantList dateList;
    for (const auto& date : m_lastPacketDates)
        dateList.append(date ? QVariant::fromValue(*date) : QVariant());
    m_statusItemView->setTrafficIndicatorLevels({double(decoded->levels[0]), double(decoded->levels[1])}, dateList);
    if (_redrawAnimation())
        _startTimer();
}

void FWAStatusItemController::setTrafficRatesForNumericalDisplay(QVariant rates)
{
    if (!checkServicePeer("setTrafficRatesForNumericalDisplay:"))
        return;
    const auto decoded = FWStatusItemDecodeNumericalRates(rates);
    if (decoded)
        m_statusItemView->setTrafficIndicatorLevelsForNumericalDisplay(*decoded);
}

void FWAStatusItemController::setLastBlockedDate(QVariant date)
{
    if (!checkServicePeer("setLastBlockedDate:"))
        return;
    QString error;
    const auto decoded = FWStatusItemDecodeBlockedDate(date, &error);
    if (!decoded) {
        logLine(NS::format("setLastBlockedDate: ignored: %@", error));
        return;
    }
    std::optional<NS::Date> value = *decoded;
    if (sameDate(value, m_lastBlockedDate))
        return;
    if (value && -value->timeIntervalSinceNow() >= g_blockedFlashDuration)
        value.reset();
    m_lastBlockedDate = value;
    if (_redrawAnimation())
        _startTimer();
}

double FWAStatusItemController::trafficOpacityForAge(double t)
{
    if (t >= TrafficFadeDuration)
        return 0;
    return (std::exp(5 * (1 - t / TrafficFadeDuration)) - 1) * 0.97 / E5Minus1 + 0.03;
}

double FWAStatusItemController::blockedOpacityForAge(double t, double d)
{
    if (!(t < d))
        return 0;
    return (std::exp(3 * (1 - t / d)) - 1) / E3Minus1;
}

bool FWAStatusItemController::_redrawAnimation()
{
    const NS::Date now = NS::Date::now();
    std::array<double, 2> opacity{0, 0};
    bool running = false;
    for (size_t i = 0; i < 2; ++i) {
        if (!m_lastPacketDates[i])
            continue;
        opacity[i] = trafficOpacityForAge(now.timeIntervalSinceDate(*m_lastPacketDates[i]));
        if (opacity[i] > 0)
            running = true;
        else
            m_lastPacketDates[i].reset();
    }
    m_statusItemView->setTrafficIndicatorOpacity(opacity);
    double blocked = 0;
    if (m_lastBlockedDate) {
        blocked = blockedOpacityForAge(now.timeIntervalSinceDate(*m_lastBlockedDate), g_blockedFlashDuration);
        if (blocked > 0)
            running = true;
        else
            m_lastBlockedDate.reset();
    }
    m_statusItemView->setBlockedIndicationOpacity(blocked);
    return running;
}

void FWAStatusItemController::_startTimer()
{
    if (m_animationTimer)
        return;
    std::weak_ptr<FWAStatusItemController> weak = std::static_pointer_cast<FWAStatusItemController>(self());
    m_animationTimer = NS::Timer::timer(AnimationInterval, true, [weak](NS::Timer&) {
        if (auto controller = weak.lock())
            controller->_animationTimerCallback();
    });
    NS::RunLoop::current()->addTimer(m_animationTimer, NS::RunLoopCommonModes);
}

void FWAStatusItemController::_animationTimerCallback()
{
    if (_redrawAnimation())
        return;
    if (m_animationTimer) {
        m_animationTimer->invalidate();
        m_animationTimer = nullptr;
    }
}
