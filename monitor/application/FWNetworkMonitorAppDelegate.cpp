#include "FWNetworkMonitorAppDelegate.h"

#include "FWMAllocationStatistics.h"

#include "FWMDataModel.h"
#include "FWMDataSource.h"
#include "FWMStatusItemController.h"
#include "FWMTrafficDump.h"

#include "FWCommandArgumentCodec.h"
#include "FWALaunchers.h"
#include "FWDaemonProxy.h"
#include "FWKextClient.h"
#include "FWMiscFoundationFunctions.h"
#include "FWSharedNotificationNames.h"
#include "FWUserDefaults.h"
#include "QVHotKeyCenter.h"
#include "QVLocalizedString.h"

#include "appkit/Alert.h"
#include "appkit/Application.h"
#include "appkit/KeyCodes.h"
#include "appkit/Menu.h"
#include "appkit/MenuItem.h"
#include "foundation/Bundle.h"
#include "foundation/Log.h"
#include "foundation/NotificationCenter.h"
#include "foundation/RunLoop.h"
#include "foundation/Timer.h"
#include "foundation/UserDefaults.h"

NS_DEFINE_CLASS(FWNetworkMonitorAppDelegate, 0)

namespace {

const QString kURLScheme = QStringLiteral("x-ferrowall-monitor:");
const QString kRPCPrefix = QStringLiteral("rpc?arg=");

} // namespace

FWNetworkMonitorAppDelegate::Environment FWNetworkMonitorAppDelegate::defaultEnvironment()
{
    Environment e;
    e.sharedBool = [](const QString& key) { return FWUserDefaults::sharedInstance()->boolForKey(key); };
    e.logoutSavesState = []() -> std::optional<bool> {
        const QVariantMap domain =
            NS::UserDefaults::standardUserDefaults()->persistentDomainForName(QStringLiteral("com.apple.loginwindow"));
        const auto it = domain.find(QStringLiteral("TALLogoutSavesState"));
        if (it == domain.end())
            return std::nullopt;
        return it->toBool();
    };
    e.terminate = [] { NS::Application::sharedApplication()->terminate(nullptr); };
    e.hide = [] { NS::Application::sharedApplication()->hide(nullptr); };
    e.unhideAndActivate = [] {
        auto app = NS::Application::sharedApplication();
        app->unhide(nullptr);
        app->activateIgnoringOtherApps(true);
    };
    e.isActive = [] { return NS::Application::sharedApplication()->isActive(); };
    e.makeStatusItemController = [](FWNetworkMonitorAppDelegate* delegate) {
        FWMStatusItemController::Environment feed = FWMStatusItemController::defaultEnvironment();
        NS::Weak<FWNetworkMonitorAppDelegate> weak =
            std::static_pointer_cast<FWNetworkMonitorAppDelegate>(delegate->self());
        feed.showLiveViewDocument = [weak] {
            if (auto me = weak.lock(); me && me->m_environment.documents.openLiveViewDocument)
                me->m_environment.documents.openLiveViewDocument(true);
        };
        feed.beginLiveViewDocumentHoverOnScreen = [weak](const NS::Ref<NS::Screen>& screen) {
            if (auto me = weak.lock())
                me->beginLiveViewDocumentHoverOnScreen(screen);
        };
        feed.endLiveViewDocumentHover = [weak] {
            if (auto me = weak.lock())
                me->endLiveViewDocumentHover();
        };
        return NS::make<FWMStatusItemController>(std::move(feed));
    };
    e.tellWhyTheMonitorIsOff = &FWNetworkMonitorAppDelegate::tellWhyTheMonitorIsOff;
    e.registerHotKey = [](FWNetworkMonitorAppDelegate* delegate) {
        QVHotKeyCenter::defaultCenter()->registerManagedHotKeyWithIdentifier(
            FWMActivationHotKeyIdentifier, FWMonitorHotKey, FWMonitorHotKeyEnabled, FWUserDefaults::sharedInstance(),
            delegate->self());
    };
    return e;
}

FWNetworkMonitorAppDelegate::FWNetworkMonitorAppDelegate(Environment environment)
    : m_environment(std::move(environment))
{
}

FWNetworkMonitorAppDelegate::~FWNetworkMonitorAppDelegate()
{
    if (m_observing) {
        FWUserDefaults::sharedInstance()->removeObserver(this, FWMonitorEnabled);
        NS::NotificationCenter::defaultCenter().removeObserver(this);
    }
    m_statusItemController.reset();
}

void FWNetworkMonitorAppDelegate::applicationWillFinishLaunching()
{
    // The live data source opened the daemon session already; this answers the same session.
    FWDaemonProxy();
    // Commands from the agent and the configuration app are sealed with the session secret.
    const QByteArray secret = FWSessionSecret();
    if (!secret.isEmpty())
        FWSetCommandArgumentSecret(secret.constData(), size_t(secret.size()));
    const auto bundle = NS::Bundle::mainBundle();
    const QVariantMap info = bundle ? bundle->infoDictionary() : QVariantMap();
    // "3.7.1 (4722)", as every other program of the product writes its version.
    NS::Log("%@ version %@ started.", info.value(QStringLiteral("CFBundleName")).toString(), FWBundleVersionDescription(info));
    m_monitorIsEnabled = shared(FWMonitorEnabled);
    m_wasEnabled = m_monitorIsEnabled;
}

void FWNetworkMonitorAppDelegate::applicationDidFinishLaunching()
{
    if (m_environment.makeStatusItemController) {
        m_statusItemController = m_environment.makeStatusItemController(this);
        if (m_statusItemController)
            m_statusItemController->init();
    }
    if (m_environment.registerHotKey)
        m_environment.registerHotKey(this);
    FWUserDefaults::sharedInstance()->addObserver(this, FWMonitorEnabled);
    NS::NotificationCenter::defaultCenter().addObserver(this, FWMTrafficDumpActiveDumpsArrayChangedNotification,
                                                        nullptr, [this](const NS::Notification&) { terminateIfPossible(); });
    m_observing = true;
    scheduleTerminationCheck();
}

bool FWNetworkMonitorAppDelegate::applicationShouldOpenUntitledFile()
{
    if (!m_monitorIsEnabled)
        return false;
    if (!NS::UserDefaults::standardUserDefaults()->boolForKey(kLiveConnectionsWindowIsOpen))
        return false;
    if (m_environment.logoutSavesState)
        if (const std::optional<bool> saves = m_environment.logoutSavesState())
            return *saves;
    NS::Log("NOTICE: key TALLogoutSavesState dosn't exist in domain com.apple.loginwindow");
    return true;
}

bool FWNetworkMonitorAppDelegate::applicationShouldHandleReopen()
{
    if (m_environment.documents.openLiveViewDocument)
        m_environment.documents.openLiveViewDocument(true);
    if (m_environment.unhideAndActivate)
        m_environment.unhideAndActivate();
    return false;
}

void FWNetworkMonitorAppDelegate::applicationWillTerminate()
{
    NS::UserDefaults::standardUserDefaults()->synchronize();
}

void FWNetworkMonitorAppDelegate::observeValueForKeyPath(const QString& keyPath, NS::Object* object,
                                                         const QVariantMap&, void*)
{
    if (keyPath != FWMonitorEnabled || object != FWUserDefaults::sharedInstance().get())
        return;
    m_monitorIsEnabled = shared(FWMonitorEnabled);
    m_wasEnabled = m_wasEnabled || m_monitorIsEnabled;
    if (FWMDataSource* source = FWMDataSource::sharedInstanceIfAny())
        source->setIsEnabled(m_monitorIsEnabled);
    const FWMDocumentsInterface& documents = m_environment.documents;
    if (m_monitorIsEnabled) {
        if (documents.openLiveViewDocument)
            documents.openLiveViewDocument(true);
        return;
    }
    if (documents.closeLiveViewDocument)
        documents.closeLiveViewDocument();
    FWMDataModel::flushLiveDataModel();
    terminateIfPossible();
}

void FWNetworkMonitorAppDelegate::liveViewDocumentDidChange()
{
    if (!m_monitorIsEnabled)
        return;
    const bool exists = m_environment.documents.liveViewDocumentExists && m_environment.documents.liveViewDocumentExists();
    NS::UserDefaults::standardUserDefaults()->setBool(exists, kLiveConnectionsWindowIsOpen);
}

void FWNetworkMonitorAppDelegate::hotKeyDown(QVHotKey* hotKey)
{
    if (!hotKey || hotKey->identifier() != FWMActivationHotKeyIdentifier)
        return;
    const FWMDocumentsInterface& documents = m_environment.documents;
    const bool exists = documents.liveViewDocumentExists && documents.liveViewDocumentExists();
    const bool active = m_environment.isActive && m_environment.isActive();
    if (exists && active && documents.liveViewDocumentIsKey && documents.liveViewDocumentIsKey()) {
        if (documents.closeLiveViewDocument)
            documents.closeLiveViewDocument();
        if (m_environment.hide)
            m_environment.hide();
        return;
    }
    if (documents.openLiveViewDocument)
        documents.openLiveViewDocument(true);
    if (documents.showInspectorIfAlreadyVisible)
        documents.showInspectorIfAlreadyVisible();
    if (m_environment.unhideAndActivate)
        m_environment.unhideAndActivate();
}

void FWNetworkMonitorAppDelegate::beginLiveViewDocumentHoverOnScreen(const NS::Ref<NS::Screen>& screen)
{
    if (!shared(QStringLiteral("MonitorAutoShowOnMouseHover")))
        return;
    const FWMDocumentsInterface& documents = m_environment.documents;
    const bool wasVisible = documents.liveViewWindowIsVisible && documents.liveViewWindowIsVisible();
    const bool closeAtEnd = shared(QStringLiteral("MonitorAutoHideAfterHover")) && !wasVisible;
    if (documents.openLiveViewDocument)
        documents.openLiveViewDocument(false);
    if (documents.beginHoverMode)
        documents.beginHoverMode(screen, closeAtEnd);
}

void FWNetworkMonitorAppDelegate::endLiveViewDocumentHover()
{
    if (shared(QStringLiteral("MonitorAutoHideAfterHover")) && m_environment.documents.endHoverMode)
        m_environment.documents.endHoverMode();
}

void FWNetworkMonitorAppDelegate::getURL(const QString& url)
{
    m_receivedCommand = true;
    if (url.startsWith(kURLScheme)) {
        const QString rest = url.mid(kURLScheme.size());
        if (rest.startsWith(kRPCPrefix)) {
            const QVariantMap command =
                FWDecodeCommandArgument(rest.mid(kRPCPrefix.size()), kURLCommandWindowSeconds).toMap();
            if (command.value(QStringLiteral("Command")).toString() == QLatin1String("ShowOpenDialog")
                && m_environment.documents.openDocument)
                m_environment.documents.openDocument();
        }
    }
    // Started for a command alone, the monitor quits again once nothing keeps it.
    scheduleTerminationCheck();
}

void FWNetworkMonitorAppDelegate::launchedWithoutCommand()
{
    if (shared(FWMonitorEnabled)) {
        applicationShouldHandleReopen();
        return;
    }
    scheduleTerminationCheck(0);
}

void FWNetworkMonitorAppDelegate::terminateIfPossible()
{
    m_monitorIsEnabled = shared(FWMonitorEnabled);
    m_wasEnabled = m_wasEnabled || m_monitorIsEnabled;
    if (m_monitorIsEnabled)
        return;
    if (m_environment.documents.hasOpenDocuments && m_environment.documents.hasOpenDocuments())
        return;
    if (!FWMTrafficDump::activeTrafficDumps().empty())
        return;
    if (!m_wasEnabled && !m_receivedCommand && !m_toldWhyOff && m_environment.tellWhyTheMonitorIsOff) {
        m_toldWhyOff = true;
        if (m_environment.tellWhyTheMonitorIsOff()) {
            scheduleTerminationCheck(kWaitForSwitchDelay);
            return;
        }
    }
    NS::UserDefaults::standardUserDefaults()->synchronize();
    if (m_environment.terminate)
        m_environment.terminate();
}

bool FWNetworkMonitorAppDelegate::tellWhyTheMonitorIsOff()
{
    auto alert = NS::make<NS::Alert>();
    alert->setAlertStyle(NS::AlertStyle::Informational);
    alert->setMessageText(QVLocalizedString(QStringLiteral("Ferrowall Network Monitor is turned off")));
    // clang-format off
    alert->setInformativeText(QVLocalizedString(QStringLiteral("The monitor runs only while “Enable Network Monitor” is on in the Monitor pane of Ferrowall's preferences. Turn it on there and the monitor's window opens.")));
    // clang-format on
    alert->addButtonWithTitle(QVLocalizedString(QStringLiteral("Open Preferences…")));
    alert->addButtonWithTitle(QVLocalizedString(QStringLiteral("Quit")));
    if (alert->runModal() != NS::ModalResponseCode::AlertFirstButton)
        return false;
    FWOpenMonitorPreferences();
    return true;
}

void FWNetworkMonitorAppDelegate::scheduleTerminationCheck(double delay)
{
    NS::Weak<FWNetworkMonitorAppDelegate> weak = std::static_pointer_cast<FWNetworkMonitorAppDelegate>(self());
    auto timer = NS::Timer::timer(delay, false, [weak](NS::Timer&) {
        if (auto me = weak.lock())
            me->terminateIfPossible();
    });
    NS::RunLoop::main()->addTimer(timer, NS::DefaultRunLoopMode);
}

void FWNetworkMonitorAppDelegate::printMemoryStatistics(const NS::ObjectRef&)
{
    FWMPrintAllocationStatistics();
}

NS::Ref<NS::Menu> FWNetworkMonitorAppDelegate::makeMainMenu()
{
    const auto bundle = NS::Bundle::mainBundle();
    QString appName = bundle ? bundle->objectForInfoDictionaryKey(QStringLiteral("CFBundleName")).toString() : QString();
    if (appName.isEmpty())
        appName = QStringLiteral("Ferrowall Network Monitor");
    const auto text = [](const char* key) { return QVLocalizedStringFromTable(QString::fromUtf8(key), QStringLiteral("MainMenu")); };
    const NS::ObjectRef me = self();
    // One row per item: title key, action, key equivalent (Ctrl with it; an upper-case letter adds Shift),
    // whether the delegate itself is the target (else the key window's responder chain: the list, the
    // window's controller). An empty title makes a separator.
    struct Row {
        const char* title;
        const char* action;
        QString key;
        bool delegateTarget = false;
    };
    auto makeMenu = [&](const QString& title, std::initializer_list<Row> rows) {
        auto menu = NS::make<NS::Menu>(title);
        for (const Row& row : rows) {
            if (!*row.title) {
                menu->addItem(NS::MenuItem::separatorItem());
                continue;
            }
            auto item = menu->addItemWithTitle(text(row.title), QString::fromLatin1(row.action), row.key);
            if (row.key == QChar(NS::BackspaceCharacter))
                item->setKeyEquivalentModifierMask(0); // the key alone, as the list takes it
            if (row.delegateTarget)
                item->setTarget(me);
        }
        return menu;
    };
    auto applicationMenu = makeMenu(appName, {
        {"Preferences…", "preferencesAction:", QStringLiteral(","), true},
        {"", "", {}},
        {"Print Memory Statistics", "printMemoryStatistics:", {}, true},
        {"", "", {}},
    });
    m_printMemoryStatisticsMenuItem = applicationMenu->itemArray()[2];
    applicationMenu->addItem(
        NS::make<NS::MenuItem>(text("Quit %@").replace(QStringLiteral("%@"), appName), QStringLiteral("terminate:"), QStringLiteral("q")));
    auto fileMenu = makeMenu(text("File"), {
        {"Show Network Monitor", "showLiveViewDocument:", {}, true},
        {"Open Snapshot…", "openDocument:", QStringLiteral("o"), true},
        {"Make Snapshot", "makeSnapshotAction:", {}},
        {"Save Snapshot…", "saveDocumentAs:", QStringLiteral("s")},
        {"", "", {}},
        {"Close", "performClose:", QStringLiteral("w")},
    });
    auto editMenu = makeMenu(text("Edit"), {
        {"Copy", "copy:", QStringLiteral("c")},
        {"Delete", "delete:", QString(QChar(NS::BackspaceCharacter))},
        {"Select All", "selectAll:", QStringLiteral("a")},
        {"Deselect All", "deselectAll:", QStringLiteral("A")},
        {"", "", {}},
        {"Find", "activateAndSelectTextInSearchField:", QStringLiteral("f")},
    });
    auto viewMenu = makeMenu(text("View"), {
        {"Show or Hide Inspector", "toggleInspector:", QStringLiteral("i")},
        {"Show or Hide Traffic Graph", "toggleTrafficViewVisible:", QStringLiteral("g")},
    });
    auto mainMenu = NS::make<NS::Menu>(QStringLiteral("Main Menu"));
    for (const auto& submenu : {applicationMenu, fileMenu, editMenu, viewMenu}) {
        auto item = NS::make<NS::MenuItem>(submenu->title(), QString(), QString());
        item->setSubmenu(submenu);
        mainMenu->addItem(item);
    }
    return mainMenu;
}

void FWNetworkMonitorAppDelegate::preferencesAction(const NS::ObjectRef&)
{
    FWOpenMonitorPreferences();
}

NS::ActionHandler FWNetworkMonitorAppDelegate::actionHandler(const QString& action)
{
    if (action == u"printMemoryStatistics:")
        return NS::bindAction(this, &FWNetworkMonitorAppDelegate::printMemoryStatistics);
    if (action == u"preferencesAction:")
        return NS::bindAction(this, &FWNetworkMonitorAppDelegate::preferencesAction);
    if (action == u"openDocument:" && m_environment.documents.openDocument)
        return [this](const NS::ObjectRef&) { m_environment.documents.openDocument(); };
    if (action == u"showLiveViewDocument:" && m_environment.documents.openLiveViewDocument)
        return [this](const NS::ObjectRef&) { applicationShouldHandleReopen(); };
    return NS::ActionTarget::actionHandler(action);
}
