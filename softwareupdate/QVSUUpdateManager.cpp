#include "QVSUUpdateManager.h"

#include "foundation/NotificationCenter.h"
#include "foundation/RunLoop.h"

NS_DEFINE_CLASS(QVSUUpdateManager, 0)

namespace {
NS::Ref<QVSUUpdateManager>& shared()
{
    static NS::Ref<QVSUUpdateManager> manager;
    return manager;
}
} // namespace

NS::Ref<QVSUUpdateManager> QVSUUpdateManager::sharedInstance()
{
    if (!shared())
        shared() = NS::make<QVSUUpdateManager>();
    return shared();
}

void QVSUUpdateManager::setShared(const NS::Ref<QVSUUpdateManager>& manager) { shared() = manager; }

QVSUUpdateManager::QVSUUpdateManager(QVSUDriverEnvironment environment, QVSUSchedule* schedule)
    : m_environment(std::move(environment)), m_schedule(schedule ? schedule : &QVSUSchedule::schedule())
{
    // Alerts of the drivers are announced before they show.
    auto runAlert = m_environment.runAlert;
    m_environment.runAlert = [this, runAlert](const QVSUAlert& alert, std::function<void(int)> done) {
        postWillShowWindowNotification({{QStringLiteral("alert"), alert.messageText}});
        if (runAlert)
            runAlert(alert, std::move(done));
    };
    auto makeWindow = m_environment.makeWindow;
    if (makeWindow) {
        m_environment.makeWindow = [this, makeWindow](const NS::Ref<QVSUUpdate>& update, QVSUDriver* driver) {
            postWillShowWindowNotification({{QStringLiteral("window"), true}});
            return makeWindow(update, driver);
        };
    }
    m_scheduleObserver = m_schedule->addNextCheckDateObserver([this] { reschedule(); });
    reschedule();
}

QVSUUpdateManager::~QVSUUpdateManager()
{
    m_schedule->removeNextCheckDateObserver(m_scheduleObserver);
    if (m_timer)
        m_timer->invalidate();
    if (m_driver)
        m_driver->setDelegate(nullptr);
}

void QVSUUpdateManager::reschedule()
{
    if (m_schedule->nextCheckDate() && !m_timer) {
        m_timer = NS::Timer::scheduledTimer(QVSUSchedule::internalCheckInterval(), true,
                                            [this](NS::Timer&) { checkForUpdateInBackgroundIfNecessary(); });
    } else if (!m_schedule->nextCheckDate() && m_timer) {
        m_timer->invalidate();
        m_timer.reset();
    }
}

QVSUDriver* QVSUUpdateManager::driver()
{
    if (!m_driver)
        setDriver(std::make_unique<QVSUDriver>(m_feedURL, m_environment));
    return m_driver.get();
}

void QVSUUpdateManager::setDriver(std::unique_ptr<QVSUDriver> driver)
{
    if (m_driver) {
        m_driver->setDelegate(nullptr);
        m_driver->setPropertiesChangedHandler(nullptr);
        // The old driver may be the caller (its termination): it goes after the current call returns.
        std::shared_ptr<QVSUDriver> retired(m_driver.release());
        NS::RunLoop::main()->perform({NS::RunLoopCommonModes}, [retired] {});
    }
    m_driver = std::move(driver);
    if (m_driver) {
        m_driver->setCanSkipPreReleaseVersions(m_canSkipPreReleaseVersions);
        m_driver->setWebsiteURL(m_websiteURL);
        m_driver->setDelegate(this);
        m_driver->setPropertiesChangedHandler([this] { refetchDriverProperties(); });
    }
    refetchDriverProperties();
}

void QVSUUpdateManager::refetchDriverProperties()
{
    bool checking = m_driver && m_driver->isCheckingForUpdate();
    bool interactively = checking && m_driver->isRunningInteractively();
    if (checking == m_isCheckingForUpdate && interactively == m_isCheckingForUpdateInteractively)
        return;
    const bool interactivelyChanged = interactively != m_isCheckingForUpdateInteractively;
    m_isCheckingForUpdate = checking;
    m_isCheckingForUpdateInteractively = interactively;
    if (interactivelyChanged && m_checkingChanged)
        m_checkingChanged();
}

void QVSUUpdateManager::setCanSkipPreReleaseVersions(bool value)
{
    m_canSkipPreReleaseVersions = value;
    if (m_driver)
        m_driver->setCanSkipPreReleaseVersions(value);
}

void QVSUUpdateManager::checkForUpdate() { driver()->checkForUpdateInteractively(true); }

void QVSUUpdateManager::checkForUpdateInBackgroundIfNecessary()
{
    if (m_driver)
        return;
    auto next = m_schedule->nextCheckDate();
    if (next && *next < NS::Date::now())
        driver()->checkForUpdateInteractively(false);
    else
        postUpdateManagerDidFinishNotification();
}

void QVSUUpdateManager::driverDidTerminate(QVSUDriver* driver, int code)
{
    if (driver != m_driver.get())
        return;
    const bool interactive = driver->isRunningInteractively();
    m_schedule->noteUpdateCheckDidStart();
    if (code == QVSUTerminationFailed && !interactive)
        m_schedule->noteUpdateCheckFailed();
    setDriver(nullptr);
    postUpdateManagerDidFinishNotification();
}

void QVSUUpdateManager::postWillShowWindowNotification(const QVariantMap& userInfo)
{
    NS::NotificationCenter::defaultCenter().post(QVSUUpdateManagerWillShowWindowNotification, this, userInfo);
}

void QVSUUpdateManager::postUpdateManagerDidFinishNotification()
{
    NS::NotificationCenter::defaultCenter().post(QVSUUpdateManagerDidFinishNotification, this);
}
