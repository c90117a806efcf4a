#include "FWNetworkMonitorAppDelegate.h"

#include "FWMAllocationStatistics.h"

#include "FWMDataModel.h"
#include "FWMDataSource.h"
#include "FWMStatusItemController.h"
#include "FWMTrafficDump.h"

#include "FWCommandArgumentCodec.h"
#include "FWDaemonProxy.h"
#include "FWKextClient.h"
#include "FWSharedNotificationNames.h"
#include "FWUserDefaults.h"
#include "QVHotKeyCenter.h"
#include "QVLocalizedString.h"

#include "appkit/Application.h"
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
    NS::Log("%@ version %d started.", info.value(QStringLiteral("CFBundleName")).toString(),
            info.value(QStringLiteral("CFBundleVersion")).toInt());
    m_monitorIsEnabled = shared(FWMonitorEnabled);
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

void FWNetworkMonitorAppDelegate::terminateIfPossible()
{
    m_monitorIsEnabled = shared(FWMonitorEnabled);
    if (m_monitorIsEnabled)
        return;
    if (m_environment.documents.hasOpenDocuments && m_environment.documents.hasOpenDocuments())
        return;
    if (!FWMTrafficDump::activeTrafficDumps().empty())
        return;
    NS::UserDefaults::standardUserDefaults()->synchronize();
    if (m_environment.terminate)
        m_environment.terminate();
}

void FWNetworkMonitorAppDelegate::scheduleTerminationCheck()
{
    NS::Weak<FWNetworkMonitorAppDelegate> weak = std::static_pointer_cast<FWNetworkMonitorAppDelegate>(self());
    auto timer = NS::Timer::timer(kTerminationCheckDelay, false, [weak](NS::Timer&) {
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
    const auto text = [](const char* key) { return QVLocalizedStringFromTable(QString::fromLatin1(key), QStringLiteral("MainMenu")); };
    auto applicationMenu = NS::make<NS::Menu>(appName);
    m_printMemoryStatisticsMenuItem =
        NS::make<NS::MenuItem>(text("Print Memory Statistics"), QStringLiteral("printMemoryStatistics:"), QString());
    m_printMemoryStatisticsMenuItem->setTarget(self());
    applicationMenu->addItem(m_printMemoryStatisticsMenuItem);
    applicationMenu->addItem(NS::MenuItem::separatorItem());
    applicationMenu->addItem(
        NS::make<NS::MenuItem>(text("Quit %@").replace(QStringLiteral("%@"), appName), QStringLiteral("terminate:"), QStringLiteral("q")));
    auto mainMenu = NS::make<NS::Menu>(QStringLiteral("Main Menu"));
    auto applicationItem = NS::make<NS::MenuItem>(appName, QString(), QString());
    applicationItem->setSubmenu(applicationMenu);
    mainMenu->addItem(applicationItem);
    return mainMenu;
}

NS::ActionHandler FWNetworkMonitorAppDelegate::actionHandler(const QString& action)
{
    if (action == u"printMemoryStatistics:")
        return NS::bindAction(this, &FWNetworkMonitorAppDelegate::printMemoryStatistics);
    return NS::ActionTarget::actionHandler(action);
}
