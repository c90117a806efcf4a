#include "FWSUAppDelegate.h"

#include "QVSULog.h"

#include "foundation/NotificationCenter.h"
#include "foundation/UserDefaults.h"
#include "foundation/Values.h"

FWSUAppDelegate::FWSUAppDelegate(NS::Ref<QVSUUpdateManager> manager, FWSUAppHooks hooks, const QUrl& feedURL,
                                 const QUrl& websiteURL)
    : m_manager(std::move(manager)), m_hooks(std::move(hooks))
{
    auto& center = NS::NotificationCenter::defaultCenter();
    center.addObserver(this, QVSUUpdateManagerDidFinishNotification, m_manager.get(), [this](const NS::Notification&) {
        if (m_hooks.terminate)
            m_hooks.terminate();
    });
    center.addObserver(this, QVSUUpdateManagerWillShowWindowNotification, m_manager.get(), [this](const NS::Notification&) {
        if (m_hooks.becomeRegularApplication)
            m_hooks.becomeRegularApplication();
        if (m_hooks.activate)
            m_hooks.activate();
    });
    auto defaults = NS::UserDefaults::standardUserDefaults();
    m_lastCheck = defaults->objectForKey(QVSU::LastCheckKey);
    center.addObserver(this, NS::UserDefaultsDidChangeNotification, defaults.get(), [this](const NS::Notification&) {
        defaultsDidChange();
    });
    m_manager->setFeedURL(feedURL);
    m_manager->setWebsiteURL(websiteURL);
    m_manager->setCheckingInteractivelyChangedHandler([this] {
        if (m_hooks.postDistributedNotification)
            m_hooks.postDistributedNotification(FWSoftwareUpdateCheckingForUpdateDidChangeNotification,
                                                {{QStringLiteral("checkingForUpdate"), m_manager->isCheckingForUpdateInteractively()}});
    });
}

FWSUAppDelegate::~FWSUAppDelegate()
{
    NS::NotificationCenter::defaultCenter().removeObserver(this);
    m_manager->setCheckingInteractivelyChangedHandler(nullptr);
    if (m_launchTimer)
        m_launchTimer->invalidate();
}

void FWSUAppDelegate::defaultsDidChange()
{
    auto defaults = NS::UserDefaults::standardUserDefaults();
    QVariant lastCheck = defaults->objectForKey(QVSU::LastCheckKey);
    if (NS::isEqualValue(lastCheck, m_lastCheck))
        return;
    m_lastCheck = lastCheck;
    defaults->synchronize();
    if (m_hooks.postDistributedNotification)
        m_hooks.postDistributedNotification(FWSoftwareUpdateLastCheckDateDidChangeNotification, {});
}

void FWSUAppDelegate::applicationDidFinishLaunching(bool openedByAPerson)
{
    if (openedByAPerson && !m_didPerformUpdateCheck) {
        m_didPerformUpdateCheck = true;
        checkManually();
        return;
    }
    m_launchTimer = NS::Timer::scheduledTimer(3.0, false, [this](NS::Timer&) {
        m_launchTimer.reset();
        if (!m_didPerformUpdateCheck)
            checkAutomatically();
    });
}

bool FWSUAppDelegate::handleURL(const QString& url)
{
    if (!url.startsWith(FWSoftwareUpdateURLScheme))
        return false;
    const QString command = url.mid(FWSoftwareUpdateURLScheme.size());
    if (command == QLatin1String("check-manually")) {
        m_didPerformUpdateCheck = true;
        checkManually();
        return true;
    }
    if (command == QLatin1String("check-automatically")) {
        m_didPerformUpdateCheck = true;
        checkAutomatically();
        return true;
    }
    return false;
}

void FWSUAppDelegate::checkManually()
{
    if (m_hooks.activate)
        m_hooks.activate();
    m_manager->checkForUpdate();
}

void FWSUAppDelegate::checkAutomatically() { m_manager->checkForUpdateInBackgroundIfNecessary(); }
